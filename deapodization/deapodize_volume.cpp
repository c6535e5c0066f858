#include "deapodization/deapodize_volume.h"

#include <cstddef>

#include "common/scratch.h"
#include "deapodization/rolloff_maximum.h"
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

  // m is known before the volume is touched, so each cell is read and
  // written once: (in / v) * m, the division rounded before the product.
  const double m = largest_rolloff_product(px.get(), nx, py.get(), ny, pz.get(), nz);
  const std::size_t sx = static_cast<std::size_t>(nx);
  const std::size_t sxy = sx * static_cast<std::size_t>(ny);
  for (std::int32_t k = 0; k < nz; ++k) {
    for (std::int32_t j = 0; j < ny; ++j) {
      const std::size_t row = static_cast<std::size_t>(j) * sx + static_cast<std::size_t>(k) * sxy;
      const double* __restrict in_re = image.re + row;
      const double* __restrict in_im = image.im + row;
      double* __restrict out_re = out.re + row;
      double* __restrict out_im = out.im + row;
      const double fy = py[j], fz = pz[k];
      const double* __restrict fx = px.get();
      for (std::int32_t i = 0; i < nx; ++i) {
        const double v = (fx[i] * fy) * fz;
        out_re[i] = (in_re[i] / v) * m;
        out_im[i] = (in_im[i] / v) * m;
      }
    }
  }
  return true;
}

}  // namespace kbgrid
