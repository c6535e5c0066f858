#pragma once

// Reader for tests/data/reference.txt: records of a header line followed by
// named lines of values (C99 hex floats, nan, inf, -inf).

#include <map>
#include <string>
#include <vector>

namespace kbgrid::testing {

struct ReferenceRecord {
  std::string kind;                                   // table, rolloff, grid, deapod
  std::vector<double> header;                         // the numbers after the kind
  std::map<std::string, std::vector<double>> arrays;  // values, samples_re, out_re, ...
};

// All records of one kind, in file order. Fails the calling test if the file
// cannot be read.
std::vector<ReferenceRecord> reference_records(const std::string& kind);

}  // namespace kbgrid::testing
