/*
 * Turns sample coordinates on one axis into grid positions, finds for each position the cells its
 * kernel may reach or does reach, looks up their table entries, and scales each position's offset
 * from its run's first cell to an integer. The scalar helpers (axis_run, candidate_range,
 * to_grid_units, compact_offset) set the result, and the AVX2 and AVX-512 versions repeat their
 * steps several lanes at a time. Samples that do not fill a register, or whose runs do not suit
 * the lanes, go back to the scalar path. Positions come first, then runs, then offsets, as
 * compact_offsets reads the runs' first cells and counts. No state is shared between calls beyond
 * the arrays the caller passes in.
 */
#include "gridding/detail/axis_run_avx2.h"

#include "gridding/detail/gridder_state.h"
#include "gridding/detail/spread_block.h"

#if KBGRID_HAVE_AVX2_DISPATCH
#include <immintrin.h>
#endif

namespace kbgrid::detail {

namespace {

// Sample k of axis_runs_batch512 by axis_run, its capacity zeroed first
// (the run alone without entries).
void run_one(const double* g, std::int64_t k, std::int32_t n, const KernelTable& table, const RunSlots& out) {
  // Sample k owns the slots from k * entry_step on, and its run goes to k * run_step. Both steps
  // count elements, not bytes, so a caller can interleave several axes in one array.
  std::uint16_t* entries = out.entries ? out.entries + k * out.entry_step : nullptr;
  if (entries)
    for (std::int32_t j = 0; j < out.capacity; ++j) entries[j] = 0;
  // axis_run writes just the entries of passing cells, so the zeros put down before it are what
  // remains past the run, as in the vector batches.
  out.runs[k * out.run_step] = axis_run(g[k], n, table, entries, out.capacity);
}

}  // namespace

#if KBGRID_HAVE_AVX2_DISPATCH
// One position, up to eight candidate cells tested at once. Needs a CPU with AVX2 and a non-null
// entries, which is written without a test on the vector path. Unlike the batch functions it
// leaves the slots past the run untouched.
__attribute__((target("avx2"))) AxisRun axis_run_wide(double g, std::int32_t n,
                                                      const KernelTable& table,
                                                      std::uint16_t* entries,
                                                      std::int32_t capacity) {
  // candidate_range sets these when it returns true, so they may be read only after that test.
  std::int32_t lo, hi;
  const double hw = table.half_width;
  if (!candidate_range(g, hw, n, lo, hi)) return AxisRun{0, 0};
  // Nine or more candidates do not fit the eight lanes. The difference cannot overflow, as 1 <= lo
  // <= hi here.
  if (hi - lo >= 8) return axis_run(g, n, table, entries, capacity);
  // Lane k holds candidate lo + k; lanes past hi never pass.
  const __m256d pos = _mm256_set1_pd(g), half = _mm256_set1_pd(hw), step = _mm256_set1_pd(table.step);
  const __m256d zero = _mm256_setzero_pd();
  // Just the sign bit is set in -0.0, so andnot with it clears the sign and yields the absolute
  // value.
  const __m256d sign = _mm256_set1_pd(-0.0);
  const __m256d base = _mm256_set1_pd(static_cast<double>(lo));
  // set_pd takes its arguments from the highest lane down, so lane 0 gets offset 0 and mask bit k
  // stands for cell lo + k.
  const __m256d ramp0 = _mm256_set_pd(3.0, 2.0, 1.0, 0.0), ramp1 = _mm256_set_pd(7.0, 6.0, 5.0, 4.0);
  const __m256d top = _mm256_set1_pd(static_cast<double>(hi));
  alignas(32) std::int32_t index[8];
  int pass = 0;
  // Up to four candidates (hi - lo at most 3) fit the first half, which saves the second round of
  // division.
  const int halves = hi - lo < 4 ? 1 : 2;
  for (int h = 0; h < halves; ++h) {
    // lo + k is exact (small integers), so the candidate is the cell itself.
    const __m256d cell = _mm256_add_pd(base, h ? ramp1 : ramp0);
    const __m256d d = _mm256_andnot_pd(sign, _mm256_sub_pd(cell, pos));  // |cell - g|
    // The ordered comparison is false at equality and for NaN, just like the scalar hw > d. The
    // second comparison drops the lanes past hi, which could otherwise pass although they lie
    // outside the grid.
    const __m256d ok = _mm256_and_pd(_mm256_cmp_pd(half, d, _CMP_GT_OQ), _mm256_cmp_pd(cell, top, _CMP_LE_OQ));
    const __m256d q = _mm256_div_pd(d, step);
    // q >= 0 ? trunc(q) : 0, as KernelTable::index (NaN reads entry 0); lanes
    // that fail the test are masked to 0 before the conversion.
    const __m256d safe = _mm256_and_pd(_mm256_and_pd(q, _mm256_cmp_pd(q, zero, _CMP_GE_OQ)), ok);
    _mm_store_si128(reinterpret_cast<__m128i*>(index + 4 * h), _mm256_cvttpd_epi32(safe));
    // The second half's bits move up by four, so pass reads as one eight-bit mask over lo .. lo +
    // 7.
    pass |= _mm256_movemask_pd(ok) << (4 * h);
  }
  // This must come before the bit scan, whose result is undefined for a zero mask.
  if (pass == 0) return AxisRun{0, 0};
  // Passing cells are adjacent, so the lowest set bit and the number of set bits describe the run
  // in full. With lo = 5 and pass = 0b01110 the run starts at cell 6 and has 3 cells.
  const int first = __builtin_ctz(static_cast<unsigned>(pass));
  int count = __builtin_popcount(static_cast<unsigned>(pass));
  // A longer run is cut at its far end, as axis_run does when it reaches capacity, and the store
  // below then stays within the caller's room.
  if (count > capacity) count = capacity;
  for (int k = 0; k < count; ++k) entries[k] = static_cast<std::uint16_t>(index[first + k]);
  return AxisRun{lo + first, count};
}

// The same eight lanes in one 512-bit register; the passing lanes' indices
// are packed to the bottom and stored as 16-bit entries under a mask.
__attribute__((target("avx512f,avx512vl,avx512bw"))) AxisRun axis_run_wide512(double g, std::int32_t n,
                                                                            const KernelTable& table,
                                                                            std::uint16_t* entries,
                                                                            std::int32_t capacity) {
  // The steps and conditions of axis_run_wide hold here too, non-null entries included, but the
  // tests give bit masks directly, so no halves need joining.
  std::int32_t lo, hi;
  const double hw = table.half_width;
  if (!candidate_range(g, hw, n, lo, hi)) return AxisRun{0, 0};
  if (hi - lo >= 8) return axis_run(g, n, table, entries, capacity);
  const __m512d ramp = _mm512_set_pd(7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.0);
  // lo + k is exact (small integers), so the candidate is the cell itself.
  const __m512d cell = _mm512_add_pd(_mm512_set1_pd(static_cast<double>(lo)), ramp);
  const __m512d d = _mm512_abs_pd(_mm512_sub_pd(cell, _mm512_set1_pd(g)));  // |cell - g|
  const __mmask8 ok = _mm512_cmp_pd_mask(_mm512_set1_pd(hw), d, _CMP_GT_OQ) &
                      _mm512_cmp_pd_mask(cell, _mm512_set1_pd(static_cast<double>(hi)), _CMP_LE_OQ);
  if (ok == 0) return AxisRun{0, 0};
  const __m512d q = _mm512_div_pd(d, _mm512_set1_pd(table.step));
  // q >= 0 ? trunc(q) : 0, as KernelTable::index (NaN reads entry 0).
  const __m512d safe = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(q, _mm512_setzero_pd(), _CMP_GE_OQ), q);
  // Lanes that fail the distance test are converted as well. Whatever they give is dropped by the
  // compress below, which keeps the lanes set in ok.
  const __m256i index = _mm512_maskz_cvttpd_epi32(0xff, safe);
  const int first = __builtin_ctz(static_cast<unsigned>(ok));
  int count = __builtin_popcount(static_cast<unsigned>(ok));
  if (count > capacity) count = capacity;
  const __m128i packed = _mm256_cvtepi32_epi16(_mm256_maskz_compress_epi32(ok, index));
  // The mask limits the write to count slots: count = 3 gives 0b111, so the five upper lanes leave
  // memory as it was.
  _mm_mask_storeu_epi16(entries, static_cast<__mmask8>((1u << count) - 1u), packed);
  return AxisRun{lo + first, count};
}

