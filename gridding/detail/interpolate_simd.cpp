#include "gridding/detail/interpolate_simd.h"

#include <algorithm>
#include <cstddef>

#include "gridding/detail/spans.h"
#include "gridding/detail/spread_block.h"

#if KBGRID_HAVE_AVX2_DISPATCH
#include <immintrin.h>
// GCC takes the undefined upper halves of widened registers (_mm512_castpd256_pd512),
// which the code always fills, for uninitialised values.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#pragma GCC diagnostic ignored "-Wuninitialized"
#endif
#endif

namespace kbgrid::detail {

bool cpu_has_avx512() {
#if KBGRID_HAVE_AVX2_DISPATCH
  return __builtin_cpu_supports("avx512f");
#else
  return false;
#endif
}

InterpolationForm interpolation_form(const GridderState& s) {
  const Footprints& f = s.footprints;
  const bool fits = f.capacity[0] <= kVectorMaxRun && f.capacity[1] <= kVectorMaxRun &&
                    f.capacity[2] <= kVectorMaxRun;
  if (!fits || !s.tuning.allow_avx2 || !cpu_has_avx2()) return InterpolationForm::plain;
  if (s.tuning.allow_avx512 && cpu_has_avx512()) return InterpolationForm::avx512;
  return InterpolationForm::avx2;
}

#if KBGRID_HAVE_AVX2_DISPATCH
namespace {

// One group's kernel factors, lane-minor: axis value i of lane l at [i * L + l].
// xy holds the products fy * fx, row y of x values after row y - 1.
template <typename Real, int L>
struct LaneFactors {
  alignas(64) Real x[kVectorMaxRun * L];
  alignas(64) Real y[kVectorMaxRun * L];
  alignas(64) Real z[kVectorMaxRun * L];
  alignas(64) Real xy[kVectorMaxRun * kVectorMaxRun * L];
  // Each lane's first cell, in elements of the grid (stride included).
  alignas(64) std::int64_t corner[L];
  std::int32_t nx, ny, nz;
};

// kRun: 0, or the length of every run of every lane (known when compiled);
// kCorners: also each lane's first cell in the grid.
template <typename Real, int L, int kRun, bool kCorners = true>
inline void fetch_factors(const GridderState& s, const std::uint32_t* p, std::ptrdiff_t stride,
                          LaneFactors<Real, L>& lf) {
  const Footprints& f = s.footprints;
  AxisRun room[3];
  const AxisRun* r0 = runs_at<Real>(f, p[0], room);
  lf.nx = r0[0].count;
  lf.ny = r0[1].count;
  lf.nz = r0[2].count;
  Real* axis[3] = {lf.x, lf.y, lf.z};
  const Real* values = kernel_values<Real>(s);
  for (int l = 0; l < L; ++l) {
    const AxisRun* runs = runs_at<Real>(f, p[l], room);
    for (int a = 0; a < 3; ++a) {
      Real* out = axis[a] + l;
      const std::int32_t count = kRun ? kRun : runs[a].count;
      if constexpr (std::is_same_v<Real, float>) {
        const std::int32_t o = f.compact[p[l]].offset[a];
        std::uint16_t e[kVectorMaxRun];
        for (std::int32_t i = 0; i < count; i += 8) compact_entries8(i, o, f.compact_unit, e + i);
        for (std::int32_t i = 0; i < count; ++i) out[i * L] = values[e[i]];
      } else {
        const std::uint16_t* e = f.entries_of(p[l], a);
        for (std::int32_t i = 0; i < count; ++i) out[i * L] = values[e[i]];
      }
    }
    if constexpr (kCorners) lf.corner[l] = cell_offset(runs[0].first, runs[1].first, runs[2].first, s.geometry) * stride;
  }
}

// How the grid's cells are read: gathered one at a time at any stride;
// several neighbours on x at a time from contiguous planes (stride 1); or a
// cell's real and imaginary parts together from interleaved values (stride
// 2, the imaginary part right after the real one); or rows of a
// GridWindow, of planes or of pairs.
enum class Access { gather, planes, interleaved, window, window_pairs };

// What the lanes read: the caller's grid, or a window of it.
template <typename Real>
inline std::ptrdiff_t source_stride(BasicComplexSpan<const Real> grid) {
  return grid.stride();
}
template <typename Real>
inline std::ptrdiff_t source_stride(const GridWindow<Real>&) {
  return 1;
}
template <typename Real>
inline std::int64_t source_step_y(const GridderState& s, BasicComplexSpan<const Real>) {
  return s.geometry.nx;
}
template <typename Real>
inline std::int64_t source_step_y(const GridderState&, const GridWindow<Real>& w) {
  return w.step_y;
}
template <typename Real>
inline std::int64_t source_step_z(const GridderState& s, BasicComplexSpan<const Real>) {
  return std::int64_t{s.geometry.nx} * s.geometry.ny;
}
template <typename Real>
inline std::int64_t source_step_z(const GridderState&, const GridWindow<Real>& w) {
  return w.step_z;
}
template <typename Real>
inline const Real* source_re(BasicComplexSpan<const Real> grid) {
  return grid.re();
}
template <typename Real>
inline const Real* source_re(const GridWindow<Real>& w) {
  return w.re;
}
template <typename Real>
inline const Real* source_im(BasicComplexSpan<const Real> grid) {
  return grid.im();
}
template <typename Real>
inline const Real* source_im(const GridWindow<Real>& w) {
  return w.im;
}

// The first cell of the footprint at q on each axis.
template <typename Real>
[[gnu::always_inline]] inline void first_cells(const Footprints& f, std::uint32_t q, std::int32_t (&first)[3]) {
  if constexpr (std::is_same_v<Real, float>) {
    const CompactFootprint& c = f.compact[q];
    for (int a = 0; a < 3; ++a) first[a] = c.first[a];
  } else {
    const AxisRun* runs = f.runs_of(q);
    for (int a = 0; a < 3; ++a) first[a] = runs[a].first;
  }
}

// Each lane's first cell of its footprint, in elements of the grid (stride
// included) or of the window.
template <int L, typename Real>
inline void lane_corners(const GridderState& s, const std::uint32_t* p, BasicComplexSpan<const Real> grid,
                         std::int64_t* corner) {
  const std::ptrdiff_t st = grid.stride();
  for (int l = 0; l < L; ++l) {
    std::int32_t c[3];
    first_cells<Real>(s.footprints, p[l], c);
    corner[l] = cell_offset(c[0], c[1], c[2], s.geometry) * st;
  }
}
template <int L, typename Real>
inline void lane_corners(const GridderState& s, const std::uint32_t* p, const GridWindow<Real>& w,
                         std::int64_t* corner) {
  for (int l = 0; l < L; ++l) {
    std::int32_t c[3];
    first_cells<Real>(s.footprints, p[l], c);
    corner[l] = (c[0] - w.lo[0]) * w.step_x + (c[1] - w.lo[1]) * w.step_y + (c[2] - w.lo[2]) * w.step_z;
  }
}

// Each lane's first cell as the sum over the axes of (first[a] - lo[a]) *
// step[a]: in the grid (cell_offset times its stride) or in a window.
struct CornerFrame {
  std::int32_t lo[3];
  std::int64_t step[3];
};
template <typename Real>
inline CornerFrame corner_frame(const GridderState& s, BasicComplexSpan<const Real> grid) {
  const std::int64_t st = grid.stride(), nx = s.geometry.nx, ny = s.geometry.ny;
  return {{1, 1, 1}, {st, nx * st, nx * ny * st}};
}
template <typename Real>
inline CornerFrame corner_frame(const GridderState&, const GridWindow<Real>& w) {
  return {{w.lo[0], w.lo[1], w.lo[2]}, {w.step_x, w.step_y, w.step_z}};
}

// The registers of one form and precision, and the reads of the grid that
// fill lane l from the address base + at[l] + offset: chunk reads kChunk
// consecutive values per lane (value k into out[k]), pair two, single one;
// nothing past them is read. gather reads base[corner[l]]. Where kRow > 0,
// row reads kRow values per lane from each plane at re + at[l] and
// im + at[l], past a shorter run: the caller keeps those within the planes.
template <typename Real, int L>
struct Lanes;

#define KBGRID_AVX2 __attribute__((target("avx2"), always_inline)) static inline
#define KBGRID_AVX512 __attribute__((target("avx512f"), always_inline)) static inline
// One cell of every lane: S = S + ((fy * fx) * fz) * G, from the products
// fy * fx at xy.
#define KBGRID_ADD_CELL                \
  const V w = mul(load(xy), fz);       \
  sr = add(sr, mul(w, vr));            \
  si = add(si, mul(w, vi));

template <>
struct Lanes<double, 4> {
  using V = __m256d;
  using Index = __m256i;
  static constexpr int kChunk = 4;
  static constexpr int kRow = 0;
  static constexpr bool kGatherFactors = false;
  KBGRID_AVX2 V zero() { return _mm256_setzero_pd(); }
  KBGRID_AVX2 V load(const double* p) { return _mm256_load_pd(p); }
  KBGRID_AVX2 void store(double* p, V v) { _mm256_store_pd(p, v); }
  KBGRID_AVX2 V add(V a, V b) { return _mm256_add_pd(a, b); }
  KBGRID_AVX2 V mul(V a, V b) { return _mm256_mul_pd(a, b); }
  KBGRID_AVX2 void add_cell(const double* xy, V fz, V vr, V vi, V& sr, V& si) { KBGRID_ADD_CELL }
  KBGRID_AVX2 Index index(const std::int64_t* c) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(c)); }
  KBGRID_AVX2 V gather(const double* base, Index i) { return _mm256_i64gather_pd(base, i, 8); }
  // One 256-bit read into a register, kept there: the compiler would
  // otherwise fold it into both unpacks that use it, reading it twice.
  KBGRID_AVX2 V read(const double* p) {
    V v = _mm256_loadu_pd(p);
#if defined(__GNUC__)
    __asm__("" : "+x"(v));
#endif
    return v;
  }
  // Four values per lane, one 256-bit read each, transposed in registers
  // (half the reads of two pairs, as many shuffles).
  KBGRID_AVX2 void chunk(const double* base, const std::int64_t* at, std::int64_t offset, V* out) {
    const __m256d r0 = read(base + at[0] + offset), r1 = read(base + at[1] + offset);
    const __m256d r2 = read(base + at[2] + offset), r3 = read(base + at[3] + offset);
    const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
    const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
    out[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
    out[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
    out[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
    out[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
  }
  // Two values per lane, read as pairs and interleaved by unpacking.
  KBGRID_AVX2 void pair(const double* base, const std::int64_t* at, std::int64_t offset, V* out) {
    const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(base + at[0] + offset)),
                                           _mm_loadu_pd(base + at[2] + offset), 1);
    const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(base + at[1] + offset)),
                                           _mm_loadu_pd(base + at[3] + offset), 1);
    out[0] = _mm256_unpacklo_pd(a, b);
    out[1] = _mm256_unpackhi_pd(a, b);
  }
  KBGRID_AVX2 V single(const double* base, const std::int64_t* at, std::int64_t offset) {
    const __m256d a = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_sd(base + at[0] + offset)),
                                           _mm_load_sd(base + at[2] + offset), 1);
    const __m256d b = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_sd(base + at[1] + offset)),
                                           _mm_load_sd(base + at[3] + offset), 1);
    return _mm256_unpacklo_pd(a, b);
  }
};

