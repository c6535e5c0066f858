#include "deapodization/deapodize_volume.h"

#include <cstddef>
#include <type_traits>

#include "common/scratch.h"
#include "deapodization/rolloff_maximum.h"
#include "deapodization/rolloff_profile.h"

namespace kbgrid {
namespace {

// One row along x: (in / v) * m, the division rounded before the product.
// Strides fixed at compile time (1 or 2) let the compiler vectorise; 0 means
// "as the views say".
template <std::ptrdiff_t kIn, std::ptrdiff_t kOut>
void correct_row(const double* __restrict in_re, const double* __restrict in_im,
                 std::ptrdiff_t in_stride, double* __restrict out_re, double* __restrict out_im,
                 std::ptrdiff_t out_stride, const double* __restrict fx, std::int32_t nx,
                 double fy, double fz, double m) {
  const std::ptrdiff_t si = kIn ? kIn : in_stride, so = kOut ? kOut : out_stride;
  for (std::int32_t i = 0; i < nx; ++i) {
    const double v = (fx[i] * fy) * fz;
    out_re[i * so] = (in_re[i * si] / v) * m;
    out_im[i * so] = (in_im[i * si] / v) * m;
  }
}

template <std::ptrdiff_t kIn, std::ptrdiff_t kOut>
void correct_volume(ConstStridedComplex in, StridedComplex out, const double* px,
                    const double* py, const double* pz, std::int32_t nx, std::int32_t ny,
                    std::int32_t nz, double m) {
  const std::size_t sx = static_cast<std::size_t>(nx);
  const std::size_t sxy = sx * static_cast<std::size_t>(ny);
  for (std::int32_t k = 0; k < nz; ++k)
    for (std::int32_t j = 0; j < ny; ++j) {
      const auto row = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(j) * sx +
                                                   static_cast<std::size_t>(k) * sxy);
      correct_row<kIn, kOut>(in.re + row * in.stride, in.im + row * in.stride, in.stride,
                             out.re + row * out.stride, out.im + row * out.stride, out.stride, px,
                             nx, py[j], pz[k], m);
    }
}

}  // namespace

bool deapodize_volume_strided(ConstStridedComplex image, StridedComplex out, std::int32_t nx,
                              std::int32_t ny, std::int32_t nz, double width, double beta) {
  ScratchBuffer px = make_zeroed_scratch(static_cast<std::size_t>(nx));
  ScratchBuffer py = make_zeroed_scratch(static_cast<std::size_t>(ny));
  ScratchBuffer pz = make_zeroed_scratch(static_cast<std::size_t>(nz));
  if (!px || !py || !pz) return false;
  rolloff_profile(px.get(), nx, width, beta);
  rolloff_profile(py.get(), ny, width, beta);
  rolloff_profile(pz.get(), nz, width, beta);

  // m is known before the volume is touched, so each cell is read and
  // written once.
  const double m = largest_rolloff_product(px.get(), nx, py.get(), ny, pz.get(), nz);
  const auto run = [&](auto in_stride, auto out_stride) {
    correct_volume<decltype(in_stride)::value, decltype(out_stride)::value>(
        image, out, px.get(), py.get(), pz.get(), nx, ny, nz, m);
  };
  using One = std::integral_constant<std::ptrdiff_t, 1>;
  using Two = std::integral_constant<std::ptrdiff_t, 2>;
  using Any = std::integral_constant<std::ptrdiff_t, 0>;
  if (image.stride == 1 && out.stride == 1)
    run(One{}, One{});
  else if (image.stride == 2 && out.stride == 2)
    run(Two{}, Two{});
  else if (image.stride == 1 && out.stride == 2)
    run(One{}, Two{});
  else
    run(Any{}, Any{});
  return true;
}

bool deapodize_volume(ConstSplitComplex image, SplitComplex out, std::int32_t nx, std::int32_t ny,
                      std::int32_t nz, double width, double beta) {
  return deapodize_volume_strided(strided(image), strided(out), nx, ny, nz, width, beta);
}

}  // namespace kbgrid
