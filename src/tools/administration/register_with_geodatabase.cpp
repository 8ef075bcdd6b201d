/*
 * Records a plain database table in the geodatabase of the same database. Validation enables the
 * shape parameters once a shape field is chosen and fills them from the table's own description;
 * execution gathers them into one GeodatabaseRegistration and hands that to the database. Both
 * stages ask IsRegistrable, which opens the workspace and looks the table up, so an unsuitable
 * input is refused at either.
 */
#include "host/data/catalog.h"
#include "host/data/database.h"
#include "host/geometry/extent_text.h"
#include "server/tool_component.h"
#include "tools/administration/messages.h"

namespace kessaline {
namespace {

// Read in both directions: validation looks up the keyword of a type, execution the type of a
// keyword.
constexpr Keyword<GeometryType> c_geometryTypes[] = {
    {"POINT", GeometryType::Point},
    {"MULTIPOINT", GeometryType::Multipoint},
    {"POLYGON", GeometryType::Polygon},
    {"POLYLINE", GeometryType::Polyline},
};

/// The name of a dataset within its database, without its feature dataset.
String NameInDatabase(const GPCatalogPath& path) {
    // "transport/roads" gives "roads". A name without a slash stays whole, because npos + 1 wraps
    // to 0.
    const String name = path.NameInWorkspace();
    return name.substr(name.find('/') + 1);
}

}  // namespace

class GPRegisterWithGeodatabase final : public ToolComponent<GPRegisterWithGeodatabase> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRegisterWithGeodatabase",
        .classId = "390115DA-0EF8-44B4-9707-297519C4E64E"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Register With Geodatabase",
        .summary = "Makes a plain table of a geodatabase's database one of the geodatabase: it gets an OBJECTID field "
                   "unless it has the id field named, and its shapes, coordinate system and extent are recorded.",
    };

private:
    enum Index { Input, Registered, IdField, ShapeField, ShapeType, Reference, Extent };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataset", {2637, "Input Datasets"},
                   DataType::Composite({DataType::Table, DataType::RasterDataset}));
        list.Derived("reg_dataset", {4208, "Registered Dataset"}, DataType::Table).SameAs(Input);
        list.Input("in_object_id_field", {0, "Object ID Field"}, DataType::Field)
            .Optional()
            .DependsOn(Input)
            .FieldTypes({FieldType::Oid, FieldType::SmallInteger, FieldType::Integer});
        list.Input("in_shape_field", {0, "Shape Field"}, DataType::Field)
            .Optional()
            .DependsOn(Input)
            .FieldTypes({FieldType::Geometry});
        list.Input("in_geometry_type", {2574, "Geometry Type"}, DataType::Text)
            .Optional()
            .DependsOn(ShapeField)
            .Keywords(c_geometryTypes);
        list.Input("in_spatial_reference", {2924, "Coordinate System"}, DataType::CoordinateSystem)
            .Optional()
            .DependsOn(ShapeField)
            .DefaultEnvironment("outputCoordinateSystem");
        list.Input("in_extent", {345, "Extent"}, DataType::Extent).Optional().DependsOn(ShapeField);
    }

    /// Choosing a shape field fills in what the input says of its shapes, once for each choice.
    void Validate(Validation& validation) override {
        const bool withShapes = validation.Has(ShapeField);
        for (int index : {ShapeType, Reference, Extent})
            validation.EnableParameter(index, withShapes);
        // Altered but not yet validated marks a fresh choice of the shape field.
        if (withShapes && validation.IsAltered(ShapeField) && !validation.IsValidated(ShapeField)) {
            if (const DataElement* element = validation.Element(Input); element && element->schema.HasShapes()) {
                const GeometryDef& geometry = element->schema.geometry;
                // The projection compares the meaning of each entry, not its name. For a type that
                // is not in the table the search ends at std::end, and the parameter is set to an
                // empty keyword.
                const auto keyword = std::ranges::find(c_geometryTypes, geometry.type, &Keyword<GeometryType>::meaning);
                // What the user gave in the same call stays.
                if (!validation.IsAltered(ShapeType))
                    validation.Set(ShapeType, keyword == std::end(c_geometryTypes) ? StringView() : keyword->name);
                if (!validation.IsAltered(Reference))
                    validation.Set(Reference, geometry.spatialReference.Text());
                // Type and reference come from the schema at hand, but the extent needs the table
                // opened. An empty extent sets nothing.
                validation.Check(Extent, [&] {
                    const WKSEnvelope box = OpenTable(element->path)->Extent();
                    if (!box.IsEmpty() && !validation.IsAltered(Extent))
                        validation.Set(Extent, ExtentText(box));
                });
            }
        }
        // InternalValidate stands first so that it runs on each call; IsRegistrable stands last
        // because it opens the workspace, which is spared for an input that is absent or already
        // has an error.
        if (validation.InternalValidate() && validation.Has(Input) && !validation.HasError(Input) &&
            !IsRegistrable(validation.Path(Input)))
            validation.SetBadParameter(Input, msg::AlreadyRegistered(validation.Path(Input)));
    }

    void Execute(Execution& run) override {
        const GPCatalogPath path(run.Path(Input));
        // Asked again because the table may have been registered since validation.
        if (!IsRegistrable(path.Text()))
            throw Error(msg::AlreadyRegistered(path.Text()), E_FAIL);
        GeodatabaseRegistration registration{.idField = run.Text(IdField).empty() ? "OBJECTID" : run.Text(IdField)};
        if (run.Has(ShapeField)) {
            registration.shapeField = run.Text(ShapeField);
            registration.geometryType =
                run.Has(ShapeType) ? run.Choice(ShapeType, c_geometryTypes) : GeometryType::Null;
            registration.reference = run.Get<SpatialReference>(Reference);
            // The type is written with its namespace because the enumerator Extent hides it inside
            // this class. An absent or empty extent leaves the registration's member as it was.
            if (const std::optional<kessaline::Extent> extent = run.Get<kessaline::Extent>(Extent);
                extent && !extent->envelope.IsEmpty())
                registration.extent = extent->envelope;
        }
        const WorkspacePtr workspace = OpenWorkspace(path.WorkspacePath());
        run.CheckMayCommit();
        workspace->Offers<DatabaseAdministration>()->Register(NameInDatabase(path), registration);
    }

    /// Only a table of a geodatabase's database that the geodatabase does not know yet.
    static bool IsRegistrable(const String& text) {
        // An Error while opening or asking the workspace counts as a no, so callers get an answer
        // instead of the exception.
        try {
            const GPCatalogPath path(text);
            const WorkspacePtr workspace = OpenWorkspace(path.WorkspacePath());
            auto* const tables = workspace->Offers<UnregisteredTables>();
            auto* const database = workspace->Offers<DatabaseAdministration>();
            // The order matters: both interfaces are tested before use, and the table is looked up
            // only once the database is known to hold a geodatabase.
            return tables && database && database->IsGeodatabase() && !tables->IsRegistered(NameInDatabase(path));
        } catch (const Error&) {
            return false;
        }
    }
};

template struct ClassRecordOf<GPRegisterWithGeodatabase>;

}  // namespace kessaline
