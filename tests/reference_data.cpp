#include "reference_data.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

namespace kbgrid::testing {
namespace {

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
      records.push_back({word, values, {}});
    } else {
      EXPECT_FALSE(records.empty()) << "values before any record";
      if (!records.empty()) records.back().arrays[word] = values;
    }
  }
  return records;
}

}  // namespace

std::vector<ReferenceRecord> reference_records(const std::string& kind) {
  static const std::vector<ReferenceRecord> all = read_all();
  std::vector<ReferenceRecord> out;
  for (const auto& r : all)
    if (r.kind == kind) out.push_back(r);
  EXPECT_FALSE(out.empty()) << "no '" << kind << "' records";
  return out;
}

}  // namespace kbgrid::testing