// The functions compiled for AVX-512 here use all three extensions, so one missing feature rules
// them out. Callers must ask before they call them, as the functions make no check of their own.
bool cpu_has_avx512_runs() {
  return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
         __builtin_cpu_supports("avx512bw");
}

// axis_runs_batch512's scheme in four lanes of 256-bit registers, the tests
// as all-ones lanes: the same candidates, operations and outputs.
template <bool kEntries>
__attribute__((target("avx2"))) void runs_batch_avx2(const double* g, std::int64_t count, std::int32_t n,
                                                    const KernelTable& table, const RunSlots& out) {
  // Each sample's slots are written up to this capacity, zeros included, so the caller must
  // provide that many for every sample and not just for its run.
  const std::int32_t capacity = out.capacity;
  std::int64_t k = 0;
  // The local arrays hold batched_run_capacity + 1 candidates. Any other capacity skips the loop
  // with k still 0, and the last loop handles every sample one by one.
  if (capacity >= 1 && capacity <= batched_run_capacity) {
    const double hw = table.half_width;
    const __m256d half = _mm256_set1_pd(hw), one = _mm256_set1_pd(1.0), zero = _mm256_setzero_pd();
    const __m256d top = _mm256_set1_pd(static_cast<double>(n)), step = _mm256_set1_pd(table.step);
    const __m256d room = _mm256_set1_pd(static_cast<double>(capacity));
    for (; k + 4 <= count; k += 4) {
      const __m256d pos = _mm256_loadu_pd(g + k);
      const __m256d low = _mm256_sub_pd(pos, half), high = _mm256_add_pd(pos, half);
      // x - x is 0 for a finite x and NaN for an infinity or NaN, so comparing with zero tests
      // finiteness without a branch.
      const __m256d finite = _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(low, low), zero, _CMP_EQ_OQ),
                                           _mm256_cmp_pd(_mm256_sub_pd(high, high), zero, _CMP_EQ_OQ));
      // Rounding up and then clamping gives the first candidate, kept as a double so that a
      // far-away position cannot wrap. Lanes with a NaN edge get some number here, which the
      // finite mask discards.
      const __m256d lo = _mm256_max_pd(_mm256_round_pd(low, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC), one);
      const __m256d hi = _mm256_min_pd(_mm256_round_pd(high, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), top);
      // Crossed bounds mean no candidate. That covers positions off either end of the axis and
      // also n = 0, where hi is at most 0 while lo is at least 1.
      const __m256d some = _mm256_and_pd(finite, _mm256_cmp_pd(lo, hi, _CMP_LE_OQ));
      // hi - lo is one less than the number of candidates. With capacity 4, lo = 3 and hi = 8 are
      // six candidates, one more than the five tested below, so that lane is marked for the scalar
      // path.
      int apart = _mm256_movemask_pd(_mm256_and_pd(some, _mm256_cmp_pd(_mm256_sub_pd(hi, lo), room, _CMP_GT_OQ)));
      alignas(16) std::int32_t index[batched_run_capacity + 1][4];
      int pass[batched_run_capacity + 1];
      __m256d passing = zero;
      __m256d cell = lo;
      // One candidate more than capacity is tested because the range includes its ends while the
      // test is strict. For hw = 2 and g = 5 the candidates are 3 to 7, but 3 and 7 lie at
      // distance 2 and fail, so the run 4 to 6 starts at the second candidate.
      for (std::int32_t c = 0; c <= capacity; ++c) {
        // lo + c is exact (small integers), so the candidate is the cell itself.
        const __m256d d = _mm256_andnot_pd(_mm256_set1_pd(-0.0), _mm256_sub_pd(cell, pos));  // |cell - g|
        const __m256d ok = _mm256_and_pd(some, _mm256_and_pd(_mm256_cmp_pd(half, d, _CMP_GT_OQ),
                                                             _mm256_cmp_pd(cell, hi, _CMP_LE_OQ)));
        if constexpr (kEntries) {
          const __m256d q = _mm256_div_pd(d, step);
          // q >= 0 ? trunc(q) : 0, as KernelTable::index; zero where the cell fails.
          const __m256d safe = _mm256_and_pd(_mm256_and_pd(q, _mm256_cmp_pd(q, zero, _CMP_GE_OQ)), ok);
          _mm_store_si128(reinterpret_cast<__m128i*>(index[c]), _mm256_cvttpd_epi32(safe));
        }
        // Bit l belongs to sample k + l, so pass is indexed by candidate first and by sample
        // second.
        pass[c] = _mm256_movemask_pd(ok);
        // Adds 1.0 in the lanes that pass, so each lane counts its own run.
        passing = _mm256_add_pd(passing, _mm256_and_pd(ok, one));
        cell = _mm256_add_pd(cell, one);
      }
      // Runs that start past the second candidate, for axis_run.
      int later = 0;
      // A run that starts at candidate 2 or later cannot be read with a shift of 0 or 1. Such
      // lanes join apart and are computed again.
      for (std::int32_t c = 2; c <= capacity; ++c) later |= pass[c];
      // The complements also set the bits above the four lanes; the final mask removes them, so
      // that the loop over rest cannot step to samples outside this group.
      apart |= ~pass[0] & ~pass[1] & later & 0xf;
      alignas(16) std::int32_t counts[4], firsts[4];
      _mm_store_si128(reinterpret_cast<__m128i*>(counts), _mm256_cvttpd_epi32(_mm256_min_pd(passing, room)));
      // Empty lanes are zeroed before the conversion, as their lo may lie far outside the int32
      // range. In the others lo is at most n and fits.
      _mm_store_si128(reinterpret_cast<__m128i*>(firsts), _mm256_cvttpd_epi32(_mm256_and_pd(lo, some)));
      for (int l = 0; l < 4; ++l) {
        const std::int64_t sample = k + l;
        // The run starts at the second candidate where the first fails.
        const int shift = (pass[0] >> l) & 1 ? 0 : 1;
        if constexpr (kEntries) {
          std::uint16_t* entries = out.entries + sample * out.entry_step;
          // With capacity 4 and shift 1 this reads candidates 1 to 4, which the extra candidate
          // makes possible. An empty run also has shift 1, and its indices are zeros throughout.
          for (std::int32_t j = 0; j < capacity; ++j) entries[j] = static_cast<std::uint16_t>(index[j + shift][l]);
        }
        out.runs[sample * out.run_step] = counts[l] > 0 ? AxisRun{firsts[l] + shift, counts[l]} : AxisRun{0, 0};
      }
      // Comes after the stores above, since it overwrites what they put down for the marked
      // samples. Each step clears the lowest set bit: 0b0101 visits lanes 0 and 2.
      for (unsigned rest = static_cast<unsigned>(apart); rest; rest &= rest - 1)
        run_one(g, k + __builtin_ctz(rest), n, table, out);
    }
  }
  // Takes the last one to three samples after the groups of four, or the whole batch if the
  // capacity ruled the groups out.
  for (; k < count; ++k) run_one(g, k, n, table, out);
}

