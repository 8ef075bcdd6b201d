/*
 * Finds the borders between different polygons and measures them, less what the exclusions cover.
 * Each border is listed as a pair and, if there are exclusions, also added to a graph under the
 * pair's position; an erase overlay then yields what is left, and the position leads back to the
 * pair.
 */
#include "tools/overlay/border_pairs.h"

#include "engines/overlay/generate.h"
#include "engines/overlay/messages.h"

namespace kessaline {
namespace {

/// `borders` holds the line of each pair, with the pair's position as its id.
BorderPairList OutsideExclusions(Execution& run, const BorderPairList& pairs, TE_Graph& borders,
                                 const FeatureSource& exclusions) {
    for (const Feature& exclusion : run.Read(exclusions.OnlyShapes()))
        borders.Add(exclusion.shape, {1, exclusion.oid}, 2);
    BorderPairList open;
    TE_Lines_Overlay(borders, {.operation = OverlayOperation::Erase}, [&](const TE_Feature& rest) {
        // The pair is copied with both polygons, and only its length is replaced by that of the
        // remaining line.
        open.emplace_back(pairs[rest.sources.front().id]).length = rest.shape.Length();
    });
    return open;
}

}  // namespace

BorderPairList BuildBorderPairs(Execution& run, const FeatureSource& polygons, const IdSet& wanted,
                                const std::optional<FeatureSource>& exclusions) {
    // Points have dimension 0 and cannot cover any length of a border.
    if (exclusions && Dimension(exclusions->ShapeType()) == 0)
        throw Error(msg::OverlayOfLowerDimension(exclusions->text, "the borders of " + polygons.text));

    const SpatialReference& reference = polygons.GetSpatialReference();
    OverlayBase base(run, {{polygons}}, reference);
    TE_Context context = base.Context();
    context.nameOf = [&](const Source& feature) { return Format("feature {} of {}", feature.id, exclusions->text); };
    TE_Graph borders(context);
    BorderPairList pairs;
    GenerateLeftRight(base, [&](const Geometry& border, ObjectId left, ObjectId right) {
        // Borders with no polygon on one side, or the same one on both, join no two polygons.
        if (left == c_noPolygon || right == c_noPolygon || left == right ||
            !(wanted.Contains(left) || wanted.Contains(right)))
            return;
        // The line goes in before the pair is appended, so the current size is the position that
        // the pair will get: with two pairs listed, the third has id 2.
        if (exclusions)
            borders.Add(border, {0, std::ssize(pairs)});
        pairs.push_back({left, right, border.Length()});
    });
    return exclusions ? OutsideExclusions(run, pairs, borders, exclusions->ProjectedTo(reference)) : pairs;
}

}  // namespace kessaline
