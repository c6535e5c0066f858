// Interpolation from windows: work items whose samples read enough cells
// copy those cells into a window of their own strides (pairs of real and
// imaginary parts for runs of up to four cells on x, planes for longer ones)
// and their vector lanes read the copy. Against the oracle of each precision,
// bit for bit, in each vector form and grid layout, at several thread
// counts.

#include <gtest/gtest.h>

#include <complex>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

#include "bits.h"
#include "gridding/detail/interpolate_simd.h"
#include "kbgrid/kbgrid.h"
#include "oracle.h"
#include "oracle_float.h"
#include "plan_runner.h"
#include "random_cases.h"
#include "vector_forms.h"

namespace kbgrid {
namespace {

using testing::cpu_runs;
using testing::Form;
using testing::kForms;
using testing::SameBits;
using testing::sparse_specials;

struct WindowCase {
  const char* name;
  GridGeometry geometry;
  Kernel kernel;
  std::int32_t tile[3];
  std::uint64_t samples;
  Boundary boundary;
};

// A work item reads from a window where its listed samples times the cells
// of a run's box come to twice its window's cells: the crowded cases (many
// thousand samples on a few thousand cells) take windows in every item, the
// sparse ones in none, the tiles of a few cells cut windows whose runs pass
// the box's far faces. Widths 2 to 4 read pairs (4: a row in one read), 5 to
// 8 planes (whole rows of eight values), wider ones the form's other reads.
const WindowCase kCases[] = {
    {"W4 crowded, one tile", {23, 17, 19, 0.5, 0.5, 0.5}, {4.0, 8.0}, {32, 32, 32}, 12000, Boundary::cut},
    {"W4 crowded, small tiles", {23, 17, 19, 0.5, 0.5, 0.5}, {4.0, 8.0}, {7, 5, 6}, 12000, Boundary::cut},
    {"W3 crowded", {21, 18, 16, 0.5, 0.5, 0.5}, {3.0, 6.0}, {8, 8, 8}, 9000, Boundary::cut},
    {"W2 crowded", {16, 16, 16, 0.5, 0.5, 0.5}, {2.0, 4.0}, {32, 32, 32}, 6000, Boundary::cut},
    {"W6 crowded, one tile", {25, 19, 17, 0.5, 0.5, 0.5}, {6.0, 13.9}, {32, 32, 32}, 12000, Boundary::cut},
    {"W6 crowded, small tiles", {25, 19, 17, 0.5, 0.5, 0.5}, {6.0, 13.9}, {9, 6, 7}, 12000, Boundary::cut},
    {"W7.5 crowded", {22, 20, 18, 0.5, 0.5, 0.5}, {7.5, 16.0}, {11, 32, 9}, 9000, Boundary::cut},
    {"W11 crowded", {24, 24, 24, 0.5, 0.5, 0.5}, {11.0, 20.0}, {32, 32, 32}, 3000, Boundary::cut},
    {"W4 periodic", {20, 18, 16, 0.5, 0.5, 0.5}, {4.0, 8.0}, {8, 8, 8}, 9000, Boundary::periodic},
    {"W6 periodic", {20, 18, 16, 0.5, 0.5, 0.5}, {6.0, 13.9}, {32, 32, 32}, 9000, Boundary::periodic},
    {"W4 sparse", {23, 17, 19, 0.5, 0.5, 0.5}, {4.0, 8.0}, {32, 32, 32}, 60, Boundary::cut},
    {"W6 sparse, small tiles", {25, 19, 17, 0.5, 0.5, 0.5}, {6.0, 13.9}, {9, 6, 7}, 300, Boundary::cut},
};

// Random positions all over the grid, a tenth of them with runs that end on
// the grid's last cells (the window's last rows and their slack), a few
// that reach no cell (NaN, far outside): those are written as +0.0.
template <typename Real>
std::vector<Real> window_coords(testing::CaseGenerator& gen, const WindowCase& c) {
  const GridGeometry& g = c.geometry;
  const std::int32_t n[3] = {g.nx, g.ny, g.nz};
  const double extent[3] = {g.sx, g.sy, g.sz};
  std::vector<Real> coords;
  for (std::uint64_t p = 0; p < c.samples; ++p)
    for (int a = 0; a < 3; ++a) {
      double k = gen.value(-extent[a], extent[a]);
      if (p % 10 == 3) k = extent[a] * (1.0 - (0.5 * c.kernel.width - 0.3) / n[a]);
      if (p % 97 == 5) k = a == 1 ? std::numeric_limits<double>::quiet_NaN() : 4.0 * extent[a];
      coords.push_back(static_cast<Real>(k));
    }
  return coords;
}

// The oracle's samples of each precision.
struct Expected {
  std::vector<double> re, im;
};
Expected expected(const std::vector<double>& gre, const std::vector<double>& gim, const std::vector<double>& coords,
                  const WindowCase& c) {
  const auto r = testing::oracle_interpolate(c.boundary, gre, gim, coords, c.geometry, c.kernel);
  return {r.re, r.im};
}
struct ExpectedF {
  std::vector<float> re, im;
};
ExpectedF expected(const std::vector<float>& gre, const std::vector<float>& gim, const std::vector<float>& coords,
                   const WindowCase& c) {
  const auto r = oracle::interpolate_samples_float(gre, gim, coords, c.geometry, c.kernel.width, c.kernel.beta,
                                                   c.boundary);
  return {r.re, r.im};
}

template <typename Real>
void each_form_layout_and_thread_count() {
  using Span = BasicComplexSpan<Real>;
  using ConstSpan = BasicComplexSpan<const Real>;
  for (const WindowCase& c : kCases) {
    SCOPED_TRACE(c.name);
    testing::CaseGenerator gen(5150);
    const std::vector<Real> coords = window_coords<Real>(gen, c);
    const std::size_t m = coords.size() / 3, cells = cell_count(c.geometry.size());
    const std::vector<Real> gre = sparse_specials<Real>(gen, cells), gim = sparse_specials<Real>(gen, cells);
    const std::vector<Real> zeros(cells, Real(0));
    const auto want = expected(gre, gim, coords, c);
    const auto want_real = expected(gre, zeros, coords, c);
    std::vector<std::complex<Real>> pairs(cells);
    std::vector<Real> spaced(3 * cells, std::numeric_limits<Real>::quiet_NaN());
    for (std::size_t i = 0; i < cells; ++i) {
      pairs[i] = {gre[i], gim[i]};
      spaced[3 * i] = gre[i];
      spaced[3 * i + 1] = gim[i];
    }
    for (const Form& form : kForms) {
      if (!cpu_runs(form.form)) {
        std::printf("[  SKIPPED ] the %s form: this processor lacks it\n", form.name);
        continue;
      }
      for (const int threads : {1, 2, 3, 15}) {
        detail::SpreadTuning tuning;
        tuning.tile_x = c.tile[0];
        tuning.tile_y = c.tile[1];
        tuning.tile_z = c.tile[2];
        tuning.allow_avx2 = form.allow_avx2;
        tuning.allow_avx512 = form.allow_avx512;
        tuning.work_per_thread = 1;
        tuning = testing::with_order(tuning, static_cast<std::uint64_t>(threads));
        SCOPED_TRACE(::testing::Message() << form.name << ", " << threads << " threads");
        const BasicGridder<Real> plan = testing::make_plan(coords, c.geometry, c.kernel, tuning, threads, c.boundary);
        std::vector<Real> re(m, -Real(0)), im(m, Real(3));
        ASSERT_TRUE(plan.interpolate(ConstSpan::planes(gre.data(), gim.data(), cells),
                                     Span::planes(re.data(), im.data(), m)).ok());
        ASSERT_TRUE(SameBits(re, want.re));
        ASSERT_TRUE(SameBits(im, want.im));

        std::vector<std::complex<Real>> out(m, {Real(7), -Real(0)});
        ASSERT_TRUE(plan.interpolate(ConstSpan::interleaved(pairs.data(), cells),
                                     Span::interleaved(out.data(), m)).ok());
        for (std::size_t p = 0; p < m; ++p) {
          re[p] = out[p].real();
          im[p] = out[p].imag();
        }
        ASSERT_TRUE(SameBits(re, want.re));
        ASSERT_TRUE(SameBits(im, want.im));

        ASSERT_TRUE(plan.interpolate(ConstSpan::strided(spaced.data(), spaced.data() + 1, 3, cells),
                                     Span::planes(re.data(), im.data(), m)).ok());
        ASSERT_TRUE(SameBits(re, want.re));
        ASSERT_TRUE(SameBits(im, want.im));

        ASSERT_TRUE(plan.interpolate(ConstSpan::real(gre.data(), cells),
                                     Span::planes(re.data(), im.data(), m)).ok());
        ASSERT_TRUE(SameBits(re, want_real.re));
        ASSERT_TRUE(SameBits(im, want_real.im));
        ASSERT_TRUE(plan.interpolate(ConstSpan::strided(spaced.data(), nullptr, 3, cells),
                                     Span::planes(re.data(), im.data(), m)).ok());
        ASSERT_TRUE(SameBits(re, want_real.re));
        ASSERT_TRUE(SameBits(im, want_real.im));
      }
    }
  }
}

TEST(FloatWindows, EachFormLayoutAndThreadCountMatchesTheOracle) { each_form_layout_and_thread_count<float>(); }

TEST(DoubleWindows, EachFormLayoutAndThreadCountMatchesTheOracle) { each_form_layout_and_thread_count<double>(); }

// Batches of grids: each set's items copy their own set's cells into the
// worker's window, whichever set the worker took last.
template <typename Real>
void batches_read_each_sets_own_cells() {
  const WindowCase& c = kCases[1];
  testing::CaseGenerator gen(77);
  const std::vector<Real> coords = window_coords<Real>(gen, c);
  const std::size_t m = coords.size() / 3, cells = cell_count(c.geometry.size());
  constexpr int kSets = 3;
  std::vector<Real> gre, gim, want_re, want_im;
  for (int set = 0; set < kSets; ++set) {
    const std::vector<Real> re = sparse_specials<Real>(gen, cells), im = sparse_specials<Real>(gen, cells);
    const auto want = expected(re, im, coords, c);
    gre.insert(gre.end(), re.begin(), re.end());
    gim.insert(gim.end(), im.begin(), im.end());
    want_re.insert(want_re.end(), want.re.begin(), want.re.end());
    want_im.insert(want_im.end(), want.im.begin(), want.im.end());
  }
  for (const int threads : {1, 4}) {
    SCOPED_TRACE(::testing::Message() << threads << " threads");
    detail::SpreadTuning tuning;
    tuning.tile_x = c.tile[0];
    tuning.tile_y = c.tile[1];
    tuning.tile_z = c.tile[2];
    tuning.work_per_thread = 1;
    const BasicGridder<Real> plan = testing::make_plan(coords, c.geometry, c.kernel, tuning, threads, c.boundary);
    std::vector<Real> re(kSets * m, -Real(0)), im(kSets * m, Real(3));
    ASSERT_TRUE(plan.interpolate_batch(BasicComplexSpan<const Real>::planes(gre.data(), gim.data(), gre.size()),
                                       BasicComplexSpan<Real>::planes(re.data(), im.data(), re.size()), kSets).ok());
    EXPECT_TRUE(SameBits(re, want_re));
    EXPECT_TRUE(SameBits(im, want_im));
  }
}

TEST(FloatWindows, BatchesReadEachSetsOwnCells) { batches_read_each_sets_own_cells<float>(); }

TEST(DoubleWindows, BatchesReadEachSetsOwnCells) { batches_read_each_sets_own_cells<double>(); }

}  // namespace
}  // namespace kbgrid