template <>
struct Lanes<double, 8> {
  using V = __m512d;
  using Index = __m512i;
  static constexpr int kChunk = 4;
  static constexpr int kRow = 0;
  static constexpr bool kGatherFactors = false;
  KBGRID_AVX512 V zero() { return _mm512_setzero_pd(); }
  KBGRID_AVX512 V load(const double* p) { return _mm512_load_pd(p); }
  KBGRID_AVX512 void store(double* p, V v) { _mm512_store_pd(p, v); }
  KBGRID_AVX512 V add(V a, V b) { return _mm512_add_pd(a, b); }
  KBGRID_AVX512 V mul(V a, V b) { return _mm512_mul_pd(a, b); }
  KBGRID_AVX512 void add_cell(const double* xy, V fz, V vr, V vi, V& sr, V& si) { KBGRID_ADD_CELL }
  KBGRID_AVX512 Index index(const std::int64_t* c) { return _mm512_load_si512(c); }
  KBGRID_AVX512 V gather(const double* base, Index i) {
    return _mm512_mask_i64gather_pd(_mm512_setzero_pd(), 0xFF, i, base, 8);
  }
  // Four values per lane, one 256-bit read each (a third fewer reads and
  // instructions than two pairs): lanes l and l + 2 share a register
  // (l = 0, 1, 4, 5), unpacking pairs lanes l and l + 1 in each 128-bit part,
  // and a shuffle of those parts puts lane l's k-th value into lane l of
  // out[k].
  KBGRID_AVX512 void chunk(const double* base, const std::int64_t* at, std::int64_t offset, V* out) {
    __m512d a[4];
    for (int k = 0; k < 4; ++k) {
      const int l = k + (k & 2);  // 0, 1, 4, 5
      a[k] = _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_loadu_pd(base + at[l] + offset)),
                                _mm256_loadu_pd(base + at[l + 2] + offset), 1);
    }
    const __m512d t0 = _mm512_unpacklo_pd(a[0], a[1]), t1 = _mm512_unpackhi_pd(a[0], a[1]);
    const __m512d t2 = _mm512_unpacklo_pd(a[2], a[3]), t3 = _mm512_unpackhi_pd(a[2], a[3]);
    out[0] = _mm512_shuffle_f64x2(t0, t2, 0x88);
    out[1] = _mm512_shuffle_f64x2(t1, t3, 0x88);
    out[2] = _mm512_shuffle_f64x2(t0, t2, 0xDD);
    out[3] = _mm512_shuffle_f64x2(t1, t3, 0xDD);
  }
  // Two values per lane, read as pairs and interleaved by unpacking.
  KBGRID_AVX512 void pair(const double* base, const std::int64_t* at, std::int64_t offset, V* out) {
    const __m256d a0 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(base + at[0] + offset)),
                                            _mm_loadu_pd(base + at[2] + offset), 1);
    const __m256d a1 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(base + at[4] + offset)),
                                            _mm_loadu_pd(base + at[6] + offset), 1);
    const __m256d b0 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(base + at[1] + offset)),
                                            _mm_loadu_pd(base + at[3] + offset), 1);
    const __m256d b1 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(base + at[5] + offset)),
                                            _mm_loadu_pd(base + at[7] + offset), 1);
    const __m512d a = _mm512_insertf64x4(_mm512_castpd256_pd512(a0), a1, 1);
    const __m512d b = _mm512_insertf64x4(_mm512_castpd256_pd512(b0), b1, 1);
    out[0] = _mm512_unpacklo_pd(a, b);
    out[1] = _mm512_unpackhi_pd(a, b);
  }
  KBGRID_AVX512 V single(const double* base, const std::int64_t* at, std::int64_t offset) {
    const __m256d a0 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_sd(base + at[0] + offset)),
                                            _mm_load_sd(base + at[2] + offset), 1);
    const __m256d a1 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_sd(base + at[4] + offset)),
                                            _mm_load_sd(base + at[6] + offset), 1);
    const __m256d b0 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_sd(base + at[1] + offset)),
                                            _mm_load_sd(base + at[3] + offset), 1);
    const __m256d b1 = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_load_sd(base + at[5] + offset)),
                                            _mm_load_sd(base + at[7] + offset), 1);
    const __m512d a = _mm512_insertf64x4(_mm512_castpd256_pd512(a0), a1, 1);
    const __m512d b = _mm512_insertf64x4(_mm512_castpd256_pd512(b0), b1, 1);
    return _mm512_unpacklo_pd(a, b);
  }
};

