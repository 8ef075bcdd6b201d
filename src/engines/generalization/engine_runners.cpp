/*
 * Runs the overlay engines over feature sources and turns what they produce into borders, line
 * pieces, counts of pieces or polygons. Each engine run works with a tolerance of 0, and a runner
 * that writes a scratch dataset commits it before opening it to read. Cutting lines goes through
 * one helper that also returns where the source line's id stands; the sorted pieces and both
 * counts rest on it.
 */
#include "engines/generalization/engine_runners.h"

#include "engines/generalization/messages.h"
#include "engines/overlay/generate.h"
#include "host/data/catalog.h"

namespace kessaline {
namespace {

/// The position of the field that holds the object ids of the first input.
int SourceIdPosition(const FeatureOutput& output) {
    // The field map of the output tells where the ids of input 0 went, so no field name or fixed
    // position is assumed. Without that field no piece could be traced to its line, hence the
    // error.
    for (const FieldMapObject& field : output.FieldMap()) {
        if (field.isId && field.input == 0)
            return field.outputIndex;
    }
    throw Error("The line engine wrote no ids of the lines it cut.", E_FAIL);
}

/// Runs the line engine over the lines into a scratch dataset; returns it with the position of its id field.
std::pair<FeatureSource, int> RunGenerateLinesToTemp(Execution& run, const FeatureSource& lines, StringView suffix) {
    const String path =
        run.ScratchPath(GPCatalogPath(lines.table->Path()).GetBaseName().substr(0, 20) + String(suffix));
    FeatureOutput output = run.CreateFeatureClass(path, {.like = {lines},
                                                         .attributes = AttributeMode::OnlyIds,
                                                         .shapeType = GeometryType::Polyline,
                                                         .warnIfEmpty = false});
    const int idPosition = SourceIdPosition(output);
    OverlayBase base(run, {InputObject{lines}}, output);
    base.SetTolerance(0);
    GenerateLines(base, ValuesFrom::Lineage, output);
    output.Commit();
    return {FeatureSource(OpenTable(path)), idPosition};
}

}  // namespace

std::vector<BoundaryLine> BuildBoundaryLines(Execution& run, const FeatureSource& polygons) {
    std::vector<BoundaryLine> lines;
    OverlayBase base(run, {InputObject{polygons}}, polygons.GetSpatialReference());
    base.SetTolerance(0);
    // The engine hands over one border at a time through this callback, so no scratch dataset is
    // needed.
    GenerateLeftRight(base, [&](const Geometry& border, ObjectId left, ObjectId right) {
        lines.push_back({border, left, right});
    });
    return lines;
}

std::vector<LinePiece> BuildTemporaryLines(Execution& run, const FeatureSource& lines) {
    const auto [pieces, idPosition] = RunGenerateLinesToTemp(run, lines, "_TmpIn");
    std::vector<LinePiece> result;
    for (Row& row : run.Read(pieces)) {
        if (!row.shape.IsEmpty())
            result.push_back({std::move(row.shape), row[idPosition].ToInteger().value_or(-1)});
    }
    // The sort is stable, so the pieces of one line keep the order in which they were read. Pieces
    // whose id is null carry -1 and form a group of their own.
    std::stable_sort(result.begin(), result.end(), [](auto& a, auto& b) { return a.source < b.source; });
    return result;
}

std::optional<std::map<ObjectId, int>> CountLineCrossings(Execution& run, const FeatureSource& lines) {
    const auto [pieces, idPosition] = RunGenerateLinesToTemp(run, lines, "_Mid");
    std::map<ObjectId, int> counts;
    for (const Row& row : run.Read(pieces)) {
        // A count starts at 0 when its line is first met. A line cut at two inner points gives
        // three pieces and so counts 3; one that is not cut counts 1.
        if (!row.shape.IsEmpty())
            ++counts[row[idPosition].ToInteger().value_or(-1)];
    }
    if (counts.empty()) {
        run.Warn(msg::NoLinesToCount());
        return std::nullopt;
    }
    return counts;
}

std::optional<std::map<ObjectId, int>> CountLineCrossings(Execution& run, const std::vector<LinePiece>& lines,
                                                          const SpatialReference& reference) {
    const Field source{.name = "SOURCE_ID", .type = FieldType::Integer};
    const String path = run.ScratchPath("smoothed");
    {
        // The block ends the output's life, after its commit, before the dataset is opened for
        // reading.
        FeatureOutput output = run.CreateFeatureClass(path, {.attributes = AttributeMode::None,
                                                             .shapeType = GeometryType::Polyline,
                                                             .extraFields = {source},
                                                             .spatialReference = reference,
                                                             .warnIfEmpty = false});
        for (const LinePiece& line : lines) {
            output.Set(source, line.source);
            output.Insert(line.shape);
        }
        output.Commit();
    }
    const FeatureSource written(OpenTable(path));
    const int sourcePosition = written.FieldIndex(source.name);
    // The engine reports ids of the rows just written, not those of the original lines, so this
    // map leads from a row back to its source.
    std::map<ObjectId, ObjectId> sourceOf;
    for (const Row& row : run.Read(written.Only({sourcePosition})))
        sourceOf[row.oid] = row[sourcePosition].ToInteger().value_or(-1);
    const auto counts = CountLineCrossings(run, written);
    if (!counts)
        return std::nullopt;
    std::map<ObjectId, int> bySource;
    for (const auto& [oid, count] : *counts) {
        // Several rows may come from one source: the largest count among them stands for it, not
        // their sum. Rows cut into 2 and 5 pieces give 5.
        if (const auto found = sourceOf.find(oid); found != sourceOf.end())
            bySource[found->second] = std::max(bySource[found->second], count);
    }
    return bySource;
}

FeatureSource BuildAreasFromCenterlineInput(Execution& run, const FeatureSource& lines) {
    const String path = run.ScratchPath(GPCatalogPath(lines.table->Path()).GetBaseName() + "_TmpIn");
    FeatureOutput output = run.CreateFeatureClass(
        path,
        {.like = {lines}, .attributes = AttributeMode::None, .shapeType = GeometryType::Polygon, .warnIfEmpty = false});
    OverlayBase base(run, {InputObject{lines}}, output);
    base.SetTolerance(0);
    GenerateAreas(base, ValuesFrom::Nothing, output);
    output.Commit();
    return FeatureSource(OpenTable(path));
}

}  // namespace kessaline
