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
//                through them (flags bits 3, 4: strided views)
//   grid:        four trailing bytes choose the plan's tuning and threads,
//                a fifth (bit 0) a periodic boundary for that plan (kernels
//                up to 64 cells wide, whose periodic oracle stays quick),
//                (bit 1) its samples grouped by tile rather than kept in
//                their order (too few of them to be judged scattered),
//                (bit 2) the plan first made on other positions and then
//                given these (set_points), (bits 3-4) its tiles placed
//                as the plan chooses, from the first cell, or around the
//                grid's centre (both values 2 and 3);
//                a float plan of the same tuning and boundary then runs on
//                everything rounded to float against the float oracle

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "fuzz_input.h"
#include "kbgrid/kbgrid.h"
#include "oracle.h"
#include "oracle_float.h"

// The plan with internal tuning (tile sizes, vector path, threads) that the
// default tuning reaches only on large grids.
#include "gridding/detail/gridder_state.h"

namespace kbgrid::fuzz {
namespace {

bool same_bits(double a, double b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

bool same_bits(float a, float b) {
  if (std::isnan(a) && std::isnan(b)) return true;
  return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename Real>
bool same_bits(const std::vector<Real>& a, const std::vector<Real>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!same_bits(a[i], b[i])) return false;
  return true;
}

std::vector<float> rounded(const std::vector<double>& v) { return std::vector<float>(v.begin(), v.end()); }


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

// The float plan of the same tuning and options on the values rounded to
// float, against the float oracle.
void check_float_plan(const GridGeometry& g, double width, double beta, const std::vector<double>& coords,
                      std::size_t count, const std::vector<double>& re, const std::vector<double>& im,
                      const std::vector<double>& grid_re, const std::vector<double>& grid_im, bool normalise,
                      const GridderOptions& options, const detail::SpreadTuning& tuning) {
  const std::vector<float> k = rounded(coords), sr = rounded(re), si = rounded(im);
  const std::vector<float> gr = rounded(grid_re), gi = rounded(grid_im);
  const std::size_t cells = gr.size();
  GridderF plan;
  const Status made = detail::GridderAccess::create(g, {width, beta}, k.data(), count, options, tuning, plan);
  if (!made.ok()) fail(made.what, g.nx, g.ny, g.nz, width, beta);
  std::vector<float> out_re(cells, -0.0f), out_im(cells, 3e38f);
  if (!plan.spread(ConstComplexSpanF::planes(sr.data(), si.data(), count),
                   ComplexSpanF::planes(out_re.data(), out_im.data(), cells),
                   normalise ? Normalisation::by_weight : Normalisation::none).ok())
    fail("the float plan's spreading reported a failure", g.nx, g.ny, g.nz, width, beta);
  const auto want = oracle::grid_samples_float(sr, si, k, g, width, beta, normalise, options.boundary);
  if (!same_bits(out_re, want.re) || !same_bits(out_im, want.im))
    fail("the float plan's spreading differs from the float oracle", g.nx, g.ny, g.nz, width, beta);
  std::vector<float> s_re(count, -0.0f), s_im(count, 3e38f);
  if (!plan.interpolate(ConstComplexSpanF::planes(gr.data(), gi.data(), cells),
                        ComplexSpanF::planes(s_re.data(), s_im.data(), count)).ok())
    fail("the float plan's interpolation reported a failure", g.nx, g.ny, g.nz, width, beta);
  const auto want_s = oracle::interpolate_samples_float(gr, gi, k, g, width, beta, options.boundary);
  if (!same_bits(s_re, want_s.re) || !same_bits(s_im, want_s.im))
    fail("the float plan's interpolation differs from the float oracle", g.nx, g.ny, g.nz, width, beta);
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
  // A plan with the default tuning on one thread, as one call grids.
  std::vector<double> out_re(cells, 0.0), out_im(cells, 0.0);
  {
    Gridder one_call;
    const Status made = Gridder::create(g, {width, beta}, coords.data(), count, {}, one_call);
    if (!made.ok()) fail(made.what, g.nx, g.ny, g.nz, width, beta);
    const Status spread = one_call.spread(ConstComplexSpan::planes(re.data(), im.data(), count),
                                          ComplexSpan::planes(out_re.data(), out_im.data(), cells),
                                          normalise ? Normalisation::by_weight : Normalisation::none);
    if (!spread.ok()) fail(spread.what, g.nx, g.ny, g.nz, width, beta);
  }
  if (!unchanged(coords, coords_before) || !unchanged(re, re_before) || !unchanged(im, im_before))
    fail("gridding wrote into its inputs", g.nx, g.ny, g.nz, width, beta);

  const auto want = oracle::grid_samples(re, im, coords, g, width, beta, normalise);
  if (!same_bits(out_re, want.re) || !same_bits(out_im, want.im)) {
    report_first_difference("re", out_re, want.re);
    report_first_difference("im", out_im, want.im);
    fail(normalise ? "gridding differs from the oracle (normalised)"
                   : "gridding differs from the oracle",
         g.nx, g.ny, g.nz, width, beta);
  }
  // Trailing bytes choose the tuning; small tiles put many tiles on a small
  // grid. The plan writes every cell, so its grid starts as garbage.
  detail::SpreadTuning tuning;
  tuning.tile_x = 1 + in.byte() % 9;
  tuning.tile_y = 1 + in.byte() % 9;
  tuning.tile_z = 1 + in.byte() % 9;
  const std::uint8_t mode = in.byte();
  tuning.lane_groups = mode & 1;
  tuning.allow_avx2 = mode & 2;
  // Shares its bit with the thread count: both forms of interpolation still
  // meet every thread count across inputs.
  tuning.allow_avx512 = (mode & 8) == 0;
  // Blocks of a few samples and no minimum of work: several workers even here.
  tuning.sample_block = 1 + (mode >> 4);
  tuning.work_per_thread = 1;
  GridderOptions options;
  options.threads = 1 + (mode >> 2) % 3;
  const std::uint8_t plan_bits = in.byte();
  const bool periodic = (plan_bits & 1) && !(std::isfinite(width) && width > 64.0);
  if (plan_bits & 2) tuning.order = detail::SampleOrder::by_tile;
  const int placement = (plan_bits >> 3) & 3;
  tuning.placement = placement == 0   ? detail::TilePlacement::automatic
                     : placement == 1 ? detail::TilePlacement::from_first_cell
                                      : detail::TilePlacement::around_centre;
  if (periodic) options.boundary = Boundary::periodic;
  const auto want_periodic = periodic ? oracle::grid_samples_periodic(re, im, coords, g, width, beta, normalise)
                                      : oracle::GridResult{};
  const oracle::GridResult& want_plan = periodic ? want_periodic : want;
  Gridder plan;
  Status made;
  if (plan_bits & 4) {
    // First planned on other positions (the samples in reverse, one fewer;
    // or one sample where there are none), then given these: the plan must
    // keep nothing of the earlier ones.
    std::vector<double> other;
    for (std::size_t p = count; p-- > 1;)
      other.insert(other.end(), coords.begin() + 3 * p, coords.begin() + 3 * p + 3);
    if (count == 0) other.assign(3, 0.0);
    made = detail::GridderAccess::create(g, {width, beta}, other.data(), other.size() / 3, options, tuning, plan);
    if (made.ok()) made = plan.set_points(coords.data(), count);
  } else {
    made = detail::GridderAccess::create(g, {width, beta}, coords.data(), count, options, tuning, plan);
  }
  if (!made.ok()) fail(made.what, g.nx, g.ny, g.nz, width, beta);
  std::vector<double> plan_re(cells, -0.0), plan_im(cells, 1e300);
  if (!plan.spread(ConstComplexSpan::planes(re.data(), im.data(), count),
                   ComplexSpan::planes(plan_re.data(), plan_im.data(), cells),
                   normalise ? Normalisation::by_weight : Normalisation::none).ok())
    fail("the plan's spreading reported a failure", g.nx, g.ny, g.nz, width, beta);
  if (!same_bits(plan_re, want_plan.re) || !same_bits(plan_im, want_plan.im)) {
    report_first_difference("re", plan_re, want_plan.re);
    report_first_difference("im", plan_im, want_plan.im);
    std::fprintf(stderr,
                 "kbgrid fuzz: tiles %d x %d x %d, lane groups %d, avx2 %d, threads %d, periodic %d, by tile %d, "
                 "placement %d\n",
                 tuning.tile_x, tuning.tile_y, tuning.tile_z, tuning.lane_groups, tuning.allow_avx2,
                 options.threads, periodic, tuning.order == detail::SampleOrder::by_tile,
                 static_cast<int>(tuning.placement));
    fail("the plan's spreading differs from the oracle", g.nx, g.ny, g.nz, width, beta);
  }
  // Interpolation from a grid of the same values (NaN and infinities included).
  std::vector<double> grid_re(cells), grid_im(cells);
  for (std::size_t c = 0; c < cells; ++c) {
    grid_re[c] = count ? re[c % count] : 1.0;
    grid_im[c] = count ? im[(3 * c + 1) % count] : -1.0;
  }
  std::vector<double> s_re(count, -0.0), s_im(count, 1e300);
  if (!plan.interpolate(ConstComplexSpan::planes(grid_re.data(), grid_im.data(), cells),
                        ComplexSpan::planes(s_re.data(), s_im.data(), count)).ok())
    fail("the plan's interpolation reported a failure", g.nx, g.ny, g.nz, width, beta);
  const auto want_s = periodic ? oracle::interpolate_samples_periodic(grid_re, grid_im, coords, g, width, beta)
                               : oracle::interpolate_samples(grid_re, grid_im, coords, g, width, beta);
  if (!same_bits(s_re, want_s.re) || !same_bits(s_im, want_s.im)) {
    report_first_difference("re", s_re, want_s.re);
    report_first_difference("im", s_im, want_s.im);
    fail("the plan's interpolation differs from the oracle", g.nx, g.ny, g.nz, width, beta);
  }
  check_float_plan(g, width, beta, coords, count, re, im, grid_re, grid_im, normalise, options, tuning);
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
  const GridSize size{nx, ny, nz};
  const Status done = deapodize(ConstComplexSpan::planes(re.data(), im.data(), cells),
                                ComplexSpan::planes(out_re.data(), out_im.data(), cells), size, {width, beta});
  if (!done.ok()) fail(done.what, nx, ny, nz, width, beta);
  if (!unchanged(re, re_before) || !unchanged(im, im_before))
    fail("deapodize wrote into its input", nx, ny, nz, width, beta);

  const auto want = oracle::deapodize_volume(re, im, nx, ny, nz, width, beta);
  if (!same_bits(out_re, want.re) || !same_bits(out_im, want.im)) {
    report_first_difference("re", out_re, want.re);
    report_first_difference("im", out_im, want.im);
    fail("deapodize differs from the oracle", nx, ny, nz, width, beta);
  }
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
  const Status strided = deapodize(ConstComplexSpan::strided(in_re, in_im, in_stride, cells),
                                   ComplexSpan::strided(o_re, o_im, out_stride, cells), size, {width, beta});
  if (!strided.ok()) fail(strided.what, nx, ny, nz, width, beta);
  std::vector<double> got_re(cells), got_im(cells);
  for (std::size_t e = 0; e < cells; ++e) {
    got_re[e] = o_re[e * out_stride];
    got_im[e] = o_im[e * out_stride];
  }
  if (!same_bits(got_re, want.re) || !same_bits(got_im, want.im)) {
    report_first_difference("re", got_re, want.re);
    report_first_difference("im", got_im, want.im);
    std::fprintf(stderr, "kbgrid fuzz: strides in %td, out %td\n", in_stride, out_stride);
    fail("deapodize on interleaved views differs from the oracle", nx, ny, nz, width, beta);
  }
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