// Float lanes of AVX2: the 128-bit reads of lanes l and l + 4 share a
// register, and a 4 x 4 transpose within each 128-bit part then puts lane
// l's k-th value into lane l of out[k].
struct FloatReads {
  // Up to four floats at p, nothing past the n-th read.
  template <int kCount>
  __attribute__((target("avx2"), always_inline)) static inline __m128 read(const float* p) {
    if constexpr (kCount == 4) return _mm_loadu_ps(p);
    if constexpr (kCount == 2) return _mm_castsi128_ps(_mm_loadu_si64(p));
    return _mm_load_ss(p);
  }
};

template <>
struct Lanes<float, 8> {
  using V = __m256;
  struct Index {
    __m256i lo, hi;
  };
  static constexpr int kChunk = 4;
  static constexpr int kRow = 0;
  static constexpr bool kGatherFactors = false;
  KBGRID_AVX2 V zero() { return _mm256_setzero_ps(); }
  KBGRID_AVX2 V load(const float* p) { return _mm256_load_ps(p); }
  KBGRID_AVX2 void store(float* p, V v) { _mm256_store_ps(p, v); }
  KBGRID_AVX2 V add(V a, V b) { return _mm256_add_ps(a, b); }
  KBGRID_AVX2 V mul(V a, V b) { return _mm256_mul_ps(a, b); }
  KBGRID_AVX2 void add_cell(const float* xy, V fz, V vr, V vi, V& sr, V& si) { KBGRID_ADD_CELL }
  KBGRID_AVX2 Index index(const std::int64_t* c) {
    return {_mm256_load_si256(reinterpret_cast<const __m256i*>(c)),
            _mm256_load_si256(reinterpret_cast<const __m256i*>(c + 4))};
  }
  KBGRID_AVX2 V gather(const float* base, Index i) {
    return _mm256_insertf128_ps(_mm256_castps128_ps256(_mm256_i64gather_ps(base, i.lo, 4)),
                                _mm256_i64gather_ps(base, i.hi, 4), 1);
  }
  template <int kCount>
  KBGRID_AVX2 void rows(const float* base, const std::int64_t* at, std::int64_t offset, V* r) {
    for (int l = 0; l < 4; ++l)
      r[l] = _mm256_insertf128_ps(_mm256_castps128_ps256(FloatReads::read<kCount>(base + at[l] + offset)),
                                  FloatReads::read<kCount>(base + at[l + 4] + offset), 1);
  }
  KBGRID_AVX2 void chunk(const float* base, const std::int64_t* at, std::int64_t offset, V* out) {
    V r[4];
    rows<4>(base, at, offset, r);
    const __m256d t0 = _mm256_castps_pd(_mm256_unpacklo_ps(r[0], r[1]));
    const __m256d t1 = _mm256_castps_pd(_mm256_unpackhi_ps(r[0], r[1]));
    const __m256d t2 = _mm256_castps_pd(_mm256_unpacklo_ps(r[2], r[3]));
    const __m256d t3 = _mm256_castps_pd(_mm256_unpackhi_ps(r[2], r[3]));
    out[0] = _mm256_castpd_ps(_mm256_unpacklo_pd(t0, t2));
    out[1] = _mm256_castpd_ps(_mm256_unpackhi_pd(t0, t2));
    out[2] = _mm256_castpd_ps(_mm256_unpacklo_pd(t1, t3));
    out[3] = _mm256_castpd_ps(_mm256_unpackhi_pd(t1, t3));
  }
  KBGRID_AVX2 void pair(const float* base, const std::int64_t* at, std::int64_t offset, V* out) {
    V r[4];
    rows<2>(base, at, offset, r);
    const __m256d t0 = _mm256_castps_pd(_mm256_unpacklo_ps(r[0], r[1]));
    const __m256d t2 = _mm256_castps_pd(_mm256_unpacklo_ps(r[2], r[3]));
    out[0] = _mm256_castpd_ps(_mm256_unpacklo_pd(t0, t2));
    out[1] = _mm256_castpd_ps(_mm256_unpackhi_pd(t0, t2));
  }
  KBGRID_AVX2 V single(const float* base, const std::int64_t* at, std::int64_t offset) {
    V r[4];
    rows<1>(base, at, offset, r);
    const __m256d t0 = _mm256_castps_pd(_mm256_unpacklo_ps(r[0], r[1]));
    const __m256d t2 = _mm256_castps_pd(_mm256_unpacklo_ps(r[2], r[3]));
    return _mm256_castpd_ps(_mm256_unpacklo_pd(t0, t2));
  }
};

