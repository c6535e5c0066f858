// Fuzz target: decodes arbitrary bytes into one gridding or deapodization
// call and aborts unless the production routine matches the literal oracle
// bit for bit (identical bits, or NaN on both sides).
//
// Byte layout (reads past the end yield zero bytes, so every input decodes):
//   flags        bit 0: deapodize instead of grid; bit 1: normalise;
//                bit 2: cube form (one size and one extent for all axes)
//   nx ny nz     one byte each, taken modulo 25
//   W beta       two values (see ByteReader::value)
//   grid:        sx sy sz (values), a sample count byte (modulo 49), then per
//                sample x y z re im (values); flags bits 3-4 (modulo 3) add
//                that many values of an incomplete coordinate triple
//   deapodize:   the remaining bytes as values; the image planes cycle
//                through them (flags bits 3, 4: strided views, where built)
//   grid, where the engine has plans: four trailing bytes choose one

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "deapodization/deapodize_volume.h"
#include "fuzz_input.h"
#include "gridding/grid_engine.h"
#include "oracle.h"

// The engine's internal variants, where this build has them: spreading plans
// (tile sizes, chunking, vector path) that the default plan reaches only on
// large grids, and the strided deapodization.
#if __has_include("gridding/spread_plan.h")
#include "gridding/spread_plan.h"
#endif
#if __has_include("common/strided_complex.h")
#include "common/strided_complex.h"
#endif

namespace kbgrid::fuzz {
namespace {

bool same_bits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_bits(a[i], b[i])) return false;
  return true;
}

