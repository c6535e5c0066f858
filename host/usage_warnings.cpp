/*
 * Turns the findings about a gridding, degridding or unapodizing call into host warnings with
 * readable text. The two gridding directions share one routine, which asks check_gridding_use for
 * the flags and then issues a warning for each one set; a small table of words supplies what
 * differs between them. The unapodizing check stands apart and needs just the element count and
 * the grid size. Everything is formatted in fixed stack buffers, so no heap memory is held here if
 * the host ends the call at a warning.
 */
#include "host/usage_warnings.h"

#include <cstdarg>
#include <cstdio>

#include "host/host_rules.h"

namespace kbgrid::host {
namespace {

using ull = unsigned long long;

// Formats into a fixed buffer and hands the text over as "%s", so that
// nothing in it is read as a format by the host.
[[gnu::format(printf, 2, 3)]] void warn(const char* id, const char* format, ...) {
  // Longer text is cut at 479 characters plus the terminator, never written past the end.
  char text[480];
  va_list args;
  va_start(args, format);
  std::vsnprintf(text, sizeof text, format, args);
  va_end(args);
  // Comes after va_end because this call does not return when the user has turned the warning into
  // an error.
  mexWarnMsgIdAndTxt(id, "%s", text);
}

}  // namespace

// The host reports at least two dimensions for any array, so d[0] is valid and the loop runs at
// least once. A 3 x 4 x 5 array gives dimensions 3, rows 3 and columns 20.
ArrayShape array_shape(const mxArray* array) {
  const mwSize dimensions = mxGetNumberOfDimensions(array);
  const mwSize* d = mxGetDimensions(array);
  ArrayShape shape{static_cast<std::uint64_t>(dimensions), static_cast<std::uint64_t>(d[0]), 1};
  for (mwSize k = 1; k < dimensions; ++k) shape.columns *= static_cast<std::uint64_t>(d[k]);
  return shape;
}

namespace {

// The checks that Regridding and Degridding share. `function` names the
// warnings' identifiers, `nothing` what an empty result is called.
struct PlanCallWords {
  // The callers fill this struct by position, and most members are strings, so swapping or
  // inserting one would still compile but put the wrong words into the messages. Keep the order in
  // step with both initialisers.
  const char* function;
  const char* nothing;  // "the grid is all zero", "every sample is zero"
  bool extra_samples;   // whether surplus sample elements are a mistake here
  // The warning about NaN or Inf among the values read: its reason, what
  // the values are called, what they do to the result.
  const char* non_finite_reason;
  const char* values;
  // Follows a colon in the message, so it must read as a clause of its own.
  const char* non_finite_effect;
  const char* dropped;  // what becomes of samples at no position
};

// Several warnings can come from one call, in the order below. The counts printed are taken from
// use, while w only says which warnings apply.
void warn_about_plan_use(const PlanCallWords& words, const GriddingUse& use) {
  const GriddingWarnings w = check_gridding_use(use);
  const GridGeometry& g = use.geometry;
  char id[64];
  // Builds "function:reason" in the shared id buffer and returns that buffer, so each result is
  // valid only until the next call. That is enough here, since every warn uses its identifier at
  // once.
  const auto name = [&](const char* reason) {
    std::snprintf(id, sizeof id, "%s:%s", words.function, reason);
    return id;
  };
  if (w.coordinate_layout)
    warn(name("coordinateLayout"),
         "the coordinates are a %llu x 3 array, but they are read as a 3 x M array (x, y, z "
         "of one sample after another), so these positions are not the ones meant; pass the "
         "transpose, coords.'",
         static_cast<ull>(use.coordinate_shape.rows));
  // Both conditions are needed: check_gridding_use sets the flag for either direction, but the
  // text speaks of samples being gridded, which fits only one of them.
  if (words.extra_samples && w.extra_samples)
    warn(name("extraSamples"),
         "the samples hold %llu elements but the coordinates only %llu x, y, z triples: only "
         "the first %llu samples are gridded, the rest are ignored. Grid one coil (one set of "
         "samples matching the coordinates) at a time",
         static_cast<ull>(use.sample_elements), static_cast<ull>(use.sample_count),
         static_cast<ull>(use.sample_count));
  if (w.non_finite_values)
    warn(name(words.non_finite_reason), "%llu of the %llu %s %s NaN or Inf: %s",
         static_cast<ull>(use.non_finite_values), static_cast<ull>(use.values_read), words.values,
         use.non_finite_values == 1 ? "is" : "are", words.non_finite_effect);
  // Can appear together with noSampleOnGrid, for instance when every sample has a NaN coordinate.
  if (w.non_finite_coordinates)
    warn(name("nonFiniteCoordinates"),
         "%llu of the %llu samples %s a NaN or Inf coordinate: they lie at no position and "
         "reach no cell, %s",
         static_cast<ull>(use.reach.non_finite), static_cast<ull>(use.sample_count),
         use.reach.non_finite == 1 ? "has" : "have", words.dropped);
  if (w.empty_kernel) {
    char value[32];
    warn(name("emptyKernel"),
         "the kernel width W = %s reaches no cell (it must be finite and above 0): %s",
         format_value(use.width, value, sizeof value), words.nothing);
  }
  if (w.no_sample_on_grid)
    warn(name("noSampleOnGrid"),
         "none of the %llu samples reaches a cell of the %d x %d x %d grid, so %s: the "
         "coordinates must be in the units of the extents and lie within -s .. +s",
         static_cast<ull>(use.sample_count), g.nx, g.ny, g.nz, words.nothing);
  // The flag implies at least one sample, so the division below cannot be by zero. With 250
  // samples the limit is 250 / 100 = 2 in whole numbers: 2 cut samples (0.8 %) stay silent, 3 are
  // reported as 1.2 %.
  if (w.cut_at_face) {
    char half[32];
    const double share = 100.0 * static_cast<double>(use.reach.cut_at_face) /
                         static_cast<double>(use.sample_count);
    // Stays empty when every cut sample still reaches some cell, so the final %s before the
    // semicolon adds nothing to the sentence.
    char outside[96] = "";
    if (use.reach.cut_off_entirely)
      std::snprintf(outside, sizeof outside, " (%llu of them reach no cell at all)",
                    static_cast<ull>(use.reach.cut_off_entirely));
    // Half the width is the kernel's reach in cells: W = 4 is reported as 2 cells.
    warn(name("nearFace"),
         "%llu of %llu samples (%.3g%%) lie within W/2 = %s cells of a face of the %d x %d x %d "
         "grid or beyond it and lose kernel weight there%s; kb_grid chooses a grid size and "
         "extent that keep every sample inside the face margin",
         static_cast<ull>(use.reach.cut_at_face), static_cast<ull>(use.sample_count), share,
         format_value(use.width * 0.5, half, sizeof half), g.nx, g.ny, g.nz, outside);
  }
}

}  // namespace

void warn_about_gridding_use(const GriddingUse& use) {
  // Here the non-finite values are the samples themselves, and surplus elements are worth a
  // warning because they would be silently ignored.
  warn_about_plan_use({"Regridding", "the grid is all zero", true, "nonFiniteSamples", "samples",
                       "every cell they reach is NaN or Inf, and so is all of the image after "
                       "the Fourier transform; leave them out (isfinite) or set them to zero",
                       "so they are left out of the grid"},
                      use);
}

// The values read are the cells of the volume, so the non-finite count refers to those and not to
// samples. The false switches off the surplus warning.
void warn_about_degridding_use(const GriddingUse& use) {
  warn_about_plan_use({"Degridding", "every sample is zero", false, "nonFiniteVolume",
                       "elements of the volume",
                       "every sample that reaches one of them is NaN or Inf",
                       "so their values are zero"},
                      use);
}

void warn_about_unapod_use(std::uint64_t image_elements, std::int32_t nx, std::int32_t ny,
                           std::int32_t nz) {
  std::uint64_t cells = 0;
  // Stays silent when grid_cell_count fails, as there is then no count to compare with. An image
  // of exactly Nx*Ny*Nz elements, or fewer, gets no warning either; a stack of 8 volumes of 64 x
  // 64 x 32 holds 1,048,576 elements against 131,072 cells and does.
  if (!grid_cell_count(nx, ny, nz, cells) || !image_has_extra_elements(image_elements, cells))
    return;
  warn("Unapod:extraElements",
       "the image holds %llu elements but Nx*Ny*Nz = %d*%d*%d = %llu: only the first %llu are "
       "read, as a %d x %d x %d volume. Pass the size of the gridded volume (the grid, before "
       "any crop), not the image size; Unapod corrects one volume: call it once per volume of a "
       "stack",
       static_cast<ull>(image_elements), nx, ny, nz, static_cast<ull>(cells),
       static_cast<ull>(cells), nx, ny, nz);
}

}  // namespace kbgrid::host