template <>
struct Lanes<float, 16> {
  using V = __m512;
  struct Index {
    __m512i lo, hi;
  };
  static constexpr int kChunk = 4;
  static constexpr int kRow = 8;
  KBGRID_AVX512 V zero() { return _mm512_setzero_ps(); }
  // The kernel factors of the 16 lanes (lf.x, y, z; the run lengths from
  // p[0]'s footprint) from each axis's offsets o[a] of the 16 footprints:
  // every cell's entry formed as compact_entry forms it, in 32-bit lanes (the
  // distance k * per_cell - offset modulo 2^32, its magnitude as unsigned,
  // shifted and capped), and its factor gathered from the table.
  static constexpr bool kGatherFactors = true;
  KBGRID_AVX512 void table_factors(const GridderState& s, const std::uint32_t* p, const __m512i* o,
                                   LaneFactors<float, 16>& lf) {
    const Footprints& f = s.footprints;
    const CompactFootprint& head = f.compact[p[0]];
    const std::int32_t count[3] = {head.count[0], head.count[1], head.count[2]};
    lf.nx = count[0];
    lf.ny = count[1];
    lf.nz = count[2];
    const float* values = kernel_values<float>(s);
    const __m512i last = _mm512_set1_epi32(kKernelTableSize - 1);
    float* axis[3] = {lf.x, lf.y, lf.z};
    for (int a = 0; a < 3; ++a)
      for (std::int32_t k = 0; k < count[a]; ++k) {
        const auto base = static_cast<std::int32_t>(static_cast<std::uint32_t>(k) * f.compact_unit.per_cell);
        const __m512i d = _mm512_sub_epi32(_mm512_set1_epi32(base), o[a]);
        const __m512i bin = _mm512_min_epu32(_mm512_srli_epi32(_mm512_abs_epi32(d), kCompactShift), last);
        _mm512_store_ps(axis[a] + k * 16, _mm512_i32gather_ps(bin, values, 4));
      }
  }
  // The factors with each axis's offsets gathered from the footprints
  // (64-bit indices: any plan size).
  KBGRID_AVX512 void factors(const GridderState& s, const std::uint32_t* p, LaneFactors<float, 16>& lf) {
    // Byte offsets of the 16 footprints, q * 28 = q * 32 - q * 4 in 64 bits.
    const __m512i q = _mm512_loadu_si512(p);
    const __m512i q_lo = _mm512_cvtepu32_epi64(_mm512_castsi512_si256(q));
    const __m512i q_hi = _mm512_cvtepu32_epi64(_mm512_extracti64x4_epi64(q, 1));
    static_assert(sizeof(CompactFootprint) == 28, "footprints 28 bytes apart");
    const __m512i at_lo = _mm512_sub_epi64(_mm512_slli_epi64(q_lo, 5), _mm512_slli_epi64(q_lo, 2));
    const __m512i at_hi = _mm512_sub_epi64(_mm512_slli_epi64(q_hi, 5), _mm512_slli_epi64(q_hi, 2));
    const char* offsets =
        reinterpret_cast<const char*>(s.footprints.compact.get()) + offsetof(CompactFootprint, offset);
    __m512i o[3];
    for (int a = 0; a < 3; ++a) {
      const __m256i o_lo = _mm512_i64gather_epi32(at_lo, offsets + 4 * a, 1);
      const __m256i o_hi = _mm512_i64gather_epi32(at_hi, offsets + 4 * a, 1);
      o[a] = _mm512_inserti64x4(_mm512_castsi256_si512(o_lo), o_hi, 1);
    }
    table_factors(s, p, o, lf);
  }
  // Fields j = 0..3 (32 bits each, from byte `at` of each footprint: one
  // 128-bit read, within its 28 bytes) of the 16 lanes in out[j], in lane
  // order: register j holds lanes j, j + 4, j + 8 and j + 12 in its 128-bit
  // parts, and a 4 x 4 transpose within each part puts them in order.
  KBGRID_AVX512 void fields(const CompactFootprint* c, const std::uint32_t* p, int at, __m512i* out) {
    const auto read = [&](int l) {
      return _mm_loadu_si128(reinterpret_cast<const __m128i*>(reinterpret_cast<const char*>(c + p[l]) + at));
    };
    __m512i z[4];
    for (int j = 0; j < 4; ++j) {
      __m512i v = _mm512_castsi128_si512(read(j));
      v = _mm512_inserti32x4(v, read(j + 4), 1);
      v = _mm512_inserti32x4(v, read(j + 8), 2);
      z[j] = _mm512_inserti32x4(v, read(j + 12), 3);
    }
    const __m512i u0 = _mm512_unpacklo_epi32(z[0], z[1]), u1 = _mm512_unpackhi_epi32(z[0], z[1]);
    const __m512i u2 = _mm512_unpacklo_epi32(z[2], z[3]), u3 = _mm512_unpackhi_epi32(z[2], z[3]);
    out[0] = _mm512_unpacklo_epi64(u0, u2);
    out[1] = _mm512_unpackhi_epi64(u0, u2);
    out[2] = _mm512_unpacklo_epi64(u1, u3);
    out[3] = _mm512_unpackhi_epi64(u1, u3);
  }
  // The factors, and each lane's first cell as lane_corners gives it (the
  // sum over the axes of (first - lo) * step: the same integers), from two
  // reads of each footprint (its first cells and first offset; its offsets
  // and counts) in place of the gathers and the scalar reads of both. Only
  // where each step fits in 32 bits (the products are formed from 32-bit
  // factors): false, with nothing written, where one does not.
  KBGRID_AVX512 bool footprint_factors(const GridderState& s, const std::uint32_t* p, const CornerFrame& frame,
                                       LaneFactors<float, 16>& lf) {
    constexpr std::int64_t kMax = 0x7fffffff;
    for (int a = 0; a < 3; ++a)
      if (frame.step[a] > kMax || frame.step[a] < -kMax) return false;
    static_assert(offsetof(CompactFootprint, first) == 0 && offsetof(CompactFootprint, offset) == 12,
                  "first cells, then offsets");
    const CompactFootprint* c = s.footprints.compact.get();
    __m512i first[4], o[4];
    fields(c, p, 0, first);
    fields(c, p, 12, o);
    __m512i at_lo = _mm512_setzero_si512(), at_hi = _mm512_setzero_si512();
    for (int a = 0; a < 3; ++a) {
      const __m512i d = _mm512_sub_epi32(first[a], _mm512_set1_epi32(frame.lo[a]));
      const __m512i step = _mm512_set1_epi64(frame.step[a]);
      at_lo = _mm512_add_epi64(at_lo, _mm512_mul_epi32(_mm512_cvtepi32_epi64(_mm512_castsi512_si256(d)), step));
      at_hi = _mm512_add_epi64(at_hi, _mm512_mul_epi32(_mm512_cvtepi32_epi64(_mm512_extracti64x4_epi64(d, 1)), step));
    }
    _mm512_store_si512(lf.corner, at_lo);
    _mm512_store_si512(lf.corner + 8, at_hi);
    table_factors(s, p, o, lf);
    return true;
  }
  KBGRID_AVX512 V load(const float* p) { return _mm512_load_ps(p); }
  KBGRID_AVX512 void store(float* p, V v) { _mm512_store_ps(p, v); }
  KBGRID_AVX512 V add(V a, V b) { return _mm512_add_ps(a, b); }
  KBGRID_AVX512 V mul(V a, V b) { return _mm512_mul_ps(a, b); }
  KBGRID_AVX512 void add_cell(const float* xy, V fz, V vr, V vi, V& sr, V& si) { KBGRID_ADD_CELL }
  KBGRID_AVX512 Index index(const std::int64_t* c) { return {_mm512_load_si512(c), _mm512_load_si512(c + 8)}; }
  KBGRID_AVX512 V gather(const float* base, Index i) {
    const __m256 lo = _mm512_i64gather_ps(i.lo, base, 4);
    const __m256 hi = _mm512_i64gather_ps(i.hi, base, 4);
    return _mm512_castpd_ps(
        _mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(lo)), _mm256_castps_pd(hi), 1));
  }
  // Eight values per lane from each plane (kPlanes: re, or re and im), one
  // 256-bit read each, both planes' reads of a lane one after the other (the
  // same offset): lanes l and l + 4 share register l, lanes l + 8 and l + 12
  // register l + 4 (l < 4); the transpose of four registers within each
  // 128-bit part gives, in part p of t[k], value k (p even) or k + 4 (p odd)
  // of four lanes, and a shuffle of those parts puts lane l's k-th value
  // into lane l of out[k].
  KBGRID_AVX512 V pack(const float* base, std::int64_t lo, std::int64_t hi) {
    return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(_mm256_loadu_ps(base + lo))),
                                               _mm256_castps_pd(_mm256_loadu_ps(base + hi)), 1));
  }
  KBGRID_AVX512 void transpose8(const V* r, V* out) {
    __m512d t[8];
    for (int h = 0; h < 2; ++h) {
      const V* q = r + 4 * h;
      const __m512d a0 = _mm512_castps_pd(_mm512_unpacklo_ps(q[0], q[1]));
      const __m512d a1 = _mm512_castps_pd(_mm512_unpackhi_ps(q[0], q[1]));
      const __m512d a2 = _mm512_castps_pd(_mm512_unpacklo_ps(q[2], q[3]));
      const __m512d a3 = _mm512_castps_pd(_mm512_unpackhi_ps(q[2], q[3]));
      t[4 * h + 0] = _mm512_unpacklo_pd(a0, a2);
      t[4 * h + 1] = _mm512_unpackhi_pd(a0, a2);
      t[4 * h + 2] = _mm512_unpacklo_pd(a1, a3);
      t[4 * h + 3] = _mm512_unpackhi_pd(a1, a3);
    }
    for (int k = 0; k < 4; ++k) {
      out[k] = _mm512_castpd_ps(_mm512_shuffle_f64x2(t[k], t[4 + k], 0x88));
      out[k + 4] = _mm512_castpd_ps(_mm512_shuffle_f64x2(t[k], t[4 + k], 0xDD));
    }
  }
  template <int kPlanes>
  KBGRID_AVX512 void row(const float* re, const float* im, const std::int64_t* at, V* out_re, V* out_im) {
    V r[8], i[8];
    for (int j = 0; j < 8; ++j) {
      const int lo = j < 4 ? j : j + 4;
      const std::int64_t a = at[lo], b = at[lo + 4];
      r[j] = pack(re, a, b);
      if constexpr (kPlanes == 2) i[j] = pack(im, a, b);
    }
    transpose8(r, out_re);
    if constexpr (kPlanes == 2) transpose8(i, out_im);
  }
  // Up to four values per lane (chunk, pair, single), transposed in 256-bit
  // registers, whose shuffles take about half the time of 512-bit ones where
  // those run as two halves (AMD Zen 4): lanes j and j + 4 share half
  // register j, lanes j + 8 and j + 12 half register j + 4 (j < 4); a 4 x 4
  // transpose within each 128-bit part of four half registers gives lanes
  // 0..7 (or 8..15) of a value, and joining the two halves puts lane l's
  // k-th value into lane l of out[k].
  template <int kCount>
  KBGRID_AVX512 void halves(const float* base, const std::int64_t* at, std::int64_t offset, __m256* h) {
    for (int j = 0; j < 8; ++j) {
      const int lo = j < 4 ? j : j + 4;
      h[j] = _mm256_insertf128_ps(_mm256_castps128_ps256(FloatReads::read<kCount>(base + at[lo] + offset)),
                                  FloatReads::read<kCount>(base + at[lo + 4] + offset), 1);
    }
  }
  KBGRID_AVX512 V join(__m256 lo, __m256 hi) {
    return _mm512_castpd_ps(_mm512_insertf64x4(_mm512_castpd256_pd512(_mm256_castps_pd(lo)), _mm256_castps_pd(hi), 1));
  }
  KBGRID_AVX512 void chunk(const float* base, const std::int64_t* at, std::int64_t offset, V* out) {
    __m256 h[8], t[8];
    halves<4>(base, at, offset, h);
    for (int g = 0; g < 2; ++g) {
      const __m256* q = h + 4 * g;
      const __m256d a0 = _mm256_castps_pd(_mm256_unpacklo_ps(q[0], q[1]));
      const __m256d a1 = _mm256_castps_pd(_mm256_unpackhi_ps(q[0], q[1]));
      const __m256d a2 = _mm256_castps_pd(_mm256_unpacklo_ps(q[2], q[3]));
      const __m256d a3 = _mm256_castps_pd(_mm256_unpackhi_ps(q[2], q[3]));
      t[4 * g + 0] = _mm256_castpd_ps(_mm256_unpacklo_pd(a0, a2));
      t[4 * g + 1] = _mm256_castpd_ps(_mm256_unpackhi_pd(a0, a2));
      t[4 * g + 2] = _mm256_castpd_ps(_mm256_unpacklo_pd(a1, a3));
      t[4 * g + 3] = _mm256_castpd_ps(_mm256_unpackhi_pd(a1, a3));
    }
    for (int k = 0; k < 4; ++k) out[k] = join(t[k], t[4 + k]);
  }
  KBGRID_AVX512 void pair(const float* base, const std::int64_t* at, std::int64_t offset, V* out) {
    __m256 h[8], t[4];
    halves<2>(base, at, offset, h);
    for (int g = 0; g < 2; ++g) {
      const __m256* q = h + 4 * g;
      const __m256d a0 = _mm256_castps_pd(_mm256_unpacklo_ps(q[0], q[1]));
      const __m256d a2 = _mm256_castps_pd(_mm256_unpacklo_ps(q[2], q[3]));
      t[2 * g + 0] = _mm256_castpd_ps(_mm256_unpacklo_pd(a0, a2));
      t[2 * g + 1] = _mm256_castpd_ps(_mm256_unpackhi_pd(a0, a2));
    }
    out[0] = join(t[0], t[2]);
    out[1] = join(t[1], t[3]);
  }
  KBGRID_AVX512 V single(const float* base, const std::int64_t* at, std::int64_t offset) {
    __m256 h[8], t[2];
    halves<1>(base, at, offset, h);
    for (int g = 0; g < 2; ++g) {
      const __m256* q = h + 4 * g;
      const __m256d a0 = _mm256_castps_pd(_mm256_unpacklo_ps(q[0], q[1]));
      const __m256d a2 = _mm256_castps_pd(_mm256_unpacklo_ps(q[2], q[3]));
      t[g] = _mm256_castpd_ps(_mm256_unpacklo_pd(a0, a2));
    }
    return join(t[0], t[1]);
  }
};

