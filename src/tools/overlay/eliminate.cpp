/*
 * Merges the selected polygons of a layer into their neighbours and copies the rest. The slivers
 * are read first, then the borders around them are found and weighed, and each sliver is assigned
 * to at most one target. Only then is the whole table passed through, with targets united with
 * what they absorb and absorbed polygons left out. A sliver without a usable border is copied like
 * any other polygon.
 */
#include <unordered_map>
#include <unordered_set>

#include "host/geometry/geodesy/transformation.h"
#include "host/planar/planar_graph.h"
#include "platform/call_poll.h"
#include "platform/messages.h"
#include "server/tool_component.h"
#include "tools/overlay/border_pairs.h"
#include "tools/overlay/messages.h"

namespace kessaline {
namespace {

/// The polygons that are to be eliminated.
struct Slivers {
    // The ids and the shapes cover the same polygons: one answers whether a polygon is a sliver,
    // the other supplies what a target absorbs.
    IdSet ids;
    std::unordered_map<ObjectId, Geometry> shapes;
    WKSEnvelope extent;
};

Slivers ReadSlivers(Execution& run, const FeatureSource& selected) {
    Slivers slivers;
    std::vector<ObjectId> ids;
    for (Feature& feature : run.Read(selected.OnlyShapes())) {
        ids.push_back(feature.oid);
        // The envelope is taken before the shape is moved into the map on the next step.
        slivers.extent.Include(feature.shape.Envelope());
        slivers.shapes.emplace(feature.oid, std::move(feature.shape));
    }
    slivers.ids = IdSet(std::move(ids));
    return slivers;
}

/// The polygons that meet the slivers' extent, enlarged by a tenth.
FeatureSource Neighborhood(FeatureSource polygons, const WKSEnvelope& extent) {
    // An empty selection gives an empty extent. The empty id set then lets no polygon through,
    // where a source without a filter would read the whole table.
    if (extent.IsEmpty())
        polygons.filter.ids.emplace();
    else
        polygons.filter.extent = extent.Expanded(0.05 * std::max(extent.Width(), extent.Height()));
    return polygons;
}

/// The chance for one polygon to absorb another.
struct Merge {
    ObjectId target = -1, absorbed = -1;
    double weight = 0;
};

using Weigh = std::function<double(const BorderPair&)>;

// The areas are read once, ahead of the weighing. They must come from the same source as the
// border pairs, because at throws for a polygon that is not in the map.
Weigh ByLargerArea(Execution& run, const FeatureSource& polygons) {
    std::unordered_map<ObjectId, double> areas;
    for (const Feature& polygon : run.Read(polygons.OnlyShapes()))
        areas.emplace(polygon.oid, polygon.shape.Area());
    return [areas = std::move(areas)](const BorderPair& pair) {
        return std::max(areas.at(pair.left), areas.at(pair.right));
    };
}

/// Who absorbs whom. A target is never absorbed itself, so groups are one level deep.
struct Assignments {
    // No id is ever both a key here and a member of eliminated; Accept keeps this rule, and
    // EliminateSlivers relies on it when it skips absorbed polygons without looking for a group of
    // theirs.
    std::unordered_map<ObjectId, std::vector<ObjectId>> groupOfTarget;
    std::unordered_set<ObjectId> eliminated;

    /// Takes the merges from the heaviest down, each if it is still possible.
    void Accept(std::vector<Merge> merges) {
        // The negated weight puts the heaviest first, and the ids settle ties, so equal weights
        // give the same result in every run.
        std::ranges::sort(merges, {}, [](const Merge& merge) {
            return std::tuple{-merge.weight, merge.target, merge.absorbed};
        });
        for (const auto& [target, absorbed, weight] : merges) {
            // The insertion has to be the last test, since it changes the set. It fails for a
            // sliver already absorbed, for example when two pieces of border join the same
            // polygons. Take slivers 5, 7 and 9 with a border of 8 between 5 and 7 and one of 6
            // between 7 and 9: 5 absorbs 7, the second merge is refused because its target 7 is
            // gone, and 9 stays.
            if (!eliminated.contains(target) && !groupOfTarget.contains(absorbed) && eliminated.insert(absorbed).second)
                groupOfTarget[target].push_back(absorbed);
        }
    }
};

/// Slivers go to neighbours that stay, and only those that have none pair off among themselves.
Assignments AssignSlivers(const BorderPairList& pairs, const IdSet& slivers, const Weigh& weigh) {
    std::vector<Merge> intoNeighbors, intoSlivers;
    for (const BorderPair& pair : pairs) {
        // Each pair has a sliver on at least one side, so if the higher id is not one, the lower
        // is, and it is the one absorbed. Between two slivers the lower id becomes the target.
        const auto [lower, higher] = std::minmax(pair.left, pair.right);
        if (!slivers.Contains(higher))
            intoNeighbors.push_back({higher, lower, weigh(pair)});
        else
            (slivers.Contains(lower) ? intoSlivers : intoNeighbors).push_back({lower, higher, weigh(pair)});
    }
    Assignments assignments;
    // The order of these two calls gives neighbours that stay the first claim; the second call
    // works on what the first has left in the same sets.
    assignments.Accept(std::move(intoNeighbors));
    assignments.Accept(std::move(intoSlivers));
    return assignments;
}

/// Groups are united before they are projected, while the borders that they share still coincide.
void EliminateSlivers(Execution& run, const FeatureSource& polygons, const Slivers& slivers,
                      const Assignments& assignments, FeatureOutput& output) {
    const SpatialReference& reference = polygons.GetSpatialReference();
    // Projection runs from the table's reference to that of the output, which may differ.
    const Projector projector = run.ProjectorBetween(reference, output.GetSpatialReference(), {&polygons.table, 1});
    const auto newShape = [&](Feature& polygon) {
        Geometry shape = std::move(polygon.shape);
        if (const auto group = assignments.groupOfTarget.find(polygon.oid); group != assignments.groupOfTarget.end()) {
            std::vector<Geometry> members{std::move(shape)};
            // The absorbed shapes come from the earlier reading, as the pass over the table may
            // meet them before or after their target.
            for (ObjectId absorbed : group->second)
                members.push_back(slivers.shapes.at(absorbed));
            // A large group takes a while to merge, and a cancel must not wait for it.
            shape =
                TE_Dissolve_Into_Feature(members, {.tolerance = reference.XYResolution(), .poll = [] { PollCall(); }});
        }
        projector.Project(shape);
        return shape;
    };
    run.Transform(polygons, newShape, [&](const Feature& polygon, Geometry& shape) {
        if (assignments.eliminated.contains(polygon.oid))
            return;
        // A target keeps its own attributes; nothing is taken over from the polygons that it
        // absorbed.
        output.CopyAttributes(polygon);
        output.Insert(std::move(shape));
    });
}

}  // namespace

class GPEliminate final : public ToolComponent<GPEliminate> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPEliminate",
        .classId = "C44AA6E2-5873-4D87-82F1-BBA661EE7CDC"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Eliminate",
        .summary = "Copies the polygons under a layer, with each selected one merged into the neighbour that has the "
                   "longest border with it, or the largest area.",
    };

