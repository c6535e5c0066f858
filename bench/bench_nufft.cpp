// Times the NUFFT on the standard workloads: adjoint and forward, and the
// normal operator beside an adjoint after a forward. Medians of a few runs.
//
//   kbgrid_bench_nufft [--smoke] [--n=64,128,256] [--tol=1e-3,1e-6]
//                      [--threads=1,0] [--traj=radial,random] [--reps=5]
//
// --threads: 0 means every CPU. --smoke shrinks everything to a second or
// two: it checks that the program works, not how fast.

#include <algorithm>
#include <chrono>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/workloads.h"
#include "kbgrid/nufft.h"

namespace {

using cvec = std::vector<std::complex<double>>;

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

template <typename F>
double median_seconds(int reps, F&& f) {
  std::vector<double> t;
  for (int r = 0; r < reps; ++r) {
    const auto a = std::chrono::steady_clock::now();
    if (!f()) return -1.0;
    t.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - a).count());
  }
  std::sort(t.begin(), t.end());
  return t[t.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  bool smoke = false;
  std::vector<int> sizes = {64, 128, 256}, thread_counts = {1, 0};
  std::vector<double> tols = {1e-3, 1e-6};
  std::vector<std::string> trajs = {"radial", "random"};
  int reps = 5;
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strcmp(a, "--smoke")) smoke = true;
    else if (!std::strncmp(a, "--n=", 4)) sizes = parse_list<int>(a + 4);
    else if (!std::strncmp(a, "--tol=", 6)) tols = parse_list<double>(a + 6);
    else if (!std::strncmp(a, "--threads=", 10)) thread_counts = parse_list<int>(a + 10);
    else if (!std::strncmp(a, "--reps=", 7)) reps = std::atoi(a + 7);
    else if (!std::strcmp(a, "--traj=radial")) trajs = {"radial"};
    else if (!std::strcmp(a, "--traj=random")) trajs = {"random"};
    else {
      std::fprintf(stderr, "unknown argument %s\n", a);
      return 2;
    }
  }
  if (smoke) {
    sizes = {12};
    reps = 1;
  }
  const std::int32_t spokes = smoke ? 40 : 8000, readout = smoke ? 32 : 256;
  std::printf("%-7s %4s %6s %7s %10s %10s %10s %10s %10s\n", "traj", "n", "tol", "threads", "adjoint_s",
              "forward_s", "normal_s", "adj+fwd_s", "normal/af");
  for (const std::string& traj : trajs) {
    const kbgrid::bench::Samples base = traj == "radial" ? kbgrid::bench::kooshball(spokes, readout, 0.5)
                                                         : kbgrid::bench::uniform_random(
                                                               static_cast<std::uint64_t>(spokes) * readout, 0.5);
    const std::uint64_t m = base.count();
    cvec values(m);
    for (std::uint64_t p = 0; p < m; ++p) values[p] = {base.re[p], base.im[p]};
    for (int n : sizes) {
      // Cycles per field of view: the workload spans -n/2 .. n/2.
      std::vector<double> k(base.coords);
      for (double& v : k) v *= n;
      const kbgrid::ImageSize size{n, n, n};
      cvec image(static_cast<std::size_t>(n) * n * n), samples(m), back(image.size());
      for (double tol : tols)
        for (int threads : thread_counts) {
          kbgrid::NufftOptions o;
          o.tolerance = tol;
          o.threads = threads;
          kbgrid::Nufft plan;
          if (!kbgrid::Nufft::create(size, k.data(), m, o, plan).ok()) return 1;
          const double adj = median_seconds(reps, [&] { return plan.adjoint(values.data(), image.data()).ok(); });
          const double fwd = median_seconds(reps, [&] { return plan.forward(image.data(), samples.data()).ok(); });
          kbgrid::NufftNormal normal;
          if (!kbgrid::NufftNormal::create(plan, nullptr, normal).ok()) return 1;
          const double nrm = median_seconds(reps, [&] { return normal.apply(image.data(), back.data()).ok(); });
          const double af = median_seconds(reps, [&] {
            return plan.forward(image.data(), samples.data()).ok() && plan.adjoint(samples.data(), back.data()).ok();
          });
          std::printf("%-7s %4d %6.0e %7d %10.4f %10.4f %10.4f %10.4f %10.3f\n", traj.c_str(), n, tol,
                      plan.threads(), adj, fwd, nrm, af, nrm / af);
          std::fflush(stdout);
        }
    }
  }
  return 0;
}