#undef KBGRID_AVX2
#undef KBGRID_AVX512
#undef KBGRID_ADD_CELL

#define KBGRID_LANES_NAME lanes_avx2
#define KBGRID_LANES_TARGET __attribute__((target("avx2")))
#define KBGRID_LANES_WIDTH (kMaxInterpolationLanes<Real> / 2)
#include "gridding/detail/interpolate_lanes.inc"
#undef KBGRID_LANES_NAME
#undef KBGRID_LANES_TARGET
#undef KBGRID_LANES_WIDTH

#define KBGRID_LANES_NAME lanes_avx512
#define KBGRID_LANES_TARGET __attribute__((target("avx512f")))
#define KBGRID_LANES_WIDTH (kMaxInterpolationLanes<Real>)
#include "gridding/detail/interpolate_lanes.inc"
#undef KBGRID_LANES_NAME
#undef KBGRID_LANES_TARGET
#undef KBGRID_LANES_WIDTH

// The form's kernel for the grid's layout.
template <typename Real, template <typename, bool, Access> class Kernel>
void dispatch(BasicComplexSpan<const Real> grid, const GridderState& s, const std::uint32_t* p, Real* const* re,
              Real* const* im) {
  if (!grid.im()) {
    if (grid.stride() == 1) return Kernel<Real, true, Access::planes>::run(s, p, grid, re, im);
    return Kernel<Real, true, Access::gather>::run(s, p, grid, re, im);
  }
  if (grid.stride() == 1) return Kernel<Real, false, Access::planes>::run(s, p, grid, re, im);
  if (grid.stride() == 2 && grid.im() == grid.re() + 1)
    return Kernel<Real, false, Access::interleaved>::run(s, p, grid, re, im);
  Kernel<Real, false, Access::gather>::run(s, p, grid, re, im);
}

