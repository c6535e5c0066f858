/*
 * Grids, interpolates and deapodizes with plain double-precision loops over samples and cells. A
 * coordinate becomes a one-based grid position, candidates or periodic_positions finds the cells
 * within half a kernel width of it, and the weight of a cell is the product of three kernel_table
 * lookups. Deapodization instead divides by the product of three rolloff profiles. The parentheses
 * and the order of the sums fix the rounding, so an algebraically equal rewrite can change the
 * last bits of a result.
 */
#include "oracle.h"

#include <math.h>

#include <cmath>

namespace kbgrid::oracle {

namespace {

// u^2 is the C library's pow(u, 2.0): called through a volatile pointer, so
// that no compiler turns it into u * u, which rounds differently.
double (*volatile library_pow)(double, double) = &::pow;

}  // namespace

// Tabulates I0(beta * sqrt(1 - u^2)) / width, with I0 the modified Bessel function of order zero.
// Entry k is taken at u = (k + 1) / 9999, so entry 0 belongs to u = 1/9999 and not to the centre,
// and entry 9998 to the kernel's edge at u = 1.
std::vector<double> kernel_table(double width, double beta) {
  constexpr std::int32_t kCount = 10000;
  std::vector<double> table(kCount);
  const double step = width / static_cast<double>(2 * kCount - 2);
  for (std::int32_t k = 0; k < kCount; ++k) {
    const double u = ((static_cast<double>(k + 1) * 2.0) * step) / width;
    const double t = 1.0 - library_pow(u, 2.0);
    // The last entry has u = 10000/9999, which makes t negative; it takes the edge value, I0(0) =
    // 1 over the width. The negated test also catches a NaN t, which width 0 gives through 0/0.
    if (!(t > 0.0)) {
      table[k] = 1.0 / width;
      continue;
    }
    const double x = std::sqrt(t) * beta;
    // I0 is even, so the sign of beta has no effect: the small-argument branch squares x and the
    // other works from a.
    const double a = std::fabs(x);
    if (3.75 > a) {
      // Abramowitz & Stegun 9.8.1 in y = (x / 3.75)^2, Horner from y^6.
      double y = x / 3.75;
      y = y * y;
      const double p = ((((((0.0045813 * y + 0.0360768) * y + 0.2659732) * y + 1.2067492) * y +
                          3.0899424) * y + 3.5156229) * y + 1.0);
      table[k] = p / width;
    } else {
      // Abramowitz & Stegun 9.8.2 in q = 3.75 / a, Horner from q^8.
      const double q = 3.75 / a;
      const double e = std::exp(a) / std::sqrt(a);
      const double p = ((((((((0.00392377 * q - 0.01647633) * q + 0.02635537) * q - 0.02057706) * q +
                            0.00916281) * q - 0.00157565) * q + 0.00225319) * q + 0.01328592) * q +
                        0.39894228);
      table[k] = (e * p) / width;
    }
  }
  return table;
}

// Maps coordinate c to a one-based position on an axis of n cells, with n / 2 an integer division.
// For n = 8 and s = 0.5, c = 1/16 gives 0.5 + 4 + 0.5 = 5, exactly on cell 5, while c = 0 gives
// 4.5, midway between cells 4 and 5.
double grid_position(double c, std::int32_t n, double s) {
  return ((c / (s * 2.0)) * static_cast<double>(n) + static_cast<double>(n / 2)) + 0.5;
}

std::vector<double> rolloff(std::int32_t n, double width, double beta) {
  // A negative n would convert to a huge unsigned size, so it gives an empty profile, as 0 does.
  std::vector<double> p(n > 0 ? n : 0);
  const double pi_squared = 9.869604401089358;
  const double a = (width * pi_squared) * width;
  const double b2 = beta * beta;
  const double r = 1.0 / static_cast<double>(n);
  for (std::int32_t i = 0; i < n; ++i) {
    const double x = (static_cast<double>(i) + 0.5) * r - 0.5;
    // The profile is sin(q)/q with q^2 = (pi * width * x)^2 - beta^2, and turns into sinh(l)/l
    // where that is negative. With n = 8, width 4 and beta 9, cell 3 has x = -0.0625 and h of
    // about -80.4, and cell 0 has x = -0.4375 and h of about -50.8, so both take the sinh branch.
    const double h = ((a * x) * x) - b2;
    if (h > 0.0) {
      p[i] = std::sin(std::sqrt(h)) / std::sqrt(h);
    } else {
      const double l = std::sqrt(-h);
      p[i] = ((std::exp(l) - std::exp(-l)) * 0.5) / l;
    }
  }
  return p;
}

namespace {

// Sample p's grid position and, per axis, the cells lo..hi from
// max(ceil(g - hw), 1) to min(floor(g + hw), n); false when any axis has
// none (a non-finite sum included).
bool candidates(const std::vector<double>& coords, std::size_t p, const GridGeometry& g, double hw,
                double pos[3], std::int64_t lo[3], std::int64_t hi[3]) {
  const std::int32_t n[3] = {g.nx, g.ny, g.nz};
  const double s[3] = {g.sx, g.sy, g.sz};
  bool empty = false;
  for (int a = 0; a < 3; ++a) {
    lo[a] = hi[a] = 0;
    pos[a] = grid_position(coords[3 * p + a], n[a], s[a]);
    const double l = pos[a] - hw, h = pos[a] + hw;
    if (!std::isfinite(l) || !std::isfinite(h)) {
      empty = true;
      continue;
    }
    // Clamps to the cells that exist: position 1.2 with hw = 2 spans -0.8 to 3.2 and gives cells
    // 1..3. Cells exactly hw away are still inside the range, and the callers' strict distance
    // test drops them.
    const double lc = std::ceil(l) < 1.0 ? 1.0 : std::ceil(l);
    const double hc = std::floor(h) > n[a] ? n[a] : std::floor(h);
    // Far-away positions must not reach the integer conversion.
    if (lc > hc) {
      empty = true;
      continue;
    }
    lo[a] = static_cast<std::int64_t>(lc);
    hi[a] = static_cast<std::int64_t>(hc);
  }
  return !empty;
}

}  // namespace

// Adds every sample, times its weight, to the cells it reaches, and keeps the sum of weights per
// cell for the optional division at the end. A sample meets a cell at most once here, so the
// nesting of the axis loops does not affect the sums; the order of the samples does.
GridResult grid_samples(const std::vector<double>& sample_re, const std::vector<double>& sample_im,
                        const std::vector<double>& coords, const GridGeometry& g, double width,
                        double beta, bool normalise) {
  // Widened before the first multiplication, so that the product is not formed in 32 bits.
  const std::int64_t cells = std::int64_t{g.nx} * g.ny * g.nz;
  GridResult out{std::vector<double>(cells, 0.0), std::vector<double>(cells, 0.0)};
  std::vector<double> weights(cells, 0.0);
  const std::vector<double> table = kernel_table(width, beta);
  const double hw = width * 0.5;
  // The table's spacing in distance: half the width is 9999 steps, so distances below hw fall in
  // bins 0 to 9999 of the 10000 entries.
  const double step = hw / 9999.0;

  const std::size_t count = coords.size() / 3;
  for (std::size_t p = 0; p < count; ++p) {
    double pos[3];
    std::int64_t lo[3], hi[3];
    if (!candidates(coords, p, g, hw, pos, lo, hi)) continue;
    for (std::int64_t ix = lo[0]; ix <= hi[0]; ++ix) {
      const double dx = std::fabs(static_cast<double>(ix) - pos[0]);
      // Strict, so a cell exactly hw away gets nothing: position 5 with hw = 1 has candidates 4..6
      // but reaches cell 5 alone.
      if (!(hw > dx)) continue;
      for (std::int64_t iy = lo[1]; iy <= hi[1]; ++iy) {
        const double dy = std::fabs(static_cast<double>(iy) - pos[1]);
        if (!(hw > dy)) continue;
        for (std::int64_t iz = lo[2]; iz <= hi[2]; ++iz) {
          const double dz = std::fabs(static_cast<double>(iz) - pos[2]);
          if (!(hw > dz)) continue;
          double qy = std::floor(dy / step), qx = std::floor(dx / step), qz = std::floor(dz / step);
          // 0/0 when the step underflows: distance 0 is the first bin.
          if (std::isnan(qy)) qy = 0;
          if (std::isnan(qx)) qx = 0;
          if (std::isnan(qz)) qz = 0;
          const double w = (table[static_cast<std::size_t>(qy)] * table[static_cast<std::size_t>(qx)]) *
                           table[static_cast<std::size_t>(qz)];
          // Cells count from 1 and x runs fastest: cell (5, 5, 5) of an 8 x 8 x 8 grid is 4 + 32 +
          // 256 = 292.
          const std::int64_t i = (ix - 1) + std::int64_t{g.nx} * (iy - 1) +
                                 std::int64_t{g.nx} * g.ny * (iz - 1);
          out.re[i] = out.re[i] + w * sample_re[p];
          weights[i] = weights[i] + w;
          out.im[i] = out.im[i] + w * sample_im[p];
        }
      }
    }
  }
  if (normalise) {
    for (std::int64_t i = 0; i < cells; ++i) {
      // A cell no sample reached keeps its 0 instead of becoming 0/0.
      if (weights[i] != 0.0) {
        out.re[i] = out.re[i] / weights[i];
        out.im[i] = out.im[i] / weights[i];
      }
    }
  }
  return out;
}

// Reads the grid back at the samples with the same weights as grid_samples, without dividing by
// their sum. One running sum collects all the cells of a sample, so here the loop order, x fastest
// and z slowest, is part of the result's rounding. A sample with no candidate cells stays 0.
GridResult interpolate_samples(const std::vector<double>& grid_re, const std::vector<double>& grid_im,
                               const std::vector<double>& coords, const GridGeometry& g,
                               double width, double beta) {
  const std::vector<double> table = kernel_table(width, beta);
  const double hw = width * 0.5;
  const double step = hw / 9999.0;
  const std::size_t count = coords.size() / 3;
  GridResult out{std::vector<double>(count, 0.0), std::vector<double>(count, 0.0)};
  const auto bin = [&](double d) {
    const double q = std::floor(d / step);
    return static_cast<std::size_t>(std::isnan(q) ? 0.0 : q);
  };
  for (std::size_t p = 0; p < count; ++p) {
    double pos[3];
    std::int64_t lo[3], hi[3];
    if (!candidates(coords, p, g, hw, pos, lo, hi)) continue;
    double sr = 0.0, si = 0.0;
    for (std::int64_t iz = lo[2]; iz <= hi[2]; ++iz) {
      const double dz = std::fabs(static_cast<double>(iz) - pos[2]);
      if (!(hw > dz)) continue;
      for (std::int64_t iy = lo[1]; iy <= hi[1]; ++iy) {
        const double dy = std::fabs(static_cast<double>(iy) - pos[1]);
        if (!(hw > dy)) continue;
        for (std::int64_t ix = lo[0]; ix <= hi[0]; ++ix) {
          const double dx = std::fabs(static_cast<double>(ix) - pos[0]);
          if (!(hw > dx)) continue;
          const double w = (table[bin(dy)] * table[bin(dx)]) * table[bin(dz)];
          const std::int64_t i = (ix - 1) + std::int64_t{g.nx} * (iy - 1) +
                                 std::int64_t{g.nx} * g.ny * (iz - 1);
          sr = sr + w * grid_re[i];
          si = si + w * grid_im[i];
        }
      }
    }
    out.re[p] = sr;
    out.im[p] = si;
  }
  return out;
}

// Lists the integers j closer than hw to g as zero-based cells of a periodic axis, with their
// table bins. A kernel longer than the axis lists a cell repeatedly: g = 1.5, n = 2, hw = 2 takes
// j = 0..3 and gives cells 1, 0, 1, 0. The caller must pass a nonzero n, since wrap takes
// remainders by it.
std::vector<Position> periodic_positions(double g, std::int32_t n, double hw, double step) {
  std::vector<Position> out;
  if (!std::isfinite(g) || !(hw > 0.0) || !std::isfinite(hw)) return out;
  const auto bin = [&](double d) {
    const double q = std::floor(d / step);
    return static_cast<std::size_t>(std::isnan(q) ? 0.0 : q);
  };
  // The remainder of a negative number is negative or zero in C++, hence the added n: with n = 8,
  // j = 0 gives -1, then 7, the last cell.
  const auto wrap = [&](std::int64_t j) { return ((j - 1) % n + n) % n; };
  if (std::fabs(g) < 4503599627370496.0) {
    // j and g both exact doubles: the literal difference.
    const auto lo = static_cast<std::int64_t>(std::floor(g - hw)) - 1;
    // The extra integer at either end covers rounding in g - hw and g + hw; the strict test below
    // removes what lies too far out.
    const auto hi = static_cast<std::int64_t>(std::ceil(g + hw)) + 1;
    for (std::int64_t j = lo; j <= hi; ++j) {
      const double d = std::fabs(static_cast<double>(j) - g);
      if (hw > d) out.push_back({wrap(j), bin(d)});
    }
    return out;
  }
  // From 2^52 on g is an integer: j = g + k lies |k| from it, and g's cell
  // comes from the exact remainder.
  const auto m = static_cast<std::int64_t>(std::fmod(g, static_cast<double>(n)));
  // Rounding up may include one offset too many on either side, which the test drops: hw = 2.5
  // tries -3..3 and keeps -2..2. A negative g leaves m negative, which wrap accepts.
  const auto reach = static_cast<std::int64_t>(std::ceil(hw));
  for (std::int64_t k = -reach; k <= reach; ++k) {
    const double d = std::fabs(static_cast<double>(k));
    if (hw > d) out.push_back({wrap(m + k), bin(d)});
  }
  return out;
}

namespace {

// Sample p's positions on the three axes; false when an axis has none.
bool periodic_sample(const std::vector<double>& coords, std::size_t p, const GridGeometry& g, double hw,
                     double step, std::vector<Position> (&axes)[3]) {
  const std::int32_t n[3] = {g.nx, g.ny, g.nz};
  const double s[3] = {g.sx, g.sy, g.sz};
  bool all = true;
  for (int a = 0; a < 3; ++a) {
    axes[a] = periodic_positions(grid_position(coords[3 * p + a], n[a], s[a]), n[a], hw, step);
    all = all && !axes[a].empty();
  }
  return all;
}

}  // namespace

// The wrapping counterpart of grid_samples: cells past an end come back in at the other. Where the
// kernel is longer than an axis, one sample adds to the same cell several times, so the loop order
// then affects the rounding of the sums.
GridResult grid_samples_periodic(const std::vector<double>& sample_re, const std::vector<double>& sample_im,
                                 const std::vector<double>& coords, const GridGeometry& g, double width,
                                 double beta, bool normalise) {
  const std::int64_t cells = std::int64_t{g.nx} * g.ny * g.nz;
  GridResult out{std::vector<double>(cells, 0.0), std::vector<double>(cells, 0.0)};
  std::vector<double> weights(cells, 0.0);
  // With an axis of size 0 there is no cell to wrap onto, and the remainder by n would divide by
  // zero.
  if (cells == 0) return out;
  const std::vector<double> table = kernel_table(width, beta);
  const double hw = width * 0.5;
  const double step = hw / 9999.0;
  const std::size_t count = coords.size() / 3;
  for (std::size_t p = 0; p < count; ++p) {
    std::vector<Position> axes[3];
    if (!periodic_sample(coords, p, g, hw, step, axes)) continue;
    for (const Position& z : axes[2])
      for (const Position& y : axes[1])
        for (const Position& x : axes[0]) {
          const double w = (table[y.bin] * table[x.bin]) * table[z.bin];
          // The cells are already zero-based after wrapping, so nothing is subtracted as in
          // grid_samples.
          const std::int64_t i = x.cell + std::int64_t{g.nx} * y.cell + std::int64_t{g.nx} * g.ny * z.cell;
          out.re[i] = out.re[i] + w * sample_re[p];
          weights[i] = weights[i] + w;
          out.im[i] = out.im[i] + w * sample_im[p];
        }
  }
  if (normalise) {
    for (std::int64_t i = 0; i < cells; ++i) {
      if (weights[i] != 0.0) {
        out.re[i] = out.re[i] / weights[i];
        out.im[i] = out.im[i] / weights[i];
      }
    }
  }
  return out;
}

GridResult interpolate_samples_periodic(const std::vector<double>& grid_re, const std::vector<double>& grid_im,
                                        const std::vector<double>& coords, const GridGeometry& g,
                                        double width, double beta) {
  const std::size_t count = coords.size() / 3;
  GridResult out{std::vector<double>(count, 0.0), std::vector<double>(count, 0.0)};
  if (std::int64_t{g.nx} * g.ny * g.nz == 0) return out;
  const std::vector<double> table = kernel_table(width, beta);
  const double hw = width * 0.5;
  const double step = hw / 9999.0;
  for (std::size_t p = 0; p < count; ++p) {
    std::vector<Position> axes[3];
    if (!periodic_sample(coords, p, g, hw, step, axes)) continue;
    double sr = 0.0, si = 0.0;
    for (const Position& z : axes[2])
      for (const Position& y : axes[1])
        for (const Position& x : axes[0]) {
          const double w = (table[y.bin] * table[x.bin]) * table[z.bin];
          const std::int64_t i = x.cell + std::int64_t{g.nx} * y.cell + std::int64_t{g.nx} * g.ny * z.cell;
          sr = sr + w * grid_re[i];
          si = si + w * grid_im[i];
        }
    out.re[p] = sr;
    out.im[p] = si;
  }
  return out;
}

// Computes m * (in / v), where v is the product of the three profiles at a voxel and m the largest
// |v|. Where v equals m, the input comes back unscaled up to rounding; where it is smaller in
// size, the value grows.
GridResult deapodize_volume(const std::vector<double>& in_re, const std::vector<double>& in_im,
                            std::int32_t nx, std::int32_t ny, std::int32_t nz, double width,
                            double beta) {
  const std::vector<double> px = rolloff(nx, width, beta), py = rolloff(ny, width, beta),
                            pz = rolloff(nz, width, beta);
  const std::int64_t cells = std::int64_t{nx} * ny * nz;
  GridResult out{std::vector<double>(cells), std::vector<double>(cells)};
  double m = 0.0;
  for (std::int64_t i = 0; i < nx; ++i) {
    for (std::int64_t j = 0; j < ny; ++j) {
      for (std::int64_t k = 0; k < nz; ++k) {
        const double v = (px[i] * py[j]) * pz[k];
        // A NaN v fails this comparison and so leaves m as it was.
        if (std::fabs(v) > m) m = std::fabs(v);
        const std::int64_t e = i + nx * (j + ny * k);
        out.re[e] = in_re[e] / v;
        out.im[e] = in_im[e] / v;
      }
    }
  }
  // A second pass is needed because m is final only once every voxel has been visited.
  for (std::int64_t e = 0; e < cells; ++e) {
    out.re[e] = m * out.re[e];
    out.im[e] = m * out.im[e];
  }
  return out;
}

}  // namespace kbgrid::oracle
