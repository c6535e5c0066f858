#include "oracle_float.h"

#include <algorithm>
#include <cmath>

#include "oracle.h"

namespace kbgrid::oracle {

std::vector<float> kernel_table_float(double width, double beta) {
  const std::vector<double> table = kernel_table(width, beta);
  std::vector<float> out(table.size());
  for (std::size_t k = 0; k < table.size(); ++k) out[k] = static_cast<float>(table[k]);
  return out;
}

std::int64_t round_half_away(double x) {
  if (!(std::fabs(x) < 9223372036854775808.0) && x != -9223372036854775808.0) return INT64_MIN;
  const double t = std::trunc(x);
  const double d = std::fabs(x - t);  // exact: x less its own low bits
  const std::int64_t away = d >= 0.5 ? (x < 0.0 ? -1 : 1) : 0;
  return static_cast<std::int64_t>(t) + away;
}

namespace {

// The sample's offset o cells from its run's first position as the plan
// keeps it: o / step in bins, clamped to +-10000 (a NaN to 0), in units of
// 2^-17 bin.
std::int64_t kept_offset(double o, double step) {
  double p = o * (1.0 / step);
  if (std::isnan(p)) p = 0.0;
  p = std::min(std::max(p, -10000.0), 10000.0);
  return round_half_away(p * 131072.0);
}

// The bin of the k-th cell of a run whose sample lies at the kept offset:
// |k * b - offset| >> 17 for b bins a cell (1 / step, at most 20000, in
// units of 2^-17 bin), at most 9999. The distance, below 2^31 for every
// cell of a run, is formed in 64 bits here.
std::size_t float_bin(std::size_t k, std::int64_t offset, double step) {
  const std::int64_t b = round_half_away(std::min(1.0 / step, 20000.0) * 131072.0);
  const std::int64_t d = static_cast<std::int64_t>(k) * b - offset;
  const std::int64_t bin = (d < 0 ? -d : d) >> 17;
  return static_cast<std::size_t>(std::min<std::int64_t>(bin, 9999));
}

// The first position j (unwrapped) with |j - g| < hw on a periodic axis,
// less trunc(g).
double periodic_first(double g, double hw) {
  const double t = std::trunc(g);
  if (std::fabs(g) < 4503599627370496.0) {
    for (double j = std::floor(g - hw) - 1.0;; j += 1.0)
      if (hw > std::fabs(j - g)) return j - t;
  }
  for (double k = -std::ceil(hw);; k += 1.0)
    if (hw > std::fabs(k)) return k;
}

// One sample's reach: its grid positions in double and, per axis, each cell
// of max(ceil(g - hw), 1) .. min(floor(g + hw), n) strictly within hw (or,
// periodic, each position's cell, ascending) with its table bin, from the
// sample's offset from the first of them in bins, in the plan's fixed point.
// Empty when some axis has no such cell.
struct Reach {
  std::vector<std::int64_t> cells[3];
  std::vector<std::size_t> bins[3];
};

bool reach(const std::vector<float>& coords, std::size_t p, const GridGeometry& g, double hw, Boundary boundary,
           Reach& r) {
  const std::int32_t n[3] = {g.nx, g.ny, g.nz};
  const double s[3] = {g.sx, g.sy, g.sz};
  const double step = hw / 9999.0;
  bool all = true;
  for (int a = 0; a < 3; ++a) {
    r.cells[a].clear();
    r.bins[a].clear();
    const double pos = grid_position(static_cast<double>(coords[3 * p + a]), n[a], s[a]);
    if (boundary == Boundary::periodic) {
      const std::vector<Position> at = periodic_positions(pos, n[a], hw, step);
      if (at.empty()) {
        all = false;
        continue;
      }
      const std::int64_t o = kept_offset((pos - std::trunc(pos)) - periodic_first(pos, hw), step);
      for (std::size_t k = 0; k < at.size(); ++k) {
        r.cells[a].push_back(at[k].cell + 1);
        r.bins[a].push_back(float_bin(k, o, step));
      }
      continue;
    }
    const double l = pos - hw, h = pos + hw;
    if (!std::isfinite(l) || !std::isfinite(h)) {
      all = false;
      continue;
    }
    const double lc = std::ceil(l) < 1.0 ? 1.0 : std::ceil(l);
    const double hc = std::floor(h) > n[a] ? n[a] : std::floor(h);
    for (double c = lc; c <= hc; c += 1.0) {
      const double d = std::fabs(c - pos);
      if (!(hw > d)) continue;
      r.cells[a].push_back(static_cast<std::int64_t>(c));
    }
    if (!r.cells[a].empty()) {
      const std::int64_t o = kept_offset(pos - static_cast<double>(r.cells[a][0]), step);
      for (std::size_t k = 0; k < r.cells[a].size(); ++k) r.bins[a].push_back(float_bin(k, o, step));
    }
    all = all && !r.cells[a].empty();
  }
  return all;
}

std::int64_t linear(std::int64_t ix, std::int64_t iy, std::int64_t iz, const GridGeometry& g) {
  return (ix - 1) + std::int64_t{g.nx} * (iy - 1) + std::int64_t{g.nx} * g.ny * (iz - 1);
}

}  // namespace

GridResultF grid_samples_float(const std::vector<float>& sample_re, const std::vector<float>& sample_im,
                               const std::vector<float>& coords, const GridGeometry& g, double width,
                               double beta, bool normalise, Boundary boundary) {
  const std::int64_t cells = std::int64_t{g.nx} * g.ny * g.nz;
  GridResultF out{std::vector<float>(cells, 0.0f), std::vector<float>(cells, 0.0f)};
  std::vector<float> weights(cells, 0.0f);
  if (cells == 0) return out;
  const std::vector<float> t = kernel_table_float(width, beta);
  Reach r;
  for (std::size_t p = 0; p < coords.size() / 3; ++p) {
    if (!reach(coords, p, g, width * 0.5, boundary, r)) continue;
    for (std::size_t k = 0; k < r.cells[2].size(); ++k)
      for (std::size_t j = 0; j < r.cells[1].size(); ++j)
        for (std::size_t i = 0; i < r.cells[0].size(); ++i) {
          const float w = (t[r.bins[1][j]] * t[r.bins[0][i]]) * t[r.bins[2][k]];
          const std::int64_t c = linear(r.cells[0][i], r.cells[1][j], r.cells[2][k], g);
          out.re[c] = out.re[c] + w * sample_re[p];
          weights[c] = weights[c] + w;
          out.im[c] = out.im[c] + w * sample_im[p];
        }
  }
  if (normalise) {
    for (std::int64_t c = 0; c < cells; ++c) {
      if (weights[c] != 0.0f) {
        out.re[c] = out.re[c] / weights[c];
        out.im[c] = out.im[c] / weights[c];
      }
    }
  }
  return out;
}

GridResultF interpolate_samples_float(const std::vector<float>& grid_re, const std::vector<float>& grid_im,
                                      const std::vector<float>& coords, const GridGeometry& g, double width,
                                      double beta, Boundary boundary) {
  const std::size_t count = coords.size() / 3;
  GridResultF out{std::vector<float>(count, 0.0f), std::vector<float>(count, 0.0f)};
  if (std::int64_t{g.nx} * g.ny * g.nz == 0) return out;
  const std::vector<float> t = kernel_table_float(width, beta);
  Reach r;
  for (std::size_t p = 0; p < count; ++p) {
    if (!reach(coords, p, g, width * 0.5, boundary, r)) continue;
    float sr = 0.0f, si = 0.0f;
    for (std::size_t k = 0; k < r.cells[2].size(); ++k)
      for (std::size_t j = 0; j < r.cells[1].size(); ++j)
        for (std::size_t i = 0; i < r.cells[0].size(); ++i) {
          const float w = (t[r.bins[1][j]] * t[r.bins[0][i]]) * t[r.bins[2][k]];
          const std::int64_t c = linear(r.cells[0][i], r.cells[1][j], r.cells[2][k], g);
          sr = sr + w * grid_re[c];
          si = si + w * grid_im[c];
        }
    out.re[p] = sr;
    out.im[p] = si;
  }
  return out;
}

}  // namespace kbgrid::oracle