// The lengths of the runs of W = 4 and W = 6 kernels away from the faces,
// compiled into the loops.
template <typename Real>
inline int common_run(const GridderState& s, const std::uint32_t* p) {
  AxisRun room[3];
  const AxisRun* r = runs_at<Real>(s.footprints, p[0], room);
  if (r[0].count != r[1].count || r[0].count != r[2].count) return 0;
  return r[0].count == 4 || r[0].count == 6 ? r[0].count : 0;
}

template <typename Real, bool kReal, Access kAccess>
struct Avx2Kernel {
  template <typename Source>
  static void run(const GridderState& s, const std::uint32_t* p, Source grid, Real* const* re, Real* const* im) {
    switch (common_run<Real>(s, p)) {
      case 4: return lanes_avx2<Real, kReal, kAccess, 4>(s, p, grid, re, im);
      case 6: return lanes_avx2<Real, kReal, kAccess, 6>(s, p, grid, re, im);
      default: return lanes_avx2<Real, kReal, kAccess, 0>(s, p, grid, re, im);
    }
  }
};

template <typename Real, bool kReal, Access kAccess>
struct Avx512Kernel {
  template <typename Source>
  static void run(const GridderState& s, const std::uint32_t* p, Source grid, Real* const* re, Real* const* im) {
    switch (common_run<Real>(s, p)) {
      case 4: return lanes_avx512<Real, kReal, kAccess, 4>(s, p, grid, re, im);
      case 6: return lanes_avx512<Real, kReal, kAccess, 6>(s, p, grid, re, im);
      default: return lanes_avx512<Real, kReal, kAccess, 0>(s, p, grid, re, im);
    }
  }
};

}  // namespace

