// Times the NUFFT on the standard workloads: adjoint and forward, and the
// normal operator beside an adjoint after a forward. Medians of a few runs.
//
//   kbgrid_bench_nufft [--smoke] [--n=64,128,256] [--tol=1e-3,1e-6]
//                      [--threads=1,0] [--traj=radial,random] [--reps=5]
//                      [--precision=double|float|both] [--memory]
//
// --threads: 0 means every CPU. --smoke shrinks everything to a second or
// two: it checks that the program works, not how fast. --precision=both
// times the double and the float plan run by run in turn and gives the
// float results' relative l2 difference from the double plan's on the
// double data (adj_in, fwd_in: the rounding of the inputs to float
// included) and from a double plan's on the float data (adj_own, fwd_own:
// the float plan's own rounding). --memory
// times nothing: it makes one plan of the one precision asked, runs an
// adjoint and a forward and prints the process's peak resident memory
// before and after (run one precision per process).

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "bench/workloads.h"
#include "kbgrid/nufft.h"

namespace {

template <typename T>
std::vector<T> parse_list(const char* s) {
  std::vector<T> out;
  std::string item;
  for (const char* p = s;; ++p) {
    if (*p == ',' || *p == 0) {
      if (!item.empty()) out.push_back(static_cast<T>(std::atof(item.c_str())));
      item.clear();
      if (!*p) break;
    } else {
      item += *p;
    }
  }
  return out;
}

// One plan of one precision on one workload, with its buffers.
template <typename Real>
struct Bench {
  using C = std::complex<Real>;
  kbgrid::BasicNufft<Real> plan;
  kbgrid::BasicNufftNormal<Real> normal;
  std::vector<C> values, image, samples, back;
  std::vector<Real> coords;
  kbgrid::ImageSize size;
  // The caller's side: coordinates and data in the precision, the buffers.
  void prepare(const kbgrid::ImageSize& n, const std::vector<double>& k, const std::vector<std::complex<double>>& v,
               bool with_back) {
    size = n;
    coords.assign(k.begin(), k.end());
    values.assign(v.begin(), v.end());
    image.resize(static_cast<std::size_t>(n.nx) * n.ny * n.nz);
    if (with_back) back.resize(image.size());
    samples.resize(values.size());
  }
  bool create(const kbgrid::NufftOptions& o) {
    return kbgrid::BasicNufft<Real>::create(size, coords.data(), values.size(), o, plan).ok();
  }
  bool make(const kbgrid::ImageSize& n, const std::vector<double>& k, const std::vector<std::complex<double>>& v,
            const kbgrid::NufftOptions& o) {
    prepare(n, k, v, true);
    return create(o);
  }
  bool adjoint() { return plan.adjoint(values.data(), image.data()).ok(); }
  bool forward() { return plan.forward(image.data(), samples.data()).ok(); }
  bool make_normal() { return kbgrid::BasicNufftNormal<Real>::create(plan, nullptr, normal).ok(); }
  bool apply() { return normal.apply(image.data(), back.data()).ok(); }
  bool adjoint_forward() { return forward() && plan.adjoint(samples.data(), back.data()).ok(); }
};

double seconds_of(const std::function<bool()>& f) {
  const auto a = std::chrono::steady_clock::now();
  if (!f()) return -1.0;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count();
}

double median(std::vector<double> t) {
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

// Peak resident memory of the process so far, in MiB.
double peak_mb() {
  struct rusage u;
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024.0;
}

// The relative l2 difference of a float result from the double one.
template <typename A, typename B>
double relative_difference(const std::vector<A>& a, const std::vector<B>& ref) {
  double num = 0, den = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const std::complex<double> x(a[i]), y(ref[i]);
    num += std::norm(x - y);
    den += std::norm(y);
  }
  return std::sqrt(num / den);
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false, memory = false;
  std::vector<int> sizes = {64, 128, 256}, thread_counts = {1, 0};
  std::vector<double> tols = {1e-3, 1e-6};
  std::vector<std::string> trajs = {"radial", "random"};
  std::string precision = "double";
  int reps = 5;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--smoke")) smoke = true;
    else if (!std::strcmp(a, "--memory")) memory = true;
    else if (!std::strncmp(a, "--n=", 4)) sizes = parse_list<int>(a + 4);
    else if (!std::strncmp(a, "--tol=", 6)) tols = parse_list<double>(a + 6);
    else if (!std::strncmp(a, "--threads=", 10)) thread_counts = parse_list<int>(a + 10);
    else if (!std::strncmp(a, "--reps=", 7)) reps = std::atoi(a + 7);
    else if (!std::strcmp(a, "--traj=radial")) trajs = {"radial"};
    else if (!std::strcmp(a, "--traj=random")) trajs = {"random"};
    else if (!std::strcmp(a, "--precision=double") || !std::strcmp(a, "--precision=float") ||
             !std::strcmp(a, "--precision=both"))
      precision = a + 12;
    else {
      std::fprintf(stderr, "unknown argument %s\n", a);
      return 2;
    }
  }
  if (smoke) {
    sizes = {12};
    reps = 1;
  }
  const bool want_double = precision != "float", want_float = precision != "double";
  const std::int32_t spokes = smoke ? 40 : 8000, readout = smoke ? 32 : 256;
  if (memory)
    std::printf("%-7s %4s %6s %-6s %12s %12s %12s\n", "traj", "n", "tol", "prec", "before_MiB", "peak_MiB",
                "plan_MiB");
  else
    std::printf("%-7s %4s %6s %7s %-6s %10s %10s %10s %10s %10s %9s %9s %9s %9s\n", "traj", "n", "tol", "threads",
                "prec", "adjoint_s", "forward_s", "normal_s", "adj+fwd_s", "normal/af", "adj_in", "fwd_in",
                "adj_own", "fwd_own");
  for (const std::string& traj : trajs) {
    const kbgrid::bench::Samples base = traj == "radial" ? kbgrid::bench::kooshball(spokes, readout, 0.5)
                                                         : kbgrid::bench::uniform_random(
                                                               static_cast<std::uint64_t>(spokes) * readout, 0.5);
    const std::uint64_t m = base.count();
    std::vector<std::complex<double>> values(m);
    for (std::uint64_t p = 0; p < m; ++p) values[p] = {base.re[p], base.im[p]};
    for (int n : sizes) {
      // Cycles per field of view: the workload spans -n/2 .. n/2.
      std::vector<double> k(base.coords);
      for (double& v : k) v *= n;
      const kbgrid::ImageSize size{n, n, n};
      for (double tol : tols)
        for (int threads : thread_counts) {
          kbgrid::NufftOptions o;
          o.tolerance = tol;
          o.threads = threads;
          if (memory) {
            // One precision per process: the caller's coordinates and
            // buffers are made first, so the rise of the peak is the plan's
            // own (making it, its grid and tables, one adjoint and one
            // forward).
            double before = 0.0;
            bool ok;
            if (want_double) {
              Bench<double> b;
              b.prepare(size, k, values, false);
              before = peak_mb();
              ok = b.create(o) && b.adjoint() && b.forward();
            } else {
              Bench<float> b;
              b.prepare(size, k, values, false);
              before = peak_mb();
              ok = b.create(o) && b.adjoint() && b.forward();
            }
            if (!ok) return 1;
            const double peak = peak_mb();
            std::printf("%-7s %4d %6.0e %-6s %12.1f %12.1f %12.1f\n", traj.c_str(), n, tol,
                        want_double ? "double" : "float", before, peak, peak - before);
            std::fflush(stdout);
            continue;
          }
          Bench<double> d;
          Bench<float> f;
          if (want_double && !(d.make(size, k, values, o) && d.make_normal())) return 1;
          if (want_float && !(f.make(size, k, values, o) && f.make_normal())) return 1;
          // The two precisions alternate run by run, so that both see the
          // same load.
          std::vector<double> t[2][4];
          for (int r = 0; r < reps; ++r) {
            if (want_double) {
              t[0][0].push_back(seconds_of([&] { return d.adjoint(); }));
              t[0][1].push_back(seconds_of([&] { return d.forward(); }));
            }
            if (want_float) {
              t[1][0].push_back(seconds_of([&] { return f.adjoint(); }));
              t[1][1].push_back(seconds_of([&] { return f.forward(); }));
            }
          }
          for (int r = 0; r < reps; ++r) {
            if (want_double) {
              t[0][2].push_back(seconds_of([&] { return d.apply(); }));
              t[0][3].push_back(seconds_of([&] { return d.adjoint_forward(); }));
            }
            if (want_float) {
              t[1][2].push_back(seconds_of([&] { return f.apply(); }));
              t[1][3].push_back(seconds_of([&] { return f.adjoint_forward(); }));
            }
          }
          for (int pr = 0; pr < 2; ++pr) {
            if (t[pr][0].empty()) continue;
            double diff[4] = {NAN, NAN, NAN, NAN};
            if (pr == 1 && want_double) {
              // Against the double plan of the double data (the rounding of
              // the inputs to float included), and against a double plan of
              // the float data (the float plan's own rounding alone). The
              // same image into every forward.
              if (!(f.adjoint() && d.adjoint())) return 1;
              const std::vector<double> kf(f.coords.begin(), f.coords.end());
              const std::vector<std::complex<double>> vf(f.values.begin(), f.values.end());
              Bench<double> same;
              if (!(same.make(size, kf, vf, o) && same.adjoint())) return 1;
              diff[0] = relative_difference(f.image, d.image);
              diff[2] = relative_difference(f.image, same.image);
              f.image.assign(d.image.begin(), d.image.end());
              same.image.assign(f.image.begin(), f.image.end());
              if (!(f.forward() && d.forward() && same.forward())) return 1;
              diff[1] = relative_difference(f.samples, d.samples);
              diff[3] = relative_difference(f.samples, same.samples);
            }
            const double adj = median(t[pr][0]), fwd = median(t[pr][1]), nrm = median(t[pr][2]),
                         af = median(t[pr][3]);
            std::printf("%-7s %4d %6.0e %7d %-6s %10.4f %10.4f %10.4f %10.4f %10.3f %9.2e %9.2e %9.2e %9.2e\n",
                        traj.c_str(), n, tol, pr ? f.plan.threads() : d.plan.threads(), pr ? "float" : "double", adj,
                        fwd, nrm, af, nrm / af, diff[0], diff[1], diff[2], diff[3]);
            std::fflush(stdout);
          }
        }
    }
  }
  return 0;
}
