/*
 * Checks how gridding parameters are derived: the kernel's beta, the reach of the data on each
 * axis, and the grid size and extent that hold the whole kernel. Small helpers work out
 * independently which cells a sample touches, and the grid tests use them to show that a choice is
 * sufficient and that the next smaller one is not. In extent mode a real Gridder plan must also
 * reach the same number of cells. Refused calls are given marked outputs, which must come back
 * unchanged.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "kbgrid/gridder.h"
#include "kbgrid/parameters.h"

namespace kbgrid {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Cells of a one-axis grid of n cells that a sample at k reaches in the plan.
int cells_reached_by_plan(double k, std::int32_t n, double s, double width) {
  // Grids a single sample of value 1 without normalisation and counts the nonzero cells. The other
  // two axes have one cell each and the sample at 0, so the count depends on the first axis alone.
  Gridder plan;
  const double coords[3] = {k, 0.0, 0.0};
  EXPECT_TRUE(Gridder::create({n, 1, 1, s, 1.0, 1.0}, {width, 0.0}, coords, 1, {}, plan).ok());
  std::vector<double> re(static_cast<std::size_t>(n)), im(static_cast<std::size_t>(n));
  const double one = 1.0;
  EXPECT_TRUE(plan.spread(ConstComplexSpan::real(&one, 1), ComplexSpan::planes(re.data(), im.data(), re.size()),
                          Normalisation::none).ok());
  int reached = 0;
  for (double v : re) reached += v != 0.0;
  return reached;
}

// Gives all three axes the same size and a symmetric reach, and leaves voxel and max_cells at
// their defaults. Tests then change single fields.
GridRequest cube(std::int32_t n, double kmax, double width, double alpha) {
  GridRequest r;
  for (int a = 0; a < 3; ++a) {
    r.image[a] = n;
    r.reach[a] = {kmax, kmax};
  }
  r.width = width;
  r.oversampling = alpha;
  return r;
}

// Cells reached on one axis by a sample at grid position g: the integers
// strictly within W/2 of g, in 1 .. n and without the faces' limit.
int cells_within(double g, double width, std::int32_t n, bool clip) {
  // The scan runs well past W/2 on both sides, so the strict comparison decides and not the loop
  // bounds. With width 4, g = 3.5 reaches cells 2 to 5, while g = 3 reaches only 2 to 4, because
  // cells exactly 2 away are left out.
  int count = 0;
  for (std::int64_t i = static_cast<std::int64_t>(std::floor(g - width)) - 1;
       i <= static_cast<std::int64_t>(std::ceil(g + width)) + 1; ++i)
    if (width * 0.5 > std::fabs(static_cast<double>(i) - g) && (!clip || (i >= 1 && i <= n))) ++count;
  return count;
}

// Positions count from 1, and n / 2 is an integer division. k = 0 lands at 32.5 for n = 64 and at
// 16.5 for n = 33; on an even grid k = -s lands at 0.5.
double grid_position(double k, std::int32_t n, double s) {
  return ((k / (s * 2.0)) * n + static_cast<double>(n / 2)) + 0.5;
}

// The whole kernel of k lies inside the axis.
bool inside(double k, std::int32_t n, double s, double width) {
  // The counts with and without clipping differ as soon as a cell falls off a face. For g = 1.5
  // and width 4 the kernel covers cells 0 to 3, of which clipping keeps three, so the answer is
  // false.
  const double g = grid_position(k, n, s);
  return cells_within(g, width, n, true) == cells_within(g, width, n, false);
}

TEST(KaiserBesselBeta, UsualValuesAndRefusals) {
  double beta = -1.0;
  ASSERT_TRUE(kaiser_bessel_beta(4.0, 2.0, beta).ok());
  EXPECT_NEAR(beta, 8.99615, 1e-5);
  // Width 4 and oversampling 2 give 16 / 4 * 1.5 * 1.5 - 0.8 = 8.2 under the root. The comparison
  // is exact, so the order of operations counts.
  EXPECT_EQ(beta, 3.141592653589793 * std::sqrt(16.0 / 4.0 * 2.25 - 0.8));
  ASSERT_TRUE(kaiser_bessel_beta(6.0, 1.25, beta).ok());
  EXPECT_GT(beta, 0.0);
  // Width 1 with oversampling 1 would put 0.25 - 0.8 under the root. A negative width or
  // oversampling can leave the root positive, since both are squared, and so must be refused for
  // its sign.
  const double bad[][2] = {{4.0, -1.0}, {4.0, 0.5}, {1.0, 1.0}, {0.0, 2.0},  {-4.0, 2.0},
                           {kNaN, 2.0}, {4.0, kNaN}, {kInf, 2.0}, {4.0, kInf}};
  for (const auto& b : bad) {
    double untouched = -7.0;
    const Status st = kaiser_bessel_beta(b[0], b[1], untouched);
    EXPECT_EQ(st.code, StatusCode::invalid_argument) << b[0] << " " << b[1];
    EXPECT_EQ(untouched, -7.0);
  }
}

TEST(MeasureReach, PerAxisAndNonFinite) {
  // Two samples of three coordinates. The third axis has only positive values, so its reach below
  // is 0 and not -0.25.
  const std::vector<double> k = {1.0, -2.0, 0.5, -3.0, 4.0, 0.25};
  AxisReach r[3];
  ASSERT_TRUE(measure_reach(k.data(), 2, r).ok());
  EXPECT_EQ(r[0].below, 3.0);
  EXPECT_EQ(r[0].above, 1.0);
  EXPECT_EQ(r[1].below, 2.0);
  EXPECT_EQ(r[1].above, 4.0);
  EXPECT_EQ(r[2].below, 0.0);
  EXPECT_EQ(r[2].above, 0.5);
  const std::vector<double> bad = {1.0, kNaN, 0.0};
  // A reach is not negative, so -5 can only survive if the refused call wrote nothing.
  r[0].below = -5.0;
  EXPECT_FALSE(measure_reach(bad.data(), 1, r).ok());
  EXPECT_EQ(r[0].below, -5.0);
}

// Extent mode: the smallest extent to rounding that keeps both ends inside,
// on even and odd grids and for lopsided data.
TEST(ChooseGrid, ExtentKeepsTheWholeKernelAndIsTheSmallest) {
  struct Case {
    std::int32_t n;
    double below, above, width, alpha;
  };
  const Case cases[] = {{64, 32, 32, 4, 2},  {33, 16, 16, 4, 2},  {20, 7.5, 3, 6, 1.5},
                        {5, 1, 2, 2.5, 1.0}, {17, 0, 8, 4, 2},    {128, 64, 64, 7, 1.25}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n=" << c.n << " below=" << c.below << " above=" << c.above);
    GridRequest r = cube(c.n, 0, c.width, c.alpha);
    for (auto& reach : r.reach) reach = {c.below, c.above};
    GridChoice g;
    ASSERT_TRUE(choose_grid(r, g).ok());
    const std::int32_t q = g.geometry.nx;
    // Together these three checks pin the size down: at least alpha * n, of the same parity as n,
    // and less than one step of 2 above. For n = 33 and alpha 2, 66 has the wrong parity, so the
    // size is 67.
    EXPECT_GE(q, c.alpha * c.n);
    EXPECT_EQ((q - c.n) % 2, 0);
    EXPECT_LT(q, c.alpha * c.n + 2);
    // Equal parity makes the margin split evenly: (67 - 33) / 2 = 17 cells on each side.
    EXPECT_EQ(g.crop_start[0], (q - c.n) / 2);
    const double s = g.geometry.sx;
    EXPECT_TRUE(inside(-c.below, q, s, c.width) && inside(c.above, q, s, c.width));
    // Shrinking the extent by one part in 10^12 must already push a kernel cell off the grid at
    // one end.
    const double smaller = s * (1 - 1e-12);
    EXPECT_FALSE(inside(-c.below, q, smaller, c.width) && inside(c.above, q, smaller, c.width));
    // The plan agrees: every cell the unclipped kernel reaches is a grid cell.
    for (double k : {-c.below, c.above})
      EXPECT_EQ(cells_reached_by_plan(k, q, s, c.width),
                cells_within(grid_position(k, q, s), c.width, q, false));
    double beta = 0;
    // Beta follows the ratio actually reached, such as 67 / 33, and not the requested oversampling
    // of 2.
    ASSERT_TRUE(kaiser_bessel_beta(c.width, static_cast<double>(q) / c.n, beta).ok());
    EXPECT_EQ(g.beta, beta);
  }
}

// Voxel mode: s = 1/(2 dx) exactly and the smallest size of n's parity that
// fits, found without a walk even when it is tens of millions of cells.
TEST(ChooseGrid, VoxelModeGrowsTheGridToTheSmallestFit) {
  struct Case {
    std::int32_t n;
    double kmax, width, voxel;
  };
  // In the first case s = 32 barely exceeds the data's 31.99, so about 9600 cells are needed
  // before the kernel fits. The second leaves a gap of one part in 10^7 and needs about 40
  // million.
  const Case cases[] = {{64, 31.99, 4, 1.0 / 64}, {33, 16, 4, (1 - 1e-7) / 32}, {32, 10, 4, 1.0 / 32},
                        {31, 15, 5, 1.0 / 31.5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "n=" << c.n << " voxel=" << c.voxel);
    GridRequest r = cube(1, 0, c.width, 2.0);
    r.voxel[1] = r.voxel[2] = 1.0;  // data at 0 on the other axes: any size holds them
    r.image[0] = c.n;
    r.reach[0] = {c.kmax, c.kmax};
    r.voxel[0] = c.voxel;
    // Lifts the limit on cells, so that only the fit decides the size.
    r.max_cells = std::uint64_t{1} << 62;
    GridChoice g;
    ASSERT_TRUE(choose_grid(r, g).ok());
    const std::int32_t q = g.geometry.nx;
    const double s = g.geometry.sx;
    EXPECT_EQ(s, 1.0 / (2.0 * c.voxel));
    EXPECT_EQ((q - c.n) % 2, 0);
    EXPECT_GE(q, 2 * c.n);
    EXPECT_TRUE(inside(-c.kmax, q, s, c.width) && inside(c.kmax, q, s, c.width));
    // If the next smaller size would fall below the oversampling, then oversampling set the size
    // and there is nothing to show. With n = 32 the size is 64, and 62 is not tried.
    if (q - 2 >= 2 * c.n) {
      EXPECT_FALSE(inside(-c.kmax, q - 2, s, c.width) && inside(c.kmax, q - 2, s, c.width));
    }
  }
}

TEST(ChooseGrid, RefusesWithoutTouchingTheChoice) {
  struct Case {
    const char* what;
    GridRequest request;
  };
  std::vector<Case> cases;
  // Each case starts from a request that is accepted as it stands, as the end of this test
  // confirms, so the refusal comes from the change.
  const auto add = [&](const char* what, auto change) {
    GridRequest r = cube(32, 16, 4, 2);
    change(r);
    cases.push_back({what, r});
  };
  add("width 1", [](GridRequest& r) { r.width = 1.0; });
  add("width NaN", [](GridRequest& r) { r.width = kNaN; });
  add("alpha below 1", [](GridRequest& r) { r.oversampling = 0.9; });
  add("alpha Inf", [](GridRequest& r) { r.oversampling = kInf; });
  add("image 0", [](GridRequest& r) { r.image[1] = 0; });
  add("reach NaN", [](GridRequest& r) { r.reach[2].above = kNaN; });
  add("reach negative", [](GridRequest& r) { r.reach[0].below = -1; });
  add("voxel negative", [](GridRequest& r) { r.voxel[0] = -0.1; });
  add("voxel Inf", [](GridRequest& r) { r.voxel[0] = kInf; });
  // No voxel is set here, so the extent has to come from the reach, and a reach of zero gives no
  // scale. The voxel test above accepts zero reach because the voxel fixes the extent.
  add("data at k = 0", [](GridRequest& r) { r.reach[1] = {0, 0}; });
  add("grid smaller than the kernel", [](GridRequest& r) {
    r = cube(1, 1, 8, 1);
  });
  // A voxel of 1/(2 kmax) or more cannot hold data reaching kmax.
  add("voxel too large", [](GridRequest& r) { r.voxel[0] = 1.0 / 32; });
  // 2^30 * 2 = 2^31 is one more than a 32-bit signed size can hold.
  add("2^31 cells on an axis", [](GridRequest& r) { r = cube(1 << 30, 16, 4, 2); });
  add("alpha 1e9", [](GridRequest& r) { r = cube(32, 16, 4, 1e9); });
  // About 9600 cells on every axis make some 8.8 * 10^11 cells, or 14 TB at 16 bytes each.
  add("14 TB", [](GridRequest& r) {
    r = cube(64, 31.99, 4, 2);
    for (auto& v : r.voxel) v = 1.0 / 64;
  });
  // One cell fewer than the 64 * 64 * 64 grid needs; the request at the end allows exactly that
  // many and is accepted, so the limit is inclusive.
  add("past max_cells", [](GridRequest& r) { r.max_cells = 64 * 64 * 64 - 1; });
  for (const auto& c : cases) {
    GridChoice g;
    g.beta = -3.0;
    g.geometry.nx = -9;
    const Status st = choose_grid(c.request, g);
    EXPECT_EQ(st.code, StatusCode::invalid_argument) << c.what;
    EXPECT_NE(std::string(st.what), "") << c.what;
    EXPECT_EQ(g.beta, -3.0) << c.what;
    EXPECT_EQ(g.geometry.nx, -9) << c.what;
  }
  GridRequest fits = cube(32, 16, 4, 2);
  fits.max_cells = 64 * 64 * 64;
  GridChoice g;
  EXPECT_TRUE(choose_grid(fits, g).ok());
  EXPECT_EQ(g.geometry.nx, 64);
}

}  // namespace
}  // namespace kbgrid
