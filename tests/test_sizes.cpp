#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/sizes.h"
#include "kbgrid/kbgrid.h"

// Size products at the edges of 64 bits: nothing may wrap into a small or
// zero count that a call then accepts, and nothing may be walked that the
// sizes do not describe.

namespace kbgrid {
namespace {

constexpr std::int32_t k2(int e) { return std::int32_t{1} << e; }
constexpr std::uint64_t u2(int e) { return std::uint64_t{1} << e; }

struct SizeCase {
  const char* what;
  GridSize size;
  std::uint64_t cells;  // what cell_count must give
};

const SizeCase kSizeCases[] = {
    {"2^59 exactly, the largest grid", {k2(20), k2(20), k2(19)}, u2(59)},
    {"2^59 + 2^40", {k2(20), k2(20), k2(19) + 1}, kTooManyCells},
    {"2^63 - 2^42", {k2(21), k2(21), k2(21) - 1}, kTooManyCells},
    {"2^63", {k2(21), k2(21), k2(21)}, kTooManyCells},
    {"2^64, wrapped to 0 before", {k2(21), k2(21), k2(22)}, kTooManyCells},
    {"2^64 + 2^43, wrapped to 2^43 before", {k2(22), k2(21), k2(21) + 1}, kTooManyCells},
    {"(2^31 - 1)^2 * 2, just below 2^63", {INT32_MAX, INT32_MAX, 2}, kTooManyCells},
    {"(2^31 - 1)^3, about 2^93", {INT32_MAX, INT32_MAX, INT32_MAX}, kTooManyCells},
    {"a size of 0 beside two of 2^31 - 1", {INT32_MAX, 0, INT32_MAX}, 0},
};

TEST(Sizes, CellCountNeverWraps) {
  for (const auto& c : kSizeCases) EXPECT_EQ(cell_count(c.size), c.cells) << c.what;
  EXPECT_EQ(cell_count({-1, k2(30), k2(30)}), 0u);
}

TEST(Sizes, CheckedProductsAndSpansAtTheEdges) {
  using detail::checked_product;
  using detail::span_fits;
  std::uint64_t p = 7;
  EXPECT_FALSE(checked_product(u2(32), u2(32), p));
  EXPECT_FALSE(checked_product(UINT64_MAX, 2, p));
  EXPECT_EQ(p, 7u) << "written on overflow";
  ASSERT_TRUE(checked_product(u2(32), u2(32) - 1, p));
  EXPECT_EQ(p, u2(64 - 1) * 2 - u2(32));
  ASSERT_TRUE(checked_product(0, UINT64_MAX, p));
  EXPECT_EQ(p, 0u);

  // The last of n values at stride s lies (n - 1) * s doubles on; its byte
  // offset must stay within PTRDIFF_MAX, i.e. below 2^60 doubles.
  struct Span { std::uint64_t n; std::ptrdiff_t stride; bool fits; };
  const Span spans[] = {
      {u2(60), 1, true},          {u2(60) + 1, 1, false},  {u2(59), 2, true},
      {u2(59) + 1, 2, false},     {2, PTRDIFF_MAX, false}, {1, PTRDIFF_MAX, true},
      {UINT64_MAX, 1, false},     {0, PTRDIFF_MAX, true},  {u2(20), std::ptrdiff_t{1} << 40, true},
      {u2(20) + 1, std::ptrdiff_t{1} << 40, false},
  };
  for (const auto& s : spans) EXPECT_EQ(span_fits(s.n, s.stride), s.fits) << s.n << " at " << s.stride;
}

// Every grid above 2^59 cells is refused as an argument, whatever its product
// would have wrapped to; the plan stays empty and deapodize walks nothing.
TEST(Sizes, OversizedGridsAreRefused) {
  const double coords[3] = {0.0, 0.0, 0.0};
  for (const auto& c : kSizeCases) {
    if (c.cells != kTooManyCells) continue;
    SCOPED_TRACE(c.what);
    const GridGeometry g{c.size.nx, c.size.ny, c.size.nz, 0.5, 0.5, 0.5};
    Gridder plan;
    const Status st = Gridder::create(g, {4.0, 8.0}, coords, 1, {}, plan);
    EXPECT_EQ(st.code, StatusCode::invalid_argument);
    EXPECT_STREQ(st.what, "the grid has more than 2^59 cells");
    EXPECT_TRUE(plan.empty());

    double in = 3.0, re = -1.0, im = -1.0;
    const Status d = deapodize(ConstComplexSpan::real(&in, 1), ComplexSpan::planes(&re, &im, 1), c.size, {4.0, 8.0});
    EXPECT_EQ(d.code, StatusCode::invalid_argument);
    EXPECT_STREQ(d.what, "the grid has more than 2^59 cells");
    EXPECT_EQ(re, -1.0);
    EXPECT_EQ(im, -1.0);
  }
}

// sets * cells, sets * M and the strides: a batch whose values cannot lie in
// memory is refused before anything is read or written.
TEST(Sizes, BatchesThatCannotLieInMemoryAreRefused) {
  const GridGeometry g{4, 4, 4, 0.5, 0.5, 0.5};  // 64 cells
  const double coords[3] = {0.0, 0.0, 0.0};        // one sample
  Gridder plan;
  ASSERT_TRUE(Gridder::create(g, {4.0, 8.0}, coords, 1, {}, plan).ok());
  struct Batch {
    const char* what;
    std::uint64_t sets;
    std::ptrdiff_t sample_stride, grid_stride;
  };
  const Batch batches[] = {
      {"sets * cells = 2^64, wrapped to 0", u2(58), 1, 1},
      {"sets * cells = 2^64 + 64", u2(58) + 1, 1, 1},
      {"sets * cells = 2^60 + 64", u2(54) + 1, 1, 1},
      {"sets * M = 2^64 - 1", UINT64_MAX, 1, 1},
      {"sets * M = 2^63", u2(63), 1, 1},
      {"grid stride: 63 * 2^57 doubles", 1, 1, std::ptrdiff_t{1} << 57},
      {"sample stride 2^62 across two sets", 2, std::ptrdiff_t{1} << 62, 1},
      {"sample stride PTRDIFF_MAX across two sets", 2, PTRDIFF_MAX, 1},
  };
  std::vector<double> re(128, 5.0), im(128, 5.0), s_re(2, 5.0), s_im(2, 5.0);
  for (const auto& b : batches) {
    SCOPED_TRACE(b.what);
    // Views that claim every value the batch needs: only the spans' reach is
    // left to refuse them.
    const auto samples = ConstComplexSpan::strided(s_re.data(), s_im.data(), b.sample_stride, UINT64_MAX);
    const auto grids = ComplexSpan::strided(re.data(), im.data(), b.grid_stride, UINT64_MAX);
    const Status sp = plan.spread_batch(samples, grids, b.sets, Normalisation::by_weight);
    EXPECT_EQ(sp.code, StatusCode::invalid_argument);
    EXPECT_STRNE(sp.what, "");
    const Status ip = plan.interpolate_batch(ConstComplexSpan::strided(re.data(), im.data(), b.grid_stride, UINT64_MAX),
                                             ComplexSpan::strided(s_re.data(), s_im.data(), b.sample_stride, UINT64_MAX), b.sets);
    EXPECT_EQ(ip.code, StatusCode::invalid_argument);
    EXPECT_STREQ(ip.what, sp.what);
  }
  for (double v : re) ASSERT_EQ(v, 5.0);
  for (double v : s_re) ASSERT_EQ(v, 5.0);
  EXPECT_EQ(s_im[0], 5.0);

  // A volume at a stride that puts its last cell beyond 2^60 doubles.
  double in = 3.0, out_re = -1.0, out_im = -1.0;
  const GridSize size{4, 4, 4};
  EXPECT_EQ(deapodize(ConstComplexSpan::strided(&in, nullptr, std::ptrdiff_t{1} << 55, UINT64_MAX),
                      ComplexSpan::planes(&out_re, &out_im, UINT64_MAX), size,
                      {4.0, 8.0}).code,
            StatusCode::invalid_argument);
  EXPECT_EQ(deapodize(ConstComplexSpan::real(&in, UINT64_MAX),
                      ComplexSpan::strided(&out_re, &out_im, PTRDIFF_MAX / 2, UINT64_MAX), size, {4.0, 8.0}).code,
            StatusCode::invalid_argument);
  EXPECT_EQ(out_re, -1.0);
}

}  // namespace
}  // namespace kbgrid
