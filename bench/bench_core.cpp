// Benchmarks of the numerical core against the literal implementation kept in
// tests/, on the workloads of bench/README.md. Each configuration times the
// literal engine once (it is slow) and the optimised paths a few times; the
// speed-ups are ratios of medians from the same run (bench/summarise.py).
//
//   kbgrid_bench [--kbgrid_smoke] [benchmark flags]
//
// --kbgrid_smoke shrinks every workload so that the whole program runs in a
// second or two: it checks that the benchmarks still work, not how fast.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/plain_deapodize.h"
#include "bench/workloads.h"
#include "deapodization/deapodize_volume.h"
#include "deapodization/rolloff_profile.h"
#include "gridding/axis_footprint.h"
#include "gridding/grid_engine.h"
#include "gridding/spread_plan.h"
#include "oracle.h"

namespace kbgrid::bench {
namespace {

struct Sizes {
  std::int32_t spokes, readout;
  std::vector<std::int32_t> grids;
};

constexpr std::uint64_t kChunk = std::uint64_t{1} << 22;

struct Kernel {
  double width, beta;
};
const Kernel kKernels[] = {{4.0, 8.0}, {6.0, 13.9}};

// Cell updates of one call: the cells each sample reaches.
double cell_updates(const Samples& s, const GridGeometry& g, double width) {
  static const std::vector<double> table(10000, 1.0);
  const double hw = width * 0.5, step = hw / 9999.0;
  std::vector<double> factors(std::max({g.nx, g.ny, g.nz}) + 1);
  double total = 0.0;
  for (std::uint64_t p = 0; p < s.count(); ++p) {
    const double c[3] = {s.coords[3 * p], s.coords[3 * p + 1], s.coords[3 * p + 2]};
    const std::int32_t n[3] = {g.nx, g.ny, g.nz};
    const double ext[3] = {g.sx, g.sy, g.sz};
    double reached = 1.0;
    for (int a = 0; a < 3; ++a) {
      const double pos = to_grid_units(c[a], n[a], ext[a]);
      std::int32_t lo, hi;
      reached *= candidate_range(pos, hw, n[a], lo, hi)
                     ? axis_footprint(pos, hw, step, table.data(), lo, hi, factors.data()).count
                     : 0;
    }
    total += reached;
  }
  return total;
}

void set_rates(benchmark::State& state, double samples, double updates) {
  state.counters["samples/s"] = benchmark::Counter(samples, benchmark::Counter::kIsIterationInvariantRate);
  state.counters["updates/s"] = benchmark::Counter(updates, benchmark::Counter::kIsIterationInvariantRate);
}

void register_gridding(const std::string& name, std::shared_ptr<const Samples> samples, std::int32_t n,
                       bool smoke) {
  const GridGeometry g{n, n, n, 0.5, 0.5, 0.5};
  const std::size_t cells = static_cast<std::size_t>(n) * n * n;
  for (const Kernel& k : kKernels) {
    // Counted on first use, so that filtered-out configurations cost nothing.
    auto updates_cache = std::make_shared<double>(-1.0);
    const auto updates = [=] {
      if (*updates_cache < 0) *updates_cache = cell_updates(*samples, g, k.width);
      return *updates_cache;
    };
    for (bool normalise : {false, true}) {
      const std::string base = "grid/" + name + "/" + std::to_string(n) + "/W" +
                               std::to_string(static_cast<int>(k.width)) + (normalise ? "/norm" : "/plain");
      benchmark::RegisterBenchmark((base + "/literal").c_str(), [=](benchmark::State& state) {
        for (auto _ : state) {
          auto out = oracle::grid_samples(samples->re, samples->im, samples->coords, g, k.width, k.beta,
                                          normalise);
          benchmark::DoNotOptimize(out.re.data());
        }
        set_rates(state, samples->count(), updates());
      })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

      struct Variant {
        const char* name;
        SpreadPlan plan;
      };
      const Variant variants[] = {
          // One tile spanning the grid, in place: the row-wise loop alone.
          {"rows", {n, n, n, false, kChunk, false}},
          {"tiles_in_place", {32, 32, 32, false, kChunk, false}},
          {"tiles_sse2", {32, 32, 32, true, kChunk, false}},
          {"tiles", default_spread_plan(g)},
      };
      for (const Variant& v : variants) {
        const SpreadPlan plan = v.plan;
        benchmark::RegisterBenchmark((base + "/" + v.name).c_str(), [=](benchmark::State& state) {
          std::vector<double> re(cells), im(cells);
          for (auto _ : state) {
            state.PauseTiming();
            std::fill(re.begin(), re.end(), 0.0);
            std::fill(im.begin(), im.end(), 0.0);
            state.ResumeTiming();
            if (!grid_samples_planned({samples->re.data(), samples->im.data()}, samples->coords.data(),
                                      samples->count(), g, k.width, k.beta, normalise,
                                      {re.data(), im.data()}, plan))
              state.SkipWithError("out of memory");
            benchmark::DoNotOptimize(re.data());
          }
          set_rates(state, samples->count(), updates());
        })->Iterations(1)->Repetitions(smoke ? 1 : 3)->UseRealTime()->Unit(benchmark::kMillisecond);
      }
    }
  }
}

void register_deapodization(std::int32_t n, bool smoke) {
  const std::size_t cells = static_cast<std::size_t>(n) * n * n;
  const double width = 4.0, beta = 8.0;
  auto in = std::make_shared<Samples>();
  std::mt19937_64 rng(3);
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
      rolloff_profile(px.data(), n, width, beta);
      rolloff_profile(py.data(), n, width, beta);
      rolloff_profile(pz.data(), n, width, beta);
      plain_two_pass(in->re.data(), in->im.data(), re.data(), im.data(), px.data(), py.data(), pz.data(),
                     n, n, n);
      benchmark::DoNotOptimize(re.data());
    }
    rate(state);
  })->Iterations(smoke ? 1 : 3)->Repetitions(reps)->UseRealTime()->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark((base + "/one_pass").c_str(), [=](benchmark::State& state) {
    std::vector<double> re(cells), im(cells);
    for (auto _ : state) {
      if (!deapodize_volume({in->re.data(), in->im.data()}, {re.data(), im.data()}, n, n, n, width, beta))
        state.SkipWithError("out of memory");
      benchmark::DoNotOptimize(re.data());
    }
    rate(state);
  })->Iterations(smoke ? 1 : 3)->Repetitions(reps)->UseRealTime()->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark((base + "/copy").c_str(), [=](benchmark::State& state) {
    std::vector<double> re(cells), im(cells);
    for (auto _ : state) {
      std::memcpy(re.data(), in->re.data(), cells * sizeof(double));
      std::memcpy(im.data(), in->im.data(), cells * sizeof(double));
      benchmark::DoNotOptimize(re.data());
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
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--kbgrid_smoke") == 0)
      smoke = true;
    else
      args.push_back(argv[i]);
  }
  const Sizes sizes = smoke ? Sizes{40, 32, {24, 40}} : Sizes{8000, 256, {128, 256}};
  auto radial = std::make_shared<const Samples>(kooshball(sizes.spokes, sizes.readout, 0.5));
  auto random = std::make_shared<const Samples>(uniform_random(radial->count(), 0.5));
  for (std::int32_t n : sizes.grids) {
    register_gridding("radial", radial, n, smoke);
    register_gridding("random", random, n, smoke);
  }
  for (std::int32_t n : sizes.grids) register_deapodization(n, smoke);

  int count = static_cast<int>(args.size());
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
