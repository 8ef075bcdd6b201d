/*
 * Turns an SQL query on a database into a session layer, or into a table view where the query
 * returns no shapes. Validate and Execute both go through OpenDatabase and then DescribeQuery,
 * since validation keeps no result for the run. The description carries the choices: Execute
 * writes the identifier fields, the shape type and the coordinate system into it and opens the
 * query from it. Both helpers throw on failure, and Validate runs them inside Check under the
 * parameter concerned.
 */
#include "host/data/database.h"
#include "host/framework/value_text.h"
#include "server/shape_keywords.h"
#include "server/small_helpers.h"
#include "server/tool_component.h"
#include "tools/layers/messages.h"

namespace kessaline {
namespace {

/// What a query's shapes are taken to be when neither its column nor its rows tell.
constexpr int c_assumedSystem = 4269;

StringView CandidateTypeText(FieldType type) {
    switch (type) {
        case FieldType::SmallInteger: return "Short Integer";
        case FieldType::Integer: return "Long Integer";
        case FieldType::Text: return "Text";
        case FieldType::Date: return "Date";
        case FieldType::Guid: return "Guid";
        default: return "";
    }
}

/// The fields that can identify the rows, each offered as "id (Long Integer, Not nullable)".
std::vector<Domain::Code> Candidates(const QueryDescription& description) {
    // The readable text and the bare field name travel together, so a choice made by its text
    // leads back to the name that the query needs.
    std::vector<Domain::Code> codes;
    for (const Field& field : description.fields | std::views::filter(QueryDescription::CanIdentifyRows)) {
        codes.push_back({Format("{} ({}, {})", field.name, CandidateTypeText(field.type),
                                field.nullable ? "Nullable" : "Not nullable"),
                         field.name});
    }
    return codes;
}

}  // namespace

class GPMakeQueryLayer final : public ToolComponent<GPMakeQueryLayer> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPMakeQueryLayer",
        .classId = "22E1E7A2-CA4A-44C6-8CF1-55CA10960F21"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Make Query Layer",
        .summary = "Makes a read-only layer or table view of what an SQL query returns from a database.",
    };

