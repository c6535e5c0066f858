// Our plans against FINUFFT's spreader and interpolator (its spread/interp-
// only mode) on the same points in one process, one thread and all threads,
// on the workloads of bench/README.md. Medians of --reps runs (default 5).
//
//   kbgrid_spread_peer [--reps N] [--forms | --forms-only [--form NAME]]
//                      [--interp-only] [--threads N,M,...] [--load NAME]
//
// Both libraries' plans are made once per workload and thread count,
// beforehand (ours by Gridder::create, FINUFFT's by makeplan). Ours: "plan"
// is the spreading or interpolation on it, "whole" adds the new positions
// (Gridder::set_points). FINUFFT: "plan" is its own spread or interp timer
// inside execute (which also fills a grid-sized buffer it does not use in
// this mode; that is left out), "whole" adds setpts. A fresh
// Gridder::create is timed apart. Ratio = FINUFFT's time / ours (above 1: we
// are faster).
// FINUFFT's grid point j lies on our cell j (0-based) for x = pi k / s - pi / N.
// --forms also times our interpolation in each vector form the CPU runs
// on separate planes and on interleaved values (--forms-only: nothing else;
// --form plain, AVX2 or AVX-512: that one only,
// on one thread, for profiles). --interp-only times the interpolation
// alone, ours against FINUFFT's (no spreading, no plan-creation ratios);
// --threads the thread counts to run (default 1 and every usable CPU);
// --load the workloads whose name starts with NAME (e.g. "radial 256").

#include <finufft.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "bench/workloads.h"
#include "gridding/detail/gridder_state.h"
#include "gridding/detail/interpolate_simd.h"
#include "gridding/detail/spread_block.h"
#include "kbgrid/kbgrid.h"

namespace kbgrid::bench {
namespace {

double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const std::size_t n = v.size();
  return n % 2 ? v[n / 2] : 0.5 * (v[n / 2 - 1] + v[n / 2]);
}

int usable_cpus() {
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return std::max(1, CPU_COUNT(&set));
}

// What FINUFFT prints on stdout during a call (its timers are only reported there).
class StdoutCapture {
 public:
  StdoutCapture() {
    std::fflush(stdout);
    file_ = std::tmpfile();
    saved_ = dup(1);
    if (file_ && saved_ >= 0) dup2(fileno(file_), 1);
  }
  std::string finish() {
    std::fflush(stdout);
    std::string text;
    if (saved_ >= 0) {
      dup2(saved_, 1);
      close(saved_);
    }
    if (file_) {
      std::rewind(file_);
      char buf[4096];
      std::size_t got;
      while ((got = std::fread(buf, 1, sizeof buf, file_)) > 0) text.append(buf, got);
      std::fclose(file_);
    }
    return text;
  }

