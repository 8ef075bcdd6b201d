#include "engines/overlay/overlay_runner.h"

#include "engines/overlay/messages.h"
#include "platform/settings.h"

namespace kessaline {
namespace {

using enum OverlayOperation;

bool IsUpdate(OverlayOperation operation) {
    return operation == Update || operation == UpdateWithoutBorders;
}

bool TakesAnyNumberOfInputs(OverlayOperation operation) {
    return operation == Union || operation == Intersect;
}

bool IsEmpty(const InputObject& input) {
    Row row;
    return !input.source.Only({}).Search()->Next(row);
}

/// The mode that has one set of fields where the given one has a left and a right.
AttributeMode WithoutSides(AttributeMode mode) {
    switch (mode) {
        case AttributeMode::OnlyIdsBothSides: return AttributeMode::FirstInputAndIds;
        case AttributeMode::AllBothSides: return AttributeMode::All;
        case AttributeMode::WithoutIdsBothSides: return AttributeMode::WithoutIds;
        default: return mode;
    }
}

/// The output of an update has the input's fields, which the update features fill by name.
class UpdateFields {
public:
    static constexpr int c_input = 1;

    UpdateFields(OverlayBase& base, TableOutput& output) : m_base(base), m_output(output) {
        const FeatureSource& source = base.Inputs()[c_input].source;
        base.KeepRows(c_input);
        for (const FieldMapObject& entry : output.FieldMap()) {
            if (entry.outputIndex < 0)
                continue;
            auto position = source.FindField(entry.name);
            position = position ? position : source.FindField(output.Schema().fields[entry.outputIndex].name);
            if (!position || source.GetFields()[*position].type == FieldType::Oid)
                continue;
            m_map.push_back({.inputIndex = *position,
                             .outputIndex = entry.outputIndex,
                             .ratio = source.fieldInfo.Of(source.GetFields()[*position].name).ratio});
            base.KeepRows(c_input, {&*position, 1});
        }
    }

