// The single precision plan (GridderF) against the float oracle, bit for bit,
// in every layout, vector form, tiling and thread count, and against the
// double plan within the stated rounding. Its refusals are tested with the
// double plan's (test_gridder.cpp).

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <type_traits>
#include <vector>

#include "bits.h"
#include "gridding/detail/interpolate_simd.h"
#include "gridding/detail/spread_block.h"
#include "kbgrid/kbgrid.h"
#include "oracle_float.h"
#include "planes.h"
#include "plan_runner.h"
#include "random_cases.h"
#include "vector_forms.h"

namespace kbgrid {
namespace {

using testing::SameBits;

// The views of the two precisions do not mix.
static_assert(std::is_convertible_v<ComplexSpanF, ConstComplexSpanF>);
static_assert(!std::is_convertible_v<ComplexSpan, ConstComplexSpanF>);
static_assert(!std::is_convertible_v<ComplexSpanF, ConstComplexSpan>);
static_assert(!std::is_convertible_v<ConstComplexSpanF, ComplexSpanF>);

using Values = testing::Planes<float>;
using Case = testing::PlanCase<float>;
using testing::interleave;
using testing::split;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

Values random_values(testing::CaseGenerator& gen, std::size_t n) {
  // The generator's specials in float: 1e300 becomes an infinity, 5e-324 a
  // zero; float subnormals join them now and then.
  Values v{std::vector<float>(n), std::vector<float>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    v.re[i] = gen.pick(40) ? static_cast<float>(gen.value(-2, 2)) : 1e-41f;
    v.im[i] = static_cast<float>(gen.value(-2, 2));
  }
  return v;
}

Case random_case(testing::CaseGenerator& gen, bool large) {
  const auto size = [&] { return large ? static_cast<std::int32_t>(30 + gen.pick(21)) : gen.size(); };
  Case c{{}, {size(), size(), size(), gen.extent(), gen.extent(), gen.extent()}, {gen.width(), gen.beta()}};
  const auto m = gen.pick(large ? 300 : 40);
  for (std::uint64_t s = 0; s < m; ++s)
    c.coords.insert(c.coords.end(), {static_cast<float>(gen.coordinate(c.geometry.sx, c.geometry.nx)),
                                     static_cast<float>(gen.coordinate(c.geometry.sy, c.geometry.ny)),
                                     static_cast<float>(gen.coordinate(c.geometry.sz, c.geometry.nz))});
  return c;
}

// Tiles from one cell up, padded rows on and off, each vector form (AVX2 and
// AVX-512 off and on), blocks of a few samples and no minimum of work, so
// that small cases still run on several workers.
const detail::SpreadTuning kTunings[] = {
    {},
    {1, 1, 1, true, true, 3, 1, true},
    {3, 2, 5, true, false, 1, 1, false},
    {7, 7, 7, false, true, 8, 1, false},
    {16, 4, 8, true, true, 5, 1, false},
    {2, 9, 3, true, true, 2, 1, true},
};

oracle::GridResultF spread_oracle(const Values& v, const Case& c, Normalisation n, Boundary boundary) {
  return oracle::grid_samples_float(v.re, v.im, c.coords, c.geometry, c.kernel.width, c.kernel.beta,
                                    n == Normalisation::by_weight, boundary);
}

// One plan per case, reused for new values, in every layout and both
// normalisations, against the float oracle of either boundary (periodic on
// small grids with wide kernels too: one cell reached through several
// positions); outputs pre-filled with garbage.
TEST(GridderF, MatchesTheFloatOracleInEveryLayout) {
  testing::CaseGenerator gen(2718);
  for (int trial = 0; trial < 320; ++trial) {
    const Case c = random_case(gen, trial % 3 == 0);
    const Boundary boundary = trial % 2 ? Boundary::periodic : Boundary::cut;
    if (!testing::periodic_takes(c.kernel) && boundary == Boundary::periodic) continue;
    const auto tuning = testing::with_order(kTunings[trial % std::size(kTunings)], trial / 2);
    const int threads = trial % 5;
    const GridderF plan = testing::make_plan(c.coords, c.geometry, c.kernel, tuning, threads, boundary);
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " " << c.geometry.nx << "x" << c.geometry.ny << "x"
                                      << c.geometry.nz << " W=" << c.kernel.width << " beta=" << c.kernel.beta
                                      << " M=" << c.samples() << " threads " << threads
                                      << (boundary == Boundary::periodic ? " periodic" : ""));
    const std::size_t m = c.samples(), cells = c.cells();
    for (int round = 0; round < 2; ++round) {
      const Values v = random_values(gen, m);
      const Values zeros{v.re, std::vector<float>(m, 0.0f)};
      for (const Normalisation n : {Normalisation::none, Normalisation::by_weight}) {
        const auto want = spread_oracle(v, c, n, boundary);
        const auto want_real = spread_oracle(zeros, c, n, boundary);
        Values planes{std::vector<float>(cells, -0.0f), std::vector<float>(cells, kNaN)};
        ASSERT_TRUE(plan.spread(ConstComplexSpanF::planes(v.re.data(), v.im.data(), m),
                                ComplexSpanF::planes(planes.re.data(), planes.im.data(), cells), n).ok());
        ASSERT_TRUE(SameBits(planes.re, want.re));
        ASSERT_TRUE(SameBits(planes.im, want.im));

        const auto in = interleave(v);
        std::vector<std::complex<float>> out(cells, {kNaN, -0.0f});
        ASSERT_TRUE(plan.spread(ConstComplexSpanF::interleaved(in.data(), m),
                                ComplexSpanF::interleaved(out.data(), cells), n).ok());
        const Values inter = split(out);
        ASSERT_TRUE(SameBits(inter.re, want.re));
        ASSERT_TRUE(SameBits(inter.im, want.im));

        ASSERT_TRUE(plan.spread(ConstComplexSpanF::real(v.re.data(), m),
                                ComplexSpanF::planes(planes.re.data(), planes.im.data(), cells), n).ok());
        ASSERT_TRUE(SameBits(planes.re, want_real.re));
        ASSERT_TRUE(SameBits(planes.im, want_real.im));
      }
      const Values grid = random_values(gen, cells);
      const auto want = oracle::interpolate_samples_float(grid.re, grid.im, c.coords, c.geometry, c.kernel.width,
                                                          c.kernel.beta, boundary);
      Values s{std::vector<float>(m, -0.0f), std::vector<float>(m, 3.0f)};
      ASSERT_TRUE(plan.interpolate(ConstComplexSpanF::planes(grid.re.data(), grid.im.data(), cells),
                                   ComplexSpanF::planes(s.re.data(), s.im.data(), m)).ok());
      ASSERT_TRUE(SameBits(s.re, want.re));
      ASSERT_TRUE(SameBits(s.im, want.im));
      const auto g = interleave(grid);
      std::vector<std::complex<float>> out(m, {kNaN, -0.0f});
      ASSERT_TRUE(plan.interpolate(ConstComplexSpanF::interleaved(g.data(), cells),
                                   ComplexSpanF::interleaved(out.data(), m)).ok());
      const Values inter = split(out);
      ASSERT_TRUE(SameBits(inter.re, want.re));
      ASSERT_TRUE(SameBits(inter.im, want.im));
    }
  }
}

// Samples whose first cell lies a float step inside the kernel's reach
// (x, y and z of 2^-5 less one float step on a grid of 16, W = 4:
// g = 9 - 2^-26, first cell 7, in the table's last bins), mirrored, near
// the faces and at the centre: the plan matches the oracle on either
// boundary, in every vector form.
TEST(GridderF, OffsetsNearTheKernelsReachMatchTheOracle) {
  const float edge = std::nextafter(0.03125f, 0.0f);
  const float at[] = {edge, -edge, 0.5f - edge, -0.5f + edge, 0.0f, 0.2f};
  Case c{{}, {16, 16, 16, 0.5, 0.5, 0.5}, {4.0, 8.0}};
  for (const float x : at)
    for (const float y : at) c.coords.insert(c.coords.end(), {x, y, edge});
  const std::size_t m = c.samples(), cells = c.cells();
  testing::CaseGenerator gen(99);
  const Values v = random_values(gen, m), grid = random_values(gen, cells);
  for (const Boundary boundary : {Boundary::cut, Boundary::periodic})
    for (const testing::Form& form : testing::kForms) {
      if (!testing::cpu_runs(form.form)) continue;
      SCOPED_TRACE(::testing::Message() << form.name << (boundary == Boundary::periodic ? " periodic" : " cut"));
      detail::SpreadTuning tuning;
      tuning.allow_avx2 = form.allow_avx2;
      tuning.allow_avx512 = form.allow_avx512;
      const GridderF plan = testing::make_plan(c.coords, c.geometry, c.kernel, tuning, 1, boundary);
      const auto want = spread_oracle(v, c, Normalisation::none, boundary);
      Values out{std::vector<float>(cells), std::vector<float>(cells)};
      ASSERT_TRUE(plan.spread(ConstComplexSpanF::planes(v.re.data(), v.im.data(), m),
                              ComplexSpanF::planes(out.re.data(), out.im.data(), cells), Normalisation::none).ok());
      EXPECT_TRUE(SameBits(out.re, want.re));
      EXPECT_TRUE(SameBits(out.im, want.im));
      const auto back = oracle::interpolate_samples_float(grid.re, grid.im, c.coords, c.geometry, c.kernel.width,
                                                          c.kernel.beta, boundary);
      Values s{std::vector<float>(m), std::vector<float>(m)};
      ASSERT_TRUE(plan.interpolate(ConstComplexSpanF::planes(grid.re.data(), grid.im.data(), cells),
                                   ComplexSpanF::planes(s.re.data(), s.im.data(), m)).ok());
      EXPECT_TRUE(SameBits(s.re, back.re));
      EXPECT_TRUE(SameBits(s.im, back.im));
    }
}

// A float plan's runs are at most 255 cells long: wider kernels are refused
// (where the grid holds as many cells), narrower ones on small grids taken.
TEST(GridderF, RefusesKernelsWiderThanItsRuns) {
  const float k[3] = {0.0f, 0.0f, 0.0f};
  GridderF plan;
  EXPECT_EQ(GridderF::create({300, 8, 8, 0.5, 0.5, 0.5}, {256.0, 8.0}, k, 1, {}, plan).code,
            StatusCode::invalid_argument);
  EXPECT_FALSE(plan.sample_count());
  EXPECT_TRUE(GridderF::create({300, 8, 8, 0.5, 0.5, 0.5}, {255.0, 8.0}, k, 1, {}, plan).ok());
  EXPECT_TRUE(GridderF::create({200, 8, 8, 0.5, 0.5, 0.5}, {1000.0, 8.0}, k, 1, {}, plan).ok());
}

using testing::cpu_runs;
using testing::Form;
using testing::kForms;
using testing::sparse_specials;

// Each vector form that this processor runs, forced through the plan's
// tuning: kernels whose runs fit the vector forms and ones that do not,
// samples crowded enough to fill groups of 8 and 16 lanes, runs cut by the
// faces, special values, every grid layout (planes, interleaved, real,
// strided complex and real), and the spreading in the same forms.
TEST(GridderF, EachVectorFormMatchesTheFloatOracle) {
  const double widths[] = {4.0, 6.0, 2.0, 3.0, 5.0, 7.5, 15.0, 16.5};
  for (const Form& form : kForms) {
    if (!cpu_runs(form.form)) {
      std::printf("[  SKIPPED ] the %s form: this processor lacks it\n", form.name);
      continue;
    }
    SCOPED_TRACE(form.name);
    testing::CaseGenerator gen(1618);
    for (int trial = 0; trial < 40; ++trial) {
      const auto size = [&] { return static_cast<std::int32_t>(1 + gen.pick(28)); };
      const GridGeometry geometry{size(), size(), size(), 0.5, gen.pick(4) ? 0.5 : 1.5, 0.5};
      const Kernel kernel{widths[trial % std::size(widths)], gen.pick(5) ? gen.value(0.0, 20.0) : gen.beta()};
      std::vector<float> coords;
      const auto m = 100 + gen.pick(700);
      for (std::uint64_t p = 0; p < m; ++p)
        coords.insert(coords.end(), {static_cast<float>(gen.coordinate(geometry.sx, geometry.nx)),
                                     static_cast<float>(gen.coordinate(geometry.sy, geometry.ny)),
                                     static_cast<float>(gen.coordinate(geometry.sz, geometry.nz))});
      detail::SpreadTuning tuning;
      tuning.tile_x = tuning.tile_y = tuning.tile_z = trial % 2 ? 32 : 5;
      tuning.allow_avx2 = form.allow_avx2;
      tuning.allow_avx512 = form.allow_avx512;
      tuning.sample_block = 64;
      tuning.work_per_thread = 1;
      tuning = testing::with_order(tuning, trial / 8);
      const int threads = 1 + trial % 3;
      const Boundary boundary = trial % 4 == 3 ? Boundary::periodic : Boundary::cut;
      const GridderF plan = testing::make_plan(coords, geometry, kernel, tuning, threads, boundary);
      const detail::GridderState* state = detail::GridderAccess::state(plan);
      ASSERT_NE(state, nullptr);
      const bool fits = state->footprints.capacity[0] <= detail::kVectorMaxRun &&
                        state->footprints.capacity[1] <= detail::kVectorMaxRun &&
                        state->footprints.capacity[2] <= detail::kVectorMaxRun;
      EXPECT_EQ(detail::interpolation_form(*state), fits ? form.form : detail::InterpolationForm::plain);
      SCOPED_TRACE(::testing::Message() << "trial " << trial << " " << geometry.nx << "x" << geometry.ny << "x"
                                        << geometry.nz << " W=" << kernel.width << " M=" << m
                                        << (boundary == Boundary::periodic ? " periodic" : ""));

      const std::size_t cells = cell_count(geometry.size());
      const Values grid{sparse_specials<float>(gen, cells), sparse_specials<float>(gen, cells)};
      const std::vector<float> zeros(cells, 0.0f);
      const auto want = oracle::interpolate_samples_float(grid.re, grid.im, coords, geometry, kernel.width,
                                                          kernel.beta, boundary);
      const auto want_real = oracle::interpolate_samples_float(grid.re, zeros, coords, geometry, kernel.width,
                                                               kernel.beta, boundary);

      std::vector<float> re(m, -0.0f), im(m, 3.0f);
      ASSERT_TRUE(plan.interpolate(ConstComplexSpanF::planes(grid.re.data(), grid.im.data(), cells),
                                   ComplexSpanF::planes(re.data(), im.data(), m)).ok());
      ASSERT_TRUE(SameBits(re, want.re));
      ASSERT_TRUE(SameBits(im, want.im));

      const auto inter = interleave(grid);
      std::vector<std::complex<float>> out(m, {7.0f, -0.0f});
      ASSERT_TRUE(plan.interpolate(ConstComplexSpanF::interleaved(inter.data(), cells),
                                   ComplexSpanF::interleaved(out.data(), m)).ok());
      const Values back = split(out);
      ASSERT_TRUE(SameBits(back.re, want.re));
      ASSERT_TRUE(SameBits(back.im, want.im));

      ASSERT_TRUE(plan.interpolate(ConstComplexSpanF::real(grid.re.data(), cells),
                                   ComplexSpanF::planes(re.data(), im.data(), m)).ok());
      ASSERT_TRUE(SameBits(re, want_real.re));
      ASSERT_TRUE(SameBits(im, want_real.im));

      // Complex values at every third float (gathered), and the real plane alone.
      std::vector<float> spaced(3 * cells, kNaN);
      for (std::size_t i = 0; i < cells; ++i) {
        spaced[3 * i] = grid.re[i];
        spaced[3 * i + 1] = grid.im[i];
      }
      ASSERT_TRUE(plan.interpolate(ConstComplexSpanF::strided(spaced.data(), spaced.data() + 1, 3, cells),
                                   ComplexSpanF::planes(re.data(), im.data(), m)).ok());
      ASSERT_TRUE(SameBits(re, want.re));
      ASSERT_TRUE(SameBits(im, want.im));
      ASSERT_TRUE(plan.interpolate(ConstComplexSpanF::strided(spaced.data(), nullptr, 3, cells),
                                   ComplexSpanF::planes(re.data(), im.data(), m)).ok());
      ASSERT_TRUE(SameBits(re, want_real.re));
      ASSERT_TRUE(SameBits(im, want_real.im));

      // Spreading in the same form, special values among the samples.
      const Values v{sparse_specials<float>(gen, m), sparse_specials<float>(gen, m)};
      for (const Normalisation n : {Normalisation::none, Normalisation::by_weight}) {
        const auto spread_want = oracle::grid_samples_float(v.re, v.im, coords, geometry, kernel.width, kernel.beta,
                                                            n == Normalisation::by_weight, boundary);
        Values g{std::vector<float>(cells, kNaN), std::vector<float>(cells, -0.0f)};
        ASSERT_TRUE(plan.spread(ConstComplexSpanF::planes(v.re.data(), v.im.data(), m),
                                ComplexSpanF::planes(g.re.data(), g.im.data(), cells), n).ok());
        ASSERT_TRUE(SameBits(g.re, spread_want.re));
        ASSERT_TRUE(SameBits(g.im, spread_want.im));
      }
    }
  }
}

// Runs of 5 to 7 cells on x, crowded enough to fill groups of 16 lanes:
// inside the grid, where each lane's row is read eight values at a time
// (reaching past the run), and ending at the grid's far corner, where that
// read would pass the end of the plane and the run is read as it is. Each
// vector form against the oracle, special values in the cells past the
// runs, contiguous planes and a real grid.
TEST(GridderF, RowsOfFiveToSevenCellsMatchTheOracleUpToTheGridsEnd) {
  const GridGeometry geometry{30, 26, 22, 0.5, 0.5, 0.5};
  const std::int32_t n[3] = {geometry.nx, geometry.ny, geometry.nz};
  const std::size_t cells = cell_count(geometry.size());
  for (const double width : {5.0, 6.0, 7.5}) {
    testing::CaseGenerator gen(4242);
    // The coordinate of grid position u (1-based cells) on an axis of n cells.
    const auto coordinate = [](double u, std::int32_t n) { return (u - 0.5 - n / 2) / n; };
    std::vector<float> coords;
    for (int p = 0; p < 2000; ++p)
      for (const std::int32_t a : n)
        coords.push_back(static_cast<float>(gen.value(-0.5, 0.5) * (1.0 - (width + 2) / a)));
    // Whole runs (5, 6 and 7 cells) whose last cell is the grid's last on every axis.
    for (int p = 0; p < 48; ++p)
      for (const std::int32_t a : n)
        coords.push_back(static_cast<float>(coordinate(a - 0.5 * width + 0.6 + 0.1 * gen.value(-0.5, 0.5), a)));
    const std::size_t m = coords.size() / 3;
    const Values grid{sparse_specials<float>(gen, cells), sparse_specials<float>(gen, cells)};
    const std::vector<float> zeros(cells, 0.0f);
    const Kernel kernel{width, 10.0};
    const auto want = oracle::interpolate_samples_float(grid.re, grid.im, coords, geometry, width, kernel.beta,
                                                        Boundary::cut);
    const auto want_real = oracle::interpolate_samples_float(grid.re, zeros, coords, geometry, width, kernel.beta,
                                                             Boundary::cut);
    for (const Form& form : kForms) {
      if (!cpu_runs(form.form)) continue;
      SCOPED_TRACE(::testing::Message() << form.name << " W=" << width);
      detail::SpreadTuning tuning;
      tuning.allow_avx2 = form.allow_avx2;
      tuning.allow_avx512 = form.allow_avx512;
      const GridderF plan = testing::make_plan(coords, geometry, kernel, tuning, 1, Boundary::cut);
      std::vector<float> re(m, -0.0f), im(m, 3.0f);
      ASSERT_TRUE(plan.interpolate(ConstComplexSpanF::planes(grid.re.data(), grid.im.data(), cells),
                                   ComplexSpanF::planes(re.data(), im.data(), m)).ok());
      EXPECT_TRUE(SameBits(re, want.re));
      EXPECT_TRUE(SameBits(im, want.im));
      ASSERT_TRUE(plan.interpolate(ConstComplexSpanF::real(grid.re.data(), cells),
                                   ComplexSpanF::planes(re.data(), im.data(), m)).ok());
      EXPECT_TRUE(SameBits(re, want_real.re));
      EXPECT_TRUE(SameBits(im, want_real.im));
    }
  }
}

// The grid written with streaming stores (the threshold lowered to nothing
// through the tuning) and without, in each form of the rows: planes that
// start at every float offset from a 16-byte boundary, each its own, on a
// grid of odd extents cut into tiles of odd rows, some reached by no sample;
// NaNs and infinities among the values; one, two and three threads; the
// interleaved and strided grids, which are never streamed, alongside.
TEST(GridderF, StreamedGridWritesMatchTheFloatOracle) {
  testing::CaseGenerator gen(1357);
  const GridGeometry geometry{23, 17, 19, 0.5, 0.5, 0.5};
  const std::size_t cells = cell_count(geometry.size());
  std::vector<float> coords;
  for (int p = 0; p < 500; ++p)
    coords.insert(coords.end(), {static_cast<float>(gen.value(-0.5, 0.2)), static_cast<float>(gen.value(-0.5, 0.2)),
                                 static_cast<float>(gen.value(-0.5, 0.5))});
  const std::size_t m = coords.size() / 3;
  const Values v{sparse_specials<float>(gen, m), sparse_specials<float>(gen, m)};
  for (const Kernel kernel : {Kernel{4.0, 8.0}, Kernel{6.0, 13.9}, Kernel{9.5, 20.0}}) {
    for (const Normalisation n : {Normalisation::none, Normalisation::by_weight}) {
      const auto want = oracle::grid_samples_float(v.re, v.im, coords, geometry, kernel.width, kernel.beta,
                                                   n == Normalisation::by_weight, Boundary::cut);
      for (const Form& form : kForms) {
        if (!cpu_runs(form.form)) continue;
        for (const std::uint64_t stream_bytes : {std::uint64_t{0}, ~std::uint64_t{0}}) {
          detail::SpreadTuning tuning{7, 5, 6};
          tuning.allow_avx2 = form.allow_avx2;
          tuning.allow_avx512 = form.allow_avx512;
          tuning.stream_grid_bytes = stream_bytes;
          tuning.work_per_thread = 1;
          const int threads = 1 + static_cast<int>(gen.pick(3));
          const GridderF plan = testing::make_plan(coords, geometry, kernel, tuning, threads);
          SCOPED_TRACE(::testing::Message() << "W=" << kernel.width << " " << form.name << " streaming from "
                                            << stream_bytes << " bytes, threads " << threads << " normalise "
                                            << (n == Normalisation::by_weight));
          for (std::size_t shift = 0; shift < 4; ++shift) {
            // Garbage around and in the planes, which start `shift` and
            // 3 - shift floats into their buffers.
            const std::size_t re_at = shift, im_at = 3 - shift;
            std::vector<float> re(cells + 8, 7.5f), im(cells + 8, kNaN);
            ASSERT_TRUE(plan.spread(ConstComplexSpanF::planes(v.re.data(), v.im.data(), m),
                                    ComplexSpanF::planes(re.data() + re_at, im.data() + im_at, cells), n).ok());
            ASSERT_TRUE(SameBits(re.data() + re_at, want.re, cells)) << "shift " << shift;
            ASSERT_TRUE(SameBits(im.data() + im_at, want.im, cells)) << "shift " << shift;
            for (std::size_t i = 0; i < re_at; ++i) EXPECT_EQ(re[i], 7.5f);
            for (std::size_t i = re_at + cells; i < re.size(); ++i) EXPECT_EQ(re[i], 7.5f);
            for (std::size_t i = 0; i < im_at; ++i) EXPECT_TRUE(std::isnan(im[i]));
            for (std::size_t i = im_at + cells; i < im.size(); ++i) EXPECT_TRUE(std::isnan(im[i]));
          }
          std::vector<std::complex<float>> out(cells, {kNaN, -0.0f});
          ASSERT_TRUE(plan.spread(ConstComplexSpanF::planes(v.re.data(), v.im.data(), m),
                                  ComplexSpanF::interleaved(out.data(), cells), n).ok());
          const Values inter = split(out);
          ASSERT_TRUE(SameBits(inter.re, want.re));
          ASSERT_TRUE(SameBits(inter.im, want.im));
          std::vector<float> spaced(3 * cells, kNaN);
          ASSERT_TRUE(plan.spread(ConstComplexSpanF::planes(v.re.data(), v.im.data(), m),
                                  ComplexSpanF::strided(spaced.data(), spaced.data() + 1, 3, cells), n).ok());
          Values gathered{std::vector<float>(cells), std::vector<float>(cells)};
          for (std::size_t i = 0; i < cells; ++i) {
            gathered.re[i] = spaced[3 * i];
            gathered.im[i] = spaced[3 * i + 1];
            ASSERT_TRUE(std::isnan(spaced[3 * i + 2])) << "cell " << i;
          }
          ASSERT_TRUE(SameBits(gathered.re, want.re));
          ASSERT_TRUE(SameBits(gathered.im, want.im));
        }
      }
    }
  }
}

// A radial trajectory of 150 spokes on a grid of many tiles.
std::vector<float> radial(testing::CaseGenerator& gen) {
  std::vector<float> coords;
  for (int spoke = 0; spoke < 150; ++spoke) {
    const double a = gen.value(0, 6.283), b = gen.value(-1, 1);
    const double d[3] = {std::sqrt(1 - b * b) * std::cos(a), std::sqrt(1 - b * b) * std::sin(a), b};
    for (int i = 0; i < 64; ++i) {
      const double t = 0.5 * (i / 31.5 - 1.0);
      for (const double e : d) coords.push_back(static_cast<float>(t * e));
    }
  }
  return coords;
}

// Every thread count and tiling gives the oracle's bits, and batches give
// each set's single call.
TEST(GridderF, ThreadCountsAndBatchesGiveTheSameBits) {
  testing::CaseGenerator gen(99);
  const GridGeometry geometry{48, 40, 36, 0.5, 0.5, 0.5};
  const std::vector<float> coords = radial(gen);
  const std::size_t m = coords.size() / 3, cells = cell_count(geometry.size());
  const Values v = random_values(gen, 2 * m);
  const Values grid = random_values(gen, 2 * cells);
  for (const Kernel kernel : {Kernel{4.0, 8.0}, Kernel{6.0, 13.9}}) {
    const Values first{{v.re.begin(), v.re.begin() + m}, {v.im.begin(), v.im.begin() + m}};
    const Values second{{v.re.begin() + m, v.re.end()}, {v.im.begin() + m, v.im.end()}};
    const auto want = oracle::grid_samples_float(first.re, first.im, coords, geometry, kernel.width, kernel.beta, true);
    const auto want2 = oracle::grid_samples_float(second.re, second.im, coords, geometry, kernel.width, kernel.beta, true);
    const auto want_s = oracle::interpolate_samples_float(grid.re, grid.im, coords, geometry, kernel.width, kernel.beta);
    for (const int threads : {1, 2, 3, 0}) {
      for (const detail::SpreadTuning& tuning :
           {detail::SpreadTuning{}, detail::SpreadTuning{8, 8, 8, true, true, 1000, 1},
            detail::SpreadTuning{16, 16, 4, true, false, 77, 1},
            testing::with_order(detail::SpreadTuning{8, 8, 8, true, true, 1000, 1}, 1)}) {
        SCOPED_TRACE(::testing::Message() << "W=" << kernel.width << " threads " << threads << " tile "
                                          << tuning.tile_x << " order " << static_cast<int>(tuning.order));
        const GridderF plan = testing::make_plan(coords, geometry, kernel, tuning, threads);
        Values out{std::vector<float>(2 * cells, kNaN), std::vector<float>(2 * cells, kNaN)};
        ASSERT_TRUE(plan.spread_batch(ConstComplexSpanF::planes(v.re.data(), v.im.data(), 2 * m),
                                      ComplexSpanF::planes(out.re.data(), out.im.data(), 2 * cells), 2,
                                      Normalisation::by_weight).ok());
        EXPECT_TRUE(SameBits(out.re.data(), want.re, cells));
        EXPECT_TRUE(SameBits(out.im.data(), want.im, cells));
        EXPECT_TRUE(SameBits(out.re.data() + cells, want2.re, cells));
        EXPECT_TRUE(SameBits(out.im.data() + cells, want2.im, cells));
        const auto g = interleave(grid);
        std::vector<std::complex<float>> s(2 * m, {kNaN, kNaN});
        ASSERT_TRUE(plan.interpolate_batch(ConstComplexSpanF::interleaved(g.data(), g.size()),
                                           ComplexSpanF::interleaved(s.data(), s.size()), 2).ok());
        const Values back = split(s);
        EXPECT_TRUE(SameBits(back.re.data(), want_s.re, m));
        EXPECT_TRUE(SameBits(back.im.data(), want_s.im, m));
        Values one{std::vector<float>(m), std::vector<float>(m)};
        ASSERT_TRUE(plan.interpolate(ConstComplexSpanF::planes(grid.re.data() + cells, grid.im.data() + cells, cells),
                                     ComplexSpanF::planes(one.re.data(), one.im.data(), m)).ok());
        EXPECT_TRUE(SameBits(back.re.data() + m, one.re, m));
        EXPECT_TRUE(SameBits(back.im.data() + m, one.im, m));
      }
    }
  }
}

double relative_l2(const std::vector<float>& re, const std::vector<float>& im, const std::vector<double>& want_re,
                   const std::vector<double>& want_im) {
  double err = 0.0, norm = 0.0;
  for (std::size_t i = 0; i < re.size(); ++i) {
    const double dr = re[i] - want_re[i], di = im[i] - want_im[i];
    err += dr * dr + di * di;
    norm += want_re[i] * want_re[i] + want_im[i] * want_im[i];
  }
  return std::sqrt(err / norm);
}

// The float plan picks the double plan's cells (the same reach counts) and
// differs from it, given the same coordinates and values widened, by float
// roundings alone: a relative l2 error of a few 1e-7 (bound 1e-6) for
// spreading with and without normalisation and for interpolation.
TEST(GridderF, AgreesWithTheDoublePlanWithinFloatRounding) {
  testing::CaseGenerator gen(4711);
  std::mt19937_64 rng(4711);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  struct Shape {
    GridGeometry geometry;
    bool radial;
  };
  const Shape shapes[] = {{{48, 40, 36, 0.5, 0.5, 0.5}, true}, {{33, 64, 20, 0.5, 0.5, 0.5}, false}};
  for (const Shape& shape : shapes) {
    std::vector<float> coords = shape.radial ? radial(gen) : std::vector<float>();
    if (!shape.radial)
      while (coords.size() < 3 * 8000) coords.push_back(static_cast<float>(uniform(-0.52, 0.52)));
    const std::vector<double> wide(coords.begin(), coords.end());
    const std::size_t m = coords.size() / 3, cells = cell_count(shape.geometry.size());
    Values v{std::vector<float>(m), std::vector<float>(m)}, grid{std::vector<float>(cells), std::vector<float>(cells)};
    for (auto* x : {&v.re, &v.im, &grid.re, &grid.im})
      for (float& e : *x) e = static_cast<float>(uniform(-1.0, 1.0));
    const std::vector<double> vre(v.re.begin(), v.re.end()), vim(v.im.begin(), v.im.end());
    const std::vector<double> gre(grid.re.begin(), grid.re.end()), gim(grid.im.begin(), grid.im.end());
    for (const Kernel kernel : {Kernel{4.0, 8.0}, Kernel{6.0, 13.9}}) {
      SCOPED_TRACE(::testing::Message() << (shape.radial ? "radial" : "random") << " W=" << kernel.width);
      GridderF f;
      Gridder d;
      ASSERT_TRUE(GridderF::create(shape.geometry, kernel, coords.data(), m, {}, f).ok());
      ASSERT_TRUE(Gridder::create(shape.geometry, kernel, wide.data(), m, {}, d).ok());
      const SampleReach rf = f.reach(), rd = d.reach();
      EXPECT_EQ(rf.on_grid, rd.on_grid);
      EXPECT_EQ(rf.cut_at_face, rd.cut_at_face);
      EXPECT_EQ(rf.cut_off_entirely, rd.cut_off_entirely);
      for (const Normalisation n : {Normalisation::none, Normalisation::by_weight}) {
        Values out{std::vector<float>(cells), std::vector<float>(cells)};
        std::vector<double> ore(cells), oim(cells);
        ASSERT_TRUE(f.spread(ConstComplexSpanF::planes(v.re.data(), v.im.data(), m),
                             ComplexSpanF::planes(out.re.data(), out.im.data(), cells), n).ok());
        ASSERT_TRUE(d.spread(ConstComplexSpan::planes(vre.data(), vim.data(), m),
                             ComplexSpan::planes(ore.data(), oim.data(), cells), n).ok());
        const double e = relative_l2(out.re, out.im, ore, oim);
        EXPECT_LT(e, 1e-6) << "spread, normalisation " << static_cast<int>(n);
        std::printf("[          ] %s W=%g spread (%s): relative l2 %.2e\n", shape.radial ? "radial" : "random",
                    kernel.width, n == Normalisation::none ? "none" : "by weight", e);
      }
      Values s{std::vector<float>(m), std::vector<float>(m)};
      std::vector<double> sre(m), sim(m);
      ASSERT_TRUE(f.interpolate(ConstComplexSpanF::planes(grid.re.data(), grid.im.data(), cells),
                                ComplexSpanF::planes(s.re.data(), s.im.data(), m)).ok());
      ASSERT_TRUE(d.interpolate(ConstComplexSpan::planes(gre.data(), gim.data(), cells),
                                ComplexSpan::planes(sre.data(), sim.data(), m)).ok());
      const double e = relative_l2(s.re, s.im, sre, sim);
      EXPECT_LT(e, 1e-6) << "interpolate";
      std::printf("[          ] %s W=%g interpolate: relative l2 %.2e\n", shape.radial ? "radial" : "random",
                  kernel.width, e);
    }
  }
}

TEST(GridderF, ViewsSliceAndConvertAsTheDoubleOnes) {
  std::vector<std::complex<float>> c(6, {1.0f, 2.0f});
  const ComplexSpanF whole = ComplexSpanF::interleaved(c.data(), c.size());
  EXPECT_EQ(whole.stride(), 2);
  EXPECT_EQ(whole.im(), whole.re() + 1);
  const ConstComplexSpanF tail = whole.advanced(4);
  EXPECT_EQ(tail.size(), 2u);
  EXPECT_EQ(tail.re(), reinterpret_cast<const float*>(c.data() + 4));
  EXPECT_EQ(whole.slice(5, 10).size(), 1u);
  EXPECT_EQ(whole.slice(9, 1).size(), 0u);
  SplitComplexF planes{nullptr, nullptr};
  EXPECT_EQ(ComplexSpanF::planes(planes, 3).size(), 3u);
  EXPECT_EQ(ConstComplexSpanF::interleaved(nullptr, 0).im(), nullptr);
}

}  // namespace
}  // namespace kbgrid