 private:
  std::FILE* file_ = nullptr;
  int saved_ = -1;
};

// The number after `label` in FINUFFT's report, or NaN.
double reported(const std::string& text, const char* label) {
  const std::size_t at = text.find(label);
  if (at == std::string::npos) return NAN;
  return std::strtod(text.c_str() + at + std::strlen(label), nullptr);
}

struct Workload {
  const char* name;
  const Samples* samples;
  std::int32_t n;
  double width, beta;  // ours
  double tol;          // FINUFFT's, chosen for the same kernel width
};

struct Times {
  std::vector<double> create, set_points, spread, interp;  // ours
  std::vector<double> setpts1, spread_f, setpts2, interp_f;  // FINUFFT's
};

GridderOptions with_threads(int threads) {
  GridderOptions options;
  options.threads = threads;
  return options;
}

// A fresh plan timed, then the new positions on `plan` (made beforehand),
// then spreading and interpolation on it.
void run_ours(const Workload& w, int threads, bool interp_only, Gridder& plan, Times& t, std::vector<double>& gre,
              std::vector<double>& gim, const std::vector<double>& in_re, const std::vector<double>& in_im) {
  const Samples& s = *w.samples;
  const GridGeometry g{w.n, w.n, w.n, 0.5, 0.5, 0.5};
  std::vector<double> ore(s.count()), oim(s.count());
  double t0 = now();
  {
    Gridder fresh;
    if (!Gridder::create(g, {w.width, w.beta}, s.coords.data(), s.count(), with_threads(threads), fresh).ok())
      std::abort();
    t.create.push_back(now() - t0);
  }
  t0 = now();
  if (!plan.set_points(s.coords.data(), s.count()).ok()) std::abort();
  t.set_points.push_back(now() - t0);
  t0 = now();
  if (!interp_only && !plan.spread(ConstComplexSpan::planes(s.re.data(), s.im.data(), s.count()),
                                   ComplexSpan::planes(gre.data(), gim.data(), gre.size()),
                                   Normalisation::none).ok())
    std::abort();
  t.spread.push_back(now() - t0);
  t0 = now();
  if (!plan.interpolate(ConstComplexSpan::planes(in_re.data(), in_im.data(), in_re.size()),
                        ComplexSpan::planes(ore.data(), oim.data(), ore.size())).ok())
    std::abort();
  t.interp.push_back(now() - t0);
}

// FINUFFT's plans of both types for one workload, made once (its kernel
// width read from makeplan's report).
struct FinufftPlans {
  finufft_plan plan[2] = {nullptr, nullptr};
  int width = 0;
  FinufftPlans(const Workload& w, int threads) {
    finufft_opts opts;
    finufft_default_opts(&opts);
    opts.spreadinterponly = 1;
    opts.upsampfac = 2.0;
    opts.nthreads = threads;
    opts.debug = 1;
    std::int64_t modes[3] = {w.n, w.n, w.n};
    for (int type : {1, 2}) {
      StdoutCapture made;
      if (finufft_makeplan(type, 3, modes, +1, 1, w.tol, &plan[type - 1], &opts) != 0) std::abort();
      const std::string text = made.finish();
      const std::size_t at = text.find("ns=");
      if (at != std::string::npos) width = std::atoi(text.c_str() + at + 3);
    }
  }
  ~FinufftPlans() {
    for (finufft_plan p : plan) finufft_destroy(p);
  }
  FinufftPlans(const FinufftPlans&) = delete;
  FinufftPlans& operator=(const FinufftPlans&) = delete;
};

void run_finufft(bool interp_only, const FinufftPlans& plans, std::int64_t m, const std::vector<double>& x,
                 const std::vector<double>& y, const std::vector<double>& z, std::vector<std::complex<double>>& c,
                 std::vector<std::complex<double>>& grid, Times& t) {
  for (int type : {1, 2}) {
    if (interp_only && type == 1) {
      t.setpts1.push_back(NAN);
      t.spread_f.push_back(NAN);
      continue;
    }
    finufft_plan plan = plans.plan[type - 1];
    double t0 = now();
    StdoutCapture set;
    if (finufft_setpts(plan, m, const_cast<double*>(x.data()), const_cast<double*>(y.data()),
                       const_cast<double*>(z.data()), 0, nullptr, nullptr, nullptr) != 0)
      std::abort();
    const double setpts = now() - t0;
    set.finish();
    StdoutCapture run;
    if (finufft_execute(plan, c.data(), grid.data()) != 0) std::abort();
    const std::string report = run.finish();
    if (type == 1) {
      t.setpts1.push_back(setpts);
      t.spread_f.push_back(reported(report, "tot spread:"));
    } else {
      t.setpts2.push_back(setpts);
      t.interp_f.push_back(reported(report, "tot interp:"));
    }
  }
}

// Our interpolation on a plan in each vector form this CPU runs.
void time_forms(const Workload& w, int threads, int reps, const std::vector<double>& in_re,
                const std::vector<double>& in_im, const char* only) {
  const Samples& s = *w.samples;
  const GridGeometry g{w.n, w.n, w.n, 0.5, 0.5, 0.5};
  struct Form { const char* name; bool avx2, avx512; bool runs; };
  const Form forms[] = {{"plain", false, false, true},
                        {"AVX2", true, false, detail::cpu_has_avx2()},
                        {"AVX-512", true, true, detail::cpu_has_avx2() && detail::cpu_has_avx512()}};
  std::printf("| %s, %d thread(s) |", w.name, threads);
  for (const Form& f : forms) {
    if (only && std::strcmp(only, f.name)) continue;
    if (!f.runs) {
      std::printf(" %s: not on this CPU |", f.name);
      continue;
    }
    detail::SpreadTuning tuning;
    tuning.allow_avx2 = f.avx2;
    tuning.allow_avx512 = f.avx512;
    GridderOptions options;
    options.threads = threads;
    Gridder plan;
    if (!detail::GridderAccess::create(g, {w.width, w.beta}, s.coords.data(), s.count(), options, tuning, plan).ok())
      std::abort();
    std::vector<double> ore(s.count()), oim(s.count()), times;
    for (int r = 0; r < reps; ++r) {
      const double t0 = now();
      if (!plan.interpolate(ConstComplexSpan::planes(in_re.data(), in_im.data(), in_re.size()),
                            ComplexSpan::planes(ore.data(), oim.data(), ore.size())).ok())
        std::abort();
      times.push_back(now() - t0);
    }
    std::printf(" %s %.1f ms", f.name, 1e3 * median(times));
    // The same grid interleaved (the layout of the plug-ins' complex data).
    std::vector<std::complex<double>> inter(in_re.size()), out(s.count());
    for (std::size_t i = 0; i < inter.size(); ++i) inter[i] = {in_re[i], in_im[i]};
    times.clear();
    for (int r = 0; r < reps; ++r) {
      const double t0 = now();
      if (!plan.interpolate(ConstComplexSpan::interleaved(inter.data(), inter.size()), ComplexSpan::interleaved(out.data(), out.size())).ok())
        std::abort();
      times.push_back(now() - t0);
    }
    std::printf(", interleaved %.1f ms |", 1e3 * median(times));
  }
  std::printf("\n");
  std::fflush(stdout);
}

int run(int argc, char** argv) {
  int reps = 5;
  bool forms = false, only_forms = false;
  const char* only_form = nullptr;
  const char* only_load = nullptr;
  bool interp_only = false;
  std::vector<int> thread_counts;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--reps") && i + 1 < argc) reps = std::max(1, std::atoi(argv[++i]));
    else if (!std::strcmp(argv[i], "--forms")) forms = true;
    else if (!std::strcmp(argv[i], "--forms-only")) forms = only_forms = true;
    else if (!std::strcmp(argv[i], "--form") && i + 1 < argc) only_form = argv[++i];
    else if (!std::strcmp(argv[i], "--interp-only")) interp_only = true;
    else if (!std::strcmp(argv[i], "--load") && i + 1 < argc) only_load = argv[++i];
    else if (!std::strcmp(argv[i], "--threads") && i + 1 < argc) {
      for (const char* c = argv[++i]; *c;) {
        char* end = nullptr;
        const long n = std::strtol(c, &end, 10);
        if (end == c || n < 1) break;
        thread_counts.push_back(static_cast<int>(n));
        c = *end == ',' ? end + 1 : end;
      }
    } else {
      std::fprintf(stderr,
                   "usage: %s [--reps N] [--forms | --forms-only [--form NAME]] [--interp-only] "
                   "[--threads N,M,...] [--load NAME]\n",
                   argv[0]);
      return 2;
    }
  }
  const Samples radial = kooshball(8000, 256, 0.5);
  const Samples random = uniform_random(radial.count(), 0.5);
  const Workload loads[] = {{"radial 128³ W4", &radial, 128, 4.0, 8.0, 1e-3},
                            {"radial 128³ W6", &radial, 128, 6.0, 13.9, 1e-5},
                            {"radial 256³ W6", &radial, 256, 6.0, 13.9, 1e-5},
                            {"random 128³ W4", &random, 128, 4.0, 8.0, 1e-3}};
  const int all = usable_cpus();
  if (thread_counts.empty()) thread_counts = {1, all};
  const auto wanted = [&](const Workload& w) {
    return !only_load || !std::strncmp(w.name, only_load, std::strlen(only_load));
  };
  std::printf("%llu samples, %d CPUs usable, medians of %d runs, ratio = FINUFFT / ours\n",
              static_cast<unsigned long long>(radial.count()), all, reps);
  if (forms) {
    for (const int threads : thread_counts)
      for (const Workload& w : loads) {
        if ((only_form && threads != 1) || !wanted(w)) continue;
        const std::size_t cells = static_cast<std::size_t>(w.n) * w.n * w.n;
        std::vector<double> in_re(cells), in_im(cells);
        std::mt19937_64 rng(5);
        std::uniform_real_distribution<double> u(-1.0, 1.0);
        for (std::size_t i = 0; i < cells; ++i) in_re[i] = u(rng), in_im[i] = u(rng);
        time_forms(w, threads, reps, in_re, in_im, only_form);
      }
  }
  if (only_forms) return 0;
  for (const int threads : thread_counts) {
    std::printf("\n| %d thread(s) | spread on a plan | spread, whole call | interpolate on a plan | "
                "interpolate, whole | ours: create, set_points / spread / interpolate ms | FINUFFT: setpts / spread / "
                "interp ms | FINUFFT width |\n|---|---|---|---|---|---|---|---|\n",
                threads);
    std::fflush(stdout);
    for (const Workload& w : loads) {
      if (!wanted(w)) continue;
      const Samples& s = *w.samples;
      const std::size_t cells = static_cast<std::size_t>(w.n) * w.n * w.n;
      std::vector<double> x(s.count()), y(s.count()), z(s.count());
      const double shift = M_PI / w.n;
      for (std::uint64_t p = 0; p < s.count(); ++p) {
        x[p] = M_PI * s.coords[3 * p] / 0.5 - shift;
        y[p] = M_PI * s.coords[3 * p + 1] / 0.5 - shift;
        z[p] = M_PI * s.coords[3 * p + 2] / 0.5 - shift;
      }
      std::vector<std::complex<double>> c(s.count()), fgrid(cells);
      for (std::uint64_t p = 0; p < s.count(); ++p) c[p] = {s.re[p], s.im[p]};
      std::vector<double> gre(cells), gim(cells), in_re(cells), in_im(cells);
      std::mt19937_64 rng(5);
      std::uniform_real_distribution<double> u(-1.0, 1.0);
      for (std::size_t i = 0; i < cells; ++i) in_re[i] = u(rng), in_im[i] = u(rng);
      Times t;
      // Both plans made beforehand; the runs then time new positions on them.
      Gridder plan;
      if (!Gridder::create({w.n, w.n, w.n, 0.5, 0.5, 0.5}, {w.width, w.beta}, s.coords.data(), s.count(),
                           with_threads(threads), plan).ok())
        std::abort();
      const FinufftPlans theirs(w, threads);
      for (int r = 0; r < reps; ++r) {
        run_ours(w, threads, interp_only, plan, t, gre, gim, in_re, in_im);
        for (std::size_t i = 0; i < cells; ++i) fgrid[i] = {in_re[i], in_im[i]};
        run_finufft(interp_only, theirs, static_cast<std::int64_t>(s.count()), x, y, z, c, fgrid, t);
      }
      const double cr = median(t.create), sc = median(t.set_points), sp = median(t.spread), ip = median(t.interp);
      const double s1 = median(t.setpts1), fs = median(t.spread_f), s2 = median(t.setpts2), fi = median(t.interp_f);
      std::vector<double> whole_s, whole_i, whole_fs, whole_fi;
      for (int r = 0; r < reps; ++r) {
        whole_s.push_back(t.set_points[r] + t.spread[r]);
        whole_i.push_back(t.set_points[r] + t.interp[r]);
        whole_fs.push_back(t.setpts1[r] + t.spread_f[r]);
        whole_fi.push_back(t.setpts2[r] + t.interp_f[r]);
      }
      std::printf("| %s | %.2f | %.2f | %.2f | %.2f | %.0f, %.0f / %.0f / %.0f | %.0f+%.0f / %.0f / %.0f | %d |\n",
                  w.name, fs / sp, median(whole_fs) / median(whole_s), fi / ip,
                  median(whole_fi) / median(whole_i), 1e3 * cr, 1e3 * sc, 1e3 * sp, 1e3 * ip, 1e3 * s1, 1e3 * s2,
                  1e3 * fs, 1e3 * fi, theirs.width);
      std::fflush(stdout);
    }
  }
  return 0;
}

}  // namespace
}  // namespace kbgrid::bench

int main(int argc, char** argv) { return kbgrid::bench::run(argc, argv); }
