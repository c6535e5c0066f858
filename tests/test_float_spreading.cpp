// The float plan's spreading on dense samples, where each tile's visits run
// in one loop of the AVX2 form: clipped runs of every length at the faces of
// small tiles of odd sizes, special values among the samples (the loop stops
// at each one and resumes after it), kernels whose runs fit eight cells and
// ones that do not, a table that overflows in float: every form and thread
// count against the float oracle, bit for bit.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

#include "bits.h"
#include "gridding/detail/gridder_state.h"
#include "kbgrid/kbgrid.h"
#include "oracle_float.h"
#include "plan_runner.h"
#include "random_cases.h"
#include "vector_forms.h"

namespace kbgrid {
namespace {

using testing::SameBits;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// Sample values with the usual sprinkling of special ones, and runs of a
// few consecutive NaNs and infinities, so that some chunk of visits meets
// them one after another, first and last.
std::vector<float> values_with_specials(testing::CaseGenerator& gen, std::size_t n) {
  std::vector<float> v = testing::sparse_specials<float>(gen, n);
  for (std::size_t at = gen.pick(97); at < n; at += 97 + gen.pick(300))
    for (std::size_t k = at; k < std::min(n, at + 1 + gen.pick(3)); ++k) v[k] = gen.pick(2) ? kNaN : -kInf;
  return v;
}

TEST(FloatSpreading, DenseVisitsMatchTheOracleInEachFormAndThreadCount) {
  struct Case {
    double width, beta;
    std::int32_t tile_x, tile_y, tile_z;
  };
  // W = 7.5 fills runs of eight cells, 8.5 needs nine (the loop is not
  // taken); beta = 100 overflows the float table at the kernel's centre.
  const Case cases[] = {{4.0, 8.0, 32, 32, 32}, {4.0, 8.0, 5, 3, 7},   {6.0, 13.9, 32, 32, 32},
                        {6.0, 13.9, 7, 9, 4},   {1.5, 3.0, 3, 4, 5},   {3.0, 6.0, 6, 5, 2},
                        {5.0, 11.0, 11, 6, 8},  {7.5, 17.0, 9, 13, 10}, {8.5, 19.0, 10, 10, 10},
                        {4.0, 100.0, 6, 6, 6}};
  const GridGeometry geometry{23, 19, 21, 0.5, 0.5, 0.5};
  const std::size_t cells = cell_count(geometry.size());
  testing::CaseGenerator gen(3141);
  for (const Case& c : cases) {
    std::vector<float> coords;
    // Dense samples anywhere, a few past the grid's faces.
    for (int p = 0; p < 1500; ++p)
      for (int a = 0; a < 3; ++a) coords.push_back(static_cast<float>(gen.value(-0.55, 0.55)));
    const std::size_t m = coords.size() / 3;
    const std::vector<float> table = oracle::kernel_table_float(c.width, c.beta);
    ASSERT_EQ(std::all_of(table.begin(), table.end(), [](float v) { return std::isfinite(v); }), c.beta != 100.0);
    const std::vector<float> re = values_with_specials(gen, m), im = values_with_specials(gen, m);
    for (const Normalisation n : {Normalisation::none, Normalisation::by_weight}) {
      const auto want = oracle::grid_samples_float(re, im, coords, geometry, c.width, c.beta,
                                                   n == Normalisation::by_weight, Boundary::cut);
      for (const testing::Form& form : testing::kForms) {
        if (!testing::cpu_runs(form.form)) continue;
        for (const int threads : {1, 2, 3, 0}) {
          for (std::uint64_t order = 0; order < 2; ++order) {
            detail::SpreadTuning tuning{c.tile_x, c.tile_y, c.tile_z};
            tuning.allow_avx2 = form.allow_avx2;
            tuning.allow_avx512 = form.allow_avx512;
            tuning.work_per_thread = 1;
            tuning = testing::with_order(tuning, order);
            SCOPED_TRACE(::testing::Message() << "W=" << c.width << " beta=" << c.beta << " tiles " << c.tile_x
                                              << "x" << c.tile_y << "x" << c.tile_z << " " << form.name
                                              << " threads " << threads << " order " << order << " normalise "
                                              << (n == Normalisation::by_weight));
            const GridderF plan = testing::make_plan(coords, geometry, {c.width, c.beta}, tuning, threads);
            std::vector<float> gre(cells, kNaN), gim(cells, -0.0f);
            ASSERT_TRUE(plan.spread(ConstComplexSpanF::planes(re.data(), im.data(), m),
                                    ComplexSpanF::planes(gre.data(), gim.data(), cells), n).ok());
            ASSERT_TRUE(SameBits(gre, want.re));
            ASSERT_TRUE(SameBits(gim, want.im));
          }
        }
      }
    }
  }
}

// The values taken in the plan's order first, as every float plan does: from
// complex values at every third float and from a real plane alone, two sets
// in one call, in either order of the plan and on one thread or several.
TEST(FloatSpreading, ValuesInThePlansOrderFromEveryViewMatchTheOracle) {
  const GridGeometry geometry{20, 17, 22, 0.5, 0.5, 0.5};
  const std::size_t cells = cell_count(geometry.size());
  testing::CaseGenerator gen(2718);
  std::vector<float> coords;
  for (int p = 0; p < 900; ++p)
    for (int a = 0; a < 3; ++a) coords.push_back(static_cast<float>(gen.value(-0.52, 0.52)));
  const std::size_t m = coords.size() / 3;
  const std::vector<float> re = values_with_specials(gen, 2 * m), im = values_with_specials(gen, 2 * m);
  // Set k at spaced[3 (k m + i)] (real) and spaced[3 (k m + i) + 1] (imaginary).
  std::vector<float> spaced(6 * m, kNaN);
  for (std::size_t i = 0; i < 2 * m; ++i) {
    spaced[3 * i] = re[i];
    spaced[3 * i + 1] = im[i];
  }
  const std::vector<float> zeros(m, 0.0f);
  for (const double width : {4.0, 6.0}) {
    const double beta = width == 4.0 ? 8.0 : 13.9;
    for (const bool real : {false, true}) {
      std::vector<oracle::GridResultF> want;
      for (std::size_t set = 0; set < 2; ++set) {
        const std::vector<float> set_re(re.begin() + set * m, re.begin() + (set + 1) * m);
        const std::vector<float> set_im = real ? zeros : std::vector<float>(im.begin() + set * m, im.begin() + (set + 1) * m);
        want.push_back(oracle::grid_samples_float(set_re, set_im, coords, geometry, width, beta, false, Boundary::cut));
      }
      for (const int threads : {1, 3}) {
        for (std::uint64_t order = 0; order < 2; ++order) {
          detail::SpreadTuning tuning{8, 6, 7};
          tuning.work_per_thread = 1;
          tuning = testing::with_order(tuning, order);
          SCOPED_TRACE(::testing::Message() << "W=" << width << (real ? " real" : " complex") << " threads "
                                            << threads << " order " << order);
          const GridderF plan = testing::make_plan(coords, geometry, {width, beta}, tuning, threads);
          std::vector<float> gre(2 * cells, kNaN), gim(2 * cells, -0.0f);
          ASSERT_TRUE(plan.spread_batch(ConstComplexSpanF::strided(spaced.data(), real ? nullptr : spaced.data() + 1,
                                                                   3, 2 * m),
                                        ComplexSpanF::planes(gre.data(), gim.data(), 2 * cells), 2,
                                        Normalisation::none).ok());
          for (std::size_t set = 0; set < 2; ++set) {
            EXPECT_TRUE(SameBits(gre.data() + set * cells, want[set].re, cells));
            EXPECT_TRUE(SameBits(gim.data() + set * cells, want[set].im, cells));
          }
        }
      }
    }
  }
}

}  // namespace
}  // namespace kbgrid
