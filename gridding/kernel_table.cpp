#include "gridding/kernel_table.h"

#include <math.h>

namespace kbgrid {
namespace {

// The table must use the C library's pow even where u^2 could be a plain
// product: compilers rewrite pow(u, 2.0) as u * u, which rounds differently
// from the library in a few entries per thousand. Calling through a volatile
// pointer keeps the call whatever the compiler flags.
double (*volatile library_pow)(double, double) = &::pow;

// Abramowitz & Stegun 9.8.1: I0(x) for |x| < 3.75, in y = (x / 3.75)^2.
double bessel_i0_small(double y) {
  double p = 0.0045813;
  p = p * y + 0.0360768;
  p = p * y + 0.2659732;
  p = p * y + 1.2067492;
  p = p * y + 3.0899424;
  p = p * y + 3.5156229;
  p = p * y + 1.0;
  return p;
}

// Abramowitz & Stegun 9.8.2: sqrt(x) e^-x I0(x) for x >= 3.75, in q = 3.75 / x.
double bessel_i0_large_scaled(double q) {
  double p = 0.00392377;
  p = p * q - 0.01647633;
  p = p * q + 0.02635537;
  p = p * q - 0.02057706;
  p = p * q + 0.00916281;
  p = p * q - 0.00157565;
  p = p * q + 0.00225319;
  p = p * q + 0.01328592;
  p = p * q + 0.39894228;
  return p;
}

}  // namespace

void build_kernel_table(double* table, double width, double beta, std::int32_t count) {
  // 2 * count - 2 in 32-bit arithmetic; evaluated in 64 bits so that no count
  // can overflow, which gives the same value for every count the engine uses.
  const double m = static_cast<double>(static_cast<std::int32_t>(2 * static_cast<std::int64_t>(count) - 2));
  const double step = width / m;
  if (count <= 0) return;
  for (std::int32_t k = 0; k < count; ++k) {
    const double u = ((static_cast<double>(k + 1) * 2.0) * step) / width;
    const double c = library_pow(u, 2.0);
    const double t = 1.0 - c;
    if (!(t > 0.0)) {
      table[k] = 1.0 / width;
      continue;
    }
    const double x = sqrt(t) * beta;
    const double a = fabs(x);
    if (3.75 > a) {
      double y = x / 3.75;
      y = y * y;
      table[k] = bessel_i0_small(y) / width;
    } else {
      const double q = 3.75 / a;
      const double e = exp(a) / sqrt(a);
      table[k] = (e * bessel_i0_large_scaled(q)) / width;
    }
  }
}

namespace detail {

void fill_kernel_table(KernelTable& table, const Kernel& kernel) {
  table.half_width = kernel.width * 0.5;
  table.step = table.half_width / static_cast<double>(kKernelTableSize - 1);
  build_kernel_table(table.values, kernel.width, kernel.beta, kKernelTableSize);
}

}  // namespace detail
}  // namespace kbgrid