template <typename Real>
void interpolate_lanes_avx2(const GridderState& s, const std::uint32_t* p, BasicComplexSpan<const Real> grid,
                            Real* const* re, Real* const* im) {
  dispatch<Real, Avx2Kernel>(grid, s, p, re, im);
}

template <typename Real>
void interpolate_lanes_avx512(const GridderState& s, const std::uint32_t* p, BasicComplexSpan<const Real> grid,
                              Real* const* re, Real* const* im) {
  dispatch<Real, Avx512Kernel>(grid, s, p, re, im);
}

// The form's kernel for the window's layout.
template <typename Real, template <typename, bool, Access> class Kernel>
void dispatch_window(const GridWindow<Real>& window, const GridderState& s, const std::uint32_t* p,
                     Real* const* re, Real* const* im) {
  if (!window.im) return Kernel<Real, true, Access::window>::run(s, p, window, re, im);
  if (window.step_x == 2) return Kernel<Real, false, Access::window_pairs>::run(s, p, window, re, im);
  Kernel<Real, false, Access::window>::run(s, p, window, re, im);
}

template <typename Real>
void interpolate_lanes_avx2(const GridderState& s, const std::uint32_t* p, const GridWindow<Real>& window,
                            Real* const* re, Real* const* im) {
  dispatch_window<Real, Avx2Kernel>(window, s, p, re, im);
}

