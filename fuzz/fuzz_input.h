#pragma once

// Turns fuzzer bytes into sizes and doubles. Raw bit patterns alone would
// almost never land a sample on the grid, so most values come from small,
// grid-friendly encodings, with raw bits, wide exponents and the special
// values (signed zeros, infinities, NaN, subnormals, extremes) mixed in.

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>

namespace kbgrid::fuzz {

class ByteReader {
 public:
  ByteReader(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  bool empty() const { return pos_ >= size_; }

  // Zero once the input is used up, so that every input decodes.
  std::uint8_t byte() { return pos_ < size_ ? data_[pos_++] : 0; }

  std::int16_t int16() {
    const std::uint16_t lo = byte(), hi = byte();
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(lo | (hi << 8)));
  }

  // Grid size on one axis: 0 .. 24.
  std::int32_t size() { return byte() % 25; }

  double value() {
    const std::uint8_t tag = byte();
    switch (tag % 8) {
      case 0: return special(byte());
      case 1: {
        std::uint64_t bits = 0;
        for (int i = 0; i < 8; ++i) bits |= std::uint64_t{byte()} << (8 * i);
        double d;
        std::memcpy(&d, &bits, sizeof d);
        return d;
      }
      case 2: return int16() / 256.0;     // [-128, 128) in steps of 1/256
      case 3: return int16() / 16384.0;   // [-2, 2), fine steps around the grid
      case 4: return static_cast<std::int8_t>(byte());  // small integers
      case 5: return int16() / 1024.0 * 0.03125;  // cell-fraction multiples near 0
      case 6: {
        // Any binary exponent, down into the subnormals and up to overflow.
        const double m = int16();
        return std::ldexp(m, static_cast<std::int8_t>(byte()) * 9);
      }
      default: return (tag >> 3) / 8.0;   // 0 .. 3.875 in eighths: widths, extents
    }
  }

 private:
  static double special(std::uint8_t k) {
    constexpr double inf = std::numeric_limits<double>::infinity();
    static const double table[] = {
        0.0, -0.0, inf, -inf, std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
        std::numeric_limits<double>::min(), 2.2250738585072009e-308,  // smallest normal, largest subnormal
        std::numeric_limits<double>::max(), -std::numeric_limits<double>::max(),
        1e300, -1e300, 1e-310, std::numeric_limits<double>::epsilon(),
        1.0, -1.0, 0.5, 2.0, 3.0, 4.0, 3.75, -3.75, 9999.0, 10000.0,
        0x1.fffffffffffffp-1, 0x1.0000000000001p+0, 2147483647.0, 2147483648.0, 4294967296.0, 1e-16};
    return table[k % (sizeof table / sizeof table[0])];
  }

  const std::uint8_t* data_;
  std::size_t size_;
  std::size_t pos_ = 0;
};

}  // namespace kbgrid::fuzz
