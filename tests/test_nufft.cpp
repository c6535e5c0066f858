// The NUFFT against the plain sums it approximates, against itself (adjoint,
// batches, thread counts; the adjoint and normal operator in both precisions)
// and against bad arguments.
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>
#include <random>
#include <vector>

#include "kbgrid/nufft.h"
#include "nufft_sums.h"
#include "precisions.h"

namespace {

using kbgrid::ImageSize;
using kbgrid::Nufft;
using kbgrid::NufftNormal;
using kbgrid::NufftOptions;
using namespace kbgrid_test::nufft_sums;


// Each pair of image size and tolerance runs as a test of its own.
class NufftAccuracy : public ::testing::TestWithParam<Case> {};

// The data of one image size and its direct sums (both signs), made once for
// all tolerances.
struct Reference {
  // Three coordinates per sample, stored one after another, so 250 samples take 750 values.
  std::vector<double> k;
  // In both arrays index 0 holds the sums for sign +1 and index 1 those for sign -1; the tests
  // below index them the same way.
  cvec c, f, adjoint[2], forward[2];
};

// A direct sum visits every sample for every voxel, about a million terms for the 20 x 16 x 13
// image, so the result is kept per size. The generator is seeded inside the maker, which makes the
// data independent of which test asks first. The order of the draws matters too: swapping them
// changes the data.
const Reference& reference(const ImageSize& size) {
  return made_once<Reference>(size, [](const ImageSize& s) {
    std::mt19937_64 rng(7);
    Reference r;
    r.k = positions(s, 250, rng);
    r.c = random_values(250, rng);
    r.f = random_values(voxels(s), rng);
    for (int i = 0; i < 2; ++i) {
      r.adjoint[i] = direct_adjoint(s, r.k, r.c, i ? -1 : 1);
      r.forward[i] = direct_forward(s, r.k, r.f, i ? -1 : 1);
    }
    return r;
  });
}

TEST_P(NufftAccuracy, BothDirectionsMeetTheToleranceAgainstTheDirectSums) {
  const Case cs = GetParam();
  const Reference& r = reference(cs.size);
  const std::size_t m = r.c.size();
  for (int i = 0; i < 2; ++i) {
    NufftOptions o;
    o.tolerance = cs.tolerance;
    o.sign = i ? -1 : 1;
    Nufft plan;
    // The count is in samples, not in coordinates: m is a third of the length of r.k.
    ASSERT_TRUE(Nufft::create(cs.size, r.k.data(), m, o, plan).ok());
    cvec image(voxels(cs.size)), samples(m);
    ASSERT_TRUE(plan.adjoint(r.c.data(), image.data()).ok());
    ASSERT_TRUE(plan.forward(r.f.data(), samples.data()).ok());
    // The bound is the requested tolerance itself, with no margin, down to 1e-12. One sign option
    // governs both directions, so both results are held against the sums at the same index.
    EXPECT_LE(relative_error(image, r.adjoint[i]), cs.tolerance) << "sign " << o.sign;
    EXPECT_LE(relative_error(samples, r.forward[i]), cs.tolerance) << "sign " << o.sign;
  }
}

// Eleven tolerances by three sizes give 33 cases, with sides all even, all odd and mixed. This
// runs while tests are registered, so it builds only the list; the costly sums wait for the first
// test that needs them.
std::vector<Case> accuracy_cases() {
  std::vector<Case> out;
  const ImageSize sizes[] = {{10, 8, 6}, {9, 7, 11}, {20, 16, 13}};
  for (double tol : {1e-2, 1e-3, 1e-4, 1e-5, 1e-6, 1e-7, 1e-8, 1e-9, 1e-10, 1e-11, 1e-12})
    for (const auto& s : sizes) out.push_back({s, tol});
  return out;
}
INSTANTIATE_TEST_SUITE_P(Tolerances, NufftAccuracy, ::testing::ValuesIn(accuracy_cases()));

TEST(Nufft, AnExplicitKernelIsTakenAsGivenAndNoSamplesGiveAZeroImage) {
  const ImageSize s{10, 8, 6};
  const Reference& r = reference(s);
  NufftOptions o;
  o.width = 8;
  o.beta = 18.0;
  o.oversampling = 2.5;
  Nufft plan;
  ASSERT_TRUE(Nufft::create(s, r.k.data(), r.c.size(), o, plan).ok());
  EXPECT_EQ(plan.width(), 8);
  EXPECT_EQ(plan.beta(), 18.0);
  // With the kernel given by hand no accuracy was asked for, and the plan reports 0 instead of the
  // default or an estimate.
  EXPECT_EQ(plan.tolerance(), 0.0);
  // The x side of 10 voxels at oversampling 2.5 needs at least 25 cells; the plan may round up.
  EXPECT_GE(plan.grid_size().nx, 25);
  cvec image(voxels(s));
  ASSERT_TRUE(plan.adjoint(r.c.data(), image.data()).ok());
  // There is no requested tolerance to compare with here, so a fixed bound serves. Index 0 is the
  // sum for sign +1, which the default options must therefore use.
  EXPECT_LE(relative_error(image, r.adjoint[0]), 1e-6);

  Nufft none;
  // Null coordinates are accepted only because the count is 0; the same pointer with two samples
  // is refused in the last test of this group.
  ASSERT_TRUE(Nufft::create(s, nullptr, 0, {}, none).ok());
  // Sevens, so that the zeros below must have been written by the adjoint and not merely left
  // there.
  cvec zero(voxels(s), {7.0, 7.0});
  ASSERT_TRUE(none.adjoint(nullptr, zero.data()).ok());
  for (const auto& v : zero) EXPECT_EQ(v, std::complex<double>());
  // With no samples there is nothing to write, so a null output is allowed.
  EXPECT_TRUE(none.forward(image.data(), nullptr).ok());
}

// Grids whose rows are worked in place (80 cells) and through subgrids (128).
class NufftThreads : public ::testing::TestWithParam<ImageSize> {};

TEST_P(NufftThreads, TheSameBitsAtAnyThreadCount) {
  std::mt19937_64 rng(5);
  const ImageSize s = GetParam();
  const auto k = clustered(s, 20000, rng);
  const cvec c = random_values(k.size() / 3, rng), f = random_values(voxels(s), rng);
  cvec image1, samples1;
  // The single-threaded run must stay first, as the later ones are compared with its results.
  for (int threads : {1, 2, 3, 16}) {
    const Nufft plan = make_plan(s, k, 1e-5, threads);
    // Pins the doubled grid, 80 cells for the 40-voxel image and 128 for the 64-voxel one. If the
    // choice of grid changed, the two layouts might no longer both be covered.
    ASSERT_EQ(plan.grid_size().nx, 2 * s.nx);
    cvec image(voxels(s)), samples(c.size());
    ASSERT_TRUE(plan.adjoint(c.data(), image.data()).ok());
    ASSERT_TRUE(plan.forward(f.data(), samples.data()).ok());
    if (threads == 1) {
      image1 = image;
      samples1 = samples;
      continue;
    }
    // Bytes are compared, not values, so even a zero of the other sign counts as a difference.
    // Sums added in an order that depends on the threads would fail here.
    EXPECT_EQ(0, std::memcmp(image.data(), image1.data(), image.size() * sizeof image[0])) << threads;
    EXPECT_EQ(0, std::memcmp(samples.data(), samples1.data(), samples.size() * sizeof samples[0])) << threads;
  }
}
INSTANTIATE_TEST_SUITE_P(Layouts, NufftThreads, ::testing::Values(ImageSize{40, 33, 36}, ImageSize{64, 21, 18}));

// More points in one tile than are spread or interpolated at a time: the
// tile's chunks, taken by any worker, still give the direct sums.
TEST(Nufft, CrowdedTilesMeetTheToleranceAgainstTheDirectSums) {
  std::mt19937_64 rng(17);
  const ImageSize s{10, 8, 6};
  const auto k = clustered(s, 15000, rng);
  const cvec c = random_values(k.size() / 3, rng), f = random_values(voxels(s), rng);
  // Independent of the thread count, so worked out once before the loop. The image has only 480
  // voxels, which keeps plain sums over thousands of points affordable.
  const cvec adjoint = direct_adjoint(s, k, c, 1), forward = direct_forward(s, k, f, 1);
  for (int threads : {1, 4}) {
    const Nufft plan = make_plan(s, k, 1e-5, threads);
    cvec image(voxels(s)), samples(c.size());
    ASSERT_TRUE(plan.adjoint(c.data(), image.data()).ok());
    ASSERT_TRUE(plan.forward(f.data(), samples.data()).ok());
    EXPECT_LE(relative_error(image, adjoint), 1e-5) << threads;
    EXPECT_LE(relative_error(samples, forward), 1e-5) << threads;
  }
}

// Wide kernels on grids whose last tile along an axis comes out short (50
// cells at width 14 would give tiles of 13, 13, 13 and 11): tiles of one
// colour must still never reach the same cell, or a parallel spread loses
// sums.
TEST(Nufft, WideKernelsOnSmallGridsGiveTheSameBitsAtAnyThreadCount) {
  std::mt19937_64 rng(21);
  const ImageSize s{25, 25, 25};
  const auto k = positions(s, 20000, rng);
  const cvec c = random_values(k.size() / 3, rng);
  const Nufft one = make_plan(s, k, 1e-12, 1), many = make_plan(s, k, 1e-12, 16);
  // The case rests on this grid and this width. Should the rules that pick them change, the test
  // stops here instead of passing without reaching the short last tile.
  ASSERT_EQ(one.grid_size().nx, 50);
  ASSERT_EQ(one.width(), 14);
  cvec ref(voxels(s)), image(voxels(s));
  ASSERT_TRUE(one.adjoint(c.data(), ref.data()).ok());
  // A clash between threads need not show in every run, so the same plan is run four times against
  // the single-threaded image.
  for (int rep = 0; rep < 4; ++rep) {
    ASSERT_TRUE(many.adjoint(c.data(), image.data()).ok());
    EXPECT_EQ(0, std::memcmp(image.data(), ref.data(), image.size() * sizeof image[0])) << rep;
  }
}

TEST(Nufft, BatchesGiveWhatSingleCallsGive) {
  std::mt19937_64 rng(9);
  const ImageSize s{12, 10, 14};
  const auto k = positions(s, 500, rng);
  const std::size_t m = k.size() / 3, v = voxels(s);
  const Nufft plan = make_plan(s, k, 1e-6, 2);
  // Coils lie end to end: coil j starts at j * m in the samples and at j * v in the images. With
  // 12 x 10 x 14 voxels, the second image starts at element 1680.
  const int coils = 3;
  const cvec c = random_values(coils * m, rng), f = random_values(coils * v, rng);
  cvec images(coils * v), samples(coils * m);
  ASSERT_TRUE(plan.adjoint_batch(c.data(), images.data(), coils).ok());
  ASSERT_TRUE(plan.forward_batch(f.data(), samples.data(), coils).ok());
  for (int j = 0; j < coils; ++j) {
    cvec image(v), sample(m);
    ASSERT_TRUE(plan.adjoint(c.data() + j * m, image.data()).ok());
    ASSERT_TRUE(plan.forward(f.data() + j * v, sample.data()).ok());
    EXPECT_EQ(0, std::memcmp(image.data(), images.data() + j * v, v * sizeof image[0])) << j;
    EXPECT_EQ(0, std::memcmp(sample.data(), samples.data() + j * m, m * sizeof sample[0])) << j;
  }
}

// What differs between the precisions in the tests that run in both: the
// tolerances asked for and the bounds that follow from the real type.
template <typename Real>
struct Precision;
template <>
struct Precision<double> {
  static constexpr double adjoint_tolerances[] = {1e-3, 1e-9};
  // Much tighter than the tolerances above, since it limits rounding and not the error of the
  // approximation.
  static constexpr double adjoint_bound = 1e-12;  // relative to |<y, A x>|
  static constexpr double normal_tolerances[] = {1e-3, 1e-8};
  // The spectrum in double (1e-6) and in single precision (1e-3).
  static constexpr double normal_bit_tolerances[] = {1e-6, 1e-3};
};
template <>
struct Precision<float> {
  static constexpr double adjoint_tolerances[] = {1e-2, 1e-5};
  static constexpr double adjoint_bound = 1e-5;
  static constexpr double normal_tolerances[] = {1e-3, 1e-5};
  static constexpr double normal_bit_tolerances[] = {1e-4};
};

template <typename Real>
class NufftPrecision : public ::testing::Test {};
TYPED_TEST_SUITE(NufftPrecision, kbgrid::testing::Precisions);

// Checks that <y, A x> equals <A^H y, x>. Both directions approximate the exact sums, but they
// must do so with the same weights transposed, so the identity holds to rounding even at a loose
// tolerance of 1e-3.
TYPED_TEST(NufftPrecision, ForwardIsTheAdjointOfAdjointToRounding) {
  using Real = TypeParam;
  std::mt19937_64 rng(11);
  for (const ImageSize s : {ImageSize{16, 12, 9}, ImageSize{7, 20, 5}}) {
    const auto k = positions(s, 3000, rng);
    for (double tol : Precision<Real>::adjoint_tolerances) {
      const auto plan = make_plan<Real>(s, k, tol, 3);
      // Drawn in double and then rounded, so both precisions start from the same random values.
      const auto x = rounded<Real>(random_values(voxels(s), rng)), y = rounded<Real>(random_values(k.size() / 3, rng));
      std::vector<std::complex<Real>> ax(y.size()), aty(x.size());
      ASSERT_TRUE(plan.forward(x.data(), ax.data()).ok());
      ASSERT_TRUE(plan.adjoint(y.data(), aty.data()).ok());
      // The products are summed in double, so that rounding in the check itself does not use up
      // the single-precision bound.
      const std::complex<double> lhs = dot(widened(y), widened(ax)), rhs = dot(widened(aty), widened(x));
      EXPECT_LE(std::abs(lhs - rhs), Precision<Real>::adjoint_bound * std::abs(lhs)) << tol;
    }
  }
}

template <typename Real>
class NufftNormalPrecision : public ::testing::Test {};
TYPED_TEST_SUITE(NufftNormalPrecision, kbgrid::testing::Precisions);

TYPED_TEST(NufftNormalPrecision, MatchesTheAdjointOfTheForwardWithAndWithoutWeights) {
  using Real = TypeParam;
  std::mt19937_64 rng(13);
  for (const ImageSize s : {ImageSize{12, 9, 10}, ImageSize{7, 16, 5}}) {
    const auto k = positions(s, 2000, rng);
    const std::size_t m = k.size() / 3;
    std::vector<Real> weights(m);
    std::uniform_real_distribution<Real> u(Real(0), Real(2));
    for (Real& w : weights) w = u(rng);
    for (double tol : Precision<Real>::normal_tolerances) {
      const auto plan = make_plan<Real>(s, k, tol, 2);
      const auto x = rounded<Real>(random_values(voxels(s), rng));
      // Null stands for weights of one, so both ways of creating the operator go through the same
      // comparison.
      const Real* choices[] = {nullptr, weights.data()};
      for (const Real* wt : choices) {
        kbgrid::BasicNufftNormal<Real> normal;
        ASSERT_TRUE(kbgrid::BasicNufftNormal<Real>::create(plan, wt, normal).ok());
        std::vector<std::complex<Real>> ax(m), ref(voxels(s)), got(voxels(s));
        ASSERT_TRUE(plan.forward(x.data(), ax.data()).ok());
        // The reference is built step by step: forward, weight each sample, adjoint. Leaving out
        // the middle step matches null weights.
        if (wt)
          for (std::size_t p = 0; p < m; ++p) ax[p] *= wt[p];
        ASSERT_TRUE(plan.adjoint(ax.data(), ref.data()).ok());
        ASSERT_TRUE(normal.apply(x.data(), got.data()).ok());
        EXPECT_LE(relative_error(widened(got), widened(ref)), tol) << tol << (wt ? " weighted" : "");
      }
    }
  }
}

TYPED_TEST(NufftNormalPrecision, TheSameBitsAtAnyThreadCountAndInBatches) {
  using Real = TypeParam;
  std::mt19937_64 rng(17);
  const ImageSize s{20, 17, 24};
  const auto k = clustered(s, 6000, rng);
  // Two images end to end, 8160 voxels each. The second one is also run alone below, to show that
  // a position in the batch does not alter the result.
  const auto x = rounded<Real>(random_values(2 * voxels(s), rng));
  for (double tol : Precision<Real>::normal_bit_tolerances) {
    // Kept inside the tolerance loop: another tolerance may rightly give other bits, so each needs
    // its own reference.
    std::vector<std::complex<Real>> first;
    // 0 is an accepted request and must give the same bits as the explicit counts, while -2 is
    // refused in the next test.
    for (int threads : {1, 2, 3, 16, 0}) {
      const auto plan = make_plan<Real>(s, k, tol, threads);
      kbgrid::BasicNufftNormal<Real> normal;
      ASSERT_TRUE(kbgrid::BasicNufftNormal<Real>::create(plan, nullptr, normal).ok());
      std::vector<std::complex<Real>> out(2 * voxels(s)), single(voxels(s));
      ASSERT_TRUE(normal.apply_batch(x.data(), out.data(), 2).ok());
      ASSERT_TRUE(normal.apply(x.data() + voxels(s), single.data()).ok());
      EXPECT_EQ(0, std::memcmp(single.data(), out.data() + voxels(s), single.size() * sizeof single[0]));
      // The first pass stores its own output and so compares equal to itself; the later thread
      // counts do the real checking.
      if (first.empty()) first = out;
      EXPECT_EQ(0, std::memcmp(out.data(), first.data(), out.size() * sizeof out[0])) << threads << " " << tol;
    }
  }
}

TEST(Nufft, BadArgumentsAreRefusedAndLeaveTheOutputsAlone) {
  // Two samples of three coordinates, matching the count of 2 passed to the create calls below.
  const std::vector<double> k = {0.5, -1.0, 2.0, 3.0, 0.0, -4.5};
  const ImageSize s{8, 8, 8};
  Nufft plan;
  struct Bad {
    ImageSize size;
    NufftOptions options;
    const double* coords;
  };
  NufftOptions tol_low, tol_high, width, beta, sigma, sign, threads;
  // Just under 1e-12, the tightest tolerance the accuracy tests above require to work.
  tol_low.tolerance = 1e-13;
  tol_high.tolerance = 0.5;
  width.width = 17;
  beta.width = 4;
  beta.beta = -1.0;
  sigma.oversampling = 1.1;
  sign.sign = 0;
  threads.threads = -2;
  // A single NaN among six otherwise valid coordinates must be enough to refuse the whole set.
  const std::vector<double> nan_k = {0.5, NAN, 2.0, 3.0, 0.0, -4.5};
  const Bad bad[] = {{{0, 8, 8}, {}, k.data()},        {{8, 8, -1}, {}, k.data()}, {s, tol_low, k.data()},
                     {s, tol_high, k.data()},          {s, width, k.data()},       {s, beta, k.data()},
                     {s, sigma, k.data()},             {s, sign, k.data()},        {s, threads, k.data()},
                     {s, {}, nullptr},                 {s, {}, nan_k.data()}};
  for (const Bad& b : bad) {
    const kbgrid::Status st = Nufft::create(b.size, b.coords, 2, b.options, plan);
    EXPECT_EQ(st.code, kbgrid::StatusCode::invalid_argument) << st.what;
    // The one plan is reused for all the bad cases and must hold nothing after each refusal.
    EXPECT_TRUE(plan.empty());
  }
  cvec image(512, {7.0, 7.0}), samples(2, {7.0, 7.0});
  // The plan is still empty here, so even valid buffers are refused. The create call that follows
  // shows that earlier refusals do not spoil the object.
  EXPECT_EQ(plan.adjoint(samples.data(), image.data()).code, kbgrid::StatusCode::invalid_argument);
  ASSERT_TRUE(Nufft::create(s, k.data(), 2, {}, plan).ok());
  EXPECT_EQ(plan.adjoint(nullptr, image.data()).code, kbgrid::StatusCode::invalid_argument);
  EXPECT_EQ(plan.forward(image.data(), nullptr).code, kbgrid::StatusCode::invalid_argument);
  // The output overlapping the input.
  EXPECT_EQ(plan.forward(image.data(), image.data() + 100).code, kbgrid::StatusCode::invalid_argument);
  // 512 voxels times 2^62 images is 2^71, which wraps to 0 in 64 bits. The count has to be refused
  // before a wrapped size is used or memory is touched.
  EXPECT_EQ(plan.adjoint_batch(samples.data(), image.data(), std::uint64_t{1} << 62).code,
            kbgrid::StatusCode::invalid_argument);
  NufftNormal normal;
  EXPECT_EQ(NufftNormal::create(Nufft(), nullptr, normal).code, kbgrid::StatusCode::invalid_argument);
  EXPECT_EQ(normal.apply(image.data(), image.data()).code, kbgrid::StatusCode::invalid_argument);
  ASSERT_TRUE(NufftNormal::create(plan, nullptr, normal).ok());
  cvec other(512, {7.0, 7.0});
  EXPECT_EQ(normal.apply(nullptr, image.data()).code, kbgrid::StatusCode::invalid_argument);
  // A shift of one element leaves the buffers overlapping almost entirely, though the two pointers
  // differ.
  EXPECT_EQ(normal.apply(other.data(), other.data() + 1).code, kbgrid::StatusCode::invalid_argument);
  // Every transform call since these buffers were filled was refused, so one check at the end
  // covers them all: the sevens must be intact in inputs and outputs alike.
  for (const auto& v : image) EXPECT_EQ(v, std::complex<double>(7.0, 7.0));
  for (const auto& v : samples) EXPECT_EQ(v, std::complex<double>(7.0, 7.0));
  for (const auto& v : other) EXPECT_EQ(v, std::complex<double>(7.0, 7.0));
}

}  // namespace
