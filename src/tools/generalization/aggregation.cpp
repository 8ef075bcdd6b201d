/*
 * Builds the table path, the output specs and the distance checks that aggregation tools share, as
 * free functions that keep no state.
 */
#include "tools/generalization/aggregation.h"

#include "host/data/catalog.h"
#include "host/data/workspace.h"
#include "tools/generalization/messages.h"

namespace kessaline {

String AggregationTablePath(StringView output) {
    const GPCatalogPath path(output);
    GPCatalogPath table(path.WorkspacePath());
    // A base name of blocks gives blocks_Tbl.dbf beside a shapefile and plain blocks_Tbl in the
    // other formats.
    table.AppendFile(path.GetBaseName() + "_Tbl" + (path.Format() == DataFormat::Shp ? ".dbf" : ""));
    return table.Text();
}

OutputSpec ClusterSpec(const Environment& environment, const FeatureSource& input, bool partitioned) {
    OutputSpec spec{.like = {input},
                    .attributes = AttributeMode::None,
                    .shapeType = GeometryType::Polygon,
                    .hasZ = environment.OutputHasZ(input.GetGeometryDef().hasZ),
                    .hasM = environment.OutputHasM(false)};
    if (partitioned)
        spec.extraFields = {c_isSplit};
    return spec;
}

OutputSpec PairSpec() {
    return {.attributes = AttributeMode::None, .extraFields = {c_outputFid, c_inputFid}};
}

void WarnIfGeographic(Execution& run, const SpatialReference& reference, StringView input) {
    if (reference.IsGeographic())
        run.Warn(msg::NotProjected(input));
}

void CheckAggregationDistance(Validation& validation, int index) {
    // A distance that yields no value is passed over; 0 is flagged along with the negatives.
    if (const auto distance = validation.Distance(index, {}); distance && *distance <= 0)
        validation.SetBadParameter(index, msg::AggregationDistanceNotPositive(validation.Text(index)));
}

}  // namespace kessaline
