#include "deapodization/deapodize_volume.h"

#include <cmath>
#include <cstddef>

#include "common/scratch.h"
#include "deapodization/rolloff_profile.h"

namespace kbgrid {

bool deapodize_volume(ConstSplitComplex image, SplitComplex out, std::int32_t nx, std::int32_t ny,
                      std::int32_t nz, double width, double beta) {
  ScratchBuffer px = make_zeroed_scratch(static_cast<std::size_t>(nx));
  ScratchBuffer py = make_zeroed_scratch(static_cast<std::size_t>(ny));
  ScratchBuffer pz = make_zeroed_scratch(static_cast<std::size_t>(nz));
  if (!px || !py || !pz) return false;
  rolloff_profile(px.get(), nx, width, beta);
  rolloff_profile(py.get(), ny, width, beta);
  rolloff_profile(pz.get(), nz, width, beta);

  double m = 0.0;
  const std::size_t sx = static_cast<std::size_t>(nx);
  const std::size_t sxy = sx * static_cast<std::size_t>(ny);
  for (std::int32_t k = 0; k < nz; ++k) {
    for (std::int32_t j = 0; j < ny; ++j) {
      const std::size_t row = static_cast<std::size_t>(j) * sx + static_cast<std::size_t>(k) * sxy;
      for (std::int32_t i = 0; i < nx; ++i) {
        const double v = (px[i] * py[j]) * pz[k];
        if (std::fabs(v) > m) m = std::fabs(v);
        const std::size_t e = row + static_cast<std::size_t>(i);
        out.re[e] = image.re[e] / v;
        out.im[e] = image.im[e] / v;
      }
    }
  }
  const std::size_t cells = sxy * static_cast<std::size_t>(nz);
  for (std::size_t e = 0; e < cells; ++e) {
    out.re[e] = m * out.re[e];
    out.im[e] = m * out.im[e];
  }
  return true;
}

}  // namespace kbgrid