// Bitwise equality, NaN payloads included: inputs must come back untouched.
bool unchanged(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

[[noreturn]] void fail(const char* what, std::int32_t nx, std::int32_t ny, std::int32_t nz,
                       double width, double beta) {
  std::fprintf(stderr, "kbgrid fuzz: %s (%dx%dx%d W=%a beta=%a)\n", what, nx, ny, nz, width, beta);
  std::abort();
}

void report_first_difference(const char* plane, const std::vector<double>& got,
                             const std::vector<double>& want) {
  for (std::size_t i = 0; i < got.size() && i < want.size(); ++i) {
    if (!same_bits(got[i], want[i])) {
      std::fprintf(stderr, "kbgrid fuzz: %s[%zu] = %a, oracle %a\n", plane, i, got[i], want[i]);
      return;
    }
  }
}

void check_gridding(ByteReader& in, std::uint8_t flags) {
  const bool normalise = flags & 2, cube = flags & 4;
  GridGeometry g{};
  g.nx = in.size();
  g.ny = cube ? g.nx : in.size();
  g.nz = cube ? g.nx : in.size();
  const double width = in.value(), beta = in.value();
  g.sx = in.value();
  g.sy = cube ? g.sx : in.value();
  g.sz = cube ? g.sx : in.value();
  const std::size_t count = in.byte() % 49;
  std::vector<double> coords, re, im;
  for (std::size_t p = 0; p < count; ++p) {
    for (int a = 0; a < 3; ++a) coords.push_back(in.value());
    re.push_back(in.value());
    im.push_back(in.value());
  }
  // The callers pass the coordinate count divided by 3, rounded down: an
  // incomplete triple at the end must be left alone.
  for (int extra = (flags >> 3) % 3; extra > 0; --extra) coords.push_back(in.value());
  const auto coords_before = coords, re_before = re, im_before = im;

  const std::size_t cells = static_cast<std::size_t>(g.nx) * g.ny * g.nz;
  std::vector<double> out_re(cells, 0.0), out_im(cells, 0.0);
  if (!grid_samples({re.data(), im.data()}, coords.data(), count, g, width, beta, normalise,
                    {out_re.data(), out_im.data()}))
    fail("grid_samples reported no memory", g.nx, g.ny, g.nz, width, beta);
  if (!unchanged(coords, coords_before) || !unchanged(re, re_before) || !unchanged(im, im_before))
    fail("grid_samples wrote into its inputs", g.nx, g.ny, g.nz, width, beta);

  const auto want = oracle::grid_samples(re, im, coords, g, width, beta, normalise);
  if (!same_bits(out_re, want.re) || !same_bits(out_im, want.im)) {
    report_first_difference("re", out_re, want.re);
    report_first_difference("im", out_im, want.im);
    fail(normalise ? "grid_samples differs from the oracle (normalised)"
                   : "grid_samples differs from the oracle",
         g.nx, g.ny, g.nz, width, beta);
  }
#if __has_include("gridding/spread_plan.h")
  // Trailing bytes choose the plan; small tiles put many tiles on a small grid.
  SpreadPlan plan = default_spread_plan(g);
  plan.tile_x = 1 + in.byte() % 9;
  plan.tile_y = 1 + in.byte() % 9;
  plan.tile_z = 1 + in.byte() % 9;
  const std::uint8_t mode = in.byte();
  plan.copy_tiles = mode & 1;
  plan.allow_avx2 = mode & 2;
  plan.chunk_entries = 1 + (mode >> 2);
  std::vector<double> plan_re(cells, 0.0), plan_im(cells, 0.0);
  if (!grid_samples_planned({re.data(), im.data()}, coords.data(), count, g, width, beta, normalise,
                            {plan_re.data(), plan_im.data()}, plan))
    fail("grid_samples_planned reported no memory", g.nx, g.ny, g.nz, width, beta);
  if (!same_bits(plan_re, want.re) || !same_bits(plan_im, want.im)) {
    report_first_difference("re", plan_re, want.re);
    report_first_difference("im", plan_im, want.im);
    std::fprintf(stderr, "kbgrid fuzz: plan tiles %d x %d x %d, copy %d, avx2 %d, chunk %llu\n",
                 plan.tile_x, plan.tile_y, plan.tile_z, plan.copy_tiles, plan.allow_avx2,
                 static_cast<unsigned long long>(plan.chunk_entries));
    fail("grid_samples_planned differs from the oracle", g.nx, g.ny, g.nz, width, beta);
  }
#endif
}

void check_deapodization(ByteReader& in, std::uint8_t flags) {
  const bool cube = flags & 4;
  const std::int32_t nx = in.size();
  const std::int32_t ny = cube ? nx : in.size();
  const std::int32_t nz = cube ? nx : in.size();
  const double width = in.value(), beta = in.value();
  std::vector<double> pool;
  while (!in.empty() && pool.size() < 4096) pool.push_back(in.value());
  if (pool.empty()) pool.push_back(1.0);

  const std::size_t cells = static_cast<std::size_t>(nx) * ny * nz;
  std::vector<double> re(cells), im(cells);
  for (std::size_t e = 0; e < cells; ++e) {
    re[e] = pool[e % pool.size()];
    im[e] = pool[(7 * e + 3) % pool.size()];
  }
  const auto re_before = re, im_before = im;
  // Poisoned, so that a cell the pass forgets to write cannot match.
  std::vector<double> out_re(cells, -1234.5), out_im(cells, -1234.5);
  if (!deapodize_volume({re.data(), im.data()}, {out_re.data(), out_im.data()}, nx, ny, nz, width,
                        beta))
    fail("deapodize_volume reported no memory", nx, ny, nz, width, beta);
  if (!unchanged(re, re_before) || !unchanged(im, im_before))
    fail("deapodize_volume wrote into its input", nx, ny, nz, width, beta);

  const auto want = oracle::deapodize_volume(re, im, nx, ny, nz, width, beta);
  if (!same_bits(out_re, want.re) || !same_bits(out_im, want.im)) {
    report_first_difference("re", out_re, want.re);
    report_first_difference("im", out_im, want.im);
    fail("deapodize_volume differs from the oracle", nx, ny, nz, width, beta);
  }
#if __has_include("common/strided_complex.h")
  // Interleaved complex (stride 2) on either side; the same bits. An empty
  // volume has no interleaved buffer to point into.
  if (cells == 0) return;
  const std::ptrdiff_t in_stride = (flags & 8) ? 2 : 1, out_stride = (flags & 16) ? 2 : 1;
  std::vector<double> in_buf(cells * 2), out_buf(cells * 2, -1234.5);
  const double* in_re = re.data();
  const double* in_im = im.data();
  if (in_stride == 2) {
    for (std::size_t e = 0; e < cells; ++e) {
      in_buf[2 * e] = re[e];
      in_buf[2 * e + 1] = im[e];
    }
    in_re = in_buf.data();
    in_im = in_buf.data() + 1;
  }
  std::vector<double> split_re(out_stride == 1 ? cells : 0, -1234.5), split_im(split_re);
  double* o_re = out_stride == 2 ? out_buf.data() : split_re.data();
  double* o_im = out_stride == 2 ? out_buf.data() + 1 : split_im.data();
  if (!deapodize_volume_strided({in_re, in_im, in_stride}, {o_re, o_im, out_stride}, nx, ny, nz,
                                width, beta))
    fail("deapodize_volume_strided reported no memory", nx, ny, nz, width, beta);
  std::vector<double> got_re(cells), got_im(cells);
  for (std::size_t e = 0; e < cells; ++e) {
    got_re[e] = o_re[e * out_stride];
    got_im[e] = o_im[e * out_stride];
  }
  if (!same_bits(got_re, want.re) || !same_bits(got_im, want.im)) {
    report_first_difference("re", got_re, want.re);
    report_first_difference("im", got_im, want.im);
    std::fprintf(stderr, "kbgrid fuzz: strides in %td, out %td\n", in_stride, out_stride);
    fail("deapodize_volume_strided differs from the oracle", nx, ny, nz, width, beta);
  }
#endif
}

}  // namespace
}  // namespace kbgrid::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kbgrid::fuzz::ByteReader in(data, size);
  const std::uint8_t flags = in.byte();
  if (flags & 1)
    kbgrid::fuzz::check_deapodization(in, flags);
  else
    kbgrid::fuzz::check_gridding(in, flags);
  return 0;
}
