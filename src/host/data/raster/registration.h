#pragma once

// Registration: where a raster belongs, found by matching it against a reference raster or read from links, and
// recorded with the raster in place. No cell changes.
//
// Guarantees, each tested under its name:
// - MatchesByCorrelation: links are found by the normalized cross-correlation of sample blocks of the input with the
//   reference shown on the input's grid, searched coarse to fine over a pyramid of both, each block placed at its
//   greatest correlation to a fraction of a cell. A block whose best correlation is weak, or that meets cells without
//   data, gives no link.
// - TurnedAndProjected: an input that its geotransform turns, and a reference in another coordinate system, match as
//   well as a north-up pair in one system does.
// - GradientsForOtherSensors: REGISTER_MS matches the images' gradient magnitudes instead of their values, so an
//   image matches a reference of inverted or rescaled brightness.
// - LinearKindsMoveTheGeotransform: a shift, a similarity and an affine fit change the raster's geotransform alone,
//   to the fit composed with the geotransform it had; GDAL reads it back.
// - OtherKindsKeepControlPoints: the other kinds keep ground control points instead, the cells of the links placed
//   where the fit maps them, and the kind's keyword in the metadata item REGISTRATION_TRANSFORMATION; GDAL reads both.
// - ResetRestores: the geotransform that the raster had before its first registration is kept in its metadata
//   (REGISTRATION_GEOTRANSFORM), and RESET restores it and removes the control points and both items.
// - TooFewLinksFail: fewer matched blocks than the minimum, or a fit whose RMSE stays above the maximum once links
//   to spare have been removed worst first, fail with the reason.
// - NorthUpWithinATenthOfACell: a GRID or a GeoPackage's tiles, which lie north up, take a fit that turns or skews
//   them by so little that no corner moves by more than a tenth of a cell as the north-up place; a greater turn is
//   refused, and the raster stays as it was.
// - WholeOrNothing: the raster is changed as a copy that replaces it at the end; a failure or a cancellation leaves
//   it as it was.

#include "host/data/raster/link_file.h"
#include "host/data/raster/raster.h"
#include "host/geometry/planar_fit.h"

namespace kessaline {

enum class RegisterMode { Register, RegisterMultiSensor, Reset, CreateLinks };

/// REGISTER, REGISTER_MS, RESET and CREATE_LINKS, in any case; any other text, the empty one too, is REGISTER.
RegisterMode RegisterModeOfKeyword(StringView keyword);

/// How the blocks of the input are matched.
struct MatchingParameters {
    /// How many blocks are tried, spread evenly over the input.
    int sampleBlockCount = 18;
    /// How many of them must match.
    int minimumMatchBlocks = 9;
    /// Each block is the most varied of density x density places in its part of the input.
    int matchPointDensity = 3;
    /// Of the fit, in ground units; none sets no bound.
    std::optional<double> maximumRms;
};

/// The least number of matched blocks that a fit of the kind takes: 3 for a shift; 9 for a similarity, an affine and
/// a projective fit; 12 and 20 for the polynomials of order 2 and 3; 40 for the spline and the adjustment.
int MinimumMatchBlocksFor(PlanarFitKind kind);
/// Twice the minimum as sample blocks, a density of 3, and the maximum RMS where it is 0 or more.
MatchingParameters MatchingParametersFor(PlanarFitKind kind, double maximumRms);

/// Links from places of the input, where its geotransform puts them, to where the reference shows them, both in the
/// input's coordinate system, into which a reference in another one is projected. A turned input is matched in its
/// own cells, with the reference turned to them. Matches that disagree with the fit of the kind to the others are
/// dropped. Reports "Matching blocks" as it goes.
RasterLinks MatchRasters(const RasterDataset& input, const RasterDataset& reference, PlanarFitKind kind,
                         const MatchingParameters& parameters, bool gradients, const Poll& poll);

struct Registration {
    RegisterMode mode = RegisterMode::Register;
    PlanarFitKind kind = PlanarFitKind::Affine;
    /// Matched against where no link file is given.
    std::optional<RasterDataset> reference;
    /// Its links are taken as they stand; empty matches the input against the reference.
    String linkFile;
    /// Where the links that were used are written; empty writes none. CREATE_LINKS writes them and changes nothing
    /// else.
    String outputLinkFile;
    MatchingParameters matching;
};

struct RegistrationResult {
    size_t links = 0;
    double rmse = 0;
    /// Of a raster that lies north up in its own tables: how far, in cells, taking the fit north up moved the
    /// farthest corner; 0 where it did not.
    double uprighted = 0;
};

/// Registers the raster as asked, or leaves it as it was and throws. RESET of a raster never registered changes
/// nothing. A GRID, which GDAL places by its header alone, and a GeoPackage's tiles are moved by rewriting their
/// header and bounds, or tile matrices: they take a shift, similarity or affine fit that leaves them north up, or
/// turns or skews them so little that the north-up place of the same centre and cell sides moves no corner by more
/// than a tenth of a cell, which is then taken; a greater turn, and control points, are refused rather than seeming
/// kept.
RegistrationResult RegisterRaster(const RasterDataset& input, const Registration& registration, const Poll& poll);

}  // namespace kessaline
