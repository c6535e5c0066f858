#pragma once

namespace kbgrid {

enum class StatusCode {
  ok,
  out_of_memory,     // scratch or plan storage could not be obtained
  invalid_argument,  // an argument breaks the documented contract; `what` says which
};

// The outcome of a call. `what` is a static English sentence (never freed,
// never null): empty for ok, otherwise what went wrong. When a call fails,
// nothing it was given to write has been touched.
struct [[nodiscard]] Status {
  StatusCode code = StatusCode::ok;
  const char* what = "";

  bool ok() const { return code == StatusCode::ok; }
  static Status success() { return {}; }
  static Status out_of_memory(const char* what) { return {StatusCode::out_of_memory, what}; }
  static Status invalid_argument(const char* what) { return {StatusCode::invalid_argument, what}; }
};

}  // namespace kbgrid