// Needs a CPU with AVX2, which is not checked here. Whether entries are wanted is settled once per
// batch, so the variant without them has no division or table index in its inner loop.
void axis_runs_batch_avx2(const double* g, std::int64_t count, std::int32_t n, const KernelTable& table,
                          const RunSlots& out) {
  if (out.entries) return runs_batch_avx2<true>(g, count, n, table, out);
  runs_batch_avx2<false>(g, count, n, table, out);
}

namespace {

// Rows r[0..8) of eight 16-bit values each, transposed in place: r[l] then
// holds element l of every former row.
__attribute__((target("avx512f,avx512vl,avx512bw"), always_inline)) inline void transpose8x16(__m128i (&r)[8]) {
  // First of three rounds that interleave units of 16, 32 and 64 bits. t0 holds elements 0 to 3 of
  // rows 0 and 1 in turn.
  const __m128i t0 = _mm_unpacklo_epi16(r[0], r[1]), t1 = _mm_unpackhi_epi16(r[0], r[1]);
  const __m128i t2 = _mm_unpacklo_epi16(r[2], r[3]), t3 = _mm_unpackhi_epi16(r[2], r[3]);
  const __m128i t4 = _mm_unpacklo_epi16(r[4], r[5]), t5 = _mm_unpackhi_epi16(r[4], r[5]);
  const __m128i t6 = _mm_unpacklo_epi16(r[6], r[7]), t7 = _mm_unpackhi_epi16(r[6], r[7]);
  // u0 now holds elements 0 and 1 of rows 0 to 3, and u4 the same of rows 4 to 7.
  const __m128i u0 = _mm_unpacklo_epi32(t0, t2), u1 = _mm_unpackhi_epi32(t0, t2);
  const __m128i u2 = _mm_unpacklo_epi32(t1, t3), u3 = _mm_unpackhi_epi32(t1, t3);
  const __m128i u4 = _mm_unpacklo_epi32(t4, t6), u5 = _mm_unpackhi_epi32(t4, t6);
  const __m128i u6 = _mm_unpacklo_epi32(t5, t7), u7 = _mm_unpackhi_epi32(t5, t7);
  // Joining the low halves of u0 and u4 gives element 0 of all eight rows. The rows can be
  // overwritten from here on, as the remaining steps read the u values alone.
  r[0] = _mm_unpacklo_epi64(u0, u4);
  r[1] = _mm_unpackhi_epi64(u0, u4);
  r[2] = _mm_unpacklo_epi64(u1, u5);
  r[3] = _mm_unpackhi_epi64(u1, u5);
  r[4] = _mm_unpacklo_epi64(u2, u6);
  r[5] = _mm_unpackhi_epi64(u2, u6);
  r[6] = _mm_unpacklo_epi64(u3, u7);
  r[7] = _mm_unpackhi_epi64(u3, u7);
}

}  // namespace

