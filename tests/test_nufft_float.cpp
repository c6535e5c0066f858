// The single-precision NUFFT against the plain sums (in long double), against
// the double plan, against itself (batches, thread counts), its inner loops
// against a plain oracle, and its refusals. The adjoint pair and the normal
// operator are tested in both precisions (test_nufft.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "kbgrid/nufft.h"
#include "nufft/kernel.h"
#include "nufft/tile_job.h"
#include "nufft_sums.h"

// The portable inner loops as the library's baseline unit builds them (this
// file is built for the baseline instruction set), beside the dispatched
// ones (AVX2 where the processor has it).
#define KBGRID_TILE_NAMESPACE test_baseline
#include "nufft/tile_kernels.h"
#undef KBGRID_TILE_NAMESPACE

namespace {

using kbgrid::ImageSize;
using kbgrid::Nufft;
using kbgrid::NufftF;
using kbgrid::NufftNormalF;
using kbgrid::NufftOptions;
using namespace kbgrid_test::nufft_sums;
using fvec = std::vector<std::complex<float>>;

// The iterator constructor narrows each double to float, so the values returned are the ones a
// float plan will really see.
std::vector<float> to_float(const std::vector<double>& v) { return std::vector<float>(v.begin(), v.end()); }

// Data held exactly in float (positions and values rounded, then widened),
// and the direct sums of that data.
struct FloatReference {
  // Three coordinates for each sample, so its length is three times that of c.
  std::vector<float> k;
  fvec c, f;
  // Index 0 holds the sums for sign +1 and index 1 those for sign -1, the order in which the
  // accuracy test loops.
  cvec adjoint[2], forward[2];
};

// The generator has a fixed seed and is drawn from in a fixed order (positions, samples, image),
// so a size gives the same data whichever case asks first. Swapping two of the draws changes all
// the data that follows.
const FloatReference& float_reference(const ImageSize& size) {
  return made_once<FloatReference>(size, [](const ImageSize& s) {
    std::mt19937_64 rng(21);
    FloatReference r;
    r.k = to_float(positions(s, 250, rng));
    r.c = rounded<float>(random_values(250, rng));
    r.f = rounded<float>(random_values(voxels(s), rng));
    // Widening float to double is exact. The direct sums therefore use the very positions the
    // float plan gets, and the rounding done in to_float does not count as plan error.
    const std::vector<double> k(r.k.begin(), r.k.end());
    for (int i = 0; i < 2; ++i) {
      r.adjoint[i] = direct_adjoint(s, k, widened(r.c), i ? -1 : 1);
      r.forward[i] = direct_forward(s, k, widened(r.f), i ? -1 : 1);
    }
    return r;
  });
}

// The parameter is an image size with a tolerance, which serves both as the request to the plan
// and as the bound on the measured error.
class NufftFloatAccuracy : public ::testing::TestWithParam<Case> {};

// Each case runs both signs. The float results are held first to the direct sums within the
// requested tolerance, then to a double plan within a fixed bound that does not depend on the
// tolerance.
TEST_P(NufftFloatAccuracy, BothDirectionsMeetTheToleranceAgainstTheDirectSumsAndTheDoublePlan) {
  const Case cs = GetParam();
  const FloatReference& r = float_reference(cs.size);
  const std::size_t m = r.c.size(), v = voxels(cs.size);
  // The float positions widened, not the doubles they came from, so that both plans work on
  // identical data.
  const std::vector<double> kd(r.k.begin(), r.k.end());
  for (int i = 0; i < 2; ++i) {
    NufftOptions o;
    o.tolerance = cs.tolerance;
    o.sign = i ? -1 : 1;
    NufftF plan;
    ASSERT_TRUE(NufftF::create(cs.size, r.k.data(), m, o, plan).ok());
    fvec image(v), samples(m);
    ASSERT_TRUE(plan.adjoint(r.c.data(), image.data()).ok());
    ASSERT_TRUE(plan.forward(r.f.data(), samples.data()).ok());
    const double ea = relative_error(widened(image), r.adjoint[i]);
    const double ef = relative_error(widened(samples), r.forward[i]);
    EXPECT_LE(ea, cs.tolerance) << "sign " << o.sign;
    EXPECT_LE(ef, cs.tolerance) << "sign " << o.sign;
    // The double plan of the same kernel: the two differ by float rounding
    // on top of the kernel's own error, which both share.
    Nufft twin;
    ASSERT_TRUE(Nufft::create(cs.size, kd.data(), m, o, twin).ok());
    // The comparison below holds only if both plans chose the same kernel and grid; otherwise
    // their kernel errors would differ and 2e-6 could be exceeded without any rounding problem.
    ASSERT_EQ(twin.width(), plan.width());
    ASSERT_EQ(twin.grid_size().nx, plan.grid_size().nx);
    cvec dimage(v), dsamples(m);
    ASSERT_TRUE(twin.adjoint(widened(r.c).data(), dimage.data()).ok());
    ASSERT_TRUE(twin.forward(widened(r.f).data(), dsamples.data()).ok());
    // The bound stays at 2e-6 for every tolerance. At 1e-2 the check against the direct sums would
    // let a large loss of float precision pass, and this one would not.
    EXPECT_LE(relative_error(widened(image), dimage), 2e-6) << "sign " << o.sign;
    EXPECT_LE(relative_error(widened(samples), dsamples), 2e-6) << "sign " << o.sign;
  }
}

// Seven tolerances by three sizes give 21 cases. The sizes are all even, all odd and mixed, and
// 1e-5 is the tightest tolerance used because a float plan already refuses 9.9e-6.
std::vector<Case> accuracy_cases() {
  std::vector<Case> out;
  const ImageSize sizes[] = {{10, 8, 6}, {9, 7, 11}, {20, 16, 13}};
  for (double tol : {1e-2, 3e-3, 1e-3, 3e-4, 1e-4, 3e-5, 1e-5})
    for (const auto& s : sizes) out.push_back({s, tol});
  return out;
}
INSTANTIATE_TEST_SUITE_P(Tolerances, NufftFloatAccuracy, ::testing::ValuesIn(accuracy_cases()));

// Grids whose rows are worked in place and through subgrids (128 cells), at
// both oversamplings.
class NufftFloatThreads : public ::testing::TestWithParam<Case> {};

// Every thread count processes two data sets as a batch. The second set is then run alone and must
// match its half of the batch, and the whole batch must match the single-threaded one, bit for
// bit.
TEST_P(NufftFloatThreads, TheSameBitsAtAnyThreadCountAndInBatches) {
  std::mt19937_64 rng(5);
  const Case tc = GetParam();
  const ImageSize s = tc.size;
  const auto k = clustered(s, 20000, rng);
  const std::size_t m = k.size() / 3, v = voxels(s);
  const fvec c = rounded<float>(random_values(2 * m, rng)), f = rounded<float>(random_values(2 * v, rng));
  fvec image1, samples1;
  // The count 1 has to stay first: its pass fills image1 and samples1, which the later passes
  // compare against.
  for (int threads : {1, 2, 3, 16, 0}) {
    const NufftF plan = make_plan<float>(s, k, tc.tolerance, threads);
    fvec image(2 * v), samples(2 * m);
    ASSERT_TRUE(plan.adjoint_batch(c.data(), image.data(), 2).ok());
    ASSERT_TRUE(plan.forward_batch(f.data(), samples.data(), 2).ok());
    fvec one_image(v), one_samples(m);
    // The second set starts m samples into c and v voxels into f. Checking the second rather than
    // the first also covers the batch's stepping from one set to the next.
    ASSERT_TRUE(plan.adjoint(c.data() + m, one_image.data()).ok());
    ASSERT_TRUE(plan.forward(f.data() + v, one_samples.data()).ok());
    // memcmp compares representations, so even +0 against -0 counts as a difference.
    EXPECT_EQ(0, std::memcmp(one_image.data(), image.data() + v, v * sizeof(image[0]))) << threads;
    EXPECT_EQ(0, std::memcmp(one_samples.data(), samples.data() + m, m * sizeof(samples[0]))) << threads;
    if (threads == 1) {
      image1 = image;
      samples1 = samples;
      continue;
    }
    EXPECT_EQ(0, std::memcmp(image.data(), image1.data(), image.size() * sizeof image[0])) << threads;
    EXPECT_EQ(0, std::memcmp(samples.data(), samples1.data(), samples.size() * sizeof samples[0])) << threads;
  }
}
INSTANTIATE_TEST_SUITE_P(Layouts, NufftFloatThreads,
                         ::testing::Values(Case{{40, 33, 36}, 1e-5}, Case{{64, 21, 18}, 1e-5},
                                           Case{{31, 26, 20}, 1e-3}));

TEST(NufftF, TolerancesBelowFloatsReachAndBadArgumentsAreRefused) {
  const std::vector<float> k = {0.5f, -1.0f, 2.0f, 3.0f, 0.0f, -4.5f};
  const ImageSize s{8, 8, 8};
  NufftF plan;
  // Three values lie below the float limit, the first only just (9.9e-6 against 1e-5), and 0.5 is
  // too coarse. All four must give a message that names 1e-5 and leave the plan empty.
  for (double tol : {9.9e-6, 1e-6, 1e-12, 0.5}) {
    NufftOptions o;
    o.tolerance = tol;
    const kbgrid::Status st = NufftF::create(s, k.data(), 2, o, plan);
    EXPECT_EQ(st.code, kbgrid::StatusCode::invalid_argument) << tol;
    EXPECT_NE(std::string(st.what).find("1e-5"), std::string::npos) << st.what;
    EXPECT_TRUE(plan.empty());
  }
  const std::vector<float> nan_k = {0.5f, NAN, 2.0f, 3.0f, 0.0f, -4.5f},
                           inf_k = {0.5f, 1.0f, 2.0f, 3.0f, INFINITY, -4.5f};
  for (const auto* bad : {nan_k.data(), inf_k.data()})
    EXPECT_EQ(NufftF::create(s, bad, 2, {}, plan).code, kbgrid::StatusCode::invalid_argument);
  EXPECT_TRUE(plan.empty());
  // The default tolerance (1e-6) is a double one: a float plan says so.
  EXPECT_EQ(NufftF::create(s, k.data(), 2, {}, plan).code, kbgrid::StatusCode::invalid_argument);
  // An explicit kernel is taken as given, as in double.
  NufftOptions explicit_kernel;
  // The tolerance keeps the default that was refused just above, so success here shows that a set
  // width takes the place of the tolerance limit.
  explicit_kernel.width = 9;
  ASSERT_TRUE(NufftF::create(s, k.data(), 2, explicit_kernel, plan).ok());
  EXPECT_EQ(plan.width(), 9);
  NufftOptions o;
  o.tolerance = 1e-5;
  ASSERT_TRUE(NufftF::create(s, k.data(), 2, o, plan).ok());
  // 512 is 8 * 8 * 8 voxels, with two samples. The value 7 marks both buffers, so that the loops
  // at the end reveal any write made by a refused call.
  fvec image(512, {7.0f, 7.0f}), samples(2, {7.0f, 7.0f});
  EXPECT_EQ(plan.adjoint(nullptr, image.data()).code, kbgrid::StatusCode::invalid_argument);
  // The two output samples would land on voxels 100 and 101 of the input image, and such an
  // overlap must be refused.
  EXPECT_EQ(plan.forward(image.data(), image.data() + 100).code, kbgrid::StatusCode::invalid_argument);
  NufftNormalF normal;
  // A normal operator cannot be made from a plan that was never created.
  EXPECT_EQ(NufftNormalF::create(NufftF(), nullptr, normal).code, kbgrid::StatusCode::invalid_argument);
  ASSERT_TRUE(NufftNormalF::create(plan, nullptr, normal).ok());
  EXPECT_EQ(normal.apply(image.data(), image.data() + 1).code, kbgrid::StatusCode::invalid_argument);
  for (const auto& v : image) EXPECT_EQ(v, std::complex<float>(7.0f, 7.0f));
  for (const auto& v : samples) EXPECT_EQ(v, std::complex<float>(7.0f, 7.0f));
}

// The inner loops, dispatched (AVX2 where the processor has it) and
// portable, against a plain oracle: the same products and sums, in the same
// order, written out one by one.
template <typename Real>
struct TileOracle {
  // Held by reference, so interpolate reads the grid as it stands when called, including the
  // values refilled after the spreading checks.
  const kbgrid::nufft::TileJob<Real>& job;
  int lanes;  // coefficients per power
  // Evaluates one polynomial per lane by Horner's rule, highest power first. The position s in 0
  // to 1 is mapped to x in -1 to 1, so s = 0.25 gives x = -0.5; with degree 2 the result is (c0 *
  // x + c1) * x + c2.
  std::vector<Real> weights(Real s) const {
    std::vector<Real> w(lanes);
    const Real x = Real(2) * s - Real(1);
    for (int i = 0; i < lanes; ++i) {
      Real v = job.coef[i];
      for (int d = 1; d <= job.degree; ++d) v = v * x + job.coef[d * lanes + i];
      w[i] = v;
    }
    return w;
  }
  // Adds into sub without clearing it, so the caller must pass zeros.
  void spread(std::vector<Real>& sub) const {
    // Where a row has more cells than the width, the extra ones get weight zero. They still belong
    // to the result, since zero times NaN or infinity is NaN.
    const int cells = kbgrid::nufft::row_cells<Real>(job.width);
    for (auto p = job.first; p < job.last; ++p) {
      const auto& pt = job.points[p];
      const auto kx = weights(pt.s[0]), ky = weights(pt.s[1]), kz = weights(pt.s[2]);
      const Real* v = job.samples + 2 * pt.index;
      for (int z = 0; z < job.width; ++z)
        for (int y = 0; y < job.width; ++y)
          for (int i = 0; i < cells; ++i)
            for (int part = 0; part < 2; ++part) {
              // x runs fastest, then y, then z, with real and imaginary parts interleaved. With
              // dims 10 and 9 in x and y, offset (1, 2, 3) and loop counters at zero, the
              // imaginary part is at 2 * ((3 * 9 + 2) * 10 + 1) + 1 = 583.
              const std::int64_t at =
                  2 * (((pt.offset[2] + z) * job.dims[1] + pt.offset[1] + y) * job.dims[0] + pt.offset[0] + i) + part;
              // The brackets are part of what is tested: grouping the four factors differently can
              // change the last bit.
              sub[at] += (kz[z] * ky[y]) * (kx[i] * v[part]);
            }
    }
  }
  // Sums over y and z first, keeping one total per real value of the row, and applies the x
  // weights only at the end. Weighting each cell at once would round differently.
  void interpolate(std::vector<Real>& out) const {
    const int cells = kbgrid::nufft::row_cells<Real>(job.width);
    for (auto p = job.first; p < job.last; ++p) {
      const auto& pt = job.points[p];
      const auto kx = weights(pt.s[0]), ky = weights(pt.s[1]), kz = weights(pt.s[2]);
      std::vector<Real> acc(2 * cells, Real(0));
      for (int z = 0; z < job.width; ++z)
        for (int y = 0; y < job.width; ++y)
          for (int i = 0; i < 2 * cells; ++i) {
            // Here i counts real values rather than cells, so even entries of acc collect real
            // parts and odd ones imaginary parts.
            const std::int64_t at =
                2 * (((pt.offset[2] + z) * job.dims[1] + pt.offset[1] + y) * job.dims[0] + pt.offset[0]) + i;
            acc[i] += (kz[z] * ky[y]) * job.sub[at];
          }
      Real re = 0, im = 0;
      for (int i = 0; i < cells; ++i) {
        re += kx[i] * acc[2 * i];
        im += kx[i] * acc[2 * i + 1];
      }
      // The result goes to the sample's own place, pt.index, not to its position p in the point
      // list.
      out[2 * pt.index] = re;
      out[2 * pt.index + 1] = im;
    }
  }
};

// Identical bits, or both NaN (a NaN's sign and payload depend on which
// operand the compiler puts first and carry no meaning).
template <typename Real>
::testing::AssertionResult same_bits(const std::vector<Real>& a, const std::vector<Real>& b) {
  // Stops at the first difference. The loop runs over the length of a, so b must be at least as
  // long.
  for (std::size_t i = 0; i < a.size(); ++i)
    if (!(std::isnan(a[i]) && std::isnan(b[i])) && std::memcmp(&a[i], &b[i], sizeof(Real)) != 0)
      return ::testing::AssertionFailure() << "value " << i << ": " << a[i] << " vs " << b[i];
  return ::testing::AssertionSuccess();
}

// For each kernel width, random points are spread and interpolated by the oracle, the dispatched
// loops and the baseline loops, on data sprinkled with special values. All three must agree to the
// bit.
template <typename Real>
void check_tiles_against_the_oracle() {
  std::mt19937_64 rng(29);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const Real specials[] = {std::numeric_limits<Real>::quiet_NaN(), std::numeric_limits<Real>::infinity(),
                           -std::numeric_limits<Real>::infinity(), Real(0), -Real(0),
                           std::numeric_limits<Real>::denorm_min(), std::numeric_limits<Real>::max()};
  for (int width = 2; width <= kbgrid::nufft::kMaxWidth; ++width) {
    kbgrid::nufft::PiecewiseKernel k;
    ASSERT_TRUE(kbgrid::nufft::fit_kernel(width, 2.3 * width, 1e-9, k));
    // Double uses the fitted kernel's own row length, while float rounds the width up to a
    // multiple of 8: width 8 stays 8 and width 9 becomes 16.
    const int lanes = sizeof(Real) == sizeof(double) ? k.lanes : (width + 7) / 8 * 8;
    // Starts at zero so that lanes beyond the width evaluate to weight zero. The copy goes row by
    // row because the two tables can have different row lengths.
    std::vector<Real> coef(static_cast<std::size_t>(k.degree + 1) * lanes, Real(0));
    for (int d = 0; d <= k.degree; ++d)
      for (int i = 0; i < width; ++i) coef[d * lanes + i] = static_cast<Real>(k.coef[d * k.lanes + i]);
    const int tile = 7;
    // Offsets run from 0 to 6, so in y and z the last cell touched is 6 + width - 1, inside the
    // tile + width cells given here.
    const std::int64_t dims[3] = {tile + k.lanes, tile + width, tile + width};
    const std::size_t count = 60;
    std::vector<kbgrid::nufft::Point<Real>> points(count);
    std::vector<Real> samples(2 * count);
    for (std::size_t p = 0; p < count; ++p) {
      auto& pt = points[p];
      for (int a = 0; a < 3; ++a) {
        // The first point sits at s = 0 on all axes, the end of the polynomial's range where x =
        // -1.
        pt.s[a] = p == 0 ? Real(0) : static_cast<Real>(u(rng));
        pt.offset[a] = static_cast<std::uint16_t>(u(rng) * tile);
      }
      // 7 and 60 share no factor, so this is a permutation: each slot is used once, but out of
      // order (p = 1 goes to 7, p = 9 to 3). Mixing up p and pt.index would show.
      pt.index = (p * 7) % count;
      samples[2 * p] = static_cast<Real>(2 * u(rng) - 1);
      // Only imaginary parts get special values (NaN at p = 5, infinity at p = 18), so the real
      // parts stay finite and still test ordinary arithmetic.
      samples[2 * p + 1] = p % 13 == 5 ? specials[(p / 13) % 7] : static_cast<Real>(2 * u(rng) - 1);
    }
    const std::size_t cells = static_cast<std::size_t>(2 * dims[0] * dims[1] * dims[2]);
    std::vector<Real> grid(cells), expect(cells, Real(0));
    // The output pointer stays null while spreading and is set before the interpolation below.
    kbgrid::nufft::TileJob<Real> job{points.data(), 0, count, coef.data(), k.degree, width, lanes, grid.data(),
                                     {dims[0], dims[1], dims[2]}, true, samples.data(), nullptr};
    const TileOracle<Real> oracle{job, lanes};
    oracle.spread(expect);
    kbgrid::nufft::spread_tile(job);
    EXPECT_TRUE(same_bits(grid, expect)) << "spread, width " << width;
    // The grid still holds the dispatched result, so matching again also requires spread_tile to
    // start from a cleared tile instead of adding to it.
    kbgrid::nufft::test_baseline::spread_tile(job);
    EXPECT_TRUE(same_bits(grid, expect)) << "baseline spread, width " << width;
    // Every 97th value is special. As 97 leaves 6 when divided by 7, successive hits step through
    // all seven: i = 3 takes zero, i = 100 minus infinity, i = 197 infinity.
    for (std::size_t i = 0; i < cells; ++i) grid[i] = i % 97 == 3 ? specials[i % 7] : static_cast<Real>(u(rng));
    std::vector<Real> out(2 * count), want(2 * count);
    job.out = out.data();
    oracle.interpolate(want);
    kbgrid::nufft::interpolate_tile(job);
    EXPECT_TRUE(same_bits(out, want)) << "interpolate, width " << width;
    // Overwrites the dispatched results, so that a value the baseline loops fail to write cannot
    // pass as correct.
    std::fill(out.begin(), out.end(), Real(7));
    kbgrid::nufft::test_baseline::interpolate_tile(job);
    EXPECT_TRUE(same_bits(out, want)) << "baseline interpolate, width " << width;
  }
}

// Both types are needed because the row length and the number of cells per row depend on the
// precision.
TEST(NufftTiles, SpreadingAndInterpolationGiveTheOraclesBitsInFloatAndDouble) {
  check_tiles_against_the_oracle<float>();
  check_tiles_against_the_oracle<double>();
}

}  // namespace
