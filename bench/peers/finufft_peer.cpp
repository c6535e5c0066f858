// kbgrid's Nufft beside FINUFFT's type 1 (adjoint) and type 2 (forward) on
// the same data, in one run: medians of a few executions each (plan
// creation and FINUFFT's setpts are outside the timings), and the relative
// l2 difference between the two results.
//
//   kbgrid_finufft_peer [--n=128] [--tol=1e-3] [--threads=1,0]
//                       [--traj=radial|random] [--reps=5] [--upsampfac=0]
//
// --threads 0: every CPU. --upsampfac: FINUFFT's (0 = its own choice).

#include <finufft.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench/workloads.h"
#include "common/parallel.h"
#include "kbgrid/nufft.h"

namespace {

using cvec = std::vector<std::complex<double>>;

// Times each call of f separately and returns the middle time, or -1 as soon as one call fails.
// For an even count it takes the upper middle one, so four runs give the third smallest. reps must
// be at least 1.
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

// The second argument is the reference: the error is scaled by its norm, so swapping the arguments
// changes the result. It must be at least as long as the first and not entirely zero.
double difference(const cvec& a, const cvec& b) {
  double num = 0, den = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    num += std::norm(a[i] - b[i]);
    den += std::norm(b[i]);
  }
  return std::sqrt(num / den);
}

std::vector<double> parse_list(const char* s) {
  std::vector<double> out;
  // strtod moves p past each number it reads, and the comma is then skipped, so "1,0" gives 1 and
  // 0. The cast is there for strtod's end pointer; the text is not modified.
  for (char* p = const_cast<char*>(s); *p;) {
    out.push_back(std::strtod(p, &p));
    if (*p == ',') ++p;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  int n = 128, reps = 5;
  double tol = 1e-3, upsampfac = 0.0;
  std::vector<double> thread_counts = {1, 0};
  std::string traj = "radial";
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!std::strncmp(a, "--n=", 4)) n = std::atoi(a + 4);
    else if (!std::strncmp(a, "--tol=", 6)) tol = std::atof(a + 6);
    else if (!std::strncmp(a, "--threads=", 10)) thread_counts = parse_list(a + 10);
    else if (!std::strncmp(a, "--traj=", 7)) traj = a + 7;
    else if (!std::strncmp(a, "--reps=", 7)) reps = std::atoi(a + 7);
    else if (!std::strncmp(a, "--upsampfac=", 12)) upsampfac = std::atof(a + 12);
    else {
      std::fprintf(stderr, "unknown argument %s\n", a);
      return 2;
    }
  }
  const kbgrid::bench::Samples base =
      traj == "radial" ? kbgrid::bench::kooshball(8000, 256, 0.5) : kbgrid::bench::uniform_random(2048000, 0.5);
  const std::int64_t m = static_cast<std::int64_t>(base.count());
  cvec values(m);
  for (std::int64_t p = 0; p < m; ++p) values[p] = {base.re[p], base.im[p]};
  std::vector<double> k(base.coords);
  // Turns the workload's coordinates into cycles per field of view: 0.25 becomes 32 for n = 128.
  for (double& v : k) v *= n;
  // FINUFFT: x = 2 pi k / n in [-pi, pi), modes -n/2 .. in increasing order,
  // x fastest: mode j - n/2 is our voxel j.
  std::vector<double> x(m), y(m), z(m);
  for (std::int64_t p = 0; p < m; ++p) {
    // Divides the scaling by n out again, so k = 32 with n = 128 becomes pi / 2. FINUFFT takes one
    // array per axis, hence the split of the interleaved triples.
    x[p] = 2.0 * M_PI * k[3 * p] / n;
    y[p] = 2.0 * M_PI * k[3 * p + 1] / n;
    z[p] = 2.0 * M_PI * k[3 * p + 2] / n;
  }
  const std::size_t voxels = static_cast<std::size_t>(n) * n * n;
  std::printf("%-7s %4s %6s %7s %11s %11s %8s %11s %11s %8s %9s %9s\n", "traj", "n", "tol", "threads",
              "kb_adj_s", "fi_type1_s", "ratio", "kb_fwd_s", "fi_type2_s", "ratio", "diff1", "diff2");
  for (double tc : thread_counts) {
    // Resolved once, so that both libraries are given the same number and the table shows the
    // count used.
    const int threads = kbgrid::detail::resolve_threads(static_cast<int>(tc));
    kbgrid::NufftOptions o;
    o.tolerance = tol;
    o.threads = threads;
    kbgrid::Nufft plan;
    if (!kbgrid::Nufft::create({n, n, n}, k.data(), m, o, plan).ok()) return 1;
    cvec image(voxels), samples(m), fi_image(voxels), fi_samples(m);
    // The order matters: this fills image, which is then the input of the forward transform below
    // and of FINUFFT's type 2. With one shared input, diff2 compares the forward transforms alone.
    const double kb_adj = median_seconds(reps, [&] { return plan.adjoint(values.data(), image.data()).ok(); });
    const double kb_fwd = median_seconds(reps, [&] { return plan.forward(image.data(), samples.data()).ok(); });

    finufft_opts opts;
    // Has to come before the fields are set, since it overwrites the whole structure.
    finufft_default_opts(&opts);
    opts.nthreads = threads;
    opts.upsampfac = upsampfac;
    std::int64_t modes[3] = {n, n, n};
    finufft_plan p1, p2;
    // The exponent's sign is +1 for the adjoint and -1 for the forward transform. FINUFFT returns
    // 0 for success and 1 for a warning, so only codes above 1 count as failure.
    if (finufft_makeplan(1, 3, modes, +1, 1, tol, &p1, &opts) > 1) return 1;
    if (finufft_makeplan(2, 3, modes, -1, 1, tol, &p2, &opts) > 1) return 1;
    // FINUFFT keeps pointers to x, y and z, so these must stay unchanged until the last execute.
    // The zero and null arguments belong to type 3 transforms.
    if (finufft_setpts(p1, m, x.data(), y.data(), z.data(), 0, nullptr, nullptr, nullptr) > 1) return 1;
    if (finufft_setpts(p2, m, x.data(), y.data(), z.data(), 0, nullptr, nullptr, nullptr) > 1) return 1;
    const double fi1 = median_seconds(reps, [&] { return finufft_execute(p1, values.data(), fi_image.data()) <= 1; });
    // The point values come before the modes for both types, so in type 2 the output is the first
    // array.
    const double fi2 = median_seconds(reps, [&] { return finufft_execute(p2, fi_samples.data(), image.data()) <= 1; });
    finufft_destroy(p1);
    finufft_destroy(p2);
    // The ratios are FINUFFT's time over kbgrid's: 0.30 s against 0.20 s prints 1.50, and above 1
    // kbgrid is faster.
    std::printf("%-7s %4d %6.0e %7d %11.4f %11.4f %8.2f %11.4f %11.4f %8.2f %9.2e %9.2e\n", traj.c_str(), n, tol,
                threads, kb_adj, fi1, fi1 / kb_adj, kb_fwd, fi2, fi2 / kb_fwd, difference(image, fi_image),
                difference(samples, fi_samples));
    std::fflush(stdout);
  }
  return 0;
}