// Lane l holds sample k + l. Its candidates are candidate_range's cells lo,
// lo + 1, ..., found as candidate_cells_avx2 finds them; candidate c is
// tested and indexed by the operations of axis_run in register c. The cells
// that pass form one run, so where the first candidate passes the run starts
// there, and where only the first fails it starts at the next: entry j is
// then candidate j's or j + 1's index (indices of failing candidates are
// zero, which fills the capacity past the run).
template <bool kEntries>
__attribute__((target("avx512f,avx512vl,avx512bw"))) void runs_batch512(const double* g, std::int64_t count,
                                                                      std::int32_t n, const KernelTable& table,
                                                                      const RunSlots& out) {
  const std::int32_t capacity = out.capacity;
  std::int64_t k = 0;
  if (capacity >= 1 && capacity <= batched_run_capacity) {
    const double hw = table.half_width;
    const __m512d half = _mm512_set1_pd(hw), one = _mm512_set1_pd(1.0), zero = _mm512_setzero_pd();
    const __m512d top = _mm512_set1_pd(static_cast<double>(n)), step = _mm512_set1_pd(table.step);
    const __m256i ones = _mm256_set1_epi32(1), room = _mm256_set1_epi32(capacity);
    // Selects a sample's own slots in the store of its eight-entry row: capacity 3 gives 0b111, so
    // neighbouring data past the third slot is not touched.
    const __mmask8 whole = static_cast<__mmask8>((1u << capacity) - 1u);
    constexpr __mmask8 kAll = 0xff;
    for (; k + 8 <= count; k += 8) {
      const __m512d pos = _mm512_loadu_pd(g + k);
      const __m512d low = _mm512_sub_pd(pos, half), high = _mm512_add_pd(pos, half);
      const __mmask8 finite = _mm512_cmp_pd_mask(_mm512_sub_pd(low, low), zero, _CMP_EQ_OQ) &
                              _mm512_cmp_pd_mask(_mm512_sub_pd(high, high), zero, _CMP_EQ_OQ);
      // The zero-masked forms with every lane kept: GCC 12 takes the plain
      // ones' unused merge operand for an uninitialised read.
      const __m512d lo = _mm512_maskz_max_pd(
          kAll, _mm512_maskz_roundscale_pd(kAll, low, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC), one);
      const __m512d hi = _mm512_maskz_min_pd(
          kAll, _mm512_maskz_roundscale_pd(kAll, high, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), top);
      const __mmask8 some = finite & _mm512_cmp_pd_mask(lo, hi, _CMP_LE_OQ);
      // Lanes with more candidates than capacity + 1 are left to axis_run.
      __mmask8 apart = some & _mm512_cmp_pd_mask(_mm512_sub_pd(hi, lo), _mm512_set1_pd(static_cast<double>(capacity)),
                                                 _CMP_GT_OQ);
      // Row j first collects entry j of all eight samples. After the transpose, row l holds the
      // entries of sample k + l, ready for a single store.
      __m128i rows[8];
      __m256i index[batched_run_capacity + 1];
      __m256i passing = _mm256_setzero_si256();
      __mmask8 pass[batched_run_capacity + 1];
      __m512d cell = lo;
      for (std::int32_t c = 0; c <= capacity; ++c) {
        // lo + c is exact (small integers), so the candidate is the cell itself.
        const __m512d d = _mm512_abs_pd(_mm512_sub_pd(cell, pos));
        // some keeps the lanes with a non-finite edge or crossed bounds out of every mask, so they
        // count no cell and get index 0.
        pass[c] = some & _mm512_cmp_pd_mask(half, d, _CMP_GT_OQ) & _mm512_cmp_pd_mask(cell, hi, _CMP_LE_OQ);
        if constexpr (kEntries) {
          const __m512d q = _mm512_div_pd(d, step);
          // q >= 0 ? trunc(q) : 0, as KernelTable::index; zero where the cell fails.
          const __m512d safe = _mm512_maskz_mov_pd(pass[c] & _mm512_cmp_pd_mask(q, zero, _CMP_GE_OQ), q);
          index[c] = _mm512_maskz_cvttpd_epi32(kAll, safe);
        }
        passing = _mm256_mask_add_epi32(passing, pass[c], passing, ones);
        cell = _mm512_add_pd(cell, one);
      }
      // Runs that start past the second candidate, for axis_run.
      __mmask8 later = 0;
      for (std::int32_t c = 2; c <= capacity; ++c) later |= pass[c];
      // Without this a run starting at candidate 2 would be reported one cell too early, as the
      // blend below can skip at most one candidate.
      apart |= static_cast<__mmask8>(~pass[0] & ~pass[1] & later);
      // Also set for empty lanes. There it does no harm, because their indices are zero and their
      // first cell is masked out below.
      const __mmask8 shifted = static_cast<__mmask8>(~pass[0]);
      if constexpr (kEntries) {
        // The blend takes index[j + 1] in the shifted lanes and index[j] in the others. The last j
        // reads index[capacity], the extra candidate.
        for (std::int32_t j = 0; j < capacity; ++j)
          rows[j] = _mm256_cvtepi32_epi16(_mm256_mask_blend_epi32(shifted, index[j], index[j + 1]));
        // The transpose reads all eight rows, so those past capacity need a defined value even
        // though the masked store drops them.
        for (std::int32_t j = capacity; j < 8; ++j) rows[j] = _mm_setzero_si128();
        transpose8x16(rows);
      }
      // A run may pass in all capacity + 1 candidates, and its count must not promise more entries
      // than are stored.
      const __m256i taken = _mm256_min_epi32(passing, room);
      // The start is lo, plus one in shifted lanes, and 0 where no cell passed, so an empty run is
      // {0, 0} as axis_run returns it.
      const __m256i first = _mm256_maskz_add_epi32(_mm256_cmpgt_epi32_mask(taken, _mm256_setzero_si256()),
                                                   _mm512_maskz_cvttpd_epi32(kAll, lo),
                                                   _mm256_maskz_mov_epi32(shifted, ones));
      alignas(32) std::int32_t firsts[8], counts[8];
      _mm256_store_si256(reinterpret_cast<__m256i*>(firsts), first);
      _mm256_store_si256(reinterpret_cast<__m256i*>(counts), taken);
      for (int l = 0; l < 8; ++l) {
        const std::int64_t sample = k + l;
        if constexpr (kEntries) _mm_mask_storeu_epi16(out.entries + sample * out.entry_step, whole, rows[l]);
        out.runs[sample * out.run_step] = AxisRun{firsts[l], counts[l]};
      }
      // The scalar results replace the lane results of the marked samples, so this has to follow
      // the stores.
      for (unsigned rest = apart; rest; rest &= rest - 1) run_one(g, k + __builtin_ctz(rest), n, table, out);
    }
  }
  for (; k < count; ++k) run_one(g, k, n, table, out);
}

