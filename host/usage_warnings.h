#pragma once

// The warnings of host/usage_checks.h, issued through the host. Each has an
// identifier that the caller can silence with warning('off', id); none of
// them changes a result. They run once the call's own memory is released
// (its output belongs to the host), so a warning that the caller has turned
// into an error ends the call with nothing owed.

#include <cstdint>

#include "host/usage_checks.h"
#include "mex.h"

namespace kbgrid::host {

ArrayShape array_shape(const mxArray* array);

// Regridding:coordinateLayout, Regridding:extraSamples,
// Regridding:nonFiniteSamples, Regridding:nonFiniteCoordinates,
// Regridding:emptyKernel, Regridding:noSampleOnGrid, Regridding:nearFace.
void warn_about_gridding_use(const GriddingUse& use);

// The same checks for Degridding (Degridding:coordinateLayout,
// nonFiniteVolume, nonFiniteCoordinates, emptyKernel, noSampleOnGrid,
// nearFace); its volume's element count is an error, not a warning, so
// there is no extraSamples.
void warn_about_degridding_use(const GriddingUse& use);

// Unapod:extraElements.
void warn_about_unapod_use(std::uint64_t image_elements, std::int32_t nx, std::int32_t ny,
                           std::int32_t nz);

}  // namespace kbgrid::host