    /// Fills the output's row if the result is an update feature.
    void Copy(const TE_Feature& result) const {
        const Source& feature = result.sources.front();
        if (feature.classNumber != c_input)
            return;
        const Row& row = m_base.RowOf(feature).row;
        for (const FieldMapObject& entry : m_map) {
            const double ratio = entry.ratio ? std::min(m_base.RatioOf(feature, result.shape), 1.0) : 1;
            m_output.SetOrDefault(entry.outputIndex, UpdateValueByRatio(row[entry.inputIndex], ratio));
        }
    }

private:
    const OverlayBase& m_base;
    TableOutput& m_output;
    std::vector<FieldMapObject> m_map;
};

/// How finely a large overlay of areas may cut the plane into pieces, as the user's settings say.
TE_Tile_Levels TileLevels() {
    constexpr StringView c_key = R"(Software\KAVO\Geodatabase\TopoEngine)";
    const auto level = [&](StringView name, int otherwise) {
        const Variant value = ReadSetting(c_key, name);
        const std::optional<int64_t> number = value.IsNull() ? std::nullopt : ParseInteger(Trim(value.ToText()));
        return number ? static_cast<int>(std::clamp<int64_t>(*number, 1, 30)) : otherwise;
    };
    const TE_Tile_Levels otherwise;
    return {level("TopLevel", otherwise.top), level("BottomLevel", otherwise.bottom)};
}

/// Inputs of up to this many vertices are overlaid in one graph as they are read: their pieces would save little.
constexpr size_t c_mostVerticesOfOneGraph = size_t{1} << 18;

/// Overlays areas in pieces of the plane where the inputs are large, each piece reading its shapes again.
void OverlayAreas(OverlayBase& base, const OverlayOptions& options, OverlayBase::Polygons polygons,
                  const Class_Add_Feature& add) {
    const TE_Tile_Levels levels = TileLevels();
    if (!TE_Overlays_By_Pieces(options) || (levels.bottom <= 1 && levels.top <= 1))
        return TE_Areas_Overlay_Using_Up(base.ReadInputs(polygons), options, add);
    OverlayBase::GraphOrPlaces read = base.ReadInputsOrPlaces(polygons, levels.top > 1 ? 0 : c_mostVerticesOfOneGraph);
    if (read.graph)
        return TE_Areas_Overlay_Using_Up(std::move(*read.graph), options, add);
    TE_Areas_Overlay_Tiled(
        read.places, base.Context(), options, levels,
        [&](std::span<const Source> features, TE_Graph& graph) { base.ReadAgain(features, polygons, graph); }, add);
}

}  // namespace

GeometryType LowestShapeType(std::span<const InputObject> inputs) {
    GeometryType lowest = GeometryType::Polygon;
    for (const InputObject& input : inputs)
        lowest = std::min(lowest, input.source.ShapeType());
    return lowest;
}

void RunOverlayEngine(OverlayBase& base, OverlayOptions options, GeometryType shapeType, const Class_Add_Feature& add) {
    options.classCount = static_cast<int>(base.Inputs().size());
    options.multipart = options.multipart && shapeType != GeometryType::Point;
    std::vector<std::vector<ObjectId>> collapsed(options.classCount), cancelled(options.classCount);
    options.onCollapse = [&](const Source& feature) { collapsed[feature.classNumber].push_back(feature.id); };
    options.onCancel = [&](const Source& feature) { cancelled[feature.classNumber].push_back(feature.id); };

    const int dimension = Dimension(shapeType);
    const bool ofOutlines = dimension < Dimension(LowestShapeType(base.Inputs()));
    // An outline is where a polygon's edge lies: a ring that runs down a spike and back gives that stretch once.
    options.eachStretchOnce = ofOutlines;
    // Results come in the order of their first source, but the rest of their lineage lies anywhere among the rows
    // kept, so each was a wait for memory. They are handed on in groups, after asking for all the rows of a group.
    constexpr size_t c_group = 32;
    std::vector<TE_Feature> group;
    const auto handOn = [&] {
        base.Prefetch(group);
        for (TE_Feature& result : group)
            add(result);
        group.clear();
    };
    const Class_Add_Feature take = [&](TE_Feature& result) {
        group.push_back(std::move(result));
        if (group.size() == c_group)
            handOn();
    };
    const auto polygons = ofOutlines ? OverlayBase::Polygons::AsOutlines : OverlayBase::Polygons::AsAreas;
    // An overlay of areas uses its input up, and holds less at once.
    if (dimension == 2)
        OverlayAreas(base, options, polygons, take);
    else
        (dimension == 1 ? TE_Lines_Overlay
         : ofOutlines   ? TE_Nodes_Overlay
                        : TE_Points_Overlay)(base.ReadInputs(polygons), options, take);
    handOn();
    for (int input = 0; input < options.classCount; ++input) {
        // An overlay by pieces tells of them as its pieces finish.
        std::ranges::sort(collapsed[input]);
        std::ranges::sort(cancelled[input]);
        WarnOfCollapsed(base.GetRun(), base.Inputs()[input].source, collapsed[input], "are not in the output");
        WarnOfCancelled(base.GetRun(), base.Inputs()[input].source, cancelled[input], "are not in the output");
    }
}

OverlayRunner::OverlayRunner(Execution& run, OverlayRequest request) : m_run(run), m_request(std::move(request)) {
    CheckInputs();
    AdjustRanks();
}

void OverlayRunner::CheckInputs() const {
    if (m_request.inputs.empty())
        throw Error(msg::ValueNeeded("The list of input features"), E_INVALIDARG);
    const FeatureSource& first = m_request.inputs.front().source;
    for (const InputObject& input : m_request.inputs) {
        const GeometryType type = input.source.ShapeType();
        if (!input.source.GetFields().Find(FieldType::Oid))
            throw Error(msg::NoObjectIds(input.source.text));
        if (type == GeometryType::Multipatch)
            throw Error(msg::NotSimpleFeatures(input.source.text));
        if (m_request.operation == Union && type != first.ShapeType())
            throw Error(msg::ShapeTypesDiffer(GeometryTypeName(first.ShapeType()), GeometryTypeName(type)));
        if (!TakesAnyNumberOfInputs(m_request.operation) && Dimension(type) < Dimension(first.ShapeType()))
            throw Error(msg::OverlayOfLowerDimension(input.source.text, first.text));
    }
    if (m_request.operation == Union && first.ShapeType() != GeometryType::Polygon)
        throw Error(msg::PolygonsRequired(first.text));
}

/// An update is the one operation whose overlay input outranks its input.
void OverlayRunner::AdjustRanks() {
    std::vector<InputObject>& inputs = m_request.inputs;
    if (!TakesAnyNumberOfInputs(m_request.operation)) {
        inputs.front().rank = IsUpdate(m_request.operation) ? 2 : 1;
        inputs.back().rank = IsUpdate(m_request.operation) ? 1 : 2;
    } else if (m_request.shapeType == GeometryType::Multipoint && Dimension(LowestShapeType(inputs)) > 0) {
        for (InputObject& input : inputs)
            input.rank = 1;
    }
}

OutputSpec OverlayRunner::OutputFor(const OverlayRequest& request) {
    OutputSpec spec{.like = SourcesOf(request.inputs), .attributes = request.attributes};
    if (spec.like.empty())
        return spec;
    spec.shapeType = TakesAnyNumberOfInputs(request.operation)
                         ? request.shapeType.value_or(LowestShapeType(request.inputs))
                         : spec.like.front().ShapeType();
    // Only a line has sides, and only a polygon lies on one.
    if (spec.shapeType != GeometryType::Polyline || spec.like.back().ShapeType() != GeometryType::Polygon)
        spec.attributes = WithoutSides(spec.attributes);
    // What merely cuts gives the output nothing, not even its Z and M.
    if (request.operation == Clip || request.operation == Erase)
        spec.like.resize(1);
    return spec;
}

OverlayOptions OverlayRunner::OptionsFor(const OutputSpec& spec) const {
    // An intersect writes a row for each combination of its inputs' features.
    OverlayOptions options{.operation = m_request.operation,
                           .fillGaps = m_request.fillGaps,
                           .tellSides = spec.attributes != WithoutSides(spec.attributes),
                           .eachCombinationOnce = m_request.operation == Intersect};
    // With nothing to overlay, the other input is copied: its features do not cut each other.
    const std::vector<InputObject>& inputs = m_request.inputs;
    if ((options.operation == Identity && IsEmpty(inputs.back())) ||
        (options.operation == SymmetricDifference && std::ranges::any_of(inputs, IsEmpty)))
        options.operation = Update;
    return options;
}

void OverlayRunner::Run(int outputParameter) {
    OutputSpec spec = OutputFor(m_request);
    const SpatialReference reference =
        PlanOutput(spec, m_run.Path(outputParameter), true, m_run.GetEnvironment()).schema.geometry.spatialReference;
    spec.xyTolerance = LinearDistance{SettleTolerance(m_run, m_request.clusterTolerance, reference)};
    FeatureOutput output = m_run.CreateFeatureClass(outputParameter, spec);

    // A format may keep no tolerance, or one of its own.
    OverlayBase base(m_run, m_request.inputs, output);
    base.SetTolerance(spec.xyTolerance->value);
    std::optional<UpdateFields> updateFields;
    if (IsUpdate(m_request.operation))
        updateFields.emplace(base, output);

    RunOverlayEngine(base, OptionsFor(spec), *spec.shapeType, [&](TE_Feature& result) {
        if (updateFields)
            updateFields->Copy(result);
        base.Write(result, output);
    });
    output.Commit();
}

}  // namespace kessaline
