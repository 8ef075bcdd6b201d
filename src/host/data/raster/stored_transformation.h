#pragma once

// The geodata transformation that a raster keeps with it: where its cells belong when its grid alone does not say,
// as ground control points with the kind of fit that places them, or as a turned or flipped geotransform.
//
// Guarantees, each tested under its name:
// - AppliedOnANorthUpGrid: applying the transformation shows the raster on a north-up grid over the ground that the
//   transformation covers, each cell read from where the transformation puts it, so that its values lie where
//   the control points or the geotransform say.
// - KeptWithTheCopy: a copy that does not apply it keeps it as it stands: the same control points or geotransform and
//   the registration's items, so that the copy is placed as the input is.
// - IdentityIsNone: a raster whose grid is its whole georeference keeps no transformation.

#include "host/data/raster/raster.h"
#include "host/geometry/planar_fit.h"

namespace kessaline {

/// Metadata items of a registration: the keyword of the fit that its control points stand for, and the geotransform
/// that the raster had before its first registration.
inline constexpr const char* c_registrationKindItem = "REGISTRATION_TRANSFORMATION";
inline constexpr const char* c_registrationGeotransformItem = "REGISTRATION_GEOTRANSFORM";

/// Shows sources where a fit moves them, and finds them back by another; a place that either sends to no finite
/// point has no image.
class FittedPlacement final : public RasterPlacement {
public:
    FittedPlacement(PlanarTransformation toSource, PlanarTransformation toView)
        : m_toSource(std::move(toSource)), m_toView(std::move(toView)) {}

    bool ToView(WKSPoint& point) const override { return Move(m_toView, point); }
    bool ToSource(WKSPoint& point) const override { return Move(m_toSource, point); }

private:
    static bool Move(const PlanarTransformation& fit, WKSPoint& point);

    PlanarTransformation m_toSource, m_toView;
};

struct StoredTransformation {
    /// From where the raster's grid puts a place to where it belongs, and back.
    PlanarTransformation toGround, toGrid;
    /// As stored: the control points and their coordinate system, or else the geotransform.
    std::vector<GroundControlPoint> points;
    String wkt;
    std::optional<GeoTransform> transform;
    /// The registration's metadata items that the raster has.
    std::map<String, String> items;
};

/// None where the raster keeps no transformation, or one that moves nothing. Control points are fitted by the kind
/// of the registration's item, or by an affine fit without it; too few or degenerate ones throw.
std::optional<StoredTransformation> StoredTransformationOf(const RasterDataset& dataset);
/// The same, read through a handle on the dataset that the caller holds.
std::optional<StoredTransformation> StoredTransformationOf(const RasterDataset& dataset, RasterStore& store);
/// The affine transformation that a turned geotransform stands for (see `RasterShape::turned`); none for a raster
/// that is not turned.
std::optional<StoredTransformation> TurnedTransformationOf(const RasterShape& shape);

/// Shows the raster's cells where the transformation puts them, on a north-up grid over them whose cells have the
/// size that keeps the raster's diagonal as many cells long.
void ApplyTransformation(Raster& raster, const StoredTransformation& transformation);

/// Records the transformation with a raster of the same cells.
void StoreTransformation(RasterStore& store, const StoredTransformation& transformation);

}  // namespace kessaline