// Needs a CPU for which cpu_has_avx512_runs() is true. A null entries asks for the runs alone.
void axis_runs_batch512(const double* g, std::int64_t count, std::int32_t n, const KernelTable& table,
                        const RunSlots& out) {
  if (out.entries) return runs_batch512<true>(g, count, n, table, out);
  runs_batch512<false>(g, count, n, table, out);
}
#else
// Without vector dispatch the same names stay available and forward to the scalar code, so callers
// need no conditional of their own.
AxisRun axis_run_wide(double g, std::int32_t n, const KernelTable& table, std::uint16_t* entries,
                      std::int32_t capacity) {
  return axis_run(g, n, table, entries, capacity);
}
AxisRun axis_run_wide512(double g, std::int32_t n, const KernelTable& table, std::uint16_t* entries,
                         std::int32_t capacity) {
  return axis_run(g, n, table, entries, capacity);
}
// Keeps a caller that asks first on its other path.
bool cpu_has_avx512_runs() { return false; }
void axis_runs_batch512(const double* g, std::int64_t count, std::int32_t n, const KernelTable& table,
                        const RunSlots& out) {
  for (std::int64_t k = 0; k < count; ++k) run_one(g, k, n, table, out);
}
void axis_runs_batch_avx2(const double* g, std::int64_t count, std::int32_t n, const KernelTable& table,
                          const RunSlots& out) {
  for (std::int64_t k = 0; k < count; ++k) run_one(g, k, n, table, out);
}
#endif