private:
    enum Index { InFeatures, OutFeatureClass, ByLength, ExWhereClause, ExFeatures };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {3853, "Input Layer"}, DataType::FeatureLayer);
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        list.Switch("selection", {3852, "Eliminating polygon by border"}, "LENGTH", "AREA", true);
        list.Input("ex_where_clause", {2553, "Exclusion Expression"}, DataType::SqlExpression)
            .Optional()
            .DependsOn(InFeatures);
        list.Input("ex_features", {3868, "Exclusion Layer"}, DataType::FeatureLayer).Optional();
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(OutFeatureClass, InFeatures);
        // An input that already has an error keeps it, and its shape type is not examined.
        if (!validation.HasError(InFeatures) && validation.ShapeType(InFeatures) != GeometryType::Polygon)
            validation.SetBadParameter(InFeatures, msg::InputNotPolygons(validation.Text(InFeatures)));
    }

    /// The borders across which a sliver may merge.
    static BorderPairList OpenBorders(Execution& run, const FeatureSource& layer, const FeatureSource& polygons,
                                      const IdSet& slivers) {
        IdSet excluded;
        if (run.Has(ExWhereClause))
            excluded = layer.table->SelectIds({.whereClause = layer.TableClause(run.Text(ExWhereClause))});
        std::optional<FeatureSource> exclusions;
        if (run.Has(ExFeatures))
            exclusions = run.DecodeFeatureLayer(ExFeatures).Everywhere();
        BorderPairList pairs = BuildBorderPairs(run, polygons, slivers, exclusions);
        // An excluded polygon neither absorbs nor is absorbed, so a pair goes if either side is
        // excluded.
        std::erase_if(pairs, [&](const BorderPair& pair) {
            return excluded.Contains(pair.left) || excluded.Contains(pair.right);
        });
        return pairs;
    }

    void Execute(Execution& run) override {
        const FeatureSource selected = run.DecodeFeatureLayer(InFeatures);
        if (!selected.layer)
            throw Error(
                msg::CannotOpen(selected.text)
                    .With("It is not a layer. Make one with Make Feature Layer, and select the slivers in it."));
        // Both checks on the layer come before the output is created, so a wrong input does not
        // leave a feature class behind.
        if (!selected.layer->selection)
            throw Error(msg::NoSelection(selected.text));
        FeatureOutput output = run.CreateFeatureClass(OutFeatureClass, {.like = {selected}});

        // The source is made from the table alone, without the layer's selection, since the
        // polygons that are not selected are needed as neighbours and in the output.
        const FeatureSource all(selected.table);
        const Slivers slivers = ReadSlivers(run, selected);
        const FeatureSource nearby = Neighborhood(all, slivers.extent);
        const BorderPairList pairs = OpenBorders(run, selected, nearby, slivers.ids);
        // A pointer to a member works as a function here: called with a pair, it returns the
        // pair's length. The areas are read only if they are asked for.
        const Weigh weigh = run.Boolean(ByLength) ? Weigh(&BorderPair::length) : ByLargerArea(run, nearby);
        const Assignments assignments = AssignSlivers(pairs, slivers.ids, weigh);

        // This pass takes all polygons, not just those nearby; otherwise the distant ones would be
        // missing from the output.
        EliminateSlivers(run, all, slivers, assignments, output);
        output.Commit();
        run.Inform(msg::PolygonsEliminated(assignments.eliminated.size()));
    }
};

template struct ClassRecordOf<GPEliminate>;

}  // namespace kessaline
