/*
 * Checks the shape of each feature in the inputs and writes a table row for each problem found.
 * `Execute` opens one table for all inputs, passes it to `CheckFeatureClassGeometries` for one
 * input after another, and commits it at the end. For each feature, a first callback works out a
 * `Findings` from the shape alone, and a second compares its envelope with the stored one and
 * reports. Problems of the class as a whole, its extent and its spatial index, are looked for once
 * the features are read.
 */
#include "server/tool_component.h"
#include "tools/datasets/geometry_problems.h"
#include "tools/datasets/messages.h"

namespace kessaline {
namespace {

const Field c_class{.name = "CLASS", .type = FieldType::Text, .length = 256};
const Field c_featureId{.name = "FEATURE_ID", .type = FieldType::Integer};
const Field c_problem{.name = "PROBLEM", .type = FieldType::Text, .length = 128};

/// Stands for a feature in a problem of the whole class.
constexpr ObjectId c_wholeClass = -1;

struct Findings {
    WKSEnvelope envelope;
    // Views own no text, so whatever they point to must outlive the feature, as string literals
    // do.
    std::vector<StringView> problems;
};

// Stops at the first bad path, so a feature gets at most one problem of this kind however many
// parts are bad.
std::optional<StringView> FirstPartProblem(const Geometry& shape) {
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        if (shape.Path(path).Size() == 0)
            return "One or more of the parts of the geometry is null";
        if (!HasLength(shape, path))
            return "One or more of the parts of the geometry has self intersections";
    }
    return std::nullopt;
}

// A polygon of two one-point rings has collapsed. If one of the rings has length it has not, and
// `FirstPartProblem` reports the other. A line or polygon without paths counts as collapsed too.
bool HasCollapsed(const Geometry& shape) {
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        if (HasLength(shape, path))
            return false;
    }
    return shape.Type() == GeometryType::Polyline || shape.Type() == GeometryType::Polygon;
}

// A null or collapsed shape gets that one problem and no further tests. Any other shape gets up to
// two: one from its parts and one from the simplicity test.
std::vector<StringView> ProblemsOf(const Geometry& shape, const GeometryDef& definition) {
    if (IsNullShape(shape))
        return {"null geometry"};
    // No path has a segment, as a ring of one point has none: Repair Geometry says so too.
    if (HasCollapsed(shape))
        return {ProblemText(GeometryProblem::EmptyParts)};
    std::vector<StringView> problems;
    if (const auto problem = FirstPartProblem(shape))
        problems.push_back(*problem);
    if (const auto problem =
            NeedsSimplicityTest(definition) ? CheckShape(shape, definition.spatialReference) : std::nullopt)
        problems.push_back(ProblemText(*problem));
    return problems;
}

bool Covers(const WKSEnvelope& stored, const WKSEnvelope& shapes, double tolerance) {
    // The slack has a part that grows with the coordinates, for rounding in large doubles. For x
    // from 0 to 500000 and a tolerance of 0.001 it is 500000 * 1e-13 + 0.001 = 0.00100005.
    const auto slack = [&](double low, double high) { return (std::abs(low) + std::abs(high)) * 1e-13 + tolerance; };
    const double dx = slack(stored.xMin, stored.xMax), dy = slack(stored.yMin, stored.yMax);
    return shapes.IsEmpty() ||
           WKSEnvelope{stored.xMin - dx, stored.yMin - dy, stored.xMax + dx, stored.yMax + dy}.Contains(shapes);
}

void CheckFeatureClassGeometries(Execution& run, const FeatureSource& input, const String& text, TableOutput& output) {
    // Counts for this input alone. Past `c_problemsWarnedOf` the messages stop, but rows are still
    // written.
    int64_t count = 0;
    const auto report = [&](ObjectId oid, StringView problem) {
        if (++count <= c_problemsWarnedOf)
            run.Warn(msg::ProblemFound(problem, oid, text));
        output.SetOrDefault(output.ExtraPosition(c_class), Left(text, c_class.length));
        output.Set(c_featureId, oid);
        output.Set(c_problem, problem);
        output.Insert();
    };

    const GeometryDef definition = input.GetGeometryDef();
    const EnvelopeCheck envelopes(input.table);
    WKSEnvelope extent;
    // The envelope check reads the input's table while the rows are written, so the rows are read on this thread.
    run.Transform(
        ShapesAsStored(input),
        [&](const Feature& feature) {
            // Changes no shared state: `extent`, `count` and `output` are touched by the second
            // callback, not here.
            return Findings{feature.shape.Envelope(), ProblemsOf(feature.shape, definition)};
        },
        [&](const Feature& feature, const Findings& findings) {
            extent.Include(findings.envelope);
            if (envelopes.IsBad(feature.oid, findings.envelope))
                report(feature.oid, c_badEnvelope);
            for (StringView problem : findings.problems)
                report(feature.oid, problem);
        });

    // Has to follow the transform, as `extent` is complete only then.
    if (!Covers(input.table->Extent(), extent, definition.spatialReference.XYTolerance()))
        report(c_wholeClass, "bad dataset extent");
    if (std::ranges::none_of(input.table->Indexes(), &TableIndex::spatial))
        report(c_wholeClass, "could not find spatial index");
}

}  // namespace

class GPCheckGeometries final : public ToolComponent<GPCheckGeometries> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCheckGeometries",
        .classId = "6B4D2663-7BAB-494C-B369-CB4035B1CA24"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Check Geometry",
        .summary = "Writes a table of the problems in the shapes of feature classes, such as rings that cross "
                   "themselves. Repair Geometry mends them.",
    };

private:
    enum Index { InFeatures, OutTable };

    // Used by both `Validate` and `Execute`, so the described table and the written one have the
    // same fields. An empty table is a normal result here: no problem was found.
    static OutputSpec ProblemTable() {
        return {.extraFields = {c_class, c_featureId, c_problem}, .warnIfEmpty = false};
    }

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::MultiValue(DataType::FeatureLayer));
        list.Output("out_table", {2753, "Output Table"}, DataType::Table);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutTable, InFeatures);
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(OutTable, {}, ProblemTable());
        RequireCheckableFormat(validation, InFeatures);
    }

    void Execute(Execution& run) override {
        TableOutput output = run.CreateTable(OutTable, ProblemTable());
        for (const Value& input : run[InFeatures].Members())
            CheckFeatureClassGeometries(run, run.DecodeFeatureLayer(input), input.Text(), output);
        output.Commit();
    }
};

template struct ClassRecordOf<GPCheckGeometries>;

}  // namespace kessaline
