// Benchmarks of the numerical core against the literal implementation kept in
// tests/, on the workloads of bench/README.md. Each configuration times the
// literal engine once (it is slow) and the optimised paths a few times; the
// speed-ups are ratios of medians from the same run (bench/summarise.py).
//
//   kbgrid_bench [--kbgrid_smoke] [benchmark flags]
//
// --kbgrid_smoke shrinks every workload so that the whole program runs in a
// second or two: it checks that the benchmarks still work, not how fast.
// --kbgrid_peak=double|float makes one 256^3 plan and grid in that precision
// and prints the process's peak resident memory (nothing else runs).

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/plain_deapodize.h"
#include "bench/workloads.h"
#include "gridding/detail/gridder_state.h"
#include "kbgrid/kbgrid.h"
#include "oracle.h"

namespace kbgrid::bench {
namespace {

// Registers timed cases for gridding, interpolation, float against double plans and deapodization,
// then hands control to Google Benchmark. main strips the program's own flags, picks the problem
// sizes and makes two trajectories with equal sample counts, which the register functions turn
// into named cases. The lambdas of those cases run later, inside RunSpecifiedBenchmarks, so they
// capture by value and keep the large inputs alive through shared pointers. Work placed before a
// case's state loop, such as allocating output grids, is not timed. The peak-memory mode leaves
// main before a workload is made or a case registered.
struct Sizes {
  std::int32_t spokes, readout;
  std::vector<std::int32_t> grids;
};

struct KernelChoice {
  double width, beta;
};
// Case names carry the width cut to an integer, so two entries need different whole parts: a width
// of 4.5 would be named W4, just like 4.0. The coil comparison in register_gridding runs for the
// entry whose width is exactly 4.0.
const KernelChoice kKernels[] = {{4.0, 8.0}, {6.0, 13.9}};

// Cell updates of one call: the cells each sample reaches.
double cell_updates(const Samples& s, const GridGeometry& g, double width) {
  // The count needs the lengths of the runs and not the kernel's values, so the table is filled
  // with beta 0 and the callers pass a width alone.
  detail::KernelTable table;
  detail::fill_kernel_table(table, {width, 0.0});
  // Scratch space that axis_run is given for one axis at a time; its contents are not read here.
  // It is sized from the longest axis so that one buffer serves all three.
  std::vector<std::uint16_t> entries(std::max({g.nx, g.ny, g.nz}) + 2);
  const std::int32_t n[3] = {g.nx, g.ny, g.nz};
  const double ext[3] = {g.sx, g.sy, g.sz};
  double total = 0.0;
  for (std::uint64_t p = 0; p < s.count(); ++p) {
    double reached = 1.0;
    for (int a = 0; a < 3; ++a) {
      const double pos = detail::to_grid_units(s.coords[3 * p + a], n[a], ext[a]);
      // The cells reached form a box, so their number is the product of the three run lengths:
      // runs of 4, 4 and 3 cells add 48 updates. A run of length 0 on one axis makes the sample
      // add nothing.
      reached *= detail::axis_run(pos, n[a], table, entries.data(), static_cast<std::int32_t>(entries.size())).count;
    }
    total += reached;
  }
  return total;
}

// Both arguments are the work of one iteration. The library multiplies them by the iteration count
// and divides by the elapsed time, so 2,048,000 samples in one iteration of 0.5 s show as
// 4,096,000 samples/s. The cases here set UseRealTime, which makes that wall time, as
// multi-threaded runs need.
void set_rates(benchmark::State& state, double samples, double updates) {
  state.counters["samples/s"] = benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["updates/s"] = benchmark::Counter(updates, benchmark::Counter::kIsIterationInvariantRate);
}

// Failure is reported through the result: when creation does not succeed the plan is replaced by a
// default-made Gridder, which callers recognise by empty(). The status itself is dropped.
Gridder make_plan(const Samples& s, const GridGeometry& g, const KernelChoice& k, int threads,
                  const detail::SpreadTuning& tuning = {}) {
  Gridder plan;
  GridderOptions options;
  options.threads = threads;
  if (!detail::GridderAccess::create(g, {k.width, k.beta}, s.coords.data(), s.count(), options, tuning, plan).ok())
    plan = Gridder();
  return plan;
}

// One whole gridding: plan, spread, release (one thread).
bool grid_once(const Samples& s, const GridGeometry& g, const KernelChoice& k, Normalisation norm,
               std::vector<double>& re, std::vector<double>& im) {
  Gridder plan;
  return Gridder::create(g, {k.width, k.beta}, s.coords.data(), s.count(), {}, plan).ok() &&
         plan.spread(ConstComplexSpan::planes(s.re.data(), s.im.data(), s.count()),
                     ComplexSpan::planes(re.data(), im.data(), re.size()), norm)
             .ok();
}

// Thread counts of the scaling table (those above the machine's CPUs are
// still run: they show the cost of oversubscription).
const int kThreadCounts[] = {2, 4, 8, 15};
// The names of the coil cases spell out "coils8", so a change of this number has to be made there
// too.
constexpr int kCoils = 8;

// For each kernel this registers an unnormalised and a normalised family of cases. The normalised
// one stops at one thread and leaves out interpolation, which takes no normalisation, and the coil
// comparison.
void register_gridding(const std::string& name, std::shared_ptr<const Samples> samples, std::int32_t n,
                       bool smoke) {
  const GridGeometry g{n, n, n, 0.5, 0.5, 0.5};
  // The cast comes first so that the whole product is computed in size_t. In 32-bit arithmetic n =
  // 2048 would overflow, its cube being 8,589,934,592.
  const std::size_t cells = static_cast<std::size_t>(n) * n * n;
  // Each repetition holds one iteration, so three repetitions give three separate times from which
  // a median can be taken.
  const int reps = smoke ? 1 : 3;
  for (const KernelChoice& k : kKernels) {
    // Counted on first use, so that filtered-out configurations cost nothing.
    auto updates_cache = std::make_shared<double>(-1.0);
    // The lambda is copied into several cases, and the shared pointer makes those copies fill and
    // read one number per kernel. A count cannot be negative, so -1 marks it as not yet computed.
    // The cases call it after their timing loop, which keeps the slow count out of the measured
    // time.
    const auto updates = [=] {
      if (*updates_cache < 0) *updates_cache = cell_updates(*samples, g, k.width);
      return *updates_cache;
    };
    for (bool normalise : {false, true}) {
      const Normalisation norm = normalise ? Normalisation::by_weight : Normalisation::none;
      const std::string base = "grid/" + name + "/" + std::to_string(n) + "/W" +
                               std::to_string(static_cast<int>(k.width)) + (normalise ? "/norm" : "/plain");
      // The reference runs once, without repetitions. It returns freshly made arrays, so their
      // allocation and release fall inside its time, while the cases below write into buffers made
      // beforehand.
      benchmark::RegisterBenchmark((base + "/literal").c_str(), [=](benchmark::State& state) {
        for (auto _ : state) {
          auto out = oracle::grid_samples(samples->re, samples->im, samples->coords, g, k.width, k.beta,
                                          normalise);
          benchmark::DoNotOptimize(out.re.data());
        }
        set_rates(state, samples->count(), updates());
      })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

      // A whole one-call gridding: plan, spread, release (one thread).
      benchmark::RegisterBenchmark((base + "/one_call").c_str(), [=](benchmark::State& state) {
        // Constructing the vectors writes zeros to them, so the output memory has been touched
        // before timing starts and first-use page faults are not charged to the gridding.
        std::vector<double> re(cells), im(cells);
        for (auto _ : state) {
          if (!grid_once(*samples, g, k, norm, re, im)) state.SkipWithError("out of memory");
          benchmark::DoNotOptimize(re.data());
        }
        set_rates(state, samples->count(), updates());
      })->Iterations(1)->Repetitions(reps)->UseRealTime()->Unit(benchmark::kMillisecond);

      // Plan creation alone, and spreading with a plan made beforehand, at
      // 1 thread and the scaling table's counts.
      std::vector<int> counts = {1};
      // The scaling counts are added for the unnormalised family alone: it runs at 1, 2, 4, 8 and
      // 15 threads, the normalised one at 1.
      if (!normalise) counts.insert(counts.end(), std::begin(kThreadCounts), std::end(kThreadCounts));
      for (int threads : counts) {
        const std::string t = "/threads:" + std::to_string(threads);
        benchmark::RegisterBenchmark((base + "/plan" + t).c_str(), [=](benchmark::State& state) {
          for (auto _ : state) {
            // The plan lives inside the loop body, so its destruction is timed together with its
            // creation.
            Gridder plan = make_plan(*samples, g, k, threads);
            if (plan.empty()) state.SkipWithError("out of memory");
            benchmark::DoNotOptimize(&plan);
          }
        })->Iterations(1)->Repetitions(reps)->UseRealTime()->Unit(benchmark::kMillisecond);
        benchmark::RegisterBenchmark((base + "/spread" + t).c_str(), [=](benchmark::State& state) {
          // Made before the loop with the case's own thread count, so the time below is that of
          // spreading alone.
          const Gridder plan = make_plan(*samples, g, k, threads);
          std::vector<double> re(cells), im(cells);
          for (auto _ : state) {
            if (!plan.spread(ConstComplexSpan::planes(samples->re.data(), samples->im.data(), samples->re.size()),
                             ComplexSpan::planes(re.data(), im.data(), re.size()), norm).ok())
              state.SkipWithError("failed");
            benchmark::DoNotOptimize(re.data());
          }
          set_rates(state, samples->count(), updates());
        })->Iterations(1)->Repetitions(reps)->UseRealTime()->Unit(benchmark::kMillisecond);
        if (normalise) continue;
        benchmark::RegisterBenchmark((base + "/interpolate" + t).c_str(), [=](benchmark::State& state) {
          const Gridder plan = make_plan(*samples, g, k, threads);
          // Here the grid is the input and the samples are the output, so the first pair of
          // buffers has one value per cell and the second one value per sample.
          std::vector<double> gre(cells, 0.25), gim(cells, -0.5), re(samples->count()), im(samples->count());
          for (auto _ : state) {
            if (!plan.interpolate(ConstComplexSpan::planes(gre.data(), gim.data(), gre.size()),
                                  ComplexSpan::planes(re.data(), im.data(), re.size())).ok())
              state.SkipWithError("failed");
            benchmark::DoNotOptimize(re.data());
          }
          set_rates(state, samples->count(), updates());
        })->Iterations(1)->Repetitions(reps)->UseRealTime()->Unit(benchmark::kMillisecond);
      }
      if (normalise || k.width != 4.0) continue;
      // Eight coils on one trajectory: eight one-call griddings against one
      // plan and a batch (one thread each).
      auto coils = std::make_shared<Samples>();
      // Each of the eight calls makes and releases its own plan, and they share one output grid.
      // The reported time is for the eight together, to be set beside plan_batch.
      benchmark::RegisterBenchmark((base + "/coils8/separate_calls").c_str(), [=](benchmark::State& state) {
        std::vector<double> re(cells), im(cells);
        for (auto _ : state) {
          for (int c = 0; c < kCoils; ++c)
            if (!grid_once(*samples, g, k, Normalisation::none, re, im)) state.SkipWithError("out of memory");
          benchmark::DoNotOptimize(re.data());
        }
      })->Iterations(1)->Repetitions(reps)->UseRealTime()->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark((base + "/coils8/plan_batch").c_str(), [=](benchmark::State& state) {
        // A batch keeps its coils one after another in each plane: with 2,048,000 samples, coil 3
        // starts at index 6,144,000. The same values are copied for each coil, so both coil cases
        // grid the same data.
        std::vector<double> sre(kCoils * samples->count()), sim(kCoils * samples->count());
        for (int c = 0; c < kCoils; ++c) {
          std::copy(samples->re.begin(), samples->re.end(), sre.begin() + c * samples->count());
          std::copy(samples->im.begin(), samples->im.end(), sim.begin() + c * samples->count());
        }
        // The output holds eight grids at once. At n = 256 the two planes take 8 x 16,777,216 x 16
        // bytes, which is 2 GiB.
        std::vector<double> re(kCoils * cells), im(kCoils * cells);
        for (auto _ : state) {
          // Created inside the loop on purpose of comparison: one plan is charged to this case
          // where separate_calls pays for eight.
          const Gridder plan = make_plan(*samples, g, k, 1);
          if (!plan.spread_batch(ConstComplexSpan::planes(sre.data(), sim.data(), sre.size()),
                                 ComplexSpan::planes(re.data(), im.data(), re.size()), kCoils, Normalisation::none).ok())
            state.SkipWithError("failed");
          benchmark::DoNotOptimize(re.data());
        }
      })->Iterations(1)->Repetitions(reps)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
  }
}

// The workload in single precision: coordinates and values rounded to float.
struct SamplesF {
  std::vector<float> re, im, coords;
  // Each double is converted on its own while the vectors are built, so the float arrays keep the
  // order and the three-per-sample layout of the coordinates.
  explicit SamplesF(const Samples& s)
      : re(s.re.begin(), s.re.end()), im(s.im.begin(), s.im.end()), coords(s.coords.begin(), s.coords.end()) {}
  // Taken from the values, not from coords, which is three times as long.
  std::uint64_t count() const { return re.size(); }
};

// Sorts its own copy, so the caller's order of runs survives. An even count averages the middle
// two: {4, 1, 3, 2} gives 2.5. The list must hold at least one value.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : 0.5 * (v[v.size() / 2 - 1] + v[v.size() / 2]);
}

// Gives the wall time of one call, or -1 when the call returns false. Elapsed time on a steady
// clock cannot be negative, so callers can test for a result below zero.
template <typename Call>
double seconds(Call call) {
  const auto start = std::chrono::steady_clock::now();
  if (!call()) return -1.0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Double and float plans on one workload (one thread), each call timed in
// turn, double then float, over several rounds: the counters are the medians
// of samples per second and their ratio.
void register_precision(const std::string& name, std::shared_ptr<const Samples> samples, std::int32_t n,
                        bool smoke) {
  const GridGeometry g{n, n, n, 0.5, 0.5, 0.5};
  const std::size_t cells = static_cast<std::size_t>(n) * n * n;
  // The rounds run inside a single iteration, so the time the library prints covers both
  // precisions and all rounds together. The counters set at the end are the figures to read.
  const int rounds = smoke ? 1 : 7;
  for (const KernelChoice& k : kKernels) {
    const std::string base =
        "precision/" + name + "/" + std::to_string(n) + "/W" + std::to_string(static_cast<int>(k.width));
    for (const bool spreading : {true, false}) {
      benchmark::RegisterBenchmark((base + (spreading ? "/spread" : "/interpolate")).c_str(),
                                   [=](benchmark::State& state) {
        // The float copy and both plans are made before timing starts and stay alive together, so
        // the rounds can switch between precisions without any setup.
        const SamplesF f(*samples);
        const std::uint64_t m = samples->count();
        Gridder dp = make_plan(*samples, g, k, 1);
        GridderF fp;
        if (dp.empty() || !GridderF::create(g, {k.width, k.beta}, f.coords.data(), m, {}, fp).ok())
          return state.SkipWithError("out of memory");
        // The grids are output when spreading and input when interpolating. A registered case does
        // one or the other, so an interpolation case reads the constant values in each round.
        std::vector<double> gre(cells, 0.25), gim(cells, -0.5), sre(m), sim(m);
        std::vector<float> fgre(cells, 0.25f), fgim(cells, -0.5f), fsre(m), fsim(m);
        std::vector<double> td, tf;
        for (auto _ : state) {
          for (int r = 0; r < rounds; ++r) {
            if (spreading) {
              td.push_back(seconds([&] {
                return dp.spread(ConstComplexSpan::planes(samples->re.data(), samples->im.data(), m),
                                 ComplexSpan::planes(gre.data(), gim.data(), cells), Normalisation::none).ok();
              }));
              tf.push_back(seconds([&] {
                return fp.spread(ConstComplexSpanF::planes(f.re.data(), f.im.data(), m),
                                 ComplexSpanF::planes(fgre.data(), fgim.data(), cells), Normalisation::none).ok();
              }));
            } else {
              td.push_back(seconds([&] {
                return dp.interpolate(ConstComplexSpan::planes(gre.data(), gim.data(), cells),
                                      ComplexSpan::planes(sre.data(), sim.data(), m)).ok();
              }));
              tf.push_back(seconds([&] {
                return fp.interpolate(ConstComplexSpanF::planes(fgre.data(), fgim.data(), cells),
                                      ComplexSpanF::planes(fsre.data(), fsim.data(), m)).ok();
              }));
            }
            // Checked after each round so that a -1 never reaches the medians, where it would pass
            // for a very short time.
            if (td.back() < 0 || tf.back() < 0) return state.SkipWithError("failed");
          }
          benchmark::DoNotOptimize(gre.data());
          benchmark::DoNotOptimize(fgre.data());
        }
        // Both rates use the same sample count, so their quotient is the double median divided by
        // the float median: 2.0 s against 1.0 s gives a ratio of 2, and above 1 float is faster.
        const double d = static_cast<double>(m) / median(td), fl = static_cast<double>(m) / median(tf);
        state.counters["double_samples/s"] = d;
        state.counters["float_samples/s"] = fl;
        state.counters["float/double"] = fl / d;
      })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    }
  }
}

// --kbgrid_peak=double|float: one plan of the 2,048,000 radial samples on a
// 256^3 grid (W = 4) in that precision, one spreading into its grid, and the
// process's peak resident memory (the samples and their coordinates held in
// that precision alone, as a caller would).
int peak_memory(const char* precision) {
  const bool single = std::strcmp(precision, "float") == 0;
  const std::int32_t n = 256;
  const GridGeometry g{n, n, n, 0.5, 0.5, 0.5};
  const std::size_t cells = static_cast<std::size_t>(n) * n * n;
  bool ok = false;
  // Held by pointer so that the float branch can free it early. The trajectory has 8000 x 256 =
  // 2,048,000 samples.
  auto samples = std::make_unique<Samples>(kooshball(8000, 256, 0.5));
  const std::uint64_t m = samples->count();
  if (single) {
    const SamplesF f(*samples);
    // Frees the double arrays before the plan and grid exist. Two values and three coordinates per
    // sample take 2,048,000 x 5 x 8 = 81,920,000 bytes in double, which would otherwise be counted
    // in the float peak.
    samples.reset();
    GridderF plan;
    std::vector<float> re(cells), im(cells);
    ok = GridderF::create(g, {4.0, 8.0}, f.coords.data(), m, {}, plan).ok() &&
         plan.spread(ConstComplexSpanF::planes(f.re.data(), f.im.data(), m),
                     ComplexSpanF::planes(re.data(), im.data(), cells), Normalisation::none).ok();
  } else {
    Gridder plan;
    std::vector<double> re(cells), im(cells);
    ok = Gridder::create(g, {4.0, 8.0}, samples->coords.data(), m, {}, plan).ok() &&
         plan.spread(ConstComplexSpan::planes(samples->re.data(), samples->im.data(), m),
                     ComplexSpan::planes(re.data(), im.data(), cells), Normalisation::none).ok();
  }
  rusage usage{};
  // The peak is a high-water mark, so it still includes the plan and grids that went out of scope
  // above. Linux gives ru_maxrss in units of 1024 bytes, hence the division by 1024 below.
  getrusage(RUSAGE_SELF, &usage);
  std::printf("%s: %s, peak resident %.1f MB\n", single ? "float" : "double", ok ? "spread" : "FAILED",
              static_cast<double>(usage.ru_maxrss) / 1024.0);
  return ok ? 0 : 1;
}

// Registers four ways over one random volume: the literal engine, two passes, the library's one
// pass at several thread counts, and a plain copy as a yardstick for memory speed. They report
// cells per second, so they compare directly.
void register_deapodization(std::int32_t n, bool smoke) {
  const std::size_t cells = static_cast<std::size_t>(n) * n * n;
  const double width = 4.0, beta = 8.0;
  auto in = std::make_shared<Samples>();
  std::mt19937_64 rng(3);
  // The volume is made at registration, even if a filter later leaves these cases out, and the
  // captured pointers keep it until the program ends. The fixed seed gives each run of the program
  // the same data.
  random_values(*in, cells, rng);
  const std::string base = "deapod/" + std::to_string(n);
  const int reps = smoke ? 1 : 5;
  const auto rate = [=](benchmark::State& state) {
    state.counters["cells/s"] = benchmark::Counter(static_cast<double>(cells),
                                                   benchmark::Counter::kIsIterationInvariantRate);
  };

  benchmark::RegisterBenchmark((base + "/literal").c_str(), [=](benchmark::State& state) {
    for (auto _ : state) {
      auto out = oracle::deapodize_volume(in->re, in->im, n, n, n, width, beta);
      benchmark::DoNotOptimize(out.re.data());
    }
    rate(state);
  })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark((base + "/two_pass").c_str(), [=](benchmark::State& state) {
    std::vector<double> re(cells), im(cells), px(n), py(n), pz(n);
    for (auto _ : state) {
      // The three profiles are computed inside the loop because deapodize, given just width and
      // beta, has to work out its roll-off within its own timed call as well.
      rolloff_profile(px.data(), n, width, beta);
      rolloff_profile(py.data(), n, width, beta);
      rolloff_profile(pz.data(), n, width, beta);
      plain_two_pass(in->re.data(), in->im.data(), re.data(), im.data(), px.data(), py.data(), pz.data(),
                     n, n, n);
      benchmark::DoNotOptimize(re.data());
    }
    rate(state);
  })->Iterations(smoke ? 1 : 3)->Repetitions(reps)->UseRealTime()->Unit(benchmark::kMillisecond);

  for (int threads : {1, 2, 4, 8, 15})
  benchmark::RegisterBenchmark((base + "/one_pass/threads:" + std::to_string(threads)).c_str(), [=](benchmark::State& state) {
    std::vector<double> re(cells), im(cells);
    for (auto _ : state) {
      if (!deapodize(ConstComplexSpan::planes(in->re.data(), in->im.data(), in->re.size()),
                     ComplexSpan::planes(re.data(), im.data(), re.size()), {n, n, n}, {width, beta}, {threads}).ok())
        state.SkipWithError("out of memory");
      benchmark::DoNotOptimize(re.data());
    }
    rate(state);
  })->Iterations(smoke ? 1 : 3)->Repetitions(reps)->UseRealTime()->Unit(benchmark::kMillisecond);

  // Copies both planes without arithmetic; at n = 256 that is 268,435,456 bytes per iteration.
  benchmark::RegisterBenchmark((base + "/copy").c_str(), [=](benchmark::State& state) {
    std::vector<double> re(cells), im(cells);
    for (auto _ : state) {
      std::memcpy(re.data(), in->re.data(), cells * sizeof(double));
      std::memcpy(im.data(), in->im.data(), cells * sizeof(double));
      benchmark::DoNotOptimize(re.data());
      // Makes the compiler treat memory as observed, so the copies cannot be dropped as unused
      // writes.
      benchmark::ClobberMemory();
    }
    rate(state);
  })->Iterations(smoke ? 1 : 3)->Repetitions(reps)->UseRealTime()->Unit(benchmark::kMillisecond);
}

}  // namespace
}  // namespace kbgrid::bench

int main(int argc, char** argv) {
  using namespace kbgrid::bench;
  bool smoke = false;
  // Collects what is left for the library. The loop starts at 0 because Initialize expects the
  // program name first, and --kbgrid_smoke is kept out since it would be reported as unrecognised.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    // The prefix is 14 characters long, so argv[i] + 14 is the text after the equals sign.
    // Returning here, before the workloads below are made, keeps them out of the measured peak.
    if (std::strncmp(argv[i], "--kbgrid_peak=", 14) == 0) return peak_memory(argv[i] + 14);
    if (std::strcmp(argv[i], "--kbgrid_smoke") == 0)
      smoke = true;
    else
      args.push_back(argv[i]);
  }
  // The small sizes give 40 x 32 = 1280 samples on grids of 24 and 40 cells a side, the full ones
  // 2,048,000 samples on 128 and 256.
  const Sizes sizes = smoke ? Sizes{40, 32, {24, 40}} : Sizes{8000, 256, {128, 256}};
  auto radial = std::make_shared<const Samples>(kooshball(sizes.spokes, sizes.readout, 0.5));
  // Uses the radial count, so the two trajectories differ in where the samples lie and not in how
  // many there are.
  auto random = std::make_shared<const Samples>(uniform_random(radial->count(), 0.5));
  for (std::int32_t n : sizes.grids) {
    register_gridding("radial", radial, n, smoke);
    register_gridding("random", random, n, smoke);
  }
  for (std::int32_t n : sizes.grids) {
    register_precision("radial", radial, n, smoke);
    register_precision("random", random, n, smoke);
  }
  for (std::int32_t n : sizes.grids) register_deapodization(n, smoke);

  int count = static_cast<int>(args.size());
  // Removes the flags it knows from args and lowers count to match. Whatever then remains after
  // the program name is unknown, and the next line ends the program with status 1.
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