namespace {

// Gives the candidate range and not the run: an end cell exactly hw away is counted here although
// the strict test rejects it. The length cannot overflow, as lo is at least 1. step counts AxisRun
// elements between samples.
void candidate_cells_portable(const double* g, std::int64_t count, double hw, std::int32_t n, AxisRun* cells,
                              std::int64_t step) {
  for (std::int64_t k = 0; k < count; ++k) {
    std::int32_t lo, hi;
    cells[k * step] = candidate_range(g[k], hw, n, lo, hi) ? AxisRun{lo, hi - lo + 1} : AxisRun{0, 0};
  }
}

#if KBGRID_HAVE_AVX2_DISPATCH
// Both edges finite, and max(ceil(low), 1) <= min(floor(high), n): the same
// range as candidate_range, whose clamps and truncations come to these
// bounds, and whose early outs (low > n, high < 1) leave them crossed.
__attribute__((target("avx2"))) void candidate_cells_avx2(const double* g, std::int64_t count, double hw,
                                                         std::int32_t n, AxisRun* cells, std::int64_t step) {
  const __m256d half = _mm256_set1_pd(hw), one = _mm256_set1_pd(1.0), top = _mm256_set1_pd(static_cast<double>(n));
  const __m256d zero = _mm256_setzero_pd();
  std::int64_t k = 0;
  for (; k + 4 <= count; k += 4) {
    const __m256d pos = _mm256_loadu_pd(g + k);
    const __m256d low = _mm256_sub_pd(pos, half), high = _mm256_add_pd(pos, half);
    const __m256d finite = _mm256_and_pd(_mm256_cmp_pd(_mm256_sub_pd(low, low), zero, _CMP_EQ_OQ),
                                         _mm256_cmp_pd(_mm256_sub_pd(high, high), zero, _CMP_EQ_OQ));
    const __m256d l = _mm256_max_pd(_mm256_round_pd(low, _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC), one);
    const __m256d h = _mm256_min_pd(_mm256_round_pd(high, _MM_FROUND_TO_NEG_INF | _MM_FROUND_NO_EXC), top);
    const __m256d ok = _mm256_and_pd(finite, _mm256_cmp_pd(l, h, _CMP_LE_OQ));
    // Empty lanes become 0 .. -1, so their count is 0 and their first 0.
    const __m256d first = _mm256_and_pd(l, ok);
    // Blending in -1 rather than 0 makes the length formula come out right for empty lanes without
    // a branch there.
    const __m256d last = _mm256_blendv_pd(_mm256_set1_pd(-1.0), h, ok);
    const __m128i lo = _mm256_cvttpd_epi32(first);
    // Computes last - first + 1 by subtracting -1: cells 3 to 7 give 7 - 3 + 1 = 5, and an empty
    // lane gives -1 - 0 + 1 = 0.
    const __m128i length = _mm_sub_epi32(_mm_sub_epi32(_mm256_cvttpd_epi32(last), lo), _mm_set1_epi32(-1));
    alignas(16) std::int32_t a[4], b[4];
    _mm_store_si128(reinterpret_cast<__m128i*>(a), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(b), length);
    for (int j = 0; j < 4; ++j) cells[(k + j) * step] = AxisRun{a[j], b[j]};
  }
  // Handles the last one to three samples. The output pointer moves by k * step to match, and a
  // count of 0 does nothing.
  candidate_cells_portable(g + k, count - k, hw, n, cells + k * step, step);
}

// Coordinates of either precision, a float one widened to double first.
template <typename Coord>
__attribute__((target("avx2"))) void grid_positions_avx2(const Coord* c, std::int64_t count, std::int32_t n,
                                                         double s, double* g) {
  // The factors that do not depend on the sample are formed once, as to_grid_units forms them. n /
  // 2 is an integer division, so n = 5 gives 2 and not 2.5.
  const __m256d twice = _mm256_set1_pd(s * 2.0), cells = _mm256_set1_pd(static_cast<double>(n));
  const __m256d half = _mm256_set1_pd(static_cast<double>(n / 2)), point_five = _mm256_set1_pd(0.5);
  std::int64_t k = 0;
  for (; k + 4 <= count; k += 4) {
    // Coordinates are stored three per sample, and c points at the wanted axis of sample 0. The
    // last one read is at[9], which belongs to sample k + 3 and so stays within count.
    const Coord* at = c + 3 * k;
    const __m256d v = _mm256_set_pd(static_cast<double>(at[9]), static_cast<double>(at[6]),
                                    static_cast<double>(at[3]), static_cast<double>(at[0]));
    // Keeps the order of operations in to_grid_units, since another order could round differently
    // and move a sample at a cell's edge. For c = 0.25, s = 0.5 and n = 8 this is 0.25 / 1 * 8 + 4
    // + 0.5 = 6.5.
    const __m256d u = _mm256_add_pd(_mm256_add_pd(_mm256_mul_pd(_mm256_div_pd(v, twice), cells), half), point_five);
    _mm256_storeu_pd(g + k, u);
  }
  for (; k < count; ++k) g[k] = to_grid_units(static_cast<double>(c[3 * k]), n, s);
}
#endif

}  // namespace

