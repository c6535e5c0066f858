/*
 * Checks the roll-off profiles and the volume correction built on them against stored records,
 * hand-worked values and an oracle, mostly bit for bit. The correction divides each cell by v, the
 * product of its x, y and z profile values, and multiplies by m, the largest |v| of the volume.
 * The two helpers below fill their outputs with marker values first, so a cell the library skips
 * shows up as a mismatch. Record comparisons take a bound derived from the record's libm data,
 * because exp and sin may round differently between math libraries. The later tests call the
 * public form directly to vary threads, view sizes and strides.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "bits.h"
#include "deapodization/rolloff_maximum.h"
#include "kbgrid/deapodize.h"
#include "oracle.h"
#include "random_cases.h"
#include "reference_data.h"

namespace kbgrid {
namespace {

using testing::SameBits;
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kPi = 3.141592653589793;  // M_PI is a POSIX extension

// n must not be negative, since it becomes the vector's unsigned length. An entry that
// rolloff_profile leaves unwritten stays at -99, which no expected value here equals.
std::vector<double> profile(std::int32_t n, double width, double beta) {
  std::vector<double> p(n, -99.0);
  rolloff_profile(p.data(), n, width, beta);
  return p;
}

// kbgrid::deapodize on separate planes, the output pre-filled with garbage.
oracle::GridResult deapodize_planes(const std::vector<double>& re, const std::vector<double>& im,
                                    std::int32_t nx, std::int32_t ny, std::int32_t nz, double width,
                                    double beta) {
  // The cast comes first so that the whole product is formed in std::size_t and not in 32 bits.
  const std::size_t cells = static_cast<std::size_t>(nx) * ny * nz;
  oracle::GridResult out{std::vector<double>(cells, -1.0), std::vector<double>(cells, -1.0)};
  // Copies taken before the call, so that a write through the input view can be detected
  // afterwards.
  const auto re_before = re, im_before = im;
  const Status st = deapodize(ConstComplexSpan::planes(re.data(), im.data(), cells),
                              ComplexSpan::planes(out.re.data(), out.im.data(), cells), {nx, ny, nz},
                              {width, beta});
  EXPECT_TRUE(st.ok()) << st.what;
  EXPECT_TRUE(SameBits(re, re_before) && SameBits(im, im_before)) << "image was written";
  return out;
}

// sinh(l) / l in one fixed order of operations, because the tests compare bits and another order
// could round differently. The edge cases follow from that order: l = 0 gives 0/0 = NaN, l = 1e-17
// gives 0 because both exponentials round to 1, and l = 800 gives infinity because exp overflows.
double sinh_as_formed(double l) { return ((std::exp(l) - std::exp(-l)) * 0.5) / l; }

TEST(RolloffProfile, MatchesReferenceProfiles) {
  for (const auto& r : testing::reference_records("rolloff")) {
    // Record headers hold doubles throughout, so sizes are converted back to integers.
    const auto n = static_cast<std::int32_t>(r.header[0]);
    SCOPED_TRACE(::testing::Message() << "N=" << n << " W=" << r.header[1] << " beta=" << r.header[2] << ", "
                                      << r.libm.differing << " calls differ");
    EXPECT_TRUE(testing::MatchesReference(r.libm, profile(n, r.header[1], r.header[2]), r.arrays.at("values"),
                                          testing::rolloff_relative_bound(r.libm)));
  }
}

TEST(RolloffProfile, WorkedExamples) {
  // A single cell lies at the centre, where the width drops out and l is beta itself: sinh(2) / 2,
  // about 1.813.
  EXPECT_TRUE(SameBits(profile(1, 4.0, 2.0), {sinh_as_formed(2.0)}));
  // With beta = 0 as well, l is 0 at the centre and the quotient is 0/0.
  EXPECT_TRUE(std::isnan(profile(1, 4.0, 0.0)[0]));
  const auto two = profile(2, 2.0, 0.0);
  // The two cells lie at x = -1/4 and +1/4, so with beta = 0 the argument is pi * 2 * 1/4 = pi/2
  // and the value is sin(pi/2) / (pi/2) = 2/pi. The tolerance allows for the rounding of pi and
  // sin.
  EXPECT_NEAR(two[0], 2.0 / kPi, 1e-15);
  EXPECT_EQ(two[0], two[1]);

  const auto p47 = profile(47, 4.0, 0.0);
  // Index 23 is the exact centre of 47 cells, so it meets the same 0/0, while its neighbours have
  // a nonzero argument.
  EXPECT_TRUE(std::isnan(p47[23]));
  EXPECT_TRUE(std::isfinite(p47[22]) && std::isfinite(p47[24]));
  // 49 * (1/49) rounds below 1, so the middle cell sits at -2^-54, not 0.
  EXPECT_EQ(profile(49, 4.0, 0.0)[24], 1.0);

  // Width 0 removes the position from the argument, so each cell takes the centre's value.
  for (double v : profile(7, 0.0, 3.0)) EXPECT_EQ(v, sinh_as_formed(3.0));
  // A tiny beta is not the same as 0: the numerator vanishes but the divisor does not, so the
  // result is 0 and not NaN.
  for (double v : profile(5, 0.0, 1e-17)) EXPECT_EQ(v, 0.0);
  // The signs of width and beta must have no effect, down to the last bit.
  EXPECT_TRUE(SameBits(profile(16, -3.0, -5.0), profile(16, 3.0, 5.0)));
  // NaN times 0 is still NaN, so the middle cell of the five is no exception.
  for (double v : profile(5, kNaN, 2.0)) EXPECT_TRUE(std::isnan(v));
}

// The oracle's own transcription of the profile gives the library's bits.
TEST(RolloffProfile, OracleTranscriptionMatches) {
  testing::CaseGenerator gen(1618);
  for (int trial = 0; trial < 400; ++trial) {
    // Every 50th trial forces 49 cells, the length whose middle cell misses 0 by a rounding. The
    // other lengths are drawn below 300 and may be 0.
    const std::int32_t n = trial % 50 == 0 ? 49 : static_cast<std::int32_t>(gen.pick(300));
    const double width = gen.width(), beta = gen.beta();
    ASSERT_TRUE(SameBits(profile(n, width, beta), oracle::rolloff(n, width, beta)))
        << "N=" << n << " W=" << width << " beta=" << beta;
  }
}

// Called directly because profile() would return an empty vector, which has no element to show a
// stray write.
TEST(RolloffProfile, ZeroLengthWritesNothing) {
  double sentinel = -99.0;
  rolloff_profile(&sentinel, 0, 4.0, 8.0);
  EXPECT_EQ(sentinel, -99.0);
}

TEST(DeapodizeVolume, MatchesReferenceCases) {
  for (const auto& r : testing::reference_records("deapod")) {
    const auto& h = r.header;  // nx ny nz W beta
    SCOPED_TRACE(::testing::Message() << h[0] << "x" << h[1] << "x" << h[2] << ", " << r.libm.differing
                                      << " calls differ");
    const auto out = deapodize_planes(r.arrays.at("in_re"), r.arrays.at("in_im"), static_cast<std::int32_t>(h[0]),
                               static_cast<std::int32_t>(h[1]), static_cast<std::int32_t>(h[2]), h[3], h[4]);
    const double bound = testing::deapodization_relative_bound(r.libm);
    EXPECT_TRUE(testing::MatchesReference(r.libm, out.re, r.arrays.at("out_re"), bound));
    EXPECT_TRUE(testing::MatchesReference(r.libm, out.im, r.arrays.at("out_im"), bound));
  }
}

TEST(DeapodizeVolume, WorkedExamples) {
  // One cell: v = p^3 and m = v, so the input comes back up to two roundings.
  const double p = sinh_as_formed(2.0);
  // Grouped as (x * y) * z, the order in which the cell-by-cell maximum further down forms its
  // products; other groupings may round differently.
  const double v = (p * p) * p;
  auto one = deapodize_planes({1.25}, {-0.75}, 1, 1, 1, 3.0, 2.0);
  // Spelled out as a division and a multiplication because the two roundings may leave a value
  // that is not exactly 1.25.
  EXPECT_EQ(one.re[0], (1.25 / v) * v);
  EXPECT_EQ(one.im[0], (-0.75 / v) * v);

  // beta = 0 on one cell: the product is NaN and m stays 0.
  one = deapodize_planes({1.0}, {1.0}, 1, 1, 1, 3.0, 0.0);
  // A NaN product never passes the test |v| > m, so it cannot raise m, but dividing by it still
  // makes the cell NaN.
  EXPECT_TRUE(std::isnan(one.re[0]) && std::isnan(one.im[0]));

  // 47 cells along x with beta = 0: the middle plane is NaN, the rest finite.
  const std::vector<double> ones(47 * 4 * 2, 1.0);
  // The y and z axes have even lengths, so neither has a cell at the centre and x alone
  // contributes NaN.
  const auto vol = deapodize_planes(ones, ones, 47, 4, 2, 4.0, 0.0);
  for (int k = 0; k < 2; ++k)
    for (int j = 0; j < 4; ++j)
      for (int i = 0; i < 47; ++i) {
        // x varies fastest, then y, then z.
        const double x = vol.re[i + 47 * (j + 4 * k)];
        // NaN must stay in its own plane. If it leaked into m, which multiplies every cell, the
        // whole volume would be NaN.
        ASSERT_EQ(std::isnan(x), i == 23) << i;
      }
}

TEST(DeapodizeVolume, EmptyAxisTouchesNothing) {
  // One axis of length 0 makes the volume empty. The helper also requires an ok status, so an
  // empty grid counts as valid input and not as an error.
  const auto out = deapodize_planes({}, {}, 6, 5, 0, 4.0, 8.0);
  EXPECT_TRUE(out.re.empty());
}

TEST(DeapodizeVolume, MatchesOracleOnRandomCases) {
  testing::CaseGenerator gen(4711);
  for (int trial = 0; trial < 400; ++trial) {
    const std::int32_t nx = gen.size(), ny = gen.size(), nz = gen.size();
    const double width = gen.width(), beta = gen.beta();
    const std::size_t cells = static_cast<std::size_t>(nx) * ny * nz;
    std::vector<double> re(cells), im(cells);
    for (std::size_t e = 0; e < cells; ++e) {
      re[e] = gen.value(-1e3, 1e3);
      im[e] = gen.value(-1e3, 1e3);
    }
    const auto out = deapodize_planes(re, im, nx, ny, nz, width, beta);
    const auto expected = oracle::deapodize_volume(re, im, nx, ny, nz, width, beta);
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " " << nx << "x" << ny << "x" << nz
                                      << " W=" << width << " beta=" << beta);
    ASSERT_TRUE(SameBits(out.re, expected.re));
    ASSERT_TRUE(SameBits(out.im, expected.im));
  }
}

// The public form on several threads and on real images: the oracle's bits
// at every thread count (volumes large enough to be shared out), a real
// image as complex with a zero imaginary part, and rolloff_scale as the m
// the correction multiplies by.
TEST(Deapodize, ThreadsAndRealImagesGiveTheOraclesBits) {
  testing::CaseGenerator gen(2027);
  // A cube, a volume of unequal and partly odd sizes, and one with very short x rows: 262144,
  // 210210 and 300000 cells.
  const GridSize sizes[] = {{64, 64, 64}, {70, 33, 91}, {5, 200, 300}};
  for (const GridSize& size : sizes) {
    const std::size_t cells = cell_count(size);
    std::vector<double> re(cells), im(cells), zeros(cells, 0.0);
    for (std::size_t e = 0; e < cells; ++e) {
      re[e] = gen.value(-1e3, 1e3);
      im[e] = gen.value(-1e3, 1e3);
    }
    const Kernel kernel{4.0, 9.0};
    const auto want = oracle::deapodize_volume(re, im, size.nx, size.ny, size.nz, kernel.width, kernel.beta);
    const auto want_real = oracle::deapodize_volume(re, zeros, size.nx, size.ny, size.nz, kernel.width, kernel.beta);
    // A count of 0 is accepted too and has to give the same bits as the explicit counts.
    for (const int threads : {1, 2, 3, 0}) {
      SCOPED_TRACE(::testing::Message() << size.nx << "x" << size.ny << "x" << size.nz << " threads " << threads);
      std::vector<double> ore(cells, -1.0), oim(cells, -1.0);
      ASSERT_TRUE(kbgrid::deapodize(ConstComplexSpan::planes(re.data(), im.data(), cells),
                                    ComplexSpan::planes(ore.data(), oim.data(), cells), size, kernel, {threads}).ok());
      EXPECT_TRUE(SameBits(ore, want.re));
      EXPECT_TRUE(SameBits(oim, want.im));
      // The outputs still hold the complex result here, so the real call has to overwrite the
      // imaginary plane with zeros and cannot leave it alone.
      ASSERT_TRUE(kbgrid::deapodize(ConstComplexSpan::real(re.data(), cells),
                                    ComplexSpan::planes(ore.data(), oim.data(), cells), size, kernel, {threads}).ok());
      EXPECT_TRUE(SameBits(ore, want_real.re));
      EXPECT_TRUE(SameBits(oim, want_real.im));
    }
    const auto px = profile(size.nx, kernel.width, kernel.beta), py = profile(size.ny, kernel.width, kernel.beta),
               pz = profile(size.nz, kernel.width, kernel.beta);
    // Ties the public scale to the profiles: callers that divide by rolloff_scale cancel exactly
    // the m that deapodize multiplied in.
    EXPECT_EQ(rolloff_scale(size, kernel),
              largest_rolloff_product(px.data(), size.nx, py.data(), size.ny, pz.data(), size.nz));
  }
}

// Views that do not fit the grid are refused, naming the view, with the
// output untouched; views larger than the grid are fine and only their
// first cells are used.
TEST(Deapodize, ChecksItsViewsAgainstTheGrid) {
  const GridSize size{3, 2, 2};
  const std::size_t cells = cell_count(size);
  const Kernel kernel{4.0, 9.0};
  // Five elements more than the grid's 12 cells, so that oversized views have real memory behind
  // them and writes past the grid can be seen.
  std::vector<double> re(cells + 5, 1.5), im(cells + 5, -0.5), ore(cells + 5, 7.0), oim(cells + 5, 7.0);
  // The length n is only what the view claims; the buffers behind it stay the same.
  const auto in = [&](std::size_t n) { return ConstComplexSpan::planes(re.data(), im.data(), n); };
  const auto out = [&](std::size_t n) { return ComplexSpan::planes(ore.data(), oim.data(), n); };
  // The last member is a piece of text that the status message must contain. An output needs both
  // planes, whereas an input may be real alone.
  const struct { const char* what; ConstComplexSpan image; ComplexSpan output; GridSize size; const char* names; } bad[] = {
      {"image one short", in(cells - 1), out(cells), size, "image view"},
      {"output one short", in(cells), out(cells - 1), size, "output view"},
      {"empty output", in(cells), ComplexSpan{}, size, "null"},
      {"no imaginary output", in(cells), ComplexSpan::strided(ore.data(), nullptr, 1, cells), size, "null"},
      {"negative size", in(cells), out(cells), {-1, 2, 2}, "negative"},
  };
  for (const auto& b : bad) {
    const Status st = deapodize(b.image, b.output, b.size, kernel);
    EXPECT_EQ(st.code, StatusCode::invalid_argument) << b.what;
    EXPECT_NE(std::string(st.what).find(b.names), std::string::npos) << b.what << ": " << st.what;
    // Scans the whole buffer, including the five elements behind the grid.
    for (std::size_t e = 0; e < ore.size(); ++e) ASSERT_EQ(ore[e], 7.0) << b.what;
  }
  // Built from vectors of exactly 12 cells with the same constants, so the surplus of the larger
  // views cannot influence the expected values.
  const auto want = deapodize_planes(std::vector<double>(cells, 1.5), std::vector<double>(cells, -0.5), 3, 2, 2,
                                     kernel.width, kernel.beta);
  ASSERT_TRUE(deapodize(in(cells + 5), out(cells + 5), size, kernel).ok());
  EXPECT_TRUE(SameBits(ore.data(), want.re, cells));
  EXPECT_TRUE(SameBits(oim.data(), want.im, cells));
  EXPECT_EQ(ore[cells], 7.0);  // past the grid: not written
}

// The largest product found from the profiles alone must be the one the
// literal division pass tracks cell by cell, whatever mix of zeros,
// infinities, NaN and under- or overflowing factors the profiles hold.
TEST(LargestRolloffProduct, MatchesTheCellByCellMaximum) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  // Chosen so that the grouping of the product matters: (1e200 * 1e200) * 1e-200 is infinite,
  // while 1e200 * (1e200 * 1e-200) is about 1e200. Zero times infinity gives NaN, 1e-200 squared
  // underflows to 0, and 1e-160 squared is subnormal.
  const double specials[] = {0.0, -0.0, inf, -inf, kNaN, 1e-200, -1e-200, 1e200, -1e200,
                             5e-324, 1.0, -0.5, 3.0, 1e-160, 1e160};
  testing::CaseGenerator gen(2718);
  for (int trial = 0; trial < 3000; ++trial) {
    std::vector<double> p[3];
    for (auto& axis : p) {
      // Zero to four entries. If an axis is empty there is no product at all and the expected
      // maximum is +0.0.
      axis.resize(gen.pick(5));
      for (double& v : axis)
        v = gen.pick(2) ? specials[gen.pick(std::size(specials))] : gen.value(-4.0, 4.0);
    }
    double m = 0.0;
    for (double x : p[0])
      for (double y : p[1])
        for (double z : p[2]) {
          const double v = (x * y) * z;
          // The strict comparison is false for NaN, so NaN products are passed over and the
          // maximum of the others stands.
          if (std::fabs(v) > m) m = std::fabs(v);
        }
    const double got = largest_rolloff_product(p[0].data(), static_cast<std::int32_t>(p[0].size()), p[1].data(),
                                               static_cast<std::int32_t>(p[1].size()), p[2].data(),
                                               static_cast<std::int32_t>(p[2].size()));
    // Compared by bits, so a result of -0.0 would fail where m is +0.0.
    ASSERT_TRUE(testing::same_bits(got, m)) << "trial " << trial << ": " << got << " vs " << m;
  }
}

// Several of these rows produce NaN cells: where all factors are 0, a value divided by 0 is
// infinite and infinity times m = 0 is NaN. Comparing with == would reject matching NaNs, hence
// the comparison through SameBits.
TEST(DeapodizeVolume, MatchesOracleOnDegenerateProfiles) {
  struct Case { std::int32_t nx, ny, nz; double width, beta; };
  const Case cases[] = {
      {47, 4, 6, 4.0, 0.0},    // NaN plane in the middle of x
      {5, 7, 9, 3.0, 0.0},     // NaN on every axis
      {6, 5, 4, 0.0, 3.0},     // every profile value the same
      {6, 5, 4, 0.0, 1e-17},   // every profile value 0
      {8, 3, 5, 4.0, 800.0},   // sinh overflows: infinite factors
      {8, 3, 5, 400.0, 712.0}, // huge factors: products overflow to inf
      {8, 3, 5, 4.0, 1e-17},   // negative factors away from the centre
      {9, 1, 1, kNaN, 2.0},
      {4, 4, 4, -5.0, -13.9},
  };
  testing::CaseGenerator gen(31);
  for (const auto& c : cases) {
    const std::size_t cells = static_cast<std::size_t>(c.nx) * c.ny * c.nz;
    std::vector<double> re(cells), im(cells);
    for (std::size_t e = 0; e < cells; ++e) {
      re[e] = gen.value(-10, 10);
      im[e] = gen.value(-10, 10);
    }
    const auto out = deapodize_planes(re, im, c.nx, c.ny, c.nz, c.width, c.beta);
    const auto expected = oracle::deapodize_volume(re, im, c.nx, c.ny, c.nz, c.width, c.beta);
    SCOPED_TRACE(::testing::Message() << c.nx << "x" << c.ny << "x" << c.nz << " W=" << c.width << " beta=" << c.beta);
    EXPECT_TRUE(SameBits(out.re, expected.re));
    EXPECT_TRUE(SameBits(out.im, expected.im));
  }
}

// Interleaved views (stride 2) of the same data give the same bits as the
// separate planes, in every combination of input and output layout.
TEST(DeapodizeVolume, StridedViewsMatchSeparatePlanes) {
  testing::CaseGenerator gen(808);
  for (int trial = 0; trial < 120; ++trial) {
    const std::int32_t nx = gen.size(), ny = gen.size(), nz = gen.size();
    const double width = gen.width(), beta = gen.beta();
    const std::size_t cells = static_cast<std::size_t>(nx) * ny * nz;
    std::vector<double> re(cells), im(cells), both(2 * cells);
    for (std::size_t e = 0; e < cells; ++e) {
      // The same draw goes into both layouts, so the separate planes and the interleaved copy hold
      // identical bits.
      both[2 * e] = re[e] = gen.value(-1e3, 1e3);
      both[2 * e + 1] = im[e] = gen.value(-1e3, 1e3);
    }
    const auto expected = oracle::deapodize_volume(re, im, nx, ny, nz, width, beta);
    const ConstComplexSpan inputs[] = {ConstComplexSpan::planes(re.data(), im.data(), cells),
                                       ConstComplexSpan::strided(both.data(), both.data() + 1, 2, cells)};
    for (const auto& in : inputs)
      for (std::ptrdiff_t out_stride : {1, 2, 3}) {
        // The extra element keeps out.data() + 1 inside the buffer whatever the number of cells.
        // At stride 3 every third element is a gap between values.
        std::vector<double> out(out_stride * cells + 1, -1.0);
        double* out_im = out.data() + (out_stride == 1 ? 0 : 1);
        std::vector<double> out_im_plane;
        // At stride 1 the real parts fill the buffer without gaps, so imaginary parts starting one
        // element later would overwrite them. They get a plane of their own, declared outside this
        // block so that it outlives the view.
        if (out_stride == 1) {
          out_im_plane.assign(cells, -1.0);
          out_im = out_im_plane.data();
        }
        const ComplexSpan view =
            ComplexSpan::strided(out.data(), out_im, out_stride, cells);
        ASSERT_TRUE(deapodize(in, view, {nx, ny, nz}, {width, beta}).ok());
        std::vector<double> got_re(cells), got_im(cells);
        for (std::size_t e = 0; e < cells; ++e) {
          // Gathers the strided output into dense planes, the form in which the oracle returns its
          // result.
          got_re[e] = out[e * out_stride];
          got_im[e] = out_im[e * out_stride];
        }
        SCOPED_TRACE(::testing::Message() << "trial " << trial << " in stride " << in.stride()
                                          << " out stride " << out_stride);
        ASSERT_TRUE(SameBits(got_re, expected.re));
        ASSERT_TRUE(SameBits(got_im, expected.im));
      }
  }
}

}  // namespace
}  // namespace kbgrid
