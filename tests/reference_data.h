#pragma once

// Reader for tests/data/reference.txt: records of a header line followed by
// named lines of values (C99 hex floats, nan, inf, -inf). Alongside it,
// tests/data/reference-libm.txt lists, record by record, every pow, exp and
// sin call the independent implementation made with its results; each is
// evaluated again here with this build's C library, so that a test knows
// whether the record can be matched bit for bit.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <vector>

namespace kbgrid::testing {

// How this build's pow, exp and sin answer the calls behind one record.
struct LibmAgreement {
  std::size_t calls = 0;           // calls listed for the record
  std::size_t differing = 0;       // of them, those whose result here has other bits
  std::uint64_t largest_ulps = 0;  // largest distance in units in the last place among those
  // Smallest |argument| among the differing exp calls (+inf when none): the
  // roll-off's sinh is formed as (exp(l) - exp(-l)) / 2, whose condition is coth(l).
  double smallest_exp_argument = std::numeric_limits<double>::infinity();

  bool agrees() const { return differing == 0; }
};

struct ReferenceRecord {
  std::string kind;                                   // table, rolloff, grid, deapod
  std::vector<double> header;                         // the numbers after the kind
  std::map<std::string, std::vector<double>> arrays;  // values, samples_re, out_re, ...
  LibmAgreement libm;
};

// All records of one kind, in file order. Fails the calling test if either
// file cannot be read or they do not describe the same records. Prints, once
// per kind, how many calls differ here and in how many records.
std::vector<ReferenceRecord> reference_records(const std::string& kind);

// Bounds on the change of an output when some of its record's calls return
// other bits, as multiples of the values (relative) or per cell (absolute).
// Each scales with the largest difference in ulps, D. See docs/accuracy.md.
double kernel_table_relative_bound(const LibmAgreement& libm, double beta);
double rolloff_relative_bound(const LibmAgreement& libm);
double deapodization_relative_bound(const LibmAgreement& libm);
// Per cell for gridding: the bound times the cell of the same gridding done
// with |Sr| (or |Si|), which is the scale of the cell before any cancellation.
std::vector<double> gridding_absolute_bounds(const LibmAgreement& libm, double beta,
                                             std::size_t sample_count,
                                             const std::vector<double>& magnitudes);

// The comparison of one output of a record: bit for bit when every call of
// the record agrees; otherwise each value within its bound (allowed[i]), NaN
// only against NaN and an infinity only against itself.
::testing::AssertionResult MatchesReference(const LibmAgreement& libm, const std::vector<double>& actual,
                                            const std::vector<double>& expected,
                                            const std::vector<double>& allowed);
// The same with allowed[i] = relative * |expected[i]|.
::testing::AssertionResult MatchesReference(const LibmAgreement& libm, const std::vector<double>& actual,
                                            const std::vector<double>& expected, double relative);

}  // namespace kbgrid::testing
