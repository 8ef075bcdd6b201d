#pragma once

#include "host/geometry/projection.h"

namespace kessaline {

/// A way to move coordinates from one datum to another: one of PROJ's database, or a custom one.
struct GeoTransformation {
    String name;
    SpatialReference from, to;
    /// The grid files that it needs and that are not installed.
    StringArray missingGrids;
    /// What PROJ runs, forwards or in reverse. It takes and gives degrees of longitude from Greenwich and latitude.
    String pipeline;
    bool isReversed = false;
    /// How close to the truth PROJ states that it comes, in meters, where it states it.
    std::optional<double> accuracy;

    /// The same from `to` to `from`, with a "~" added to its name or taken off.
    GeoTransformation Reversed() const;
};

/// Whether the system says what its heights are measured from: it has a vertical system or ellipsoidal heights.
bool HasVerticalSystem(const SpatialReference& reference);

/// The name of the geographic system that a system stands on, or of its datum where that system has none, as one
/// read from a .tab: what a message about shifting its datum calls it.
String GeographicName(const SpatialReference& reference);

/// The name of the datum of a system that names none that is known, such as "D_unknown"; none for a system whose datum
/// is known, or that has none.
std::optional<String> UnknownDatumName(const SpatialReference& reference);

/// Whether two systems stand on different datums or, with `vertical`, measure heights differently.
bool IsTransformationRequired(const SpatialReference& from, const SpatialReference& to, bool vertical = false);

/// The usable transformations between two systems' datums, best first and custom ones last. `extent` is that of the
/// data, in `from`; when it is empty, all count. With `vertical`, only those that transform heights too.
std::vector<GeoTransformation> CollectTransformationsBetween(const SpatialReference& from, const SpatialReference& to,
                                                             const WKSEnvelope& extent = {}, bool vertical = false);

/// The best transformation between two systems' datums for data over `extent`, in `from`, where it needs a grid file
/// that is not installed, so that it is not among those offered; none where the best is installed.
std::optional<GeoTransformation> BestWithMissingGrid(const SpatialReference& from, const SpatialReference& to,
                                                     const WKSEnvelope& extent = {}, bool vertical = false);

/// Finds a transformation by its name, in any case and with "_" for blanks and punctuation, or by a code such as
/// "EPSG:1314". "~" or "Inverse of " in front reverses it.
std::optional<GeoTransformation> LookUpTransformation(StringView name);

/// The system at the transformation's other end, if `reference` stands on the datum at one of them.
std::optional<SpatialReference> TransformationMatchesSpatialReferences(const SpatialReference& reference,
                                                                       const GeoTransformation& transformation);

struct TransformationChain {
    std::vector<GeoTransformation> steps;
    bool shiftsHeights = false;
};

/// What PROJ needs to choose for itself, point by point, among the transformations between two systems' datums: the
/// two ends as PROJ reads them, and the steps from degrees of longitude from Greenwich and latitude into each end's
/// coordinates. None where either has no datum.
struct DatumRouteEnds {
    String from, to, intoFrom, intoTo;
};
std::optional<DatumRouteEnds> RouteEndsBetween(const SpatialReference& from, const SpatialReference& to,
                                               bool vertical = false);

/// Puts the named transformations one after the other, each in the direction that fits. A name may itself be several,
/// joined by " + ". No names give no steps. Throws when a name is unknown, a grid is missing, or the chain does not
/// lead from the one datum to the other. With `vertical` a chain that shifts no heights is still accepted.
TransformationChain ResolveTransformationChain(std::span<const String> names, const SpatialReference& from,
                                               const SpatialReference& to, bool vertical = false);

/// Of names that were chosen for a whole session, the one or two that lead between these systems' datums, if any do.
/// Throws for a name that is unknown.
StringArray ApplicableTransformations(std::span<const String> names, const SpatialReference& from,
                                      const SpatialReference& to);

/// The transformations that lead from one system's datum to another's for data over `extent`, in `from`: those of
/// `named` that apply, else the best of what PROJ offers there, which a projector leaves point by point for the next
/// best beyond its grid. Empty where none leads there, or none is needed.
StringArray DefaultDatumShifts(std::span<const String> named, const SpatialReference& from, const SpatialReference& to,
                               const WKSEnvelope& extent = {});

/// The name of the shift that `from` carries itself into the datum of `to`, as a TOWGS84 clause into WGS 84, where it
/// carries one: the way that a reader of the system alone, which knows of no other, takes there.
std::optional<String> CarriedShiftInto(const SpatialReference& from, const SpatialReference& to);

/// A projector that uses the applicable ones of such names.
Projector ProjectorWith(std::span<const String> names, const SpatialReference& from, const SpatialReference& to);

/// Orders names without regard to case, with "~name" right after "name".
bool TransformationNameLess(const GeoTransformation& a, const GeoTransformation& b);

/// Every usable transformation, in the order of their names. Loading them takes a second or two.
class GPProjectBase {
public:
    GPProjectBase();

    /// Null when there is none of exactly this name.
    const GeoTransformation* FindByName(StringView name) const;
    /// Those that have the system's datum at either end.
    std::vector<GeoTransformation> SelectMatching(const SpatialReference& reference) const;

private:
    std::vector<GeoTransformation> m_transformations;
};

}  // namespace kessaline
