#pragma once

#include "engines/overlay/overlay_base.h"

namespace kessaline {

/// What an overlay tool asks for.
struct OverlayRequest {
    OverlayOperation operation = OverlayOperation::Union;
    /// Any number for `Union` and `Intersect`, with the user's ranks. For the others the input and then the overlay
    /// input, which the operation ranks.
    std::vector<InputObject> inputs;
    AttributeMode attributes = AttributeMode::FirstInput;
    /// Of an `Intersect`: polylines for where outlines run together, or multipoints for where they meet. By default
    /// the lowest type among the inputs.
    std::optional<GeometryType> shapeType;
    /// Of a `Union`: whether enclosed gaps become features.
    bool fillGaps = false;
    std::optional<LinearDistance> clusterTolerance;
};

/// The point type if there is one, else multipoint, polyline or polygon.
GeometryType LowestShapeType(std::span<const InputObject> inputs);

/// Reads the inputs and overlays them into shapes of the given type. That type picks the engine: areas, lines or
/// points are overlaid with all that has at least their dimension, in one pass. For a type below that of every
/// input, polygons count as their outlines. It warns of the features that collapse within the tolerance.
void RunOverlayEngine(OverlayBase& base, OverlayOptions options, GeometryType shapeType, const Class_Add_Feature& add);

/// The one driver of the tools that overlay feature classes into a new one.
class OverlayRunner {
public:
    /// Throws when the inputs do not suit the operation or each other.
    OverlayRunner(Execution& run, OverlayRequest request);

    /// Writes and commits the feature class that an output parameter names.
    void Run(int outputParameter);

    /// The fields and shape type of the output; validation describes it with this too.
    static OutputSpec OutputFor(const OverlayRequest& request);

private:
    void CheckInputs() const;
    void AdjustRanks();
    OverlayOptions OptionsFor(const OutputSpec& spec) const;

    Execution& m_run;
    OverlayRequest m_request;
};

}  // namespace kessaline
