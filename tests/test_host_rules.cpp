/*
 * Checks the small rules that turn a caller's raw numbers and settings into what a grid plan can
 * use: flags, grid sizes, cell and sample counts, thread counts and error text. The helpers are
 * called directly with plain values, without building a plan, so the tests share only three
 * constants and do not depend on their order. Most inputs sit on both sides of a limit, such as
 * the last accepted value and the first refused one. Where a helper answers through an
 * out-parameter, that variable holds a marker first, so a refusal can be seen to leave it alone.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "host/host_error.h"
#include "host/host_rules.h"

namespace kbgrid::host {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Exactly representable as a double, and the first positive value too large for a signed 64-bit
// integer. Its negative does fit, with eight zero low bits.
constexpr double kTwo63 = 9223372036854775808.0;

TEST(NormaliseFlag, LowestEightBitsOfTheTruncatedValue) {
  struct Case {
    double value;
    bool on;
  };
  const Case cases[] = {
      {1, true},         {2.5, true},       {255, true},       {257, true},
      {-1, true},        {-255.9, true},    {0, false},        {-0.0, false},
      {0.9, false},      {-0.5, false},     {256, false},      {512, false},
      {-256, false},     {kNaN, false},     {kInf, false},     {-kInf, false},
      {kTwo63, false},   {-kTwo63, false},  {1e300, false},
      // Largest doubles below 2^63 still truncate; their low 8 bits are 0.
      {std::nextafter(kTwo63, 0.0), false},
      {-std::nextafter(kTwo63, 0.0), false},
      // 2^53 + 2 has bit 1 set.
      {9007199254740994.0, true},
  };
  // The low byte decides, not whether the value is nonzero: 257 is 0x101, whose low byte is 1, so
  // it is on, while 256 is off. Negatives follow two's complement: -255.9 truncates to -255, low
  // byte 0x01, on.
  for (const Case& c : cases) EXPECT_EQ(decode_normalise_flag(c.value), c.on) << c.value;
}

TEST(GridSize, TruncatesTowardZeroWithinTheSignedRange) {
  struct Case {
    double value;
    GridSizeStatus status;
    // Read only for rows whose status is ok; the zeros in the other rows are never compared.
    std::int32_t size;
  };
  const Case cases[] = {
      {0, GridSizeStatus::ok, 0},
      {-0.0, GridSizeStatus::ok, 0},
      {-0.7, GridSizeStatus::ok, 0},
      {8.99, GridSizeStatus::ok, 8},
      {64, GridSizeStatus::ok, 64},
      {2147483647.0, GridSizeStatus::ok, 2147483647},
      {2147483647.9, GridSizeStatus::ok, 2147483647},
      {2147483648.0, GridSizeStatus::too_large, 0},
      {1e300, GridSizeStatus::too_large, 0},
      {-1, GridSizeStatus::negative, 0},
      {-1e300, GridSizeStatus::negative, 0},
      {kNaN, GridSizeStatus::not_finite, 0},
      {kInf, GridSizeStatus::not_finite, 0},
      {-kInf, GridSizeStatus::not_finite, 0},
  };
  for (const Case& c : cases) {
    // A value no row expects, so a write made despite a refusal shows up. Truncation comes before
    // the sign check: -0.7 becomes 0 and is accepted, while -1 is refused.
    std::int32_t size = -12345;
    EXPECT_EQ(grid_size_from_double(c.value, size), c.status) << c.value;
    EXPECT_EQ(size, c.status == GridSizeStatus::ok ? c.size : -12345) << c.value;
  }
}

TEST(GridCells, ProductOrRefusalWhenItCannotBeAddressed) {
  std::uint64_t cells = 7;
  EXPECT_TRUE(grid_cell_count(4, 5, 6, cells));
  EXPECT_EQ(cells, 120u);
  EXPECT_TRUE(grid_cell_count(0, 2147483647, 2147483647, cells));
  EXPECT_EQ(cells, 0u);
  // The first two sides alone give about 2^62, over the limit, yet the zero that follows makes the
  // product 0 and acceptable. The answer must not depend on where the zero stands.
  EXPECT_TRUE(grid_cell_count(2147483647, 2147483647, 0, cells));
  EXPECT_EQ(cells, 0u);

  // Put the marker back, since the accepted calls above left 0 there.
  cells = 7;
  // (2^31 - 1)^3 wraps 64 bits; 2^20 cubed fits 64 bits but not the byte count.
  EXPECT_FALSE(grid_cell_count(2147483647, 2147483647, 2147483647, cells));
  EXPECT_FALSE(grid_cell_count(1 << 20, 1 << 20, 1 << 20, cells));
  EXPECT_FALSE(grid_cell_count(2147483647, 2147483647, 1, cells));
  EXPECT_FALSE(grid_cell_count(-1, 4, 4, cells));
  EXPECT_EQ(cells, 7u) << "untouched on refusal";

  // The limit itself: both planes' bytes stay within PTRDIFF_MAX.
  EXPECT_LE(kMaxCells * 2 * sizeof(double), static_cast<std::uint64_t>(PTRDIFF_MAX));
  // At 16 bytes a cell for the two planes, this many cells take 2^63 - 16 bytes; one cell more
  // would take 2^63, just past PTRDIFF_MAX.
  EXPECT_EQ(kMaxCells, (std::uint64_t{1} << 59) - 1);
  EXPECT_TRUE(grid_cell_count((1 << 29) - 1, 1 << 29, 2, cells));
  EXPECT_EQ(cells, (std::uint64_t{1} << 59) - (std::uint64_t{1} << 30));
  EXPECT_FALSE(grid_cell_count(1 << 29, 1 << 29, 2, cells));  // 2^59
}

TEST(SampleCount, WholeTriplesOnly) {
  EXPECT_EQ(sample_count_from_coords(0), 0u);
  EXPECT_EQ(sample_count_from_coords(2), 0u);
  EXPECT_EQ(sample_count_from_coords(3), 1u);
  // 17 coordinates hold five triples; the two left over are dropped.
  EXPECT_EQ(sample_count_from_coords(3 * 5 + 2), 5u);
  EXPECT_EQ(sample_count_from_coords(UINT64_MAX), UINT64_MAX / 3);
}

TEST(SampleCount, OnePlanTakesAtMostTwoToThe32Less1) {
  EXPECT_FALSE(too_many_samples(0));
  EXPECT_FALSE(too_many_samples(4294967295u));
  EXPECT_TRUE(too_many_samples(4294967296u));
  EXPECT_TRUE(too_many_samples(UINT64_MAX / 3));
}

TEST(Threads, EnvironmentCappedAtTheCpus) {
  struct Case {
    // The raw text of the two settings, null when unset. The first wins if it gives a usable
    // count, otherwise the second is tried.
    const char* kbgrid;
    const char* omp;
    int cpus;
    int threads;
  };
  const Case cases[] = {
      {nullptr, nullptr, 8, 8},   // neither set: every CPU
      {"3", nullptr, 8, 3},       {"3", "5", 8, 3},       {nullptr, "5", 8, 5},
      {"999", nullptr, 8, 8},     {nullptr, "999", 8, 8},  // capped, not refused
      {"8", nullptr, 8, 8},       {"9", nullptr, 8, 8},
      {nullptr, "6,2", 8, 6},     {" 4", nullptr, 8, 4},   // OpenMP's nested list, blanks
      {"0", "5", 8, 5},           {"-2", nullptr, 8, 8},   {"abc", "2", 8, 2},
      {"3x", nullptr, 8, 8},      {"", "", 8, 8},          {"99999999999999999999", nullptr, 8, 8},
      {"4", nullptr, 1, 1},       {nullptr, nullptr, 1, 1},
      {"4", nullptr, 0, 1},       {nullptr, nullptr, -3, 1},  // no CPU count known: one thread
  };
  // An unusable first setting falls through instead of failing: "0" with "5" gives 5. The message
  // swaps null for "unset" because streaming a null char pointer is undefined.
  for (const Case& c : cases)
    EXPECT_EQ(thread_count_from_environment(c.kbgrid, c.omp, c.cpus), c.threads)
        << (c.kbgrid ? c.kbgrid : "unset") << " / " << (c.omp ? c.omp : "unset") << " on "
        << c.cpus << " CPUs";
}

// Each core status names its true reason: a refusal of inputs the plug-in
// has checked is its own fault, not a lack of memory or too many samples.
TEST(Messages, StatusReasons) {
  EXPECT_STREQ(failure_reason(Status::out_of_memory("x").code), "outOfMemory");
  EXPECT_STREQ(failure_reason(Status::invalid_argument("x").code), "internal");
}

TEST(Messages, ValuesAndIdentifiers) {
  // Shared by the calls below, so each result is compared before the next call can overwrite it.
  char buf[32];
  EXPECT_STREQ(format_value(kNaN, buf, sizeof buf), "NaN");
  EXPECT_STREQ(format_value(kInf, buf, sizeof buf), "Inf");
  EXPECT_STREQ(format_value(-kInf, buf, sizeof buf), "-Inf");
  EXPECT_STREQ(format_value(-3, buf, sizeof buf), "-3");
  EXPECT_STREQ(format_value(3e9, buf, sizeof buf), "3000000000");
  EXPECT_STREQ(format_value(0.1, buf, sizeof buf), "0.1");
  // Room for three characters and the terminator, so "123456" is cut to "123".
  char tiny[4];
  EXPECT_STREQ(format_value(123456.0, tiny, sizeof tiny), "123");

  HostError err;
  // The false result is part of the contract checked here, along with the id joined by a colon and
  // the formatted text.
  EXPECT_FALSE(fail(err, "Unapod", "badGridSize", "input %d (%s) got %s", 2, "Nx", "NaN"));
  EXPECT_STREQ(err.id, "Unapod:badGridSize");
  EXPECT_STREQ(err.text, "input 2 (Nx) got NaN");
  // Overlong text is cut, never overrun.
  char longname[1000];
  std::memset(longname, 'a', sizeof longname - 1);
  longname[sizeof longname - 1] = '\0';
  // 999 letters must be at least what err.text can hold, or the length check below would fail
  // without any cut.
  fail(err, "Regridding", "x", "%s", longname);
  EXPECT_EQ(std::strlen(err.text), sizeof err.text - 1);
}

}  // namespace
}  // namespace kbgrid::host
