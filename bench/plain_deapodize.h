#pragma once

// The deapodization as first written in the core, kept here as a second
// yardstick: the same two passes as the literal form in tests/, but walking
// the volume in storage order (x innermost).

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace kbgrid::bench {

inline void plain_two_pass(const double* in_re, const double* in_im, double* out_re, double* out_im,
                           const double* px, const double* py, const double* pz, std::int32_t nx,
                           std::int32_t ny, std::int32_t nz) {
  double m = 0.0;
  const std::size_t sx = static_cast<std::size_t>(nx);
  const std::size_t sxy = sx * static_cast<std::size_t>(ny);
  for (std::int32_t k = 0; k < nz; ++k)
    for (std::int32_t j = 0; j < ny; ++j) {
      const std::size_t row = static_cast<std::size_t>(j) * sx + static_cast<std::size_t>(k) * sxy;
      for (std::int32_t i = 0; i < nx; ++i) {
        const double v = (px[i] * py[j]) * pz[k];
        if (std::fabs(v) > m) m = std::fabs(v);
        out_re[row + i] = in_re[row + i] / v;
        out_im[row + i] = in_im[row + i] / v;
      }
    }
  const std::size_t cells = sxy * static_cast<std::size_t>(nz);
  for (std::size_t e = 0; e < cells; ++e) {
    out_re[e] = m * out_re[e];
    out_im[e] = m * out_im[e];
  }
}

}  // namespace kbgrid::bench