template <typename Coord>
void grid_positions(const Coord* c, std::int64_t count, std::int32_t n, double s, double* g, bool allow_avx2) {
#if KBGRID_HAVE_AVX2_DISPATCH
  // The caller's permission and the CPU's support are both needed, so the flag can force the
  // scalar path but cannot force AVX2.
  if (allow_avx2 && cpu_has_avx2()) return grid_positions_avx2(c, count, n, s, g);
#endif
  (void)allow_avx2;
  for (std::int64_t k = 0; k < count; ++k) g[k] = to_grid_units(static_cast<double>(c[3 * k]), n, s);
}

// The template's body is in this source file, so other sources can link to these two precisions. A
// further coordinate type needs its own line here.
template void grid_positions<double>(const double*, std::int64_t, std::int32_t, double, double*, bool);
template void grid_positions<float>(const float*, std::int64_t, std::int32_t, double, double*, bool);

void candidate_cells(const double* g, std::int64_t count, double hw, std::int32_t n, AxisRun* cells,
                     std::int64_t step, bool allow_avx2) {
#if KBGRID_HAVE_AVX2_DISPATCH
  if (allow_avx2 && cpu_has_avx2()) return candidate_cells_avx2(g, count, hw, n, cells, step);
#endif
  (void)allow_avx2;
  candidate_cells_portable(g, count, hw, n, cells, step);
}

