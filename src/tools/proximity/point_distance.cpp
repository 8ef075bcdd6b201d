/*
 * Finds, for each input feature, the near features within a radius and writes one table row for
 * each pair, holding the two ids and the distance. Validation describes the table from the same
 * field list that execution creates it with, so the two agree. Execution first checks that both
 * layers hold points, then sets up the search, fills its index and writes the rows feature by
 * feature, committing once at the end.
 */
#include "server/tool_component.h"
#include "tools/proximity/messages.h"
#include "tools/proximity/near_search.h"

namespace kessaline {

class GPPointDistance final : public ToolComponent<GPPointDistance>, NearParameters {
public:
    static constexpr ToolInfo c_info{
        .className = "GPPointDistance",
        .classId = "5CF90534-93BD-466D-83A3-A3DD1D7B9162"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Point Distance",
        .summary = "Writes a table of the distances from each input point to all near points within a radius.",
    };

private:
    // The values go on from NearFeatures, so they must keep to the order in which ParameterInfo
    // lists the parameters: the table directly after the near features, then the radius.
    enum OwnIndex { OutTable = NearFeatures + 1, SearchRadius };

    static inline const Field c_inputFid{.name = "INPUT_FID", .type = FieldType::Integer};
    static inline const Field c_distance{.name = "DISTANCE", .type = FieldType::Double};

    static OutputSpec Spec() { return {.extraFields = {c_inputFid, c_nearFid, c_distance}}; }

    void ParameterInfo(ParameterListBuilder& list) const override {
        const Domain points = Domain::ShapeTypes({GeometryType::Multipoint, GeometryType::Point});
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer).Within(points);
        list.Input("near_features", {2732, "Near Features"}, DataType::FeatureLayer).Within(points);
        list.Output("out_table", {2753, "Output Table"}, DataType::Table);
        list.Input("search_radius", {2869, "Search Radius"}, DataType::LinearUnit).Optional().DependsOn(InFeatures);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutTable, InFeatures);
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(OutTable, {}, Spec());
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        // Points and multipoints are the shapes of dimension 0, the same two types that
        // ParameterInfo admits.
        if (Dimension(input.ShapeType()) != 0)
            throw Error(msg::InputIsNotPoints(input.text));
        if (const FeatureSource near = run.DecodeFeatureLayer(NearFeatures); Dimension(near.ShapeType()) != 0)
            throw Error(msg::NearFeaturesAreNotPoints(near.text));
        NearSearch search(run, input,
                          {.count = NeighborQuery::c_all,
                           .radius = run.Get<LinearDistance>(SearchRadius),
                           .isTolerant = false,
                           .informs = false});
        TableOutput output = run.CreateTable(OutTable, Spec());
        search.FillIndex();

        search.ForEach(input, [&](const Row& feature, std::span<Neighbor> neighbors) {
            // Rows of one input feature come out by ascending near id, not by distance: ids 9 and
            // 4 at distances 1.0 and 2.5 are written as 4, then 9.
            std::ranges::sort(neighbors, {}, &Neighbor::id);
            for (const Neighbor& near : neighbors) {
                output.Set(c_inputFid, feature.oid);
                output.Set(c_nearFid, near.id);
                output.Set(c_distance, near.distance);
                output.Insert();
            }
        });
        // Reached only when the whole search has ended without an exception.
        output.Commit();
    }
};

template struct ClassRecordOf<GPPointDistance>;

}  // namespace kessaline
