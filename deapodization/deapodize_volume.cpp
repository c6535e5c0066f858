/*
 * Divides every cell of a complex volume by the product of three one-dimensional roll-off profiles
 * and rescales the result by the largest such product. deapodize checks the sizes and views,
 * builds the profiles, derives the scale m from them alone, and only then starts on the volume.
 * The choice of strides and of real or complex input is made once, outside the loops, and becomes
 * template arguments of the row kernel. Workers share the profiles read-only and write disjoint
 * rows, so they need no locking.
 */
#include "kbgrid/deapodize.h"

#include <algorithm>
#include <cstddef>
#include <type_traits>

#include "common/parallel.h"
#include "common/scratch.h"
#include "common/sizes.h"
#include "deapodization/rolloff_maximum.h"

namespace kbgrid {
namespace {

using detail::ScratchBuffer;

// One row along x: (in / v) * m, the division rounded before the product.
// Strides fixed at compile time (1 or 2) let the compiler vectorise; 0 means
// "as the views say". A real image (no imaginary plane) reads +0.0.
template <std::ptrdiff_t kIn, std::ptrdiff_t kOut, bool kReal>
void correct_row(const double* __restrict in_re, const double* __restrict in_im,
                 std::ptrdiff_t in_stride, double* __restrict out_re, double* __restrict out_im,
                 std::ptrdiff_t out_stride, const double* __restrict fx, std::int32_t nx,
                 double fy, double fz, double m) {
  const std::ptrdiff_t si = kIn ? kIn : in_stride, so = kOut ? kOut : out_stride;
  for (std::int32_t i = 0; i < nx; ++i) {
    // Multiplied in the same order as in largest_rolloff_product, so that m is exactly the largest
    // |v| met here; another grouping could round differently.
    const double v = (fx[i] * fy) * fz;
    out_re[i * so] = (in_re[i * si] / v) * m;
    // The zero of a real image still goes through the division: a negative v yields -0.0 and a
    // zero v yields NaN, just as a plane of stored zeros would.
    out_im[i * so] = ((kReal ? 0.0 : in_im[i * si]) / v) * m;
  }
}

struct Profiles {
  ScratchBuffer px, py, pz;
};

// False means an allocation failed, never that an axis is empty, because a zero count still yields
// a pointer. Negative sizes are clamped for the allocation and ignored by rolloff_profile.
bool make_profiles(GridSize size, const Kernel& k, Profiles& p) {
  p.px = detail::make_zeroed_scratch(static_cast<std::size_t>(std::max(size.nx, 0)));
  p.py = detail::make_zeroed_scratch(static_cast<std::size_t>(std::max(size.ny, 0)));
  p.pz = detail::make_zeroed_scratch(static_cast<std::size_t>(std::max(size.nz, 0)));
  if (!p.px || !p.py || !p.pz) return false;
  rolloff_profile(p.px.get(), size.nx, k.width, k.beta);
  rolloff_profile(p.py.get(), size.ny, k.width, k.beta);
  rolloff_profile(p.pz.get(), size.nz, k.width, k.beta);
  return true;
}

// Rows per work item: enough that handing out items costs nothing.
constexpr std::int64_t kRowsPerItem = 64;

template <std::ptrdiff_t kIn, std::ptrdiff_t kOut, bool kReal>
void correct_volume(ConstComplexSpan in, ComplexSpan out, const Profiles& p, GridSize size,
                    double m, int threads) {
  // Widened before multiplying, since ny * nz can exceed 32 bits.
  const std::int64_t rows = std::int64_t{size.ny} * size.nz;
  // Rounded up so that a partial block is kept: 130 rows make 3 items, the last covering rows 128
  // and 129.
  const std::int64_t items = (rows + kRowsPerItem - 1) / kRowsPerItem;
  const std::size_t sx = static_cast<std::size_t>(size.nx);
  const int workers = detail::workers_for(threads, static_cast<std::uint64_t>(rows) * sx, 65536);
  detail::parallel_for(workers, items, [&](std::int64_t item, int) {
    const std::int64_t end = std::min(rows, (item + 1) * kRowsPerItem);
    for (std::int64_t r = item * kRowsPerItem; r < end; ++r) {
      // Rows run along y first: with ny = 3, row 7 is j = 1, k = 2.
      const std::int64_t j = r % size.ny, k = r / size.ny;
      const auto row = static_cast<std::ptrdiff_t>(static_cast<std::size_t>(r) * sx);
      // The imaginary pointer of a real image is null, so no offset is added to it.
      correct_row<kIn, kOut, kReal>(in.re() + row * in.stride(), kReal ? nullptr : in.im() + row * in.stride(),
                                    in.stride(), out.re() + row * out.stride(), out.im() + row * out.stride(),
                                    out.stride(), p.px.get(), size.nx, p.py[j], p.pz[k], m);
    }
  });
}

template <bool kReal>
void correct(ConstComplexSpan image, ComplexSpan out, const Profiles& p, GridSize size, double m,
             int threads) {
  using One = std::integral_constant<std::ptrdiff_t, 1>;
  using Two = std::integral_constant<std::ptrdiff_t, 2>;
  using Any = std::integral_constant<std::ptrdiff_t, 0>;
  const auto run = [&](auto in_stride, auto out_stride) {
    correct_volume<decltype(in_stride)::value, decltype(out_stride)::value, kReal>(image, out, p, size,
                                                                                  m, threads);
  };
  // Other pairs, such as interleaved input with separate output planes, take the run-time strides;
  // the arithmetic is the same on every path.
  if (image.stride() == 1 && out.stride() == 1)
    run(One{}, One{});
  else if (image.stride() == 2 && out.stride() == 2)
    run(Two{}, Two{});
  else if (image.stride() == 1 && out.stride() == 2)
    run(One{}, Two{});
  else
    run(Any{}, Any{});
}

}  // namespace

// The output must not overlap the image, as the row kernel's restrict pointers assume. Every
// failure returns before the first write to the output.
Status deapodize(ConstComplexSpan image, ComplexSpan out, GridSize size, const Kernel& kernel,
                 const DeapodizeOptions& options) {
  std::uint64_t cells = 0;
  const Status sized = detail::checked_cell_count(size, cells);
  if (!sized.ok()) return sized;
  if (options.threads < 0) return Status::invalid_argument("the thread count is negative");
  // An empty grid needs no views, so null pointers pass. Otherwise only the image's imaginary
  // plane may be null, which marks a real image.
  if (cells > 0) {
    if (!image.re() || !out.re() || !out.im()) return Status::invalid_argument("the image or the output is null");
    if (image.stride() < 1 || out.stride() < 1) return Status::invalid_argument("a stride is not positive");
    if (image.size() < cells) return Status::invalid_argument("the image view holds fewer values than the grid's cells");
    if (out.size() < cells) return Status::invalid_argument("the output view holds fewer values than the grid's cells");
    if (!detail::span_fits(cells, image.stride()) || !detail::span_fits(cells, out.stride()))
      return Status::invalid_argument("the image or the output, at its stride, spans more than 2^60 doubles");
  }
  Profiles p;
  if (!make_profiles(size, kernel, p)) return Status::out_of_memory("not enough memory for the roll-off profiles");
  if (cells == 0) return Status::success();
  // m is known before the volume is touched, so each cell is read and
  // written once.
  const double m = largest_rolloff_product(p.px.get(), size.nx, p.py.get(), size.ny, p.pz.get(), size.nz);
  const int threads = detail::resolve_threads(options.threads);
  if (image.im())
    correct<false>(image, out, p, size, m, threads);
  else
    correct<true>(image, out, p, size, m, threads);
  return Status::success();
}

// The m that deapodize applies for the same size and kernel. 0.0 is returned both when memory runs
// out and when no product exceeds 0; negative sizes count as empty.
double rolloff_scale(GridSize size, const Kernel& kernel) {
  Profiles p;
  if (!make_profiles(size, kernel, p)) return 0.0;
  return largest_rolloff_product(p.px.get(), size.nx, p.py.get(), size.ny, p.pz.get(), size.nz);
}

}  // namespace kbgrid