private:
    enum Index { InDatabase, LayerName, Query, OidFields, ShapeType, Srid, Reference, OutLayer };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("input_database", {5697, "Input Database Connection"}, DataType::Workspace)
            .Within(Domain::WorkspaceTypes({WorkspaceType::Remote}));
        list.Input("out_layer_name", {5698, "Output Layer Name"}, DataType::Text);
        list.Input("query", {5699, "Query"}, DataType::Text);
        list.Input("oid_fields", {5700, "Unique Identifier Field(s)"}, DataType::MultiValue(DataType::Text)).Optional();
        list.Input("shape_type", {5701, "Shape Type"}, DataType::Text)
            .Optional()
            .Keywords("POINT,MULTIPOINT,POLYGON,POLYLINE");
        list.Input("srid", {5702, "SRID"}, DataType::Text).Optional();
        list.Input("spatial_reference", {5703, "Coordinate System"}, DataType::CoordinateSystem)
            .Optional()
            .DefaultEnvironment(GPEnvConstants::c_outputCoordinateSystem);
        list.Derived("out_layer", {5704, "Output Feature Layer"}, DataType::TableView);
    }

    void Validate(Validation& validation) override {
        WorkspacePtr database;
        QueryDescription description;
        // Each step runs only if the one before held: the query is described only on an open
        // database, and DeriveValues and DescribeOutput run only on a description that was
        // completed.
        const bool connected =
            validation.Has(InDatabase) && validation.Check(InDatabase, [&] { database = OpenDatabase(validation); });
        const bool described = connected && validation.Has(LayerName) && validation.Has(Query) &&
                               validation.Check(Query, [&] { description = DescribeQuery(*database, validation); });
        // Domain and defaults are set before InternalValidate, so that they belong to the current
        // query when it runs.
        if (described)
            DeriveValues(validation, *database->Offers<SqlQueries>(), description);
        validation.InternalValidate();
        if (described && validation.UpdateValues())
            DescribeOutput(validation, description);

        const String& name = validation.Text(LayerName);
        if (!connected || !LayerStore::Session().Find(name))
            return;
        // The overwrite setting decides between a warning and an error, by the same condition with
        // which Execute refuses a taken name.
        if (validation.GetEnvironment().overwriteOutputs)
            validation.SetWarningParameter(LayerName, msg::LayerExists(name, "It will be replaced."));
        else
            validation.SetBadParameter(LayerName, NameIsTaken(name));
    }

    void Execute(Execution& run) override {
        const String& name = run.Text(LayerName);
        if (LayerStore::Session().Find(name) && !run.GetEnvironment().overwriteOutputs)
            throw Error(NameIsTaken(name), E_ALREADY_EXISTS);
        const WorkspacePtr database = OpenDatabase(run);
        QueryDescription description = DescribeQuery(*database, run);

        const Domain candidates = Domain::Coded(Candidates(description));
        // Puts the field name in place of the text that the domain offers, so "id (Long Integer,
        // Not nullable)" can become "id"; a text that the candidates do not know goes on
        // unchanged.
        for (const String& text : run.Texts(OidFields))
            description.oidFields.push_back(candidates.Find(text) ? candidates.Find(text)->value : text);
        if (description.oidFields.empty())
            description.oidFields = {candidates.Codes().back().value};
        // The choice replaces the type that was found or assumed: a query described as points for
        // want of rows becomes a polygon layer with POLYGON. For a query without shapes the
        // parameter is ignored.
        if (description.IsSpatial() && run.Has(ShapeType))
            description.geometry.type = run.Choice(ShapeType, c_shapeTypeKeywords);
        if (description.IsSpatial() && run.Has(Reference))
            description.geometry.spatialReference = *run.Get<SpatialReference>(Reference);

        TablePtr table = database->Offers<SqlQueries>()->OpenQuery(name, description);
        // Opening the query can fail, so it comes before the session is touched; a layer that is
        // to be replaced stays until its successor is ready.
        run.CheckMayCommit();
        LayerStore::Session().Add({.name = name,
                                   .kind = description.IsSpatial() ? LayerKind::FeatureLayer : LayerKind::TableView,
                                   .table = std::move(table)});
        run.Set(OutLayer, name);
    }

    static Message NameIsTaken(const String& name) {
        return msg::LayerExists(name, "Choose another name, or allow overwriting (--overwrite).");
    }

    // Serves Validate and Execute alike, as both hand over their ParameterValues. A workspace
    // returned from here offers SqlQueries, which the other methods rely on when they use the
    // result of Offers without a test.
    static WorkspacePtr OpenDatabase(const ParameterValues& values) {
        return OnFailure(msg::InvalidInputData(values.Text(InDatabase)), [&] {
            WorkspacePtr workspace = OpenWorkspace(values.Path(InDatabase));
            if (!workspace->Offers<SqlQueries>())
                throw Error("Give the .brv connection file of a database.", E_INVALIDARG);
            return workspace;
        });
    }

    static QueryDescription DescribeQuery(Workspace& database, const ParameterValues& values) {
        QueryDescription description;
        try {
            // Line feeds stay, for they end comments.
            description = database.Offers<SqlQueries>()->DescribeQuery(StripCharacter(values.Text(Query), '\r'));
        } catch (const Error& error) {
            throw Error({msg::InvalidExpression.id, Format("SQL expression is invalid. {}", error.what())});
        }
        // Callers take elements of this list without testing that there are any, so an empty list
        // has to end here.
        if (Candidates(description).empty())
            throw Error({msg::InvalidExpression.id, "No fields can be mapped to unique identifier."});
        // Shapes of unknown type are taken as points in the assumed system. The SRID is cleared
        // with them, because it need not match the coordinate system that has just been put in.
        if (description.IsSpatial() && description.geometry.type == GeometryType::Null) {
            description.geometry = {.type = GeometryType::Point,
                                    .spatialReference = SpatialReference::FromEpsg(c_assumedSystem)};
            description.srid.clear();
        }
        return description;
    }

    static void DeriveValues(Validation& validation, SqlQueries& database, const QueryDescription& description) {
        const std::vector<Domain::Code> candidates = Candidates(description);
        validation.SetDomain(OidFields, Domain::Coded(candidates));
        validation.SetDefault(OidFields, JoinMembers({&candidates.front().value, 1}));
        const GeometryType type = description.geometry.type;
        // Multipatch is not among the keywords that the parameter takes, so no type is proposed
        // for it.
        validation.SetDefault(ShapeType, type == GeometryType::Multipatch ? "" : ShapeTypeKeyword(type));
        validation.SetDefault(Srid, description.srid);
        validation.EnableParameter(ShapeType, description.IsSpatial());
        validation.EnableParameter(Reference, description.IsSpatial());

        SpatialReference reference = description.geometry.spatialReference;
        // An altered SRID acts only through the default of the coordinate system. If the lookup
        // throws, reference keeps the system that the description gave.
        if (description.IsSpatial() && validation.IsAltered(Srid))
            validation.Check(Srid, [&] { reference = database.ReferenceOfSrid(validation.Text(Srid)); });
        validation.SetDefault(Reference, description.IsSpatial() ? reference.Text() : "");
    }

    static void DescribeOutput(Validation& validation, const QueryDescription& description) {
        const String& name = validation.Text(LayerName);
        // Gives the output its fields and geometry during validation, before the layer exists; the
        // path is the plain layer name, which isLayerName marks.
        const DataElement element{.path = name,
                                  .kind = description.IsSpatial() ? &DatasetKind::FeatureClass : &DatasetKind::Table,
                                  .format = DataFormat::Database,
                                  .schema = {description.fields, description.geometry}};
        validation.Put(OutLayer, Value(name, DatasetValue{.path = name, .element = element, .isLayerName = true}));
    }
};

template struct ClassRecordOf<GPMakeQueryLayer>;

}  // namespace kessaline
