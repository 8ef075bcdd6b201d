#include <cstdio>
#include <numbers>
#include <set>

#include <fcntl.h>

#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "host/data/field_checker.h"
#include "host/data/files/file_stage.h"
#include "host/data/messages.h"
#include "host/data/mosaic/mosaic_operations.h"
#include "host/data/raster/raster_catalog.h"
#include "host/framework/dataset_types.h"
#include "host/geometry/predicates.h"
#include "host/geometry/projection.h"
#include "host/geometry/set_operators.h"
#include "server/image_tool.h"
#include "server/messages.h"
#include "server/tool_component.h"
#include "tools/mosaic/messages.h"

namespace kessaline {

class GPCreateReferencedMosaicDataset final : public ToolComponent<GPCreateReferencedMosaicDataset> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateReferencedMosaicDataset",
        .classId = "4335BB8D-7918-4A03-A73E-F4ED2DBE63A4"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Referenced Mosaic Dataset",
        .summary = "Makes a mosaic dataset whose items are those of a raster catalog or of another mosaic dataset, "
                   "all of them or those that a query or an area selects, in a geodatabase or in a .amd file of its "
                   "own; it shows the source's rasters and builds nothing of its own.",
    };

private:
    enum Index {
        InDataset,
        OutMosaic,
        CoordinateSystem,
        BandCount,
        PixelTypeKeyword,
        WhereClause,
        TemplateDataset,
        ExtentValue,
        SelectUsingFeatures,
        ScaleField,
        MinPSField,
        MaxPSField,
        MaxVisibleCellSize,
        BuildBoundaryIndex
    };

    static constexpr StringView c_pixelTypes = "1_BIT,2_BIT,4_BIT,8_BIT_UNSIGNED, 8_BIT_SIGNED, "
                                               "16_BIT_UNSIGNED,16_BIT_SIGNED,32_BIT_UNSIGNED,32_BIT_SIGNED,"
                                               "32_BIT_FLOAT,64_BIT";

    void ParameterInfo(ParameterListBuilder& list) const override {
        const Label pixels{0, "Pixel Properties"}, selection{0, "Selection"}, visibility{0, "Visibility"};
        // Scales and cell sizes may be kept as numbers, as texts of numbers, or as dates.
        const std::vector<FieldType> numbers{FieldType::SmallInteger, FieldType::Integer, FieldType::Single,
                                             FieldType::Double,       FieldType::Text,    FieldType::Date};
        list.Input("in_dataset", {84, "Input Raster Catalog or Mosaic Dataset"}, DataType::Dataset);
        list.Output("out_mosaic_dataset", {85, "Output Mosaic Dataset"}, DataType::MosaicDataset);
        list.Input("coordinate_system", {2131, "Coordinate System"}, DataType::CoordinateSystem)
            .Optional()
            .DefaultEnvironment(GPEnvConstants::c_outputCoordinateSystem);
        list.Input("number_of_bands", {109, "Number of Bands"}, DataType::Long).Optional().Category(pixels);
        list.Input("pixel_type", {3128, "Pixel Type"}, DataType::Text)
            .Optional()
            .Keywords(c_pixelTypes)
            .Category(pixels);
        list.Input("where_clause", {2132, "Query Definition"}, DataType::SqlExpression)
            .Optional()
            .DependsOn(InDataset)
            .Category(selection);
        list.Input("in_template_dataset", {86, "Extent from Dataset"}, DataType::Dataset)
            .Optional()
            .Category(selection);
        list.Input("extent", {88, "Extent"}, DataType::Extent).Optional().Category(selection);
        list.Switch("select_using_features", {87, "Using Input Geometry for Selection"}, "SELECT_USING_FEATURES",
                    "NO_SELECT_USING_FEATURES", true)
            .Category(selection);
        list.Input("lod_field", {90, "Scale Field"}, DataType::Field)
            .Optional()
            .DependsOn(InDataset)
            .FieldTypes(numbers)
            .Category(visibility);
        list.Input("minPS_field", {96, "Minimum Cell Size Field"}, DataType::Field)
            .Optional()
            .DependsOn(InDataset)
            .FieldTypes(numbers)
            .Category(visibility);
        list.Input("maxPS_field", {97, "Maximum Cell Size Field"}, DataType::Field)
            .Optional()
            .DependsOn(InDataset)
            .FieldTypes(numbers)
            .Category(visibility);
        list.Input("pixelSize", {95, "Maximum Visible Cell Size"}, DataType::Double).Optional().Category(visibility);
        list.Switch("build_boundary", {98, "Build Boundary"}, "BUILD_BOUNDARY", "NO_BOUNDARY", true);
    }

    static bool InFolder(StringView output) { return EndsWithNoCase(output, ".amd"); }

    void Validate(Validation& validation) override {
        if (validation.UpdateValues() && validation.Has(InDataset) && !validation.IsAltered(OutMosaic) &&
            !validation.Has(OutMosaic)) {
            const GPCatalogPath input(validation.Path(InDataset));
            GPCatalogPath output(input.WorkspacePath());
            output.AppendFile(input.GetBaseName() + "_Referenced");
            validation.SetDefault(OutMosaic, output.Text());
        }
        // The scale field and the pair of cell size fields exclude each other.
        const bool scale = validation.Has(ScaleField), cells = validation.Has(MinPSField) || validation.Has(MaxPSField);
        validation.EnableParameter(ScaleField, !cells);
        validation.EnableParameter(MinPSField, !scale);
        validation.EnableParameter(MaxPSField, !scale);
        // A .amd file has no boundary of its own: it shows the source's.
        const bool folder = validation.Has(OutMosaic) && InFolder(validation.Text(OutMosaic));
        if (folder && validation.UpdateValues())
            validation.Set(BuildBoundaryIndex, "NO_BOUNDARY");
        validation.EnableParameter(BuildBoundaryIndex, !folder);
        if (validation.Has(OutMosaic)) {
            const GPCatalogPath output(validation.Text(OutMosaic));
            const String name = InFolder(output.Text()) ? GPCatalogPath(output.Text()).GetBaseName() : output.GetFile();
            const String valid =
                FieldChecker(InFolder(output.Text()) ? DataFormat::Gpkg : output.Format()).ValidTableName(name);
            // A name that holds a model variable is checked once the variable is replaced.
            if (valid != name && name.find('%') == String::npos)
                validation.SetBadParameter(OutMosaic,
                                           msg::NameHasInvalidCharacters(name, valid).With(msg::c_nameRefused));
            if (validation.Has(InDataset) &&
                EqualsNoCase(CanonicalPath(validation.Path(InDataset)), CanonicalPath(OutputPath(output.Text()))))
                validation.SetBadParameter(OutMosaic, msg::OutputIsTheInputMosaic());
        }
        if (validation.IsAltered(BandCount) && validation.Has(BandCount) && validation.Long(BandCount).value_or(1) <= 0)
            validation.SetBadParameter(BandCount, msg::BandCountNotPositive());
        if (validation.IsAltered(MaxVisibleCellSize) && validation.Has(MaxVisibleCellSize) &&
            validation.Double(MaxVisibleCellSize).value_or(1) <= 0)
            validation.SetBadParameter(MaxVisibleCellSize, msg::CellSizeNotPositive());
    }

    /// Where the catalog of the output goes: in a geodatabase as named, in a .amd file under its base name.
    static String OutputPath(const String& output) {
        if (!InFolder(output))
            return output;
        return Format("{}/{}", output, GPCatalogPath(output).GetBaseName());
    }

    /// The source, read whole before anything is written, so that a source that cannot be read changes nothing.
    struct Source {
        MosaicDefinition definition;
        /// With the ids of their rows in the source.
        std::vector<MosaicItem> items;
        Geometry boundary;
        /// The source's table of items.
        TablePtr table;
    };

    static Source ReadMosaic(const String& path, StringView where) {
        const MosaicDataset mosaic = MosaicDataset::Open(path);
        Source source{.definition = mosaic.Definition(), .boundary = mosaic.Boundary(), .table = mosaic.OpenTable()};
        source.definition.reference = mosaic.Reference();
        for (const ObjectId oid : mosaic.SelectItems(where)) {
            const MosaicItem& item = mosaic.Items()[static_cast<size_t>(
                std::ranges::find(mosaic.Items(), oid, &MosaicItem::oid) - mosaic.Items().begin())];
            if (item.category == c_primaryItem)
                source.items.push_back(item);
        }
        return source;
    }

    static Source ReadCatalog(const String& path, StringView where) {
        const RasterCatalog catalog = RasterCatalog::Open(path);
        Source source{.table = OpenTable(path)};
        source.definition.reference = catalog.RasterReference();
        const CursorPtr cursor = catalog.GetTable().Search({.whereClause = String(where)});
        for (Row row; cursor->Next(row);) {
            String raster = catalog.PathOf(row);
            if (raster.empty() && catalog.NameField())
                raster = CatalogItemPath(path, row[*catalog.NameField()].ToText());
            if (raster.empty())
                continue;
            MosaicItem item{.oid = row.oid,
                            .shape = row.shape,
                            .raster = raster,
                            .name = GPCatalogPath(raster).GetBaseName(),
                            .rasterType = String(c_rasterDatasetType)};
            const WKSPoint centre = row.shape.Envelope().Center();
            item.centerX = centre.x;
            item.centerY = centre.y;
            source.items.push_back(std::move(item));
        }
        return source;
    }

    /// The numbers of a field of a table by the ids of its rows; none where the table lacks the field.
    static std::optional<std::map<ObjectId, double>> NumbersOf(const Table& table, const String& field) {
        const std::optional<int> at = table.GetFields().Find(field);
        if (!at)
            return std::nullopt;
        std::map<ObjectId, double> numbers;
        const CursorPtr cursor = table.Search();
        for (Row row; cursor->Next(row);)
            if (const std::optional<double> number = row[*at].ToDouble())
                numbers[row.oid] = *number;
        return numbers;
    }

    /// The cell sizes between which the items are shown, from the cell size fields, both of them, of the source.
    static void ApplyCellSizeFields(Execution& run, Source& source) {
        if (!run.Has(MinPSField) || !run.Has(MaxPSField))
            return;
        const auto minima = NumbersOf(*source.table, run.Text(MinPSField)),
                   maxima = NumbersOf(*source.table, run.Text(MaxPSField));
        for (MosaicItem& item : source.items) {
            if (minima && minima->contains(item.oid))
                item.minPS = minima->at(item.oid);
            if (maxima && maxima->contains(item.oid))
                item.maxPS = maxima->at(item.oid);
        }
    }

    /// The cell size, in the unit of `reference`, of a map scale on a screen of 96 dots an inch.
    static double CellSizeOfScale(double scale, const SpatialReference& reference) {
        constexpr double c_metresPerDot = 0.0254 / 96, c_metresPerDegree = 6378137 * std::numbers::pi / 180;
        const double metres = scale * c_metresPerDot;
        return reference.IsGeographic() ? metres / c_metresPerDegree : metres / reference.MetersPerUnit();
    }

    /// The level of detail of the items: each shown from the cell size of the finer scale below its own, or from 0,
    /// to the cell size of the next coarser scale, the coarsest to that of its own times the maximum range factor. The
    /// scales are those of the scale field in the source's table of item ids, `<source>_uids`, or in the source's own
    /// table. Where neither has the field, the items keep their ranges, and a warning says why.
    static void ApplyLevelOfDetail(Execution& run, const String& input, Source& source, const MosaicDefinition& made) {
        if (!run.Has(ScaleField))
            return;
        const String field = run.Text(ScaleField), ids = input + "_uids";
        std::optional<std::map<ObjectId, double>> scales;
        try {
            scales = NumbersOf(DatasetExists(ids) ? *OpenTable(ids) : *source.table, field);
        } catch (const Error&) {
            run.Warn(msg::LevelOfDetailTableUnreadable(ids));
            return;
        }
        if (!scales || scales->empty()) {
            run.Warn(msg::NoLevelOfDetail(ids));
            return;
        }
        std::set<double> levels;
        for (const auto& [oid, scale] : *scales)
            if (scale > 0)
                levels.insert(CellSizeOfScale(scale, made.reference));
        for (MosaicItem& item : source.items) {
            const auto scale = scales->find(item.oid);
            if (scale == scales->end() || !(scale->second > 0))
                continue;
            const auto level = levels.find(CellSizeOfScale(scale->second, made.reference));
            item.minPS = level == levels.begin() ? 0 : *std::prev(level);
            item.maxPS = std::next(level) == levels.end() ? *level * made.maxRangeFactor : *std::next(level);
        }
    }

    /// The union of the template's features, or the extent given or of the template; empty for none.
    static Geometry SelectionOf(Execution& run) {
        if (run.Has(ExtentValue))
            if (const auto extent = run.Get<Extent>(ExtentValue); extent && !extent->envelope.IsEmpty())
                return Geometry::Rectangle(extent->envelope);
        if (!run.Has(TemplateDataset))
            return {};
        const std::optional<DataElement> element = Describe(run.Text(TemplateDataset));
        if (element && element->Is(DatasetKind::FeatureClass)) {
            std::vector<Geometry> shapes;
            for (const Row& feature : run.Read(run.DecodeFeatureLayer(TemplateDataset).Usable()))
                if (!feature.shape.IsEmpty())
                    shapes.push_back(feature.shape);
            if (shapes.empty())
                return {};
            const Geometry all = Union(std::span<const Geometry>(shapes));
            return BooleanOr(run, SelectUsingFeatures, true) ? all : Geometry::Rectangle(all.Envelope());
        }
        return Geometry::Rectangle(RasterDataset::Open(run.Path(TemplateDataset)).Grid().Extent());
    }

    /// The item in the output's system: its footprint and centre there, and its cell sizes as large as a cell at its
    /// centre is there.
    static void MoveItem(MosaicItem& item, const Projector& projector) {
        const WKSPoint centre{item.centerX, item.centerY};
        const std::optional<WKSPoint> at = projector.Project(centre),
                                      right = projector.Project(centre + WKSPoint{item.lowPS, 0}),
                                      down = projector.Project(centre + WKSPoint{0, -item.lowPS});
        if (item.lowPS > 0 && at && right && down) {
            const double factor =
                0.5 * (std::hypot(right->x - at->x, right->y - at->y) + std::hypot(down->x - at->x, down->y - at->y)) /
                item.lowPS;
            for (double* size : {&item.lowPS, &item.highPS, &item.minPS, &item.maxPS})
                *size *= factor;
        }
        if (item.shape.IsEmpty())
            return;
        projector.Project(item.shape);
        const WKSPoint moved = item.shape.Envelope().Center();
        item.centerX = moved.x;
        item.centerY = moved.y;
    }

    /// Makes the referenced mosaic dataset at `output` with its items and boundary, which commit after its tables.
    static void Make(const String& output, const MosaicDefinition& definition, std::vector<MosaicItem> items,
                     bool filtered, bool moves, const Source& source, bool aside, Execution& run) {
        if (InFolder(output) && !std::filesystem::exists(output)) {
            if (const auto folder = std::filesystem::path(output).parent_path(); !folder.empty())
                std::filesystem::create_directories(folder);
            CreateWorkspace(output);
        }
        // A .gdb shows it before its items: after a kill, the next open takes it back.
        const auto record = InFolder(output) ? nullptr : std::make_shared<MadeMosaic>(output, aside);
        run.KeepUntilDone(record);
        MosaicDataset::CreateReferenced(output, definition);
        if (record)
            record->Made();
        MosaicDataset made = MosaicDataset::Open(OutputPath(output));
        for (MosaicItem& item : items)
            made.AddItem(std::move(item));
        if (BooleanOr(run, BuildBoundaryIndex, true) && !InFolder(output) && !made.Items().empty())
            BuildBoundary(made, {});
        else if (!filtered) {
            Geometry boundary = source.boundary;
            if (moves && !boundary.IsEmpty())
                Projector(source.definition.reference, definition.reference,
                          {.transformations = ItemDatumShifts(definition, source.definition.reference)})
                    .Project(boundary);
            made.SetBoundary(std::move(boundary));
        }
        made.Log(c_info.title, "{}", run.Path(InDataset));
        run.CheckMayCommit();
        made.Finish();
    }

    /// Puts the .amd built aside in its place, in one step: over the one there where `replacing`, else only where no
    /// other run has made one meanwhile.
    static void PlaceBuilt(const String& built, const String& output, bool replacing) {
        const int flags = replacing ? 0 : RENAME_NOREPLACE;
        if (renameat2(AT_FDCWD, built.c_str(), AT_FDCWD, output.c_str(), flags) == 0)
            return;
        if (errno == EEXIST)
            throw Error(msg::OutputExists(output), E_ALREADY_EXISTS);
        throw FileError("write", output);
    }

    /// Removes what a failed run made.
    static void Unmake(const String& output) {
        namespace fs = std::filesystem;
        try {
            if (InFolder(output)) {
                fs::remove(output);
                if (fs::path(output).parent_path().filename().string().ends_with(".building"))
                    fs::remove_all(fs::path(output).parent_path());
            } else if (DatasetExists(output)) {
                DeleteDataset(output);
            }
        } catch (const std::exception&) {
            // What cannot be removed now is replaced by the next run that makes it.
        }
    }

    void Execute(Execution& run) override {
        const String input = run.Path(InDataset);
        const String output = run.Text(OutMosaic);
        if (EqualsNoCase(CanonicalPath(input), CanonicalPath(OutputPath(output))))
            throw Error(msg::OutputIsTheInputMosaic(), E_INVALIDARG);
        // The source resolves first: a bad one leaves any output that is there as it is.
        Source source;
        if (IsMosaicDataset(input))
            source = ReadMosaic(input, run.Text(WhereClause));
        else if (const auto element = Describe(input);
                 element && element->Is(DatasetKind::FeatureClass) && IsRasterCatalog(element->schema))
            source = ReadCatalog(input, run.Text(WhereClause));
        else
            throw Error(msg::CannotOpen(input).With("Give a raster catalog or a mosaic dataset."), E_INVALIDARG);
        const Geometry selection = SelectionOf(run);
        MosaicDefinition definition = source.definition;
        definition.version = c_mosaicVersion;
        definition.referencedSource = input;
        if (const auto reference = run.Get<SpatialReference>(CoordinateSystem); reference && !reference->IsUnknown())
            definition.reference = *reference;
        if (definition.reference.IsUnknown())
            throw Error(msg::UnknownSystemForMosaic(), E_INVALIDARG);
        if (const auto bands = run.Long(BandCount); bands && *bands > 0)
            definition.bandCount = static_cast<int>(*bands);
        if (run.Has(PixelTypeKeyword))
            definition.pixelType = PixelTypeOfKeyword(run.Text(PixelTypeKeyword));
        ApplyCellSizeFields(run, source);
        ApplyLevelOfDetail(run, input, source, definition);
        // The output's items lie in its own coordinate system.
        const bool moves = !source.definition.reference.IsUnknown() &&
                           !source.definition.reference.SameCoordinateSystem(definition.reference);
        std::vector<MosaicItem> items;
        const double maxVisible = run.Double(MaxVisibleCellSize).value_or(0);
        const Projector projector(source.definition.reference, definition.reference,
                                  {.transformations = ItemDatumShifts(definition, source.definition.reference)});
        for (MosaicItem item : source.items) {
            run.CheckTrackCancel();
            if (moves)
                MoveItem(item, projector);
            if (!selection.IsEmpty() && (item.shape.IsEmpty() || Intersect(item.shape, selection).IsEmpty()))
                continue;
            if (maxVisible > 0)
                item.maxPS = item.maxPS > 0 ? std::min(item.maxPS, maxVisible) : maxVisible;
            item.oid = -1;
            item.cachePath.clear();
            items.push_back(std::move(item));
        }
        run.CheckOutput(output);
        run.CheckMayCommit();
        // Made whole aside where an output is there, which stays until the new one takes its place in one step; a
        // .amd file always, which then appears whole. After a kill the next open of the folder or geodatabase
        // removes what was built aside.
        namespace fs = std::filesystem;
        const bool replacing = DatasetExists(output);
        const fs::path file(output);
        const String aside =
            InFolder(output)
                ? (file.parent_path() / Format(".{}.building", file.filename().string()) / file.filename()).string()
                : output + "_building";
        const String building = replacing || InFolder(output) ? aside : output;
        const bool filtered = !Trim(run.Text(WhereClause)).empty() || !selection.IsEmpty();
        std::shared_ptr<MadeStore> asideFolder;
        if (InFolder(output)) {
            const fs::path folder = fs::absolute(fs::path(aside).parent_path()).lexically_normal();
            asideFolder = std::make_shared<MadeStore>(folder.parent_path(), folder.filename().string(), c_madeAside);
            run.KeepUntilDone(asideFolder);
            asideFolder->MakeFolder();
        }
        try {
            // In a .gpkg the new one appears only with its items, even after a kill, and takes the old one's place
            // in the same change.
            const auto make = [&] {
                Make(building, definition, std::move(items), filtered, moves, source, building != output, run);
                if (replacing && !InFolder(output))
                    ReplaceMosaicDataset(building, output);
            };
            if (InFolder(building))
                make();
            else
                run.CommitTogetherWithOutputs(building, make);
        } catch (...) {
            Unmake(building);
            throw;
        }
        if (InFolder(output)) {
            ForgetWorkspaces(fs::absolute(building).lexically_normal().string());
            ForgetWorkspaces(fs::absolute(output).lexically_normal().string());
            PlaceBuilt(building, output, replacing);
            fs::remove_all(fs::path(building).parent_path());
        }
        run.Set(OutMosaic, output);
    }
};

template struct ClassRecordOf<GPCreateReferencedMosaicDataset>;

}  // namespace kessaline
