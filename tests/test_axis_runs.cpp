#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <random>
#include <utility>
#include <vector>

#include "gridding/detail/axis_footprint.h"
#include "gridding/detail/axis_run_avx2.h"
#include "gridding/detail/gridder_state.h"
#include "gridding/detail/spread_block.h"
#include "gridding/kernel_table.h"

// The batched and vector forms of a sample's cells on one axis against the
// scalar functions they stand in for, bit for bit, on positions at and
// around every edge: NaN, infinities, huge and subnormal values, cells,
// half-cells, exactly a half-width from a cell and one ulp either side, the
// edges of the table's bins.

namespace kbgrid {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::uint64_t bits_of(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

// Positions for an axis of n cells and half-width hw, with random ones and
// the edges around cells 0..n + 1.
std::vector<double> edge_positions(std::int32_t n, double hw, std::mt19937_64& rng) {
  std::vector<double> g = {kNaN, -kNaN, kInf, -kInf, 0.0, -0.0, 5e-324, -5e-324, 1e-310, 1e300, -1e300,
                           2147483647.0, 2147483648.0, -2147483649.0, 4.5e15, 9.1e18, -9.1e18,
                           std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest()};
  const std::int32_t top = n < 40 ? n + 1 : 40;
  for (std::int32_t i = 0; i <= top; ++i)
    for (const double base : {static_cast<double>(i), i + 0.5, i + hw, i - hw, n - i + hw, n - i - hw + 1.0})
      for (const double v : {base, std::nextafter(base, -kInf), std::nextafter(base, kInf)}) g.push_back(v);
  // Distances from a cell at and next to the edges of table bins k (the
  // table's step: hw / (kKernelTableSize - 1)), where the quotient that
  // picks the entry lies within a few ulps of an integer.
  const double step = hw / static_cast<double>(kKernelTableSize - 1);
  for (const double cell : {1.0, 2.0, static_cast<double>(n)})
    for (const double k : {1.0, 2.0, 3.0, 7.0, 1000.0, 3333.0, 4999.0, 5000.0, 6666.0, 9998.0, 9999.0})
      for (const double base : {cell + k * step, cell - k * step})
        for (const double v : {base, std::nextafter(base, -kInf), std::nextafter(base, kInf)}) g.push_back(v);
  std::uniform_real_distribution<double> near(-3.0 * hw - 2.0, n + 3.0 * hw + 3.0);
  for (int k = 0; k < 300; ++k) g.push_back(near(rng));
  return g;
}

const double kHalfWidths[] = {0.0, -0.0, 0.25, 0.5, 1.0, 1.5, 2.0, 2.5, 3.5, 4.0, 7.75, 1e300, kInf, kNaN, -1.0};
const std::int32_t kCellCounts[] = {1, 2, 3, 7, 8, 9, 64, 1000, 2147483647};

TEST(AxisRuns, CandidateCellsMatchCandidateRange) {
  std::mt19937_64 rng(11);
  for (const bool avx2 : {false, true}) {
    if (avx2 && !detail::cpu_has_avx2()) continue;
    for (const std::int32_t n : kCellCounts)
      for (const double hw : kHalfWidths) {
        const std::vector<double> g = edge_positions(n, std::isfinite(hw) ? std::fabs(hw) : 1.0, rng);
        // Every count up to a few lanes past a multiple of four, and a
        // stride between the outputs as the plan uses.
        for (const std::int64_t step : {1, 3}) {
          std::vector<detail::AxisRun> cells(g.size() * step + 1, detail::AxisRun{-7, -7});
          detail::candidate_cells(g.data(), static_cast<std::int64_t>(g.size()), hw, n, cells.data(), step, avx2);
          for (std::size_t k = 0; k < g.size(); ++k) {
            std::int32_t lo = 0, hi = 0;
            const bool some = detail::candidate_range(g[k], hw, n, lo, hi);
            const detail::AxisRun& c = cells[k * step];
            const bool same = c.first == (some ? lo : 0) && c.count == (some ? hi - lo + 1 : 0);
            // Between the outputs, untouched.
            const bool between = step == 1 || cells[k * step + 1].first == -7;
            ASSERT_TRUE(same && between) << (avx2 ? "AVX2" : "portable") << " n=" << n << " hw=" << hw
                                         << " g=" << g[k] << " step " << step << ": {" << c.first << ", "
                                         << c.count << "}, want " << (some ? lo : 0) << ".." << (some ? hi : -1);
          }
          ASSERT_EQ(cells.back().first, -7);
        }
      }
  }
}

// Coordinates in double or in float (widened to double before the
// position is formed).
template <typename Coord>
void check_grid_positions() {
  std::mt19937_64 rng(12);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const double extents[] = {0.5, 1.0, 3.0, -0.5, 0.0, -0.0, 1e-310, 1e300, kInf, kNaN};
  std::vector<double> c = {kNaN, kInf, -kInf, 0.0, -0.0, 5e-324, -5e-324, 1e300, -1e300, 0.5, -0.5, 0.25,
                           std::numeric_limits<double>::max(), std::numeric_limits<double>::lowest()};
  for (int k = 0; k < 200; ++k) c.push_back(uniform(rng));
  // Interleaved as x, y, z: the other two axes hold junk that must not leak.
  for (const bool avx2 : {false, true}) {
    if (avx2 && !detail::cpu_has_avx2()) continue;
    for (const std::int32_t n : {1, 2, 3, 64, 255, 2147483647})
      for (const double s : extents)
        for (const std::size_t count : {c.size(), c.size() - 1, c.size() - 2, c.size() - 3, std::size_t{3}, std::size_t{0}}) {
          std::vector<Coord> coords(3 * c.size(), Coord(123));
          // Values past a float's range become its infinities (the cast itself would be undefined).
          for (std::size_t k = 0; k < c.size(); ++k)
            coords[3 * k] = std::fabs(c[k]) > std::numeric_limits<Coord>::max() && std::isfinite(c[k])
                                ? std::copysign(std::numeric_limits<Coord>::infinity(), static_cast<Coord>(c[k] > 0 ? 1 : -1))
                                : static_cast<Coord>(c[k]);
          std::vector<double> g(count + 1, -9.0);
          detail::grid_positions(coords.data(), static_cast<std::int64_t>(count), n, s, g.data(), avx2);
          for (std::size_t k = 0; k < count; ++k)
            ASSERT_EQ(bits_of(g[k]), bits_of(detail::to_grid_units(static_cast<double>(coords[3 * k]), n, s)))
                << (avx2 ? "AVX2" : "portable") << " n=" << n << " s=" << s << " c=" << c[k]
                << (sizeof(Coord) == 4 ? " (float)" : "");
          ASSERT_EQ(g[count], -9.0);
        }
  }
}

TEST(AxisRuns, GridPositionsMatchToGridUnits) {
  check_grid_positions<double>();
  check_grid_positions<float>();
}

// The eight-lane forms take kernels whose candidate cells fit eight lanes
// (widths up to 7) and hand wider ones to axis_run: both are covered, and a
// capacity below the run's length.
TEST(AxisRuns, VectorRunsMatchAxisRun) {
  using RunForm = detail::AxisRun (*)(double, std::int32_t, const detail::KernelTable&, std::uint16_t*, std::int32_t);
  struct Form {
    const char* name;
    RunForm run;
    bool available;
  };
  const Form forms[] = {{"AVX2", detail::axis_run_wide, detail::cpu_has_avx2()},
                        {"AVX-512", detail::axis_run_wide512, detail::cpu_has_avx512_runs()}};
  auto table = std::make_unique<detail::KernelTable>();
  std::mt19937_64 rng(13);
  constexpr std::uint16_t kUnwritten = 0xBEEF;
  for (const double width : {0.5, 1.0, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 6.5, 7.0, 7.5, 8.0, 9.0, 16.0, 1e-300}) {
    detail::fill_kernel_table(*table, Kernel{width, 5.0});
    const double hw = table->half_width;
    for (const std::int32_t n : {1, 2, 3, 7, 8, 9, 64}) {
      const std::int32_t room = detail::axis_run_capacity(hw, n);
      const std::vector<double> g = edge_positions(n, hw, rng);
      for (const std::int32_t capacity : {room, room > 1 ? room - 1 : room, 1}) {
        for (const double at : g) {
          std::vector<std::uint16_t> want(room + 16, kUnwritten);
          const detail::AxisRun expected = detail::axis_run(at, n, *table, want.data(), capacity);
          for (const Form& form : forms) {
            if (!form.available) continue;
            std::vector<std::uint16_t> got(room + 16, kUnwritten);
            const detail::AxisRun run = form.run(at, n, *table, got.data(), capacity);
            // The run, its entries, and nothing written past them.
            ASSERT_TRUE(run.first == expected.first && run.count == expected.count && got == want)
                << form.name << " W=" << width << " n=" << n << " g=" << at << " capacity " << capacity << ": {"
                << run.first << ", " << run.count << "}, want {" << expected.first << ", " << expected.count << "}";
          }
        }
      }
    }
  }
}

// The room a plan keeps for each run is enough: no run, with room to spare,
// holds more cells than axis_run_capacity (periodic: positions than
// axis_run_capacity_periodic) gives, at the edges where a cell lies exactly
// a half-width away or an ulp inside it, integer widths included.
TEST(AxisRuns, EveryRunFitsItsCapacity) {
  auto table = std::make_unique<detail::KernelTable>();
  std::mt19937_64 rng(15);
  std::vector<std::uint16_t> room(4096);
  for (const double width : {0.5, 1.0, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 6.5, 7.0, 8.0, 9.0, 16.0, 1e-300}) {
    detail::fill_kernel_table(*table, Kernel{width, 5.0});
    const double hw = table->half_width;
    for (const std::int32_t n : {1, 2, 3, 7, 8, 9, 64, 1000}) {
      const std::int32_t cut = detail::axis_run_capacity(hw, n);
      const std::int32_t wrapped = detail::axis_run_capacity_periodic(hw, n);
      for (const double at : edge_positions(n, hw, rng)) {
        const detail::AxisRun run = detail::axis_run(at, n, *table, room.data(), 4000);
        const detail::AxisRun periodic = detail::axis_run_periodic(at, n, *table, room.data(), 4000);
        ASSERT_TRUE(run.count <= cut && periodic.count <= wrapped)
            << "W=" << width << " n=" << n << " g=" << at << ": " << run.count << " cells against room for " << cut
            << ", periodic " << periodic.count << " against " << wrapped;
      }
    }
  }
}

// Every available batch form with every count of samples to run it on: all
// of them, all but three, one group of eight, one.
template <typename Form, std::size_t kForms>
std::vector<std::pair<Form, std::size_t>> form_counts(const Form (&forms)[kForms], std::size_t all) {
  std::vector<std::pair<Form, std::size_t>> out;
  for (const Form& form : forms)
    if (form.available)
      for (const std::size_t count : {all, all - 3, std::size_t{8}, std::size_t{1}}) out.emplace_back(form, count);
  return out;
}

// Eight (four) samples at a time against axis_run one by one, on the same
// widths, axes and positions, shuffled so that every lane meets every kind
// of edge, at counts that leave a tail of one to seven, written at the
// plan's strides: each sample's run, its entries, zeros past them up to the
// capacity, and nothing between the slots.
TEST(AxisRuns, BatchedRunsMatchAxisRun) {
  using BatchForm = void (*)(const double*, std::int64_t, std::int32_t, const detail::KernelTable&,
                             const detail::RunSlots&);
  struct Form {
    const char* name;
    BatchForm runs;
    bool available;
  };
  const Form forms[] = {{"AVX2", detail::axis_runs_batch_avx2, detail::cpu_has_avx2()},
                        {"AVX-512", detail::axis_runs_batch512, detail::cpu_has_avx512_runs()}};
  auto table = std::make_unique<detail::KernelTable>();
  std::mt19937_64 rng(14);
  constexpr std::uint16_t kUnwritten = 0xBEEF;
  constexpr std::int64_t kRunStep = 3, kSlack = 2;
  for (const double width : {0.5, 1.0, 2.0, 2.5, 3.0, 4.0, 5.0, 6.0, 6.5, 7.0, 7.5, 8.0, 16.0, 1e-300}) {
    detail::fill_kernel_table(*table, Kernel{width, 5.0});
    const double hw = table->half_width;
    for (const std::int32_t n : {1, 2, 3, 7, 8, 9, 64, 2147483647}) {
      const std::int32_t room = detail::axis_run_capacity(hw, n);
      std::vector<double> g = edge_positions(n, hw, rng);
      std::shuffle(g.begin(), g.end(), rng);
      for (const std::int32_t capacity : {room, room > 1 ? room - 1 : room, 1}) {
        for (const auto& [form, count] : form_counts(forms, g.size())) {
          const std::int64_t entry_step = capacity + kSlack;
          std::vector<detail::AxisRun> runs(count * kRunStep, detail::AxisRun{-7, -7});
          std::vector<std::uint16_t> entries(count * entry_step + kSlack, kUnwritten);
          form.runs(g.data(), static_cast<std::int64_t>(count), n, *table,
                    detail::RunSlots{runs.data(), kRunStep, entries.data(), entry_step, capacity});
          for (std::size_t k = 0; k < count; ++k) {
            std::vector<std::uint16_t> want(entry_step, 0);
            std::fill(want.begin() + capacity, want.end(), kUnwritten);
            const detail::AxisRun expected = detail::axis_run(g[k], n, *table, want.data(), capacity);
            const std::vector<std::uint16_t> got(entries.begin() + k * entry_step, entries.begin() + (k + 1) * entry_step);
            const detail::AxisRun& run = runs[k * kRunStep];
            ASSERT_TRUE(run.first == expected.first && run.count == expected.count && got == want &&
                        runs[k * kRunStep + 1].first == -7)
                << form.name << " W=" << width << " n=" << n << " g=" << g[k] << " capacity " << capacity << ": {" << run.first
                << ", " << run.count << "}, want {" << expected.first << ", " << expected.count << "}";
          }
          ASSERT_EQ(entries.back(), kUnwritten);
          // The runs alone, without entries, are the same runs.
          std::vector<detail::AxisRun> bare(count * kRunStep, detail::AxisRun{-7, -7});
          form.runs(g.data(), static_cast<std::int64_t>(count), n, *table,
                    detail::RunSlots{bare.data(), kRunStep, nullptr, 0, capacity});
          for (std::size_t k = 0; k < count * kRunStep; ++k)
            ASSERT_TRUE(bare[k].first == runs[k].first && bare[k].count == runs[k].count)
                << form.name << " without entries, W=" << width << " n=" << n << " slot " << k;
        }
      }
    }
  }
}

// The compact offsets of runs eight at a time against compact_offset one by
// one: positions at the edges (NaN, infinities, huge), offsets at and beside
// the rounding halves and the clamps, runs empty and not, first cells of
// every size, at the plan's stride and with tails of one to seven.
TEST(AxisRuns, CompactOffsetsMatchCompactOffset) {
  std::mt19937_64 rng(61);
  const double bin = std::ldexp(1.0, -17);
  std::vector<double> g = edge_positions(64, 2.0, rng);
  std::vector<detail::AxisRun> runs;
  std::uniform_int_distribution<std::int32_t> cell(-3, 70);
  for (std::size_t k = 0; k < g.size(); ++k)
    runs.push_back(detail::AxisRun{cell(rng), static_cast<std::int32_t>(rng() % 4 == 0 ? 0 : 1 + rng() % 6)});
  // Offsets o = g - first on the halves of the bins, and past the clamps.
  for (const double scale_bins : {0.0, 1.0, 7.0, 123456.0, 1e4 * 131072.0 - 1.0, 1e4 * 131072.0 + 3.0})
    for (const double sign : {1.0, -1.0})
      for (const double h : {0.5, std::nextafter(0.5, 0.0), std::nextafter(0.5, 1.0), 0.0}) {
        const std::int32_t first = cell(rng);
        g.push_back(first + sign * (scale_bins + h) * bin);
        runs.push_back(detail::AxisRun{first, 4});
      }
  const std::int64_t step = 3;
  std::vector<detail::AxisRun> slots(g.size() * step, detail::AxisRun{-9, -9});
  for (std::size_t k = 0; k < g.size(); ++k) slots[k * step] = runs[k];
  for (const double scale : {1.0, 3.7, 1e-3, 1e6, kInf, kNaN})
    for (const detail::SimdAllowed simd : {detail::SimdAllowed{true, true}, detail::SimdAllowed{true, false},
                                           detail::SimdAllowed{false, false}})
      for (const std::size_t count : {g.size(), g.size() - 3, std::size_t{8}, std::size_t{1}}) {
        std::vector<std::int32_t> got(count + 1, -12345);
        detail::compact_offsets(g.data(), static_cast<std::int64_t>(count), slots.data(), step, scale, got.data(),
                                simd);
        for (std::size_t k = 0; k < count; ++k) {
          const double o = runs[k].count > 0 ? g[k] - static_cast<double>(runs[k].first) : 0.0;
          ASSERT_EQ(got[k], detail::compact_offset(o, scale))
              << "g=" << g[k] << " run {" << runs[k].first << ", " << runs[k].count << "} scale " << scale
              << " simd " << simd.allow_avx2 << simd.allow_avx512;
        }
        ASSERT_EQ(got[count], -12345);
      }
}

}  // namespace
}  // namespace kbgrid
