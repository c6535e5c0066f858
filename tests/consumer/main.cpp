// Grids one sample and deapodizes a volume through the installed headers and
// library; exits non-zero when a result is not what the library promises.
#include <cmath>
#include <cstdio>
#include <vector>

#include "kbgrid.h"
#include "gridding/grid_engine.h"

int main() {
  // Sizes 8, extents 0.5, W = 2, beta = 0: the sample at (1/16, 1/16, 1/16)
  // sits on cell (5, 5, 5) and reaches it alone with weight 1/8.
  const double re[] = {3.0}, im[] = {4.0};
  const double coords[] = {1.0 / 16, 1.0 / 16, 1.0 / 16};
  const kbgrid::GridGeometry geometry{8, 8, 8, 0.5, 0.5, 0.5};
  std::vector<double> gre(512, 0.0), gim(512, 0.0);
  if (!kbgrid::grid_samples({re, im}, coords, 1, geometry, 2.0, 0.0, false,
                            {gre.data(), gim.data()})) {
    std::puts("grid_samples: no scratch memory");
    return 1;
  }
  const auto cell = kbgrid::grid_linear_index(5, 5, 5, 8, 8);
  double elsewhere = 0.0;
  for (std::size_t i = 0; i < gre.size(); ++i)
    if (static_cast<std::int64_t>(i) != cell) elsewhere += std::fabs(gre[i]) + std::fabs(gim[i]);
  if (gre[cell] != 0.375 || gim[cell] != 0.5 || elsewhere != 0.0) {
    std::printf("grid_samples: cell %g%+gi, rest %g\n", gre[cell], gim[cell], elsewhere);
    return 1;
  }

  // A uniform volume comes back as m / v: 1 where the roll-off is largest
  // (the 8 central cells of an even grid), more than 1 elsewhere.
  std::vector<double> one(512, 1.0), zero(512, 0.0), ore(512), oim(512);
  if (!kbgrid::deapodize_volume({one.data(), zero.data()}, {ore.data(), oim.data()}, 8, 8, 8,
                                4.0, 9.0)) {
    std::puts("deapodize_volume: no scratch memory");
    return 1;
  }
  const double centre = ore[kbgrid::grid_linear_index(4, 4, 4, 8, 8)];
  const double corner = ore[kbgrid::grid_linear_index(1, 1, 1, 8, 8)];
  if (std::fabs(centre - 1.0) > 1e-15 || !(corner > 1.0) || oim[0] != 0.0) {
    std::printf("deapodize_volume: centre %.17g, corner %g\n", centre, corner);
    return 1;
  }
  std::puts("kbgrid consumer: ok");
  return 0;
}