template <typename Real>
void interpolate_lanes_avx512(const GridderState& s, const std::uint32_t* p, const GridWindow<Real>& window,
                              Real* const* re, Real* const* im) {
  dispatch_window<Real, Avx512Kernel>(window, s, p, re, im);
}

#else

template <typename Real>
void interpolate_lanes_avx2(const GridderState&, const std::uint32_t*, BasicComplexSpan<const Real>, Real* const*,
                            Real* const*) {}
template <typename Real>
void interpolate_lanes_avx512(const GridderState&, const std::uint32_t*, BasicComplexSpan<const Real>,
                              Real* const*, Real* const*) {}
template <typename Real>
void interpolate_lanes_avx2(const GridderState&, const std::uint32_t*, const GridWindow<Real>&, Real* const*,
                            Real* const*) {}
template <typename Real>
void interpolate_lanes_avx512(const GridderState&, const std::uint32_t*, const GridWindow<Real>&, Real* const*,
                              Real* const*) {}

#endif

template void interpolate_lanes_avx2<double>(const GridderState&, const std::uint32_t*, ConstComplexSpan,
                                             double* const*, double* const*);
template void interpolate_lanes_avx2<float>(const GridderState&, const std::uint32_t*, ConstComplexSpanF,
                                            float* const*, float* const*);
template void interpolate_lanes_avx512<double>(const GridderState&, const std::uint32_t*, ConstComplexSpan,
                                               double* const*, double* const*);
template void interpolate_lanes_avx512<float>(const GridderState&, const std::uint32_t*, ConstComplexSpanF,
                                              float* const*, float* const*);
template void interpolate_lanes_avx2<double>(const GridderState&, const std::uint32_t*, const GridWindow<double>&,
                                             double* const*, double* const*);
template void interpolate_lanes_avx2<float>(const GridderState&, const std::uint32_t*, const GridWindow<float>&,
                                            float* const*, float* const*);
template void interpolate_lanes_avx512<double>(const GridderState&, const std::uint32_t*,
                                               const GridWindow<double>&, double* const*, double* const*);
template void interpolate_lanes_avx512<float>(const GridderState&, const std::uint32_t*, const GridWindow<float>&,
                                              float* const*, float* const*);

}  // namespace kbgrid::detail
