#include <gtest/gtest.h>

#include <cstdio>
#include <limits>
#include <vector>

#include "bits.h"
#include "gridding/detail/interpolate_simd.h"
#include "gridding/detail/spread_block.h"
#include "kbgrid/kbgrid.h"
#include "oracle.h"
#include "plan_runner.h"
#include "random_cases.h"
#include "vector_forms.h"

namespace kbgrid {
namespace {

using testing::SameBits;

using testing::cpu_runs;
using testing::Form;
using testing::kForms;
using testing::sparse_specials;

// Each form that this processor runs, forced through the plan's tuning,
// against the oracle: kernels whose runs fit the vector forms and one that
// does not, samples crowded enough to fill groups of four and eight, runs cut
// by the grid's faces, coordinates and grids with special values, every
// layout (contiguous planes, interleaved, real, strided real), 1 to 3 threads.
//
// Periodic plans too: there the runs wrap at the faces (samples whose runs
// wrap take the one-sample path, the others the form's), and on the smallest
// grids the kernel is wider than the grid.
TEST(InterpolationForms, EachFormMatchesTheOracle) {
  const double widths[] = {4.0, 6.0, 2.0, 3.0, 5.0, 7.5, 15.0, 16.5};
  for (const Form& form : kForms)
  for (const Boundary boundary : {Boundary::cut, Boundary::periodic}) {
    if (!cpu_runs(form.form)) {
      std::printf("[  SKIPPED ] the %s form: this processor lacks it\n", form.name);
      break;
    }
    SCOPED_TRACE(form.name);
    SCOPED_TRACE(boundary == Boundary::periodic ? "periodic" : "cut");
    testing::CaseGenerator gen(5150);
    for (int trial = 0; trial < 48; ++trial) {
      const auto size = [&] { return static_cast<std::int32_t>(1 + gen.pick(28)); };
      const GridGeometry geometry{size(), size(), size(), 0.5, gen.pick(4) ? 0.5 : 1.5, 0.5};
      const Kernel kernel{widths[trial % std::size(widths)], gen.pick(5) ? gen.value(0.0, 20.0) : gen.beta()};
      std::vector<double> coords;
      const auto m = 100 + gen.pick(500);
      for (std::uint64_t p = 0; p < m; ++p)
        coords.insert(coords.end(), {gen.coordinate(geometry.sx, geometry.nx),
                                     gen.coordinate(geometry.sy, geometry.ny),
                                     gen.coordinate(geometry.sz, geometry.nz)});
      detail::SpreadTuning tuning;
      tuning.tile_x = tuning.tile_y = tuning.tile_z = trial % 2 ? 32 : 5;
      tuning.allow_avx2 = form.allow_avx2;
      tuning.allow_avx512 = form.allow_avx512;
      tuning.sample_block = 64;
      tuning.work_per_thread = 1;
      tuning = testing::with_order(tuning, trial / 8);
      const int threads = 1 + trial % 3;
      const Gridder plan = testing::make_plan(coords, geometry, kernel, tuning, threads, boundary);
      const detail::GridderState* state = detail::GridderAccess::state(plan);
      ASSERT_NE(state, nullptr);
      const bool fits = state->footprints.capacity[0] <= detail::kVectorMaxRun &&
                        state->footprints.capacity[1] <= detail::kVectorMaxRun &&
                        state->footprints.capacity[2] <= detail::kVectorMaxRun;
      EXPECT_EQ(detail::interpolation_form(*state), fits ? form.form : detail::InterpolationForm::plain);
      SCOPED_TRACE(::testing::Message() << "trial " << trial << " " << geometry.nx << "x" << geometry.ny << "x"
                                        << geometry.nz << " W=" << kernel.width << " M=" << m << " threads "
                                        << threads);

      const std::size_t cells = cell_count(geometry.size());
      const std::vector<double> gre = sparse_specials<double>(gen, cells), gim = sparse_specials<double>(gen, cells);
      const std::vector<double> zeros(cells, 0.0);
      const auto want = testing::oracle_interpolate(boundary, gre, gim, coords, geometry, kernel);
      const auto want_real = testing::oracle_interpolate(boundary, gre, zeros, coords, geometry, kernel);

      std::vector<double> re(m, -0.0), im(m, 3.0);
      ASSERT_TRUE(plan.interpolate(ConstComplexSpan::planes(gre.data(), gim.data(), cells),
                                   ComplexSpan::planes(re.data(), im.data(), m)).ok());
      ASSERT_TRUE(SameBits(re, want.re));
      ASSERT_TRUE(SameBits(im, want.im));

      std::vector<std::complex<double>> inter(cells), out(m, {7.0, -0.0});
      for (std::size_t i = 0; i < cells; ++i) inter[i] = {gre[i], gim[i]};
      ASSERT_TRUE(plan.interpolate(ConstComplexSpan::interleaved(inter.data(), cells), ComplexSpan::interleaved(out.data(), m)).ok());
      for (std::size_t p = 0; p < m; ++p) {
        re[p] = out[p].real();
        im[p] = out[p].imag();
      }
      ASSERT_TRUE(SameBits(re, want.re));
      ASSERT_TRUE(SameBits(im, want.im));

      ASSERT_TRUE(plan.interpolate(ConstComplexSpan::real(gre.data(), cells), ComplexSpan::planes(re.data(), im.data(), m)).ok());
      ASSERT_TRUE(SameBits(re, want_real.re));
      ASSERT_TRUE(SameBits(im, want_real.im));

      // The real plane at every third value.
      std::vector<double> spaced(3 * cells, std::numeric_limits<double>::quiet_NaN());
      for (std::size_t i = 0; i < cells; ++i) spaced[3 * i] = gre[i];
      const auto strided = ConstComplexSpan::strided(spaced.data(), nullptr, 3, cells);
      std::fill(re.begin(), re.end(), -0.0);
      ASSERT_TRUE(plan.interpolate(strided, ComplexSpan::planes(re.data(), im.data(), m)).ok());
      ASSERT_TRUE(SameBits(re, want_real.re));
      ASSERT_TRUE(SameBits(im, want_real.im));
    }
  }
}


// Work items that list many thousands of samples, more than one worker orders
// at a time (the groups left open from one batch take samples of the next),
// with tiles of several blocks of cells: each form against the oracle, at 1
// and 3 threads, in both orders of the plan, cut and periodic.
TEST(InterpolationForms, CrowdedItemsMatchTheOracle) {
  for (const Form& form : kForms)
  for (const Boundary boundary : {Boundary::cut, Boundary::periodic}) {
    if (!cpu_runs(form.form)) {
      std::printf("[  SKIPPED ] the %s form: this processor lacks it\n", form.name);
      break;
    }
    SCOPED_TRACE(form.name);
    SCOPED_TRACE(boundary == Boundary::periodic ? "periodic" : "cut");
    testing::CaseGenerator gen(7117);
    const GridGeometry geometry{26, 21, 19, 0.5, 0.5, 0.5};
    const std::size_t cells = cell_count(geometry.size());
    const std::vector<double> gre = sparse_specials<double>(gen, cells), gim = sparse_specials<double>(gen, cells);
    for (int trial = 0; trial < 4; ++trial) {
      const Kernel kernel{trial % 2 ? 6.0 : 4.0, trial % 2 ? 13.9 : 8.0};
      std::vector<double> coords;
      const std::uint64_t m = 30000;
      for (std::uint64_t p = 0; p < m; ++p)
        coords.insert(coords.end(), {gen.coordinate(geometry.sx, geometry.nx), gen.coordinate(geometry.sy, geometry.ny),
                                     gen.coordinate(geometry.sz, geometry.nz)});
      detail::SpreadTuning tuning;
      tuning.allow_avx2 = form.allow_avx2;
      tuning.allow_avx512 = form.allow_avx512;
      tuning = testing::with_order(tuning, trial / 2);
      const auto want = testing::oracle_interpolate(boundary, gre, gim, coords, geometry, kernel);
      for (const int threads : {1, 3}) {
        SCOPED_TRACE(::testing::Message() << "trial " << trial << " threads " << threads);
        const Gridder plan = testing::make_plan(coords, geometry, kernel, tuning, threads, boundary);
        std::vector<double> re(m, -0.0), im(m, 3.0);
        ASSERT_TRUE(plan.interpolate(ConstComplexSpan::planes(gre.data(), gim.data(), cells),
                                     ComplexSpan::planes(re.data(), im.data(), m)).ok());
        ASSERT_TRUE(SameBits(re, want.re));
        ASSERT_TRUE(SameBits(im, want.im));
        std::vector<std::complex<double>> inter(cells), out(m, {7.0, -0.0});
        for (std::size_t i = 0; i < cells; ++i) inter[i] = {gre[i], gim[i]};
        ASSERT_TRUE(plan.interpolate(ConstComplexSpan::interleaved(inter.data(), cells),
                                     ComplexSpan::interleaved(out.data(), m)).ok());
        for (std::size_t p = 0; p < m; ++p) {
          re[p] = out[p].real();
          im[p] = out[p].imag();
        }
        ASSERT_TRUE(SameBits(re, want.re));
        ASSERT_TRUE(SameBits(im, want.im));
      }
    }
  }
}

}  // namespace
}  // namespace kbgrid
