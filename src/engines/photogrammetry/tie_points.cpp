/*
 * Tells from a raster's metadata whether it has a frame camera, and hands tie-point matching to
 * the photogrammetry kernels unchanged.
 */
#include "engines/photogrammetry/tie_points.h"

#include "engines/photogrammetry/kernels.h"
#include "host/data/raster/raster_store.h"
#include "host/data/raster/sensor_model.h"

namespace kessaline {

bool HasFrameCamera(const RasterDataset& raster) {
    // The key's presence is enough; its value is not read here.
    return raster.OpenStore()->Metadata().count(String(c_frameCameraKey)) > 0;
}

std::vector<TiePointObservation> MatchTiePoints(std::span<const TiePointImage> images, const TiePointSettings& settings,
                                                const Geometry& mask, const Poll& poll) {
    return Photogrammetry().MatchTiePoints(images, settings, mask, poll);
}

}  // namespace kessaline
