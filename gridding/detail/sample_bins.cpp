/*
 * Groups samples into bins by counting sort: counts per run of samples and bin are turned into
 * starting offsets, which the filling passes then advance. Room for the counts comes first, then
 * the counts, then one call that turns them into offsets. Slab counts are derived from per-tile
 * histograms instead of another pass over the samples.
 */
#include "gridding/detail/sample_bins.h"

namespace kbgrid::detail {

// Rounds up, so a short last block still counts: 10 samples in blocks of 4 give (10 + 3) / 4 = 3.
std::int64_t block_count(const GridderState& s) {
  const std::uint64_t block = s.tuning.sample_block;
  return static_cast<std::int64_t>((s.count + block - 1) / block);
}

bool tile_span_periodic(const AxisRun* runs, const TileOfCell& tiles, const std::int32_t* n,
                        const std::int64_t* tile_counts, TileSpan& span) {
  for (int a = 0; a < 3; ++a) {
    const AxisRun& r = runs[a];
    if (r.count == 0) return false;
    span.parts[a] = 1;
    if (!run_wraps(r, n[a])) {
      span.lo[a][0] = tiles.axis[a][r.first];
      span.hi[a][0] = tiles.axis[a][r.first + r.count - 1];
      continue;
    }
    const std::int64_t from = tiles.axis[a][r.first];
    // With n = 10, a run of 4 from cell 9 covers 9, 10, 1, 2 and ends at 9 + 4 - 1 - 10 = 2.
    const std::int64_t to = r.count >= n[a] ? from : tiles.axis[a][r.first + r.count - 1 - n[a]];
    span.lo[a][0] = 0;
    span.hi[a][0] = tile_counts[a] - 1;
    // Touching or overlapping ranges stay one full range, so that no tile is visited twice.
    if (to + 1 < from) {
      span.parts[a] = 2;
      span.hi[a][0] = to;
      span.lo[a][1] = from;
      span.hi[a][1] = tile_counts[a] - 1;
    }
  }
  return true;
}

// The counts are not set here; callers zero or overwrite every row before finish_bin_counts.
Status make_bin_counts(const SampleRuns& runs, std::int64_t bins, BinCounts& b) {
  std::uint64_t slots = 0;
  if (!checked_product(static_cast<std::uint64_t>(bins), static_cast<std::uint64_t>(runs.runs), slots))
    return Status::out_of_memory("not enough memory to group the samples by tile");
  b.bins = bins;
  b.offsets = make_scratch_array<std::uint64_t>(slots);
  b.ends = make_scratch_array<std::uint64_t>(static_cast<std::uint64_t>(bins));
  if (!b.offsets || !b.ends) return Status::out_of_memory("not enough memory to group the samples by tile");
  return Status::success();
}

// Counts 2, 3 (bin 0, runs 0 and 1) and 1, 4 (bin 1) become offsets 0, 2 and 5, 6, with ends 5,
// 10.
void finish_bin_counts(const SampleRuns& runs, BinCounts& b) {
  std::uint64_t start = 0;
  for (std::int64_t k = 0; k < b.bins; ++k) {
    for (std::int64_t r = 0; r < runs.runs; ++r) {
      std::uint64_t& c = b.row(r)[k];
      const std::uint64_t n = c;
      c = start;
      start += n;
    }
    b.ends[k] = start;
  }
}

Status count_slabs(const GridderState& s, const SlabHistograms& h, const std::uint64_t* first_item, bool by_owner,
                   BinCounts& owners, BinCounts& items) {
  const SampleRuns runs(s);
  Status st = make_bin_counts(runs, s.work_items, items);
  if (!st.ok()) return st;
  if (by_owner) {
    st = make_bin_counts(runs, s.work_items + 1, owners);
    if (!st.ok()) return st;
  }
  for (std::int64_t r = 0; r < runs.runs; ++r) {
    std::uint64_t* visits = items.row(r);
    std::uint64_t* owned = by_owner ? owners.row(r) : nullptr;
    for (std::int64_t t = 0; t < h.tiles; ++t) {
      const std::uint32_t* start = h.start.get() + h.at(r, t);
      const std::uint32_t* end = h.end.get() + h.at(r, t);
      const std::uint32_t* first = h.first.get() + h.at(r, t);
      const TileBox box = tile_box(t, s.layout, s.geometry);
      std::uint64_t all = 0;
      for (std::int32_t u = 0; u < box.extent(2); ++u) all += start[u];
      // The slabs cover the tile's cells on z one after another, so going
      // up them `below` sums the ends under the slab's first cell and
      // `above` the starts over its last.
      std::uint64_t below = 0, above = all;
      for (std::uint64_t i = first_item[t]; i < first_item[t + 1]; ++i) {
        const WorkItem& w = s.work[i];
        std::uint64_t mine = 0, ends = 0;
        for (std::int32_t u = w.z_lo - box.lo[2]; u <= w.z_hi - box.lo[2]; ++u) {
          above -= start[u];
          ends += end[u];
          mine += first[u];
        }
        // Starts 3, 1, 0, 2 and ends 1, 0, 2, 3 give all = 6: slab 0..1 gets 6 - 0 - 2 = 4, slab
        // 2..3 gets 6 - 1 - 0 = 5, samples across both counting twice.
        visits[i] = all - below - above;
        if (owned) owned[i] = mine;
        // Added only after the count, since samples ending inside this slab still meet it.
        below += ends;
      }
    }
    if (owned) owned[s.work_items] = h.nowhere[r];
  }
  finish_bin_counts(runs, items);
  if (by_owner) finish_bin_counts(runs, owners);
  return Status::success();
}

}  // namespace kbgrid::detail
