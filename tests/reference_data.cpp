#include "reference_data.h"

#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <limits>
#include <sstream>

#include "bits.h"

namespace kbgrid::testing {
namespace {

// Called through volatile pointers, as the kernel table calls pow: the
// compiler can neither fold the calls nor turn pow(u, 2.0) into u * u, so
// these are the functions the library itself calls.
double (*volatile library_pow)(double, double) = &::pow;
double (*volatile library_exp)(double) = &::exp;
double (*volatile library_sin)(double) = &::sin;

double parse_double(const std::string& token) {
  // strtod reads hex floats, nan, inf and -inf alike.
  char* end = nullptr;
  const double v = std::strtod(token.c_str(), &end);
  EXPECT_EQ(*end, '\0') << "bad number '" << token << "'";
  return v;
}

bool is_header(const std::string& word) {
  return word == "table" || word == "rolloff" || word == "grid" || word == "deapod";
}

// Position of a double on the line of all doubles, so that neighbours are 1
// apart and +0 and -0 coincide.
std::int64_t ordinal(double v) {
  std::int64_t i;
  std::memcpy(&i, &v, sizeof v);
  return i < 0 ? -(i & std::numeric_limits<std::int64_t>::max()) : i;
}

std::uint64_t ulps_apart(double a, double b) {
  if (std::isnan(a) || std::isnan(b))
    return std::isnan(a) && std::isnan(b) ? 0 : std::numeric_limits<std::uint64_t>::max();
  const std::int64_t x = ordinal(a), y = ordinal(b);
  return x > y ? static_cast<std::uint64_t>(x) - static_cast<std::uint64_t>(y)
               : static_cast<std::uint64_t>(y) - static_cast<std::uint64_t>(x);
}

double call(const std::string& fn, double x) {
  if (fn == "pow") return library_pow(x, 2.0);  // the only exponent the system uses
  if (fn == "exp") return library_exp(x);
  EXPECT_EQ(fn, "sin") << "unknown function";
  return library_sin(x);
}

// Reads the calls file and fills in each record's agreement; the records
// must be the same, in the same order.
void add_libm_agreement(std::vector<ReferenceRecord>& records) {
  std::ifstream in(KBGRID_REFERENCE_LIBM_FILE);
  ASSERT_TRUE(in.good()) << "cannot open " << KBGRID_REFERENCE_LIBM_FILE;
  std::string line;
  LibmAgreement* current = nullptr;
  std::size_t next = 0;
  std::vector<double> arguments;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string word, token;
    fields >> word;
    if (word == "libm") {
      std::size_t number = 0;
      std::string kind;
      fields >> number >> kind;
      ASSERT_EQ(number, next) << "calls file out of order";
      ASSERT_LT(number, records.size()) << "calls file has more records";
      ASSERT_EQ(kind, records[number].kind) << "record " << number;
      current = &records[number].libm;
      ++next;
      continue;
    }
    ASSERT_NE(current, nullptr) << "calls before any record";
    const auto underscore = word.find('_');
    ASSERT_NE(underscore, std::string::npos) << "bad line '" << word << "'";
    const std::string fn = word.substr(0, underscore), side = word.substr(underscore + 1);
    std::vector<double> values;
    while (fields >> token) values.push_back(parse_double(token));
    if (side == "in") {
      arguments = std::move(values);
      continue;
    }
    ASSERT_EQ(side, "out");
    ASSERT_EQ(values.size(), arguments.size()) << fn << " in record " << next - 1;
    for (std::size_t c = 0; c < values.size(); ++c) {
      const double here = call(fn, arguments[c]);
      ++current->calls;
      if (same_bits(here, values[c])) continue;
      ++current->differing;
      current->largest_ulps = std::max(current->largest_ulps, ulps_apart(here, values[c]));
      if (fn == "exp")
        current->smallest_exp_argument = std::min(current->smallest_exp_argument, std::fabs(arguments[c]));
    }
  }
  ASSERT_EQ(next, records.size()) << "calls file has fewer records";
}

std::vector<ReferenceRecord> read_all() {
  std::vector<ReferenceRecord> records;
  std::ifstream in(KBGRID_REFERENCE_FILE);
  EXPECT_TRUE(in.good()) << "cannot open " << KBGRID_REFERENCE_FILE;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string word, token;
    fields >> word;
    std::vector<double> values;
    while (fields >> token) values.push_back(parse_double(token));
    if (is_header(word)) {
      records.push_back({word, values, {}, {}});
    } else {
      EXPECT_FALSE(records.empty()) << "values before any record";
      if (!records.empty()) records.back().arrays[word] = values;
    }
  }
  add_libm_agreement(records);
  return records;
}

void print_agreement(const std::string& kind, const std::vector<ReferenceRecord>& records) {
  std::size_t calls = 0, differing = 0, records_differing = 0;
  std::uint64_t ulps = 0;
  for (const auto& r : records) {
    calls += r.libm.calls;
    differing += r.libm.differing;
    records_differing += !r.libm.agrees();
    ulps = std::max(ulps, r.libm.largest_ulps);
  }
  std::printf("reference '%s' records: %zu of %zu pow/exp/sin calls differ here from the oracle's "
              "(by at most %llu ulps), in %zu of %zu records; those records are held to the bound, "
              "the others to the bit\n",
              kind.c_str(), differing, calls, static_cast<unsigned long long>(ulps), records_differing,
              records.size());
}

