/*
 * Runs the inputs through the geometry engine and passes the areas, lines or borders it builds to
 * an output or a visitor.
 */
#include "engines/overlay/generate.h"

namespace kessaline {
namespace {

// Writing takes its values from the sources, so shortening the list decides which are used. Three
// labels in an area are cut to the first, an empty list stays empty, and `Nothing` clears it.
void WriteWithValues(OverlayBase& base, TE_Feature& result, ValuesFrom values, FeatureOutput& output) {
    if (values != ValuesFrom::Lineage)
        result.sources.resize(values == ValuesFrom::Labels && !result.sources.empty() ? 1 : 0);
    base.Write(result, output);
}

}  // namespace

void GenerateAreas(OverlayBase& base, ValuesFrom values, FeatureOutput& output) {
    // An outline covers nothing, which leaves only the labels in an area's lineage.
    using enum OverlayBase::Polygons;
    TE_Labeled_Areas_Create_From_Lines(base.ReadInputs(values == ValuesFrom::Lineage ? AsAreas : AsOutlines),
                                       [&](TE_Feature& area) { WriteWithValues(base, area, values, output); });
}

void GenerateLines(OverlayBase& base, ValuesFrom values, FeatureOutput& output) {
    TE_Graph_Integrate_And_Get_Arcs(base.ReadInputs(OverlayBase::Polygons::AsOutlines),
                                    [&](TE_Feature& arc) { WriteWithValues(base, arc, values, output); });
}

void GenerateLeftRight(OverlayBase& base, const BorderVisitor& visit) {
    TE_Graph_Get_Arcs_With_LeftRights(base.ReadInputs(), [&](const TE_Feature& border) {
        const auto visitPair = [&](std::span<const Source> polygons) {
            // A side without a polygon keeps the marker: a border with polygon 4 on its left and
            // nothing on its right is visited as (4, -1).
            ObjectId left = c_noPolygon, right = c_noPolygon;
            for (const Source& polygon : polygons)
                (polygon.side == Side::Left ? left : right) = polygon.id;
            visit(border.shape, left, right);
        };
        ForEachCombination(border.sources, std::ref(visitPair));
    });
}

}  // namespace kessaline
