// Grids a sample through a plan, for two coils at once, interpolates it back
// and deapodizes a volume, through the installed headers and library alone;
// exits non-zero when a result is not what the library promises.
#include <kbgrid/kbgrid.h>

#include <cmath>
#include <complex>
#include <cstdio>
#include <vector>

int main() {
  // Sizes 8, extents 0.5, W = 2, beta = 0: the sample at (1/16, 1/16, 1/16)
  // sits on cell (5, 5, 5), linear index 292, and reaches it alone with
  // weight 1/8.
  const std::vector<double> coords = {1.0 / 16, 1.0 / 16, 1.0 / 16};
  const kbgrid::GridGeometry geometry{8, 8, 8, 0.5, 0.5, 0.5};
  kbgrid::Gridder plan;
  kbgrid::Status st = kbgrid::Gridder::create(geometry, kbgrid::Kernel{2.0, 0.0}, coords.data(), 1,
                                              kbgrid::GridderOptions{}, plan);
  if (!st.ok()) {
    std::printf("Gridder::create: %s\n", st.what);
    return 1;
  }
  // Two coils: one sample each, one grid each.
  const std::vector<std::complex<double>> samples = {{3.0, 4.0}, {-1.0, 0.5}};
  std::vector<std::complex<double>> grids(2 * 512, {9.0, 9.0});
  st = plan.spread_batch(kbgrid::ConstComplexSpan::interleaved(samples.data(), samples.size()),
                         kbgrid::ComplexSpan::interleaved(grids.data(), grids.size()), 2, kbgrid::Normalisation::none);
  if (!st.ok()) {
    std::printf("spread_batch: %s\n", st.what);
    return 1;
  }
  double elsewhere = 0.0;
  for (std::size_t i = 0; i < grids.size(); ++i)
    if (i != 292 && i != 512 + 292) elsewhere += std::abs(grids[i]);
  if (grids[292] != std::complex<double>(0.375, 0.5) || grids[512 + 292] != std::complex<double>(-0.125, 0.0625) ||
      elsewhere != 0.0) {
    std::printf("spread_batch: cells %g%+gi, %g%+gi, rest %g\n", grids[292].real(), grids[292].imag(),
                grids[512 + 292].real(), grids[512 + 292].imag(), elsewhere);
    return 1;
  }
  // Back to the sample: weight 1/8 again.
  std::complex<double> back;
  st = plan.interpolate(kbgrid::ConstComplexSpan::interleaved(grids.data(), grids.size()), kbgrid::ComplexSpan::interleaved(&back, 1));
  if (!st.ok() || back != std::complex<double>(0.375 / 8, 0.5 / 8)) {
    std::printf("interpolate: %s %g%+gi\n", st.what, back.real(), back.imag());
    return 1;
  }

  // A uniform real volume comes back as m / v: 1 where the roll-off is
  // largest (the 8 central cells of an even grid), more than 1 elsewhere.
  std::vector<double> one(512, 1.0), ore(512), oim(512);
  st = kbgrid::deapodize(kbgrid::ConstComplexSpan::real(one.data(), one.size()),
                         kbgrid::ComplexSpan::planes(ore.data(), oim.data(), ore.size()), {8, 8, 8},
                         kbgrid::Kernel{4.0, 9.0});
  if (!st.ok()) {
    std::printf("deapodize: %s\n", st.what);
    return 1;
  }
  const double centre = ore[3 + 8 * 3 + 64 * 3], corner = ore[0];
  if (std::fabs(centre - 1.0) > 1e-15 || !(corner > 1.0) || oim[0] != 0.0) {
    std::printf("deapodize: centre %.17g, corner %g\n", centre, corner);
    return 1;
  }
  // The NUFFT (and the FFTW it links): one sample of value 1 at k = 0 gives
  // an image of ones, to the tolerance.
  const double origin[3] = {0.0, 0.0, 0.0};
  kbgrid::Nufft nufft;
  kbgrid::NufftOptions nopts;
  nopts.tolerance = 1e-9;
  st = kbgrid::Nufft::create({6, 5, 4}, origin, 1, nopts, nufft);
  const std::complex<double> unit(1.0, 0.0);
  std::vector<std::complex<double>> flat(120);
  if (st.ok()) st = nufft.adjoint(&unit, flat.data());
  if (!st.ok()) {
    std::printf("Nufft: %s\n", st.what);
    return 1;
  }
  for (const auto& v : flat)
    if (std::abs(v - unit) > 1e-8) {
      std::printf("Nufft: %g%+gi\n", v.real(), v.imag());
      return 1;
    }
  std::puts("kbgrid consumer: ok");
  return 0;
}
