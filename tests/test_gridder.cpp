/*
 * Tests a gridding plan that spreads samples at scattered 3D positions onto a regular grid and
 * interpolates them back. Results are compared bit for bit with a separate oracle over random and
 * hand-picked positions, tile tunings, sample orders, thread counts, boundaries and data layouts.
 * The later tests need no oracle: batches and concurrent callers are held to single or one-thread
 * calls, the two directions to the adjoint identity, and refused calls to their status and to
 * untouched outputs. Cases come from seeded generators that the draws of one test share, so
 * adding, removing or reordering a draw changes the cases after it in that test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <complex>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <thread>
#include <atomic>
#include <vector>

#include "bits.h"
#include "kbgrid/kbgrid.h"
#include "oracle.h"
#include "planes.h"
#include "plan_runner.h"
#include "precisions.h"
#include "random_cases.h"

namespace kbgrid {
namespace {

using testing::SameBits;

using Values = testing::Planes<double>;
using Case = testing::PlanCase<double>;
using testing::interleave;
using testing::split;

// Draws the real and imaginary part of each value in turn, so n values take 2n draws from the
// generator. The two planes come back separate; the tests that need complex pairs pass them
// through interleave.
Values random_values(testing::CaseGenerator& gen, std::size_t n) {
  Values v{std::vector<double>(n), std::vector<double>(n)};
  for (std::size_t i = 0; i < n; ++i) {
    v.re[i] = gen.value(-2, 2);
    v.im[i] = gen.value(-2, 2);
  }
  return v;
}

// Outputs start as garbage: the plan must write every value.
constexpr double kGarbage = -0.0;
// Serves both as a position that is not finite and as a pre-fill for outputs. As a pre-fill it
// exposes a sum added onto old contents, because NaN plus anything stays NaN.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// Joins both kinds of garbage in one value. An unwritten or accumulated real part stays NaN, while
// an unwritten imaginary part keeps -0.0, which equals +0.0 under == but differs from it in the
// sign bit.
const std::complex<double> kGarbageComplex{std::numeric_limits<double>::quiet_NaN(), -0.0};

// Builds geometry, kernel and positions from one generator. Large cases take each axis from 30
// cells upward and draw from a wider range of sample counts; small ones leave the axis length to
// the generator.
Case random_case(testing::CaseGenerator& gen, bool large) {
  const auto size = [&] { return large ? static_cast<std::int32_t>(30 + gen.pick(21)) : gen.size(); };
  // Elements of a braced list are evaluated from left to right, so the draws have a fixed order:
  // three sizes, three extents, width, beta. Function arguments carry no such guarantee, and
  // moving these calls into an argument list could give other cases on another compiler.
  Case c{{}, {size(), size(), size(), gen.extent(), gen.extent(), gen.extent()}, {gen.width(), gen.beta()}};
  const auto m = gen.pick(large ? 200 : 40);
  // Positions are stored flat as x, y, z triples, each drawn for its own axis's extent and size,
  // so sample s starts at index 3 * s.
  for (std::uint64_t s = 0; s < m; ++s)
    c.coords.insert(c.coords.end(), {gen.coordinate(c.geometry.sx, c.geometry.nx),
                                     gen.coordinate(c.geometry.sy, c.geometry.ny),
                                     gen.coordinate(c.geometry.sz, c.geometry.nz)});
  return c;
}

// Small tiles, and for the threads blocks of a few samples and no minimum of
// work, so that small cases still run on several workers.
const detail::SpreadTuning kTunings[] = {
    {}, {1, 1, 1, true, true, 3, 1}, {3, 2, 5, true, false, 1, 1}, {7, 7, 7, false, true, 8, 1},
    {16, 4, 8, true, true, 5, 1},
};

// One plan per case, reused for new samples in every layout, both
// normalisations, against the oracle; outputs pre-filled with garbage.
TEST(Gridder, SpreadMatchesOracleInEveryLayoutAndOnReuse) {
  testing::CaseGenerator gen(777);
  // The cycles of 3 for size, 5 for tuning and 4 for threads share no factor, so 60 trials meet
  // each combination once and 240 meet it four times. Trial 7, for example, is a small case with
  // kTunings[2], order argument 7 / 4 = 1 and 4 threads.
  for (int trial = 0; trial < 240; ++trial) {
    const Case c = random_case(gen, trial % 3 == 0);
    // Dividing by 4 keeps the order argument fixed for four trials in a row, during which the
    // thread count runs through 1 to 4.
    const auto tuning = testing::with_order(kTunings[trial % std::size(kTunings)], trial / 4);
    const int threads = 1 + trial % 4;
    const Gridder plan = testing::make_plan(c.coords, c.geometry, c.kernel, tuning, threads);
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " " << c.geometry.nx << "x" << c.geometry.ny
                                      << "x" << c.geometry.nz << " W=" << c.kernel.width << " beta="
                                      << c.kernel.beta << " M=" << c.samples() << " threads " << threads);
    // The second round sends new values through the same plan, so anything a call left behind in
    // the plan would show up as a difference from the oracle.
    for (int round = 0; round < 2; ++round) {
      const Values v = random_values(gen, c.samples());
      // A real-only view has no imaginary plane. The oracle is given +0.0 in its place, which
      // fixes the expected bits of the imaginary output too, signs of zero included.
      const std::vector<double> zeros(c.samples(), 0.0);
      for (const Normalisation n : {Normalisation::none, Normalisation::by_weight}) {
        const bool norm = n == Normalisation::by_weight;
        const auto want = oracle::grid_samples(v.re, v.im, c.coords, c.geometry, c.kernel.width, c.kernel.beta, norm);
        const auto want_real = oracle::grid_samples(v.re, zeros, c.coords, c.geometry, c.kernel.width, c.kernel.beta, norm);

        // The two planes get different garbage. Adding onto 1e300 instead of overwriting it would
        // lose the small sums altogether, and a skipped cell in the real plane would keep its
        // -0.0.
        Values planes{std::vector<double>(c.cells(), kGarbage), std::vector<double>(c.cells(), 1e300)};
        ASSERT_TRUE(plan.spread(ConstComplexSpan::planes(v.re.data(), v.im.data(), v.re.size()),
                                ComplexSpan::planes(planes.re.data(), planes.im.data(), planes.re.size()), n).ok());
        ASSERT_TRUE(SameBits(planes.re, want.re));
        ASSERT_TRUE(SameBits(planes.im, want.im));

        const auto in = interleave(v);
        std::vector<std::complex<double>> out(c.cells(), kGarbageComplex);
        ASSERT_TRUE(plan.spread(ConstComplexSpan::interleaved(in.data(), in.size()), ComplexSpan::interleaved(out.data(), out.size()), n).ok());
        const Values inter = split(out);
        ASSERT_TRUE(SameBits(inter.re, want.re));
        ASSERT_TRUE(SameBits(inter.im, want.im));

        // The input here is real, yet the output still has two planes and both must be written:
        // the imaginary one is compared with want_real.im and not ignored.
        Values real{std::vector<double>(c.cells(), kGarbage), std::vector<double>(c.cells(), kGarbage)};
        ASSERT_TRUE(plan.spread(ConstComplexSpan::real(v.re.data(), v.re.size()),
                                ComplexSpan::planes(real.re.data(), real.im.data(), real.re.size()), n).ok());
        ASSERT_TRUE(SameBits(real.re, want_real.re));
        ASSERT_TRUE(SameBits(real.im, want_real.im));
      }
    }
  }
}

// The reverse direction of the test above: values are drawn per grid cell and the results are per
// sample. One plan serves the planar, interleaved and real-only calls, and each must give the
// oracle's bits.
TEST(Gridder, InterpolateMatchesOracleInEveryLayout) {
  testing::CaseGenerator gen(4243);
  for (int trial = 0; trial < 240; ++trial) {
    const Case c = random_case(gen, trial % 3 == 0);
    const int threads = 1 + trial % 3;
    const Gridder plan = testing::make_plan(
        c.coords, c.geometry, c.kernel, testing::with_order(kTunings[trial % std::size(kTunings)], trial / 2), threads);
    SCOPED_TRACE(::testing::Message() << "trial " << trial << " W=" << c.kernel.width << " M=" << c.samples());
    // The grid is drawn after the plan is built, from the same generator as the case, so its
    // length of c.cells() also decides which numbers the next trial receives.
    const Values grid = random_values(gen, c.cells());
    const std::vector<double> zeros(c.cells(), 0.0);
    const auto want = oracle::interpolate_samples(grid.re, grid.im, c.coords, c.geometry, c.kernel.width, c.kernel.beta);
    const auto want_real = oracle::interpolate_samples(grid.re, zeros, c.coords, c.geometry, c.kernel.width, c.kernel.beta);

    Values s{std::vector<double>(c.samples(), kGarbage), std::vector<double>(c.samples(), 3.0)};
    ASSERT_TRUE(plan.interpolate(ConstComplexSpan::planes(grid.re.data(), grid.im.data(), grid.re.size()),
                                 ComplexSpan::planes(s.re.data(), s.im.data(), s.re.size())).ok());
    ASSERT_TRUE(SameBits(s.re, want.re));
    ASSERT_TRUE(SameBits(s.im, want.im));

    const auto g = interleave(grid);
    std::vector<std::complex<double>> out(c.samples(), kGarbageComplex);
    ASSERT_TRUE(plan.interpolate(ConstComplexSpan::interleaved(g.data(), g.size()), ComplexSpan::interleaved(out.data(), out.size())).ok());
    const Values inter = split(out);
    ASSERT_TRUE(SameBits(inter.re, want.re));
    ASSERT_TRUE(SameBits(inter.im, want.im));

    // The output planes are not refilled and still hold the results of the planar call, so this
    // call must replace earlier real-looking values as well as garbage.
    ASSERT_TRUE(plan.interpolate(ConstComplexSpan::real(grid.re.data(), grid.re.size()),
                                 ComplexSpan::planes(s.re.data(), s.im.data(), s.re.size())).ok());
    ASSERT_TRUE(SameBits(s.re, want_real.re));
    ASSERT_TRUE(SameBits(s.im, want_real.im));
  }
}

// A radial-like trajectory dense enough to fill many tiles: every thread
// count gives the oracle's bits, spreading and interpolating.
TEST(Gridder, ThreadCountsGiveTheSameBits) {
  testing::CaseGenerator gen(99);
  const GridGeometry geometry{48, 40, 36, 0.5, 0.5, 0.5};
  std::vector<double> coords;
  for (int spoke = 0; spoke < 150; ++spoke) {
    const double a = gen.value(0, 6.283), b = gen.value(-1, 1);
    // Builds a unit vector from an angle a and a height b in [-1, 1]: sqrt(1 - b * b) is the
    // radius left for x and y, so the three squares add up to 1.
    const double d[3] = {std::sqrt(1 - b * b) * std::cos(a), std::sqrt(1 - b * b) * std::sin(a), b};
    for (int i = 0; i < 64; ++i) {
      // Maps i = 0 to -0.5 and i = 63 to 0.5, since 63 / 31.5 - 1 = 1. With a direction of unit
      // length, each coordinate stays within the extent of 0.5, up to rounding. The 150 spokes of
      // 64 points make 9600 samples, crowded around the origin.
      const double t = 0.5 * (i / 31.5 - 1.0);
      coords.insert(coords.end(), {t * d[0], t * d[1], t * d[2]});
    }
  }
  const Values v = random_values(gen, coords.size() / 3);
  const Values grid = random_values(gen, cell_count(geometry.size()));
  for (const Kernel kernel : {Kernel{4.0, 8.0}, Kernel{6.0, 13.9}}) {
    // The expected values depend on the kernel but not on tuning or threads, so they are computed
    // once per kernel and shared by the 16 combinations below.
    const auto want = oracle::grid_samples(v.re, v.im, coords, geometry, kernel.width, kernel.beta, true);
    const auto want_s = oracle::interpolate_samples(grid.re, grid.im, coords, geometry, kernel.width, kernel.beta);
    // A thread count of 0 is a valid request here and must give the same bits as an explicit
    // count; a negative one is refused, as a later test checks.
    for (const int threads : {1, 2, 3, 0}) {
      for (const detail::SpreadTuning& tuning :
           {detail::SpreadTuning{}, detail::SpreadTuning{8, 8, 8, true, true, 1000, 1},
            detail::SpreadTuning{16, 16, 4, true, false, 77, 1},
            testing::with_order(detail::SpreadTuning{8, 8, 8, true, true, 1000, 1}, 1)}) {
        SCOPED_TRACE(::testing::Message() << "W=" << kernel.width << " threads " << threads << " tile " << tuning.tile_x
                                          << " order " << static_cast<int>(tuning.order));
        const auto out = testing::spread_with(v.re, v.im, coords, geometry, kernel, true, tuning, threads);
        // EXPECT rather than ASSERT lets the loops go on after a mismatch, so the traces list each
        // failing combination and not just the first.
        EXPECT_TRUE(SameBits(out.re, want.re));
        EXPECT_TRUE(SameBits(out.im, want.im));
        const Gridder plan = testing::make_plan(coords, geometry, kernel, tuning, threads);
        Values s{std::vector<double>(coords.size() / 3), std::vector<double>(coords.size() / 3)};
        ASSERT_TRUE(plan.interpolate(ConstComplexSpan::planes(grid.re.data(), grid.im.data(), grid.re.size()),
                                     ComplexSpan::planes(s.re.data(), s.im.data(), s.re.size())).ok());
        EXPECT_TRUE(SameBits(s.re, want_s.re));
        EXPECT_TRUE(SameBits(s.im, want_s.im));
      }
    }
  }
}

// Positions that fall on cells, half-cells and exactly W/2 from cells (j/32
// on a 16-cell axis is j/2 + 8.5 in cells): samples whose candidate cells
// reach a tile that their run misses, or whose run is empty on an axis while
// its candidate cells are not (W = 1 between two cells, W = 2 on cell 0 or
// n + 1), listed with samples far off the grid and a crowd in one tile that
// several threads cut into slabs. Every order, thread count and number of
// samples (the first M of them) spreads and interpolates to the oracle's
// bits, with the same reach counts.
TEST(Gridder, EitherOrderHandlesSamplesAtTheEdgesOfTheirCells) {
  // The engine's output is fixed by the C++ standard, but how the distributions turn it into
  // numbers is not. The positions can therefore differ between standard libraries, and no expected
  // value may be written down as a constant.
  std::mt19937_64 rng(2024);
  // In cells of a 16-cell axis, -20 to 20 spans positions -1.5 to 18.5, past both faces, and the
  // crowd's -4 to 3 spans 6.5 to 10.
  std::uniform_int_distribution<int> cell(-20, 20), crowd(-4, 3);
  std::vector<double> all;
  for (int k = 0; k < 300; ++k) {
    const bool crowded = k % 3 == 0;
    // Dividing a small integer by 32 is exact in binary, so the ties at exactly half a kernel
    // width are not blurred by rounding in the inputs.
    for (int a = 0; a < 3; ++a) all.push_back((crowded ? crowd(rng) : cell(rng)) / 32.0);
  }
  // Sample 7 gets a NaN x and sample 11 a huge but finite z. Neither index is a multiple of 3, so
  // neither belongs to the crowd, and both lie within each prefix of 127 samples or more.
  all[3 * 7] = kNaN;
  all[3 * 11 + 2] = 1e300;
  testing::CaseGenerator gen(5);
  struct Setting {
    GridGeometry geometry;
    Boundary boundary;
  };
  // The third setting has axes of 3 and 5 cells, so the kernel of width 4 is wider than the x axis
  // and has to wrap around onto cells it already covers.
  const Setting settings[] = {{{16, 16, 16, 0.5, 0.5, 0.5}, Boundary::cut},
                              {{16, 16, 16, 0.5, 0.5, 0.5}, Boundary::periodic},
                              {{3, 16, 5, 0.5, 0.5, 0.5}, Boundary::periodic}};
  for (const Setting& setting : settings) {
    const GridGeometry& geometry = setting.geometry;
    const Values grid = random_values(gen, cell_count(geometry.size()));
    for (const double width : {1.0, 2.0, 3.0, 4.0}) {
      const Kernel kernel{width, 6.0};
      // Zero samples is a valid case: the plan must still be built, and spreading must still
      // overwrite the whole garbage-filled grid.
      for (const std::size_t m : {0, 1, 127, 128, 129, 300}) {
        const std::vector<double> coords(all.begin(), all.begin() + 3 * m);
        const Values v = random_values(gen, m);
        const auto want = testing::oracle_spread(setting.boundary, v.re, v.im, coords, geometry, kernel, true);
        const auto want_s = testing::oracle_interpolate(setting.boundary, grid.re, grid.im, coords, geometry, kernel);
        // No oracle supplies the reach counts. The first order and thread count sets the reference
        // and the other eleven are compared with it, so this shows agreement between them and not
        // that the counts are right.
        SampleReach first{};
        bool have_first = false;
        for (const detail::SampleOrder order :
             {detail::SampleOrder::trajectory, detail::SampleOrder::by_tile, detail::SampleOrder::automatic})
          for (const int threads : {1, 2, 3, 8}) {
            detail::SpreadTuning tuning{8, 8, 8, true, true, 16, 1};
            // The order is set on its own field after the braces, leaving the small tiles and
            // blocks the same for all three orders.
            tuning.order = order;
            SCOPED_TRACE(::testing::Message() << geometry.nx << "x" << geometry.ny << "x" << geometry.nz
                                              << (setting.boundary == Boundary::periodic ? " periodic" : " cut")
                                              << " W=" << width << " M=" << m << " order "
                                              << static_cast<int>(order) << " threads " << threads);
            const Gridder plan = testing::make_plan(coords, geometry, kernel, tuning, threads, setting.boundary);
            // An empty plan means one that was never created, not one without samples, so this
            // holds for m = 0 as well.
            ASSERT_FALSE(plan.empty());
            const SampleReach reach = plan.reach();
            if (!have_first) first = reach;
            have_first = true;
            EXPECT_EQ(reach.on_grid, first.on_grid);
            EXPECT_EQ(reach.cut_at_face, first.cut_at_face);
            EXPECT_EQ(reach.cut_off_entirely, first.cut_off_entirely);
            EXPECT_EQ(reach.non_finite, first.non_finite);
            const std::size_t cells = cell_count(geometry.size());
            Values out{std::vector<double>(cells, kGarbage), std::vector<double>(cells, 7.5)};
            ASSERT_TRUE(plan.spread(ConstComplexSpan::planes(v.re.data(), v.im.data(), m),
                                    ComplexSpan::planes(out.re.data(), out.im.data(), cells), Normalisation::by_weight)
                            .ok());
            EXPECT_TRUE(SameBits(out.re, want.re));
            EXPECT_TRUE(SameBits(out.im, want.im));
            Values s{std::vector<double>(m, kNaN), std::vector<double>(m, kGarbage)};
            ASSERT_TRUE(plan.interpolate(ConstComplexSpan::planes(grid.re.data(), grid.im.data(), cells),
                                         ComplexSpan::planes(s.re.data(), s.im.data(), m))
                            .ok());
            EXPECT_TRUE(SameBits(s.re, want_s.re));
            EXPECT_TRUE(SameBits(s.im, want_s.im));
          }
      }
    }
  }
}

// One plan used from several threads at once, each call on several workers
// of the shared pool: every call gives the bits of the one-thread plan.
TEST(Gridder, ConcurrentCallersGetTheSameBits) {
  testing::CaseGenerator gen(4242);
  Case c{{}, {40, 36, 32, 0.5, 0.5, 0.5}, {4.0, 8.0}};
  while (c.coords.size() < 3 * 6000) c.coords.push_back(gen.value(-0.5, 0.5));
  const std::size_t m = c.samples(), cells = c.cells();
  const Values v = random_values(gen, m);
  // With 6000 samples and this tuning, calls on the shared plan have enough work to overlap. The
  // serial plan takes the same tuning, so the two differ only in their thread count.
  const detail::SpreadTuning tuning{8, 8, 8, true, true, 500, 1};
  const Gridder serial = testing::make_plan(c.coords, c.geometry, c.kernel, tuning, 1);
  const Gridder shared = testing::make_plan(c.coords, c.geometry, c.kernel, tuning, 3);
  Values want{std::vector<double>(cells), std::vector<double>(cells)};
  ASSERT_TRUE(serial.spread(ConstComplexSpan::planes(v.re.data(), v.im.data(), m),
                            ComplexSpan::planes(want.re.data(), want.im.data(), cells), Normalisation::by_weight).ok());
  Values want_s{std::vector<double>(m), std::vector<double>(m)};
  ASSERT_TRUE(serial.interpolate(ConstComplexSpan::planes(want.re.data(), want.im.data(), cells),
                                 ComplexSpan::planes(want_s.re.data(), want_s.im.data(), m)).ok());
  // The callers only count their failures, and the check is made once on the main thread. A fatal
  // assertion inside a caller would return from that lambda alone and not stop the test.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> callers;
  // The lambda captures by reference, so the plans, inputs and expected values must outlive the
  // threads. It must not read this c, which hides the Case above and changes while the threads
  // run.
  for (int c = 0; c < 4; ++c)
    callers.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        // Each caller owns its output buffers and refills them every round. Only the plan and the
        // read-only inputs are shared, so a mismatch points at state inside the plan or the pool.
        Values grid{std::vector<double>(cells, -1.0), std::vector<double>(cells, -1.0)};
        Values back{std::vector<double>(m, -1.0), std::vector<double>(m, -1.0)};
        // The && matters: interpolation reads the grid this caller has just spread, and is skipped
        // if spreading failed. Its expected values were likewise interpolated from the serial
        // plan's own grid.
        const bool ok =
            shared.spread(ConstComplexSpan::planes(v.re.data(), v.im.data(), m),
                          ComplexSpan::planes(grid.re.data(), grid.im.data(), cells), Normalisation::by_weight).ok() &&
            shared.interpolate(ConstComplexSpan::planes(grid.re.data(), grid.im.data(), cells),
                               ComplexSpan::planes(back.re.data(), back.im.data(), m)).ok();
        if (!ok || !SameBits(grid.re, want.re) || !SameBits(grid.im, want.im) || !SameBits(back.re, want_s.re) ||
            !SameBits(back.im, want_s.im))
          mismatches.fetch_add(1);
      }
    });
  // Joining must come before the counter is read, and before the vector is destroyed, because
  // destroying a thread that is still joinable ends the program.
  for (auto& t : callers) t.join();
  EXPECT_EQ(mismatches.load(), 0);
}

// Coils one after another: each set is exactly its own single call.
TEST(Gridder, BatchesEqualOneCallPerSet) {
  testing::CaseGenerator gen(31337);
  for (int trial = 0; trial < 30; ++trial) {
    const Case c = random_case(gen, true);
    const std::size_t sets = 1 + gen.pick(4), m = c.samples(), cells = c.cells();
    const Gridder plan = testing::make_plan(c.coords, c.geometry, c.kernel, kTunings[trial % std::size(kTunings)], 1 + trial % 3);
    const Values samples = random_values(gen, sets * m);
    const Values grids = random_values(gen, sets * cells);
    for (const Normalisation n : {Normalisation::none, Normalisation::by_weight}) {
      // Sets lie end to end in one buffer: set k starts at value k * cells on the grid side and at
      // k * m on the sample side. With 1000 cells, set 2 fills 2000 to 2999.
      Values batch{std::vector<double>(sets * cells, kGarbage), std::vector<double>(sets * cells, kGarbage)};
      ASSERT_TRUE(plan.spread_batch(ConstComplexSpan::planes(samples.re.data(), samples.im.data(), samples.re.size()),
                                    ComplexSpan::planes(batch.re.data(), batch.im.data(), batch.re.size()), sets, n).ok());
      for (std::size_t k = 0; k < sets; ++k) {
        Values one{std::vector<double>(cells), std::vector<double>(cells)};
        ASSERT_TRUE(plan.spread(ConstComplexSpan::planes(samples.re.data() + k * m, samples.im.data() + k * m, m),
                                ComplexSpan::planes(one.re.data(), one.im.data(), one.re.size()), n).ok());
        ASSERT_TRUE(SameBits(batch.re.data() + k * cells, one.re, cells)) << "set " << k;
        ASSERT_TRUE(SameBits(batch.im.data() + k * cells, one.im, cells)) << "set " << k;
      }
    }
    const auto g = interleave(grids);
    std::vector<std::complex<double>> batch(sets * m, kGarbageComplex);
    // The batch runs on interleaved data while the single calls below use planes, so this also
    // checks that the layout does not change the bits.
    ASSERT_TRUE(plan.interpolate_batch(ConstComplexSpan::interleaved(g.data(), g.size()), ComplexSpan::interleaved(batch.data(), batch.size()), sets).ok());
    const Values b = split(batch);
    for (std::size_t k = 0; k < sets; ++k) {
      Values one{std::vector<double>(m), std::vector<double>(m)};
      ASSERT_TRUE(plan.interpolate(ConstComplexSpan::planes(grids.re.data() + k * cells, grids.im.data() + k * cells, cells),
                                   ComplexSpan::planes(one.re.data(), one.im.data(), one.re.size())).ok());
      ASSERT_TRUE(SameBits(b.re.data() + k * m, one.re, m)) << "set " << k;
      ASSERT_TRUE(SameBits(b.im.data() + k * m, one.im, m)) << "set " << k;
    }
  }
}

// <spread x, y> = <x, interpolate y>, samples near the faces included, on
// either boundary (periodic: a grid of one cell on an axis, narrower than the
// kernel, included).
TEST(Gridder, InterpolationIsTheAdjointOfSpreading) {
  std::mt19937_64 rng(8080);
  const auto uniform = [&](double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(rng); };
  const GridGeometry shapes[] = {{17, 20, 9, 0.5, 0.5, 0.5}, {16, 16, 16, 0.5, 0.5, 0.5}, {11, 1, 24, 1.0, 0.5, 2.0}};
  for (const Boundary boundary : {Boundary::cut, Boundary::periodic})
  for (const GridGeometry& g : shapes) {
    for (const Kernel kernel : {Kernel{3.0, 6.0}, Kernel{4.0, 9.0}, Kernel{6.5, 14.0}}) {
      std::vector<double> coords;
      // Reaching 5 percent past the extent on both sides puts some samples just beyond the faces,
      // where a cut kernel loses part of its weights and a periodic one wraps.
      for (int p = 0; p < 500; ++p)
        coords.insert(coords.end(), {uniform(-1.05 * g.sx, 1.05 * g.sx), uniform(-1.05 * g.sy, 1.05 * g.sy),
                                     uniform(-1.05 * g.sz, 1.05 * g.sz)});
      const Gridder plan = testing::make_plan(coords, g, kernel, {}, 2, boundary);
      const std::size_t m = coords.size() / 3, cells = cell_count(g.size());
      // With A for spreading, ax holds A x on the grid and ahy holds the interpolated y at the
      // samples. The identity checked is that the sum of conj(ax) * y over cells equals the sum of
      // conj(x) * ahy over samples.
      std::vector<std::complex<double>> x(m), y(cells), ax(cells), ahy(m);
      for (auto& v : x) v = {uniform(-1, 1), uniform(-1, 1)};
      for (auto& v : y) v = {uniform(-1, 1), uniform(-1, 1)};
      // The identity holds for the plain weighted sums, so spreading must run with
      // Normalisation::none.
      ASSERT_TRUE(plan.spread(ConstComplexSpan::interleaved(x.data(), x.size()), ComplexSpan::interleaved(ax.data(), ax.size()), Normalisation::none).ok());
      ASSERT_TRUE(plan.interpolate(ConstComplexSpan::interleaved(y.data(), y.size()), ComplexSpan::interleaved(ahy.data(), ahy.size())).ok());
      // Summing in long double keeps the rounding of the check itself below the tolerance on
      // platforms where that type is wider than double.
      std::complex<long double> lhs = 0, rhs = 0;
      long double scale = 0;
      for (std::size_t c = 0; c < cells; ++c) {
        lhs += std::conj(std::complex<long double>(ax[c])) * std::complex<long double>(y[c]);
        // The scale adds up magnitudes without signs. The random terms of lhs largely cancel, so a
        // tolerance relative to lhs itself could become far too tight.
        scale += std::abs(std::complex<long double>(ax[c])) * std::abs(std::complex<long double>(y[c]));
      }
      for (std::size_t p = 0; p < m; ++p)
        rhs += std::conj(std::complex<long double>(x[p])) * std::complex<long double>(ahy[p]);
      EXPECT_LE(std::abs(lhs - rhs), 1e-12L * scale) << g.nx << "x" << g.ny << "x" << g.nz << " W=" << kernel.width
                                                     << (boundary == Boundary::periodic ? " periodic" : "");
    }
  }
}

// Uses one hand-made list of four positions to pin the counts down as numbers. Creating again into
// the same plan object replaces what it held.
TEST(Gridder, CountsTheSamplesThatReachTheGrid) {
  const GridGeometry g{8, 8, 8, 0.5, 0.5, 0.5};
  // On the grid, just outside (still within hw of an edge cell), far out, NaN.
  const std::vector<double> coords = {0.0, 0.0, 0.0, 0.52, 0.0, 0.0, 3.0, 0.0, 0.0,
                                      std::numeric_limits<double>::quiet_NaN(), 0.0, 0.0};
  Gridder plan;
  ASSERT_TRUE(Gridder::create(g, {4.0, 8.0}, coords.data(), 4, {}, plan).ok());
  EXPECT_EQ(plan.sample_count(), 4u);
  // On this 8-cell axis 0.52 lies 8 * 0.52 = 4.16 cells from the middle and the edge cell 3.5, so
  // the gap of 0.66 is well within the half-width of 2. The third sample, 24 cells out, and the
  // NaN do not count.
  EXPECT_EQ(plan.samples_reaching_grid(), 2u);
  // A kernel of width 0 is accepted, not refused; the plan is valid but none of its samples
  // reaches a cell.
  ASSERT_TRUE(Gridder::create(g, {0.0, 8.0}, coords.data(), 4, {}, plan).ok());
  EXPECT_EQ(plan.samples_reaching_grid(), 0u);
  // Periodic: every sample of finite position, far out or not, and none is
  // cut at a face.
  GridderOptions periodic;
  periodic.boundary = Boundary::periodic;
  ASSERT_TRUE(Gridder::create(g, {4.0, 8.0}, coords.data(), 4, periodic, plan).ok());
  const SampleReach r = plan.reach();
  EXPECT_EQ(r.on_grid, 3u);
  EXPECT_EQ(r.cut_at_face, 0u);
  EXPECT_EQ(r.cut_off_entirely, 0u);
  EXPECT_EQ(r.non_finite, 1u);
}

// Both precisions refuse the same arguments, name the view at fault and
// leave the outputs alone.
template <typename Real>
class GridderRefusals : public ::testing::Test {};
TYPED_TEST_SUITE(GridderRefusals, testing::Precisions);

// Works through creation, calls on an empty plan, and calls whose views do not fit the plan.
// Outputs hold known values beforehand, so a write made before the refusal would show.
TYPED_TEST(GridderRefusals, ReportsInvalidArgumentsAndLeavesOutputsAlone) {
  using Real = TypeParam;
  using Plan = BasicGridder<Real>;
  using In = BasicComplexSpan<const Real>;
  using Out = BasicComplexSpan<Real>;
  const GridGeometry g{4, 4, 4, 0.5, 0.5, 0.5};
  const std::vector<Real> coords(3, Real(0));
  // The count is passed apart from the pointer, so a row can claim 2^33 samples while coords holds
  // only one. Such a call has to be refused before any position past the first is read.
  struct Bad { const char* what; GridGeometry geometry; const Real* coords; std::uint64_t count; int threads; };
  const Bad creation[] = {
      {"negative size", {4, -1, 4, 0.5, 0.5, 0.5}, coords.data(), 1, 1},
      {"null coordinates", g, nullptr, 1, 1},
      {"negative threads", g, coords.data(), 1, -2},
      {"too many cells", {INT32_MAX, INT32_MAX, INT32_MAX, 0.5, 0.5, 0.5}, coords.data(), 1, 1},
      {"too many samples", g, coords.data(), std::uint64_t{1} << 33, 1},
  };
  // A fresh plan and fresh options per row keep one refusal from affecting the next. Three axes of
  // INT32_MAX give about 2^93 cells, more than 64 bits can hold, so the size check must not rely
  // on a plain product.
  for (const Bad& b : creation) {
    Plan plan;
    GridderOptions options;
    options.threads = b.threads;
    const Status st = Plan::create(b.geometry, {4.0, 8.0}, b.coords, b.count, options, plan);
    EXPECT_EQ(st.code, StatusCode::invalid_argument) << b.what;
    EXPECT_STRNE(st.what, "") << b.what;
    EXPECT_TRUE(plan.empty()) << b.what;
  }
  {
    Plan plan;
    GridderOptions periodic;
    periodic.boundary = Boundary::periodic;
    EXPECT_EQ(Plan::create(g, {4097.0, 8.0}, coords.data(), 1, periodic, plan).code, StatusCode::invalid_argument);
    periodic.boundary = static_cast<Boundary>(9);
    EXPECT_EQ(Plan::create(g, {4.0, 8.0}, coords.data(), 1, periodic, plan).code, StatusCode::invalid_argument);
    EXPECT_TRUE(plan.empty());
  }

  // A default-constructed plan has no geometry to check views against, so both calls must return a
  // status before they look at the data.
  Plan plan;
  std::vector<Real> re(64, Real(5)), im(64, Real(5)), s(1, Real(1));
  EXPECT_EQ(plan.spread(In::real(s.data(), s.size()), Out::planes(re.data(), im.data(), re.size()),
                        Normalisation::none).code, StatusCode::invalid_argument);
  EXPECT_EQ(plan.interpolate(In::real(re.data(), 64), Out::planes(s.data(), s.data(), 1)).code,
            StatusCode::invalid_argument);
  ASSERT_TRUE(Plan::create(g, {4.0, 8.0}, coords.data(), 1, {}, plan).ok());
  // Each view checked against the plan (1 sample, 64 cells); the message
  // names the view at fault.
  const auto cells = [&](std::size_t n) { return Out::planes(re.data(), im.data(), n); };
  // Both planes point at the same single value. That is harmless here because these views are only
  // used in calls that must be refused before writing.
  const auto samples = [&](std::size_t n) { return Out::planes(s.data(), s.data(), n); };
  // The names column is a piece of text that the message must contain, so rewording a message in
  // the library can break this test. A missing imaginary plane is allowed for inputs but refused
  // for outputs.
  const struct { const char* what; In in; Out out; const char* names; } spreads[] = {
      {"empty samples", In{}, cells(64), "samples"},
      {"zero stride", In::strided(s.data(), nullptr, 0, 1), cells(64), "samples' stride"},
      {"no grid", In::real(s.data(), 1), Out{}, "grid"},
      {"grid one cell short", In::real(s.data(), 1), cells(63), "grid view"},
      {"grid without imaginary plane", In::real(s.data(), 1), Out::strided(re.data(), nullptr, 1, 64), "imaginary"},
  };
  for (const auto& c : spreads) {
    const Status st = plan.spread(c.in, c.out, Normalisation::none);
    EXPECT_EQ(st.code, StatusCode::invalid_argument) << c.what;
    EXPECT_NE(std::string(st.what).find(c.names), std::string::npos) << c.what << ": " << st.what;
    EXPECT_EQ(re[0], Real(5)) << c.what;
  }
  const struct { const char* what; In in; Out out; const char* names; } interpolations[] = {
      {"grid one cell short", In::real(re.data(), 63), samples(1), "grid view"},
      {"no samples", In::real(re.data(), 64), samples(0), "samples view"},
      {"samples without imaginary plane", In::real(re.data(), 64), Out::strided(s.data(), nullptr, 1, 1),
       "imaginary"},
  };
  for (const auto& c : interpolations) {
    const Status st = plan.interpolate(c.in, c.out);
    EXPECT_EQ(st.code, StatusCode::invalid_argument) << c.what;
    EXPECT_NE(std::string(st.what).find(c.names), std::string::npos) << c.what << ": " << st.what;
    EXPECT_EQ(s[0], Real(1)) << c.what;
  }
  // Two sets need two sets' worth of both views; a batch whose views would
  // run past the address space is refused too.
  EXPECT_EQ(plan.spread_batch(In::real(s.data(), 1), cells(64), 2, Normalisation::none).code,
            StatusCode::invalid_argument);
  EXPECT_EQ(plan.spread(In::real(s.data(), s.size()), cells(64), static_cast<Normalisation>(7)).code,
            StatusCode::invalid_argument);
  // One sample per set at a stride of 2^40 over 2^30 sets would span about 2^70 values, so the
  // offset arithmetic itself would overflow 64 bits if it were not checked.
  EXPECT_EQ(plan.spread_batch(In::strided(s.data(), nullptr, std::ptrdiff_t{1} << 40, 1), cells(64),
                              std::uint64_t{1} << 30, Normalisation::none).code,
            StatusCode::invalid_argument);
  EXPECT_EQ(re[0], Real(5));
}

// Views longer than the call needs are fine: the first values are used and
// nothing past them is touched.
TEST(Gridder, LongerViewsUseTheirFirstValues) {
  const GridGeometry g{6, 5, 4, 0.5, 0.5, 0.5};
  const std::vector<double> coords = {0.01, -0.1, 0.2, 0.3, 0.25, -0.4};
  Gridder plan;
  ASSERT_TRUE(Gridder::create(g, {3.0, 6.0}, coords.data(), 2, {}, plan).ok());
  const std::size_t cells = cell_count(g.size());
  // The third value is a marker: the plan has two samples, so a 99 that entered the sums would
  // change the cells compared with the exact-length call.
  const std::vector<double> sre = {1.0, -2.0, 99.0}, sim = {0.5, 0.25, 99.0};
  std::vector<double> exact_re(cells), exact_im(cells), long_re(cells + 3, 8.0), long_im(cells + 3, 8.0);
  ASSERT_TRUE(plan.spread(ConstComplexSpan::planes(sre.data(), sim.data(), 2),
                          ComplexSpan::planes(exact_re.data(), exact_im.data(), cells), Normalisation::none).ok());
  ASSERT_TRUE(plan.spread(ConstComplexSpan::planes(sre.data(), sim.data(), 3),
                          ComplexSpan::planes(long_re.data(), long_im.data(), cells + 3), Normalisation::none).ok());
  EXPECT_TRUE(SameBits(long_re.data(), exact_re, cells));
  EXPECT_TRUE(SameBits(long_im.data(), exact_im, cells));
  EXPECT_EQ(long_re[cells], 8.0);
  std::vector<double> back(4, 8.0);
  // Two strided planes, one starting a value after the other with stride 2, describe interleaved
  // storage: real parts go to back[0] and back[2], imaginary parts to back[1] and back[3].
  ASSERT_TRUE(plan.interpolate(ConstComplexSpan::planes(long_re.data(), long_im.data(), cells + 3),
                               ComplexSpan::strided(back.data(), back.data() + 1, 2, 2)).ok());
  // These are the first and last values the view covers, the real part of sample 0 and the
  // imaginary part of sample 1, so both ends must have been written.
  EXPECT_NE(back[0], 8.0);
  EXPECT_NE(back[3], 8.0);
}

TEST(Gridder, ReportsMemoryThatCannotBeHad) {
  // 2^59 cells are addressable, but their tile lists are not to be had.
  const GridGeometry huge{1 << 20, 1 << 20, 1 << 19, 0.5, 0.5, 0.5};
  const std::vector<double> coords(3, 0.0);
  Gridder plan;
  // The failed allocation has to come back as a status with the plan left empty, not as an
  // exception. The code differs from the invalid_argument given for sizes that cannot be addressed
  // at all.
  const Status st = Gridder::create(huge, {4.0, 8.0}, coords.data(), 1, {}, plan);
  EXPECT_EQ(st.code, StatusCode::out_of_memory);
  EXPECT_TRUE(plan.empty());
}

TEST(Gridder, MovesKeepThePlan) {
  const std::vector<double> coords = {0.0, 0.0, 0.0};
  Gridder a;
  ASSERT_TRUE(Gridder::create({8, 8, 8, 0.5, 0.5, 0.5}, {4.0, 0.0}, coords.data(), 1, {}, a).ok());
  Gridder b = std::move(a);
  // The moved-from plan must report itself empty. The language does not promise this for a user's
  // type, so it is a rule the plan's own move has to keep.
  EXPECT_TRUE(a.empty());
  ASSERT_FALSE(b.empty());
  EXPECT_EQ(b.geometry().nx, 8);
  EXPECT_EQ(b.kernel().width, 4.0);
  std::vector<double> re(512), im(512);
  const double one = 64.0;
  ASSERT_TRUE(b.spread(ConstComplexSpan::real(&one, 1), ComplexSpan::planes(re.data(), im.data(), re.size()), Normalisation::none).ok());
  // The expected 1.0 means a weight of 1/4 on each axis for width 4 and beta 0: 64 / (4 * 4 * 4) =
  // 1. Powers of two keep this exact, so the comparison can be for equality.
  EXPECT_EQ(re[detail::grid_linear_index(4, 4, 4, 8, 8)], 1.0);
}

}  // namespace
}  // namespace kbgrid