// D: how far apart the differing calls are, in ulps (1 when they agree, so
// that a bound is never 0).
double ulps_factor(const LibmAgreement& libm) {
  return static_cast<double>(std::max<std::uint64_t>(libm.largest_ulps, 1));
}

}  // namespace

std::vector<ReferenceRecord> reference_records(const std::string& kind) {
  static const std::vector<ReferenceRecord> all = read_all();
  std::vector<ReferenceRecord> out;
  for (const auto& r : all)
    if (r.kind == kind) out.push_back(r);
  EXPECT_FALSE(out.empty()) << "no '" << kind << "' records";
  print_agreement(kind, out);
  return out;
}

// pow(u, 2) off by D ulps moves t = 1 - u^2 by at most (D + 1) eps / 2, and
// d ln I0(beta sqrt(t)) / dt <= beta^2 / 4, so beta^2 (D + 1) eps / 8; an exp
// off by D ulps moves the entry by D eps; the roundings after the change
// (square root and product with beta, amplified by at most beta, then the
// polynomial and divisions) add at most (2 |beta| + 16) eps.
double kernel_table_relative_bound(const LibmAgreement& libm, double beta) {
  const double d = ulps_factor(libm);
  return d * (beta * beta / 4.0 + 2.0 * std::fabs(beta) + 17.0) * DBL_EPSILON;
}

// sin(s) / s moves with sin: D eps. (exp(l) - exp(-l)) / 2l moves by D eps
// times the condition of the difference, coth(l) <= 1 + 1 / l. The roundings
// of the difference and the division add 2 eps.
double rolloff_relative_bound(const LibmAgreement& libm) {
  const double d = ulps_factor(libm);
  return d * (1.0 + 1.0 / libm.smallest_exp_argument) * DBL_EPSILON + 2.0 * DBL_EPSILON;
}

// (in / v) * m with v and m products of three profile entries each: six
// entries, two roundings in each product, and the division and the product.
double deapodization_relative_bound(const LibmAgreement& libm) {
  return 6.0 * rolloff_relative_bound(libm) + 6.0 * DBL_EPSILON;
}

// Each weight is a product of three table entries (3 rho + 2 eps), times the
// sample (eps); the sum of at most M terms into a cell may round differently
// at each step (eps of the running magnitude each). Normalising divides by
// the sum of the weights, which moves by as much: twice the bound on the
// normalised magnitudes.
std::vector<double> gridding_absolute_bounds(const LibmAgreement& libm, double beta,
                                             std::size_t sample_count,
                                             const std::vector<double>& magnitudes) {
  const double kappa = 3.0 * kernel_table_relative_bound(libm, beta) +
                       (static_cast<double>(sample_count) + 4.0) * DBL_EPSILON;
  std::vector<double> allowed(magnitudes.size());
  for (std::size_t i = 0; i < magnitudes.size(); ++i) allowed[i] = 2.0 * (kappa + DBL_EPSILON) * magnitudes[i];
  return allowed;
}

::testing::AssertionResult MatchesReference(const LibmAgreement& libm, const std::vector<double>& actual,
                                            const std::vector<double>& expected,
                                            const std::vector<double>& allowed) {
  if (libm.agrees()) return SameBits(actual, expected);
  if (actual.size() != expected.size() || allowed.size() != expected.size())
    return ::testing::AssertionFailure() << "length " << actual.size() << " vs " << expected.size();
  std::size_t bad = 0, first = 0, moved = 0;
  double worst = 0.0;  // largest |actual - expected| / allowed among the values that moved
  for (std::size_t i = 0; i < actual.size(); ++i) {
    if (same_bits(actual[i], expected[i])) continue;
    ++moved;
    const bool finite = std::isfinite(actual[i]) && std::isfinite(expected[i]);
    const double gap = std::fabs(actual[i] - expected[i]);
    if (finite && allowed[i] > 0.0) worst = std::max(worst, gap / allowed[i]);
    if ((!finite || !(gap <= allowed[i])) && bad++ == 0) first = i;
  }
  if (moved > 0)
    std::printf("  %zu of %zu values not bit for bit, the farthest at %.3g of its bound\n", moved, actual.size(),
              worst);
  if (bad == 0) return ::testing::AssertionSuccess();
  char buf[240];
  std::snprintf(buf, sizeof buf, "%zu of %zu outside the bound (%zu not bit for bit); first at %zu: %a vs "
                "expected %a, allowed %.3g",
                bad, actual.size(), moved, first, actual[first], expected[first], allowed[first]);
  return ::testing::AssertionFailure() << buf;
}

::testing::AssertionResult MatchesReference(const LibmAgreement& libm, const std::vector<double>& actual,
                                            const std::vector<double>& expected, double relative) {
  std::vector<double> allowed(expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) allowed[i] = relative * std::fabs(expected[i]);
  return MatchesReference(libm, actual, expected, allowed);
}

}  // namespace kbgrid::testing
