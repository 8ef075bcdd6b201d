/*
 * Creates an empty raster catalog from a location, two coordinate systems, a management type,
 * spatial grids and the fields of template layers. Validation first fills in defaults, from one
 * coordinate system to the other and then from the first template, and only afterwards checks the
 * name and the path. Execution repeats the folder and name checks as errors, gathers the settings
 * in a RasterCatalogDefinition and passes it to CreateRasterCatalog. Parameters that the user
 * altered are left alone by the proposals.
 */
#include "host/data/raster/raster_catalog.h"
#include "server/output_location.h"
#include "server/parameter_checks.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"

namespace kessaline {

class GPCreateRasterCatalog final : public ToolComponent<GPCreateRasterCatalog> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateRasterCatalog",
        .classId = "5A45C46A-37AA-4215-B992-487C6315269E"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Raster Catalog",
        .summary = "Makes an empty raster catalog in a geodatabase: a feature class whose rows each hold a raster, "
                   "or the path of one, with its footprint and its name.",
    };

private:
    // Follows the order of registration in ParameterInfo; the two must change together.
    enum Index {
        OutPath,
        OutName,
        RasterReference,
        ShapeReference,
        ConfigKeyword,
        Grid1,
        Grid2,
        Grid3,
        Management,
        Templates,
        Output
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        using namespace GPEnvConstants;
        list.Input("out_path", {2045, "Output Location"}, OutputLocationType());
        list.Input("out_name", {3195, "Raster Catalog Name"}, DataType::Text);
        list.Input("raster_spatial_reference", {2196, "Coordinate System for Raster Column "},
                   DataType::CoordinateSystem)
            .Optional()
            .DefaultEnvironment(c_outputCoordinateSystem)
            .DependsOn(OutPath);
        list.Input("spatial_reference", {3153, "Coordinate System for Geometry Column"}, DataType::CoordinateSystem)
            .Optional()
            .DefaultEnvironment(c_outputCoordinateSystem)
            .DependsOn(OutPath);
        // These two helpers register the parameters that ConfigKeyword and Grid1 to Grid3 index,
        // so the calls must stay between the coordinate systems and the management type.
        AddConfigKeyword(list);
        AddSpatialGrids(list);
        list.Input("raster_management_type", {3151, "Raster Management Type"}, DataType::Text)
            .Optional("MANAGED")
            .Keywords("MANAGED,UNMANAGED");
        list.Input("template_raster_catalog", {3789, "Template Raster Catalog"},
                   DataType::MultiValue(DataType::FeatureLayer))
            .Optional();
        list.Derived("out_raster_catalog", {3152, "Output Raster Catalog"}, DataType::RasterCatalog);
    }

    void Validate(Validation& validation) override {
        // A database server keeps the rasters of its catalogs itself.
        const DataElement* location = validation.Element(OutPath);
        const bool remote = location && WorkspaceTypeOf(location->format) == WorkspaceType::Remote;
        // Narrowed ahead of InternalValidate, so that the keyword list is the one for this
        // location by the time the parameters are checked.
        validation.SetDomain(Management, Domain::Keywords(remote ? "MANAGED" : "MANAGED,UNMANAGED"));
        if (location && WorkspaceTypeOf(GPCatalogPath(location->path).Format()) == WorkspaceType::Folder)
            validation.SetBadParameter(OutPath, msg::CatalogInFolder(location->path));
        MirrorReferences(validation);
        PopulateConfigKeywordDomain(validation, ConfigKeyword, OutPath);
        // Runs after MirrorReferences, so a template's coordinate system replaces a default that
        // was merely mirrored from the other parameter.
        TakeTemplateDefaults(validation);
        // InternalValidate stands first so that short-circuiting cannot skip it: it runs even when
        // values are not to be updated or the name is still missing.
        if (!validation.InternalValidate() || !validation.UpdateValues() || !validation.Has(OutName))
            return;
        // A name such as 2020images is refused. The cast matters because std::isdigit is undefined
        // for negative values, which a plain char can hold for non-ASCII bytes.
        if (const String name = validation.Text(OutName);
            !name.empty() && std::isdigit(static_cast<unsigned char>(name.front())))
            return validation.SetBadParameter(OutName, msg::CatalogNameStartsWithDigit(name));
        if (!validation.Has(OutPath))
            return;
        const String path = OutputPath(validation);
        // The path is published as the derived output even when this check objects to it, since
        // the result of the check is not consulted.
        validation.CheckReplaceable(OutName, path, DatasetExists(path));
        validation.Set(Output, path);
    }

    /// Each coordinate system stands for the other while only one is given.
    static void MirrorReferences(Validation& validation) {
        // Only an unaltered parameter is written, so a system that the user chose is not replaced.
        // With just the geometry system given, the raster column takes its text, and the other way
        // round.
        if (!validation.IsAltered(RasterReference) && validation.Has(ShapeReference))
            validation.SetDefault(RasterReference, validation.Text(ShapeReference));
        if (!validation.IsAltered(ShapeReference) && validation.Has(RasterReference))
            validation.SetDefault(ShapeReference, validation.Text(RasterReference));
    }

    /// The first template, when it changes, proposes its coordinate system, management and grid.
    static void TakeTemplateDefaults(Validation& validation) {
        // Leaves at once unless the templates were altered and are present, which avoids opening a
        // layer on every validation.
        if (!validation.UpdateValues() || !validation.IsAltered(Templates) || !validation.Has(Templates))
            return;
        try {
            const std::vector<FeatureSource> templates = validation.DecodeFeatureLayers(Templates);
            if (templates.empty())
                return;
            const TableSchema& schema = templates.front().table->Schema();
            const String reference = schema.geometry.spatialReference.Text();
            // A template that is itself a raster catalog keeps a separate system for its raster
            // column. An ordinary feature class has one system, which then serves for both
            // proposals.
            const SpatialReference rasters = IsRasterCatalog(schema)
                                                 ? RasterCatalog(templates.front().table).RasterReference()
                                                 : schema.geometry.spatialReference;
            // An unknown system is not proposed, as it would overwrite a usable default with
            // nothing.
            if (!validation.IsAltered(RasterReference) && !rasters.IsUnknown())
                validation.SetDefault(RasterReference, rasters.Text());
            if (!validation.IsAltered(ShapeReference) && !schema.geometry.spatialReference.IsUnknown())
                validation.SetDefault(ShapeReference, reference);
            const auto raster = schema.fields.Find(FieldType::Raster);
            if (raster && !validation.IsAltered(Management) && !validation.Text(Management).empty())
                validation.SetDefault(Management, schema.fields[*raster].managed ? "MANAGED" : "UNMANAGED");
            // Only the first grid size is proposed, and only when it is above 0.
            const SpatialGrid grid = SpatialGridOf(templates.front().table->Indexes());
            if (!validation.IsAltered(Grid1) && grid[0] > 0)
                validation.SetDefault(Grid1, NumberText(grid[0]));
        } catch (const Error&) {
            // A template that cannot be opened proposes nothing; its parameter reports why.
        }
    }

    static String OutputPath(const ParameterValues& values) {
        GPCatalogPath path(values.Path(OutPath));
        path.AppendFile(values.Text(OutName));
        return path.Text();
    }

    /// The templates' own fields, the first of each name; never their ids, shapes, rasters, names or joined fields.
    static Fields TemplateFields(const ParameterValues& values) {
        Fields fields;
        for (const FeatureSource& source : values.DecodeFeatureLayers(Templates)) {
            // Taken by value because the copy is changed and then moved into the result, while the
            // template's own field stays as it is.
            for (Field field : source.table->GetFields()) {
                // Ids, shapes and rasters are recognised by type. Fields that cannot be edited are
                // left out with them.
                const bool isOwn = field.type == FieldType::Oid || field.type == FieldType::Geometry ||
                                   field.type == FieldType::Raster || !field.editable;
                // A dot marks a joined field, as in roads.width. When two templates share a field
                // name, the first one's definition stays, even if the types differ.
                if (isOwn || EqualsNoCase(field.name, c_catalogNameField) || field.name.find('.') != String::npos ||
                    fields.Contains(field.name))
                    continue;
                // A template's required flag is not carried over to the new catalog.
                field.required = false;
                fields.push_back(std::move(field));
            }
        }
        return fields;
    }

    void Execute(Execution& run) override {
        const String path = OutputPath(run);
        // Execution does not rely on validation having run: a folder location and a leading digit
        // are refused here again, this time by throwing.
        if (WorkspaceTypeOf(GPCatalogPath(path).Format()) == WorkspaceType::Folder)
            throw Error(msg::CatalogInFolder(run.Path(OutPath)), E_INVALIDARG);
        if (const String& name = run.Text(OutName);
            !name.empty() && std::isdigit(static_cast<unsigned char>(name.front())))
            throw Error(msg::CatalogNameStartsWithDigit(name), E_INVALIDARG);
        run.CheckOutput(path);
        const auto shapes = run.Get<SpatialReference>(ShapeReference);
        const auto rasters = run.Get<SpatialReference>(RasterReference);
        const String& management = run.Text(Management);
        // The geometry column falls back to the raster system when its own is missing or unknown,
        // and to a default reference when neither is given. An empty management type counts as
        // MANAGED, and a missing grid size as 0.
        RasterCatalogDefinition definition{
            .reference = shapes && !shapes->IsUnknown() ? *shapes : rasters.value_or(SpatialReference()),
            .rasterReference = rasters.value_or(SpatialReference()),
            .managed = management.empty() || EqualsNoCase(management, "MANAGED"),
            .extraFields = TemplateFields(run),
            .configKeyword = run.Text(ConfigKeyword),
            .grid = {run.Double(Grid1).value_or(0), run.Double(Grid2).value_or(0), run.Double(Grid3).value_or(0)}};
        // Asked after the definition is complete, so a failure while reading the templates comes
        // before this point and nothing has been created.
        run.CheckMayCommit();
        CreateRasterCatalog(path, definition);
        run.Set(Output, path);
    }
};

template struct ClassRecordOf<GPCreateRasterCatalog>;

}  // namespace kessaline