namespace {

// An empty run has first = 0, which is no cell, so its offset is taken as 0 instead of the whole
// position.
void compact_offsets_portable(const double* g, std::int64_t count, const AxisRun* runs, std::int64_t run_step,
                              double scale, std::int32_t* offsets) {
  for (std::int64_t k = 0; k < count; ++k) {
    const AxisRun& r = runs[k * run_step];
    offsets[k] = compact_offset(r.count > 0 ? g[k] - static_cast<double>(r.first) : 0.0, scale);
  }
}

#if KBGRID_HAVE_AVX2_DISPATCH
// compact_offsets512's steps in four lanes of 256-bit registers, the tests
// as all-ones lanes and the roundings' steps of one added as integers.
__attribute__((target("avx2"))) void compact_offsets_avx2(const double* g, std::int64_t count, const AxisRun* runs,
                                                         std::int64_t run_step, double scale, std::int32_t* offsets) {
  // The clamp bounds the product with unit: 10000 * 131072 = 1310720000 is below 2^31 =
  // 2147483648, so the conversion to int32 cannot overflow.
  const __m256d factor = _mm256_set1_pd(scale), low = _mm256_set1_pd(-10000.0), high = _mm256_set1_pd(10000.0);
  const __m256d unit = _mm256_set1_pd(131072.0), half = _mm256_set1_pd(0.5), less_half = _mm256_set1_pd(-0.5);
  const __m256d one = _mm256_set1_pd(1.0);
  // Each AxisRun is two int32 values, so gathers step by 2 * run_step ints: with run_step 3 the
  // lanes read ints 0, 6, 12 and 18.
  const __m128i at = _mm_mullo_epi32(_mm_set_epi32(3, 2, 1, 0), _mm_set1_epi32(static_cast<std::int32_t>(2 * run_step)));
  std::int64_t k = 0;
  // Bounds the gather's 32-bit indices. A larger step leaves k at 0, and the scalar call below
  // does the whole batch.
  if (2 * 4 * run_step < (std::int64_t{1} << 30))
    for (; k + 4 <= count; k += 4) {
      const auto* base = reinterpret_cast<const int*>(runs + k * run_step);
      const __m128i first = _mm_i32gather_epi32(base, at, 4);
      const __m128i cells = _mm_i32gather_epi32(base + 1, at, 4);
      // The 32-bit comparison is sign-extended to 64 bits so that it can mask the double lanes.
      const __m256d some = _mm256_castsi256_pd(_mm256_cvtepi32_epi64(_mm_cmpgt_epi32(cells, _mm_setzero_si128())));
      const __m256d o = _mm256_and_pd(some, _mm256_sub_pd(_mm256_loadu_pd(g + k), _mm256_cvtepi32_pd(first)));
      __m256d p = _mm256_mul_pd(o, factor);
      // Has to come before the clamps: max_pd returns its second operand when the first is NaN,
      // which would turn a NaN into -10000 instead of 0.
      p = _mm256_and_pd(p, _mm256_cmp_pd(p, p, _CMP_ORD_Q));
      p = _mm256_min_pd(_mm256_max_pd(p, low), high);
      const __m256d x = _mm256_mul_pd(p, unit);
      const __m128i t = _mm256_cvttpd_epi32(x);
      // The fraction keeps the sign of x and lies strictly between -1 and 1, so at most one of the
      // two corrections below applies.
      const __m256d f = _mm256_sub_pd(x, _mm256_cvtepi32_pd(t));
      // x = 2.5 leaves t = 2 and f = 0.5 and goes up to 3; x = -2.5 leaves t = -2 and f = -0.5 and
      // goes down to -3.
      const __m128i up = _mm256_cvttpd_epi32(_mm256_and_pd(_mm256_cmp_pd(f, half, _CMP_GE_OQ), one));
      const __m128i down = _mm256_cvttpd_epi32(_mm256_and_pd(_mm256_cmp_pd(f, less_half, _CMP_LE_OQ), one));
      _mm_storeu_si128(reinterpret_cast<__m128i*>(offsets + k), _mm_sub_epi32(_mm_add_epi32(t, up), down));
    }
  compact_offsets_portable(g + k, count - k, runs + k * run_step, run_step, scale, offsets + k);
}

// compact_offset lane by lane: a NaN to 0, the clamps as max and min (the
// same for numbers), the truncation exact as |x| < 2^31, then the step of
// half away from zero.
__attribute__((target("avx512f,avx512vl,avx512bw"))) void compact_offsets512(const double* g, std::int64_t count,
                                                                           const AxisRun* runs,
                                                                           std::int64_t run_step, double scale,
                                                                           std::int32_t* offsets) {
  // The zero-masked forms with every lane kept, as in axis_runs_batch512.
  constexpr __mmask8 kAll = 0xff;
  const __m512d factor = _mm512_set1_pd(scale), low = _mm512_set1_pd(-10000.0), high = _mm512_set1_pd(10000.0);
  const __m512d unit = _mm512_set1_pd(131072.0), half = _mm512_set1_pd(0.5), less_half = _mm512_set1_pd(-0.5);
  const __m256i ones = _mm256_set1_epi32(1);
  // The first and count of run l are ints 2 l run_step and 2 l run_step + 1.
  const __m256i at = _mm256_mullo_epi32(_mm256_set_epi32(7, 6, 5, 4, 3, 2, 1, 0),
                                        _mm256_set1_epi32(static_cast<std::int32_t>(2 * run_step)));
  std::int64_t k = 0;
  // The same index bound as in the AVX2 version, with eight lanes instead of four.
  if (2 * 8 * run_step < (std::int64_t{1} << 30))
    for (; k + 8 <= count; k += 8) {
      const auto* base = reinterpret_cast<const int*>(runs + k * run_step);
      const __m256i first = _mm256_i32gather_epi32(base, at, 4);
      const __m256i cells = _mm256_i32gather_epi32(base + 1, at, 4);
      const __mmask8 some = _mm256_cmpgt_epi32_mask(cells, _mm256_setzero_si256());
      // Lanes with an empty run become 0 here, matching the scalar choice of offset.
      const __m512d o = _mm512_maskz_sub_pd(some, _mm512_loadu_pd(g + k), _mm512_maskz_cvtepi32_pd(kAll, first));
      __m512d p = _mm512_mul_pd(o, factor);
      p = _mm512_maskz_mov_pd(_mm512_cmp_pd_mask(p, p, _CMP_ORD_Q), p);
      p = _mm512_maskz_min_pd(kAll, _mm512_maskz_max_pd(kAll, p, low), high);
      const __m512d x = _mm512_mul_pd(p, unit);
      __m256i t = _mm512_maskz_cvttpd_epi32(kAll, x);
      const __m512d f = _mm512_sub_pd(x, _mm512_maskz_cvtepi32_pd(kAll, t));
      // f was taken from the truncated t before this change, so the second correction still tests
      // the original fraction.
      t = _mm256_mask_add_epi32(t, _mm512_cmp_pd_mask(f, half, _CMP_GE_OQ), t, ones);
      t = _mm256_mask_sub_epi32(t, _mm512_cmp_pd_mask(f, less_half, _CMP_LE_OQ), t, ones);
      _mm256_storeu_si256(reinterpret_cast<__m256i*>(offsets + k), t);
    }
  compact_offsets_portable(g + k, count - k, runs + k * run_step, run_step, scale, offsets + k);
}
#endif

}  // namespace

// Tries the widest permitted and supported version first and falls through to the scalar one. The
// runs must already be filled in for the same positions g, with the same run_step.
void compact_offsets(const double* g, std::int64_t count, const AxisRun* runs, std::int64_t run_step, double scale,
                     std::int32_t* offsets, SimdAllowed simd) {
#if KBGRID_HAVE_AVX2_DISPATCH
  if (simd.allow_avx512 && cpu_has_avx512_runs()) return compact_offsets512(g, count, runs, run_step, scale, offsets);
  if (simd.allow_avx2 && cpu_has_avx2()) return compact_offsets_avx2(g, count, runs, run_step, scale, offsets);
#endif
  (void)simd;
  compact_offsets_portable(g, count, runs, run_step, scale, offsets);
}

}  // namespace kbgrid::detail
