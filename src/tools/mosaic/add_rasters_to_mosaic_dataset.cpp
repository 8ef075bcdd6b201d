/*
 * Adds rasters to a mosaic dataset and then brings the parts that depend on its items up to date.
 * Validation checks the values and keeps linked switches in step; the run gathers the parameters
 * into one options record, refuses the mosaic dataset as its own input and calls AddRasters. The
 * counts that come back decide between an error, a warning with an early end, and the later steps:
 * thumbnails, cell size ranges, boundary, overviews, in that order. The log entry is written last,
 * before Finish. New items are told from old ones by the time at which the run started adding.
 */
#include "host/data/mosaic/mosaic_operations.h"
#include "host/framework/messages.h"
#include "server/image_tool.h"
#include "server/messages.h"
#include "tools/mosaic/item_parameters.h"
#include "tools/mosaic/messages.h"

namespace kessaline {

class GPAddRasters final : public ImageToolComponent<GPAddRasters> {
public:
    GPAddRasters() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPAddRasters",
        .classId = "2FEB11DB-3043-442B-A94B-C545C9A39F93"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Add Rasters To Mosaic Dataset",
        .summary = "Adds rasters to a mosaic dataset, an item each with its footprint, from files, folders, "
                   "geodatabases, tables of paths or another mosaic dataset, and then updates its cell size ranges "
                   "and boundary.",
    };

private:
    // These are positions in the parameter list, so a parameter must be put at the same place here
    // and in ParameterInfo.
    enum Index {
        InMosaic,
        RasterType,
        InputPath,
        UpdateCellSizes,
        UpdateBoundary,
        UpdateOverviews,
        MaxPyramidLevels,
        MaxCellSize,
        MinimumDimension,
        InputReference,
        Filter,
        SubFolders,
        Duplicates,
        BuildPyramids,
        CalculateStatistics,
        BuildThumbnails,
        Description,
        ForceReference,
        EstimateStatistics,
        AuxInputs,
        OutMosaic
    };

    static constexpr Keyword<DuplicateAction> c_duplicates[] = {{"ALLOW_DUPLICATES", DuplicateAction::Allow},
                                                                {"EXCLUDE_DUPLICATES", DuplicateAction::Exclude},
                                                                {"OVERWRITE_DUPLICATES", DuplicateAction::Overwrite}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        const Label processing{0, "Raster Processing"}, post{0, "Mosaic Post-processing"},
            advanced{0, "Advanced Input Data Options"};
        AddMosaicDatasetParameter(list, Direction::Input);
        // Offered, not insisted on: validation warns of a type that is not built in, and the run refuses it.
        const String types[] = {String(c_rasterDatasetType), String(c_tableType), String(c_mosaicDatasetType)};
        list.Input("raster_type", {0, "Raster Type"}, DataType::Text)
            .Default(c_rasterDatasetType)
            .Within(Domain::Suggestions(types))
            .DependsOn(InMosaic);
        list.Input("input_path", {0, "Input Data"}, DataType::MultiValue(DataType::Dataset)).Optional();
        list.Switch("update_cellsize_ranges", {0, "Update Cell Size Ranges"}, "UPDATE_CELL_SIZES", "NO_CELL_SIZES",
                    true)
            .Category(post);
        list.Switch("update_boundary", {0, "Update Boundary"}, "UPDATE_BOUNDARY", "NO_BOUNDARY", true).Category(post);
        list.Switch("update_overviews", {0, "Update Overviews"}, "UPDATE_OVERVIEWS", "NO_OVERVIEWS", false)
            .Category(post);
        // There is no default here; the run takes an empty value as -1, the least number that
        // validation allows.
        list.Input("maximum_pyramid_levels", {0, "Maximum Pyramid Levels Used"}, DataType::Long)
            .Optional()
            .Category(processing);
        list.Input("maximum_cell_size", {0, "Maximum Pyramid Cell Size"}, DataType::Double)
            .Optional("0")
            .Category(processing);
        list.Input("minimum_dimension", {0, "Minimum Pyramid Rows or Columns"}, DataType::Long)
            .Optional("1500")
            .Category(processing);
        list.Input("spatial_reference", {0, "Coordinate System for Input Data"}, DataType::CoordinateSystem)
            .Optional()
            .Category(advanced);
        list.Input("filter", {0, "Input Data Filter"}, DataType::Text).Optional().Category(advanced);
        list.Switch("sub_folder", {0, "Include Sub Folders"}, "SUBFOLDERS", "NO_SUBFOLDERS", true).Category(advanced);
        list.Input("duplicate_items_action", {0, "Add New Datasets Only"}, DataType::Text)
            .Optional("ALLOW_DUPLICATES")
            .Keywords(c_duplicates)
            .Category(advanced);
        list.Switch("build_pyramids", {0, "Build Raster Pyramids"}, "BUILD_PYRAMIDS", "NO_PYRAMIDS", false)
            .Category(processing);
        list.Switch("calculate_statistics", {0, "Calculate Statistics"}, "CALCULATE_STATISTICS", "NO_STATISTICS", false)
            .Category(processing);
        list.Switch("build_thumbnails", {0, "Build Thumbnails"}, "BUILD_THUMBNAILS", "NO_THUMBNAILS", false)
            .Category(post);
        list.Input("operation_description", {0, "Operation Description"}, DataType::Text).Optional().Category(post);
        // Starts disabled, since there is nothing to force until a coordinate system is given;
        // Validate then enables it.
        list.Switch("force_spatial_reference", {0, "Force this Coordinate System for Input Data"},
                    "FORCE_SPATIAL_REFERENCE", "NO_FORCE_SPATIAL_REFERENCE", false)
            .Category(advanced)
            .Disabled();
        list.Switch("estimate_statistics", {0, "Estimate Mosaic Dataset Statistics"}, "ESTIMATE_STATISTICS",
                    "NO_STATISTICS", false)
            .Category(post);
        // The columns are read by position in TypeProperties: the name from the second, the value
        // from the third.
        list.Input("aux_inputs", {0, "Auxiliary Inputs"},
                   DataType::ValueTable(
                       {{{0, ""}, DataType::Text}, {{0, "Name"}, DataType::Text}, {{0, "Value"}, DataType::Text}}))
            .Optional()
            .Category(advanced);
        AddMosaicDatasetParameter(list, Direction::Output, InMosaic);
    }

    // Case does not matter, so a type that differs from a built-in one only in case is taken by
    // both validation and run.
    static bool IsBuiltInType(StringView type) {
        return EqualsNoCase(type, c_rasterDatasetType) || EqualsNoCase(type, c_tableType) ||
               EqualsNoCase(type, c_mosaicDatasetType);
    }

    /// The type that the user may have meant, as a sentence; empty where none is near.
    static String NearestType(StringView type) {
        const std::vector<String> types{String(c_rasterDatasetType), String(c_tableType), String(c_mosaicDatasetType)};
        const std::optional<String> near = ClosestMatch(type, types);
        return near ? Format("Did you mean \"{}\"?", *near) : String();
    }

    /// The rows of aux_inputs as properties of the raster type: each row's name and value, the first column unused.
    static std::map<String, String> TypeProperties(const ParameterValues& values) {
        std::map<String, String> properties;
        for (const Value& row : values[AuxInputs].Members()) {
            // A row with only two columns gives its name an empty value, and a shorter one is
            // skipped. Of two rows with the same name the later wins, but names that differ in
            // case stay two entries in this map.
            if (row.Members().size() >= 2)
                properties[String(Trim(row[1].Text()))] = row.Members().size() >= 3 ? String(row[2].Text()) : String();
        }
        return properties;
    }

    /// A name that the raster type does not take is refused where it has a value, which would otherwise do nothing.
    static void CheckTypeProperties(Validation& validation) {
        // No type means the raster dataset type, as in the run, so the names are checked against
        // the list that the run will use.
        const String type = validation.Has(RasterType) ? validation.Text(RasterType) : String(c_rasterDatasetType);
        const StringArray known = RasterTypeProperties(type);
        for (const auto& [name, value] : TypeProperties(validation)) {
            // An empty value is let through under any name, so a row that is only partly filled in
            // raises no error.
            if (Trim(value).empty() || FindNoCase(known, name))
                continue;
            const String offered = known.empty() ? Format("none, for the raster type {} takes none", type)
                                                 : Format("{} of the raster type {}", Join(known, ", "), type);
            validation.SetBadParameter(AuxInputs, msg::NotInDomain(name, offered));
        }
    }

    void Validate(Validation& validation) override {
        if (validation.IsAltered(InMosaic))
            CheckMosaicParameter(validation, InMosaic, true);
        CheckTypeProperties(validation);
        // Only a warning, while the same type makes ExecuteImpl throw; the nearest built-in name
        // is added to both where there is one.
        if (validation.Has(RasterType) && !IsBuiltInType(validation.Text(RasterType)))
            validation.SetWarningParameter(RasterType, msg::RasterTypeNotSupported(validation.Text(RasterType))
                                                           .With(NearestType(validation.Text(RasterType))));
        if (validation.IsAltered(InputPath) && validation.Has(InMosaic) &&
            EqualsNoCase(validation.Text(RasterType), c_tableType)) {
            for (const String& input : validation.Texts(InputPath)) {
                // The mosaic dataset may be given by a layer's name or by its path, so the input
                // is compared with the text as given and with the path behind it. The run repeats
                // the test for all raster types, on canonical paths.
                if (EqualsNoCase(input, validation.Text(InMosaic)) ||
                    EqualsNoCase(input, MosaicPath(validation, InMosaic)))
                    validation.SetBadParameter(RasterType, msg::InputIsTheMosaic());
            }
        }
        validation.EnableParameter(ForceReference, validation.Has(InputReference));
        // -1 passes and -2 is refused. A value that gives no number counts as 0 and is not refused
        // by this test.
        if (validation.Has(MaxPyramidLevels) && validation.Long(MaxPyramidLevels).value_or(0) < -1)
            validation.SetBadParameter(MaxPyramidLevels,
                                       msg::NumberBelowLeast(validation.Text(MaxPyramidLevels), "-1"));
        // 0 passes, being the default; only a negative size is refused.
        if (validation.Has(MaxCellSize) && validation.Double(MaxCellSize).value_or(0) < 0)
            validation.SetBadParameter(MaxCellSize, msg::CellSizeNotPositive());
        // 0 is refused here, unlike for the cell size; a value that gives no number counts as 1
        // and passes this test.
        if (validation.Has(MinimumDimension) && validation.Long(MinimumDimension).value_or(1) <= 0)
            validation.SetBadParameter(MinimumDimension, msg::DimensionNotPositive());
        // The estimate follows the switch for statistics, on or off, until the user sets the
        // estimate itself.
        if (validation.IsAltered(CalculateStatistics) && !validation.IsAltered(EstimateStatistics))
            validation.Set(EstimateStatistics,
                           validation.Boolean(CalculateStatistics) ? "ESTIMATE_STATISTICS" : "NO_STATISTICS");
        const bool overviews = validation.Boolean(UpdateOverviews);
        // Updating overviews takes in the other two updates, so both are switched on and then
        // locked. Switching overviews off unlocks them but leaves them on.
        if (overviews) {
            validation.Set(UpdateCellSizes, "UPDATE_CELL_SIZES");
            validation.Set(UpdateBoundary, "UPDATE_BOUNDARY");
        }
        validation.EnableParameter(UpdateCellSizes, !overviews);
        validation.EnableParameter(UpdateBoundary, !overviews);
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, true);
        const String& type = run.Text(RasterType);
        // An empty type is allowed and becomes the raster dataset type below; another unknown one
        // ends the run before anything is added.
        if (!type.empty() && !IsBuiltInType(type))
            throw Error(msg::NoRasterAdded(mosaic.Path())
                            .With(Format("It would take the raster type {}, which is none of those read here.", type))
                            .With(NearestType(type)),
                        E_FAIL);
        // The fallbacks repeat the defaults of ParameterInfo for values that are empty at the run:
        // subfolders included, cell size 0, dimension 1500.
        AddRastersOptions options{.rasterType = type.empty() ? String(c_rasterDatasetType) : type,
                                  .filter = run.Text(Filter),
                                  .recurse = BooleanOr(run, SubFolders, true),
                                  .duplicates = run.Choice(Duplicates, c_duplicates),
                                  .inputReference = run.Get<SpatialReference>(InputReference),
                                  .forceReference = run.Boolean(ForceReference),
                                  .maxPyramidLevels = run.Long(MaxPyramidLevels).value_or(-1),
                                  .maxCellSize = run.Double(MaxCellSize).value_or(0),
                                  .minimumDimension = run.Long(MinimumDimension).value_or(1500),
                                  .pyramids = ItemPyramids(run, run.Boolean(BuildPyramids)),
                                  .statistics = ItemStatistics(run, run.Boolean(CalculateStatistics))};
        for (const auto& [name, value] : TypeProperties(run)) {
            // The value is stored under the spelling that the raster type uses, whatever case the
            // user wrote. A name that the type does not know is dropped here without a message.
            for (const String& known : RasterTypeProperties(options.rasterType)) {
                if (EqualsNoCase(name, known))
                    options.typeProperties[known] = value;
            }
        }
        // The extent is converted to the mosaic dataset's reference; with no area of interest the
        // option stays unset.
        if (settings.areaOfInterest)
            options.area = run.ProcessingExtentIn(mosaic.Reference());
        // A member that was resolved to an element gives its path, since its text may be only a
        // name.
        for (const Value& member : run[InputPath].Members())
            options.inputs.push_back(member.Element() ? member.Element()->path : member.Text());
        // For a value that is not a list of members: its path becomes the single input.
        if (options.inputs.empty() && run.Has(InputPath))
            options.inputs.push_back(run.Path(InputPath));
        // All inputs are checked before the first raster is added, so a list that contains the
        // mosaic dataset itself changes nothing. Canonical paths make two spellings of one path
        // compare equal.
        for (const String& input : options.inputs) {
            if (EqualsNoCase(CanonicalPath(input), CanonicalPath(mosaic.Path())))
                throw Error(msg::InputIsTheMosaic(), E_INVALIDARG);
        }
        Progressor progress = run.Progress("Adding rasters");
        // Items are stamped to the millisecond, so the start is too: those added within its millisecond count.
        const DateTime started = DateTime::NowToTheMillisecond();
        const AddRastersResult added = AddRasters(mosaic, options, [&] { progress.Step(); });
        WarnOfAddedRasters(run, mosaic, added);
        // Failures are an error only if nothing at all was added; when some rasters got in, the
        // run goes on after the warnings above.
        if (added.added == 0 && !added.failed.empty())
            throw Error(msg::NoRasterAdded(mosaic.Path()), E_FAIL);
        // Inputs were given but held no raster. This warns and does not throw, and the run then
        // ends at the early return below.
        if (added.found == 0 && !options.inputs.empty())
            run.Warn(msg::NoRasterFound(Join(options.inputs, ";")));
        // Rasters were found, none failed and none was added, so the warning says why. With 5
        // found, 3 duplicates and 2 outside it reads: of the 5 rasters found, 3 are items of it
        // already, which EXCLUDE_DUPLICATES leaves out, and 2 lie outside the extent that the run
        // takes.
        if (added.added == 0 && added.found > 0 && added.failed.empty()) {
            StringArray why;
            if (added.duplicates > 0)
                why.push_back(
                    Format("{} are items of it already, which EXCLUDE_DUPLICATES leaves out", added.duplicates));
            if (added.outside > 0)
                why.push_back(Format("{} lie outside the extent that the run takes", added.outside));
            run.Warn(Format("Nothing was added to {}: of the {} rasters found, {}.", mosaic.Path(), added.found,
                            why.empty() ? String("none is one that the run's settings take") : Join(why, ", and ")));
        }
        // Set before the early return, so that the output names the mosaic dataset even when
        // nothing was added.
        run.Set(OutMosaic, mosaic.Path());
        if (added.added == 0) {
            // Nothing was given, or everything was there already: the mosaic dataset stays as it is.
            return;
        }
        if (run.Boolean(BuildThumbnails)) {
            std::vector<ObjectId> fresh;
            for (const MosaicItem& item : mosaic.Items()) {
                // Keeps old items and those of other categories, such as overviews, out of the
                // thumbnails; `started` was taken just before AddRasters for this test.
                if (item.category == c_primaryItem && item.itemTS >= started)
                    fresh.push_back(item.oid);
            }
            BuildItemThumbnails(run, mosaic, fresh);
        }
        // Validation has switched the other two updates on for overviews, but the run tests for it
        // again and so does not depend on their values.
        const bool overviews = run.Boolean(UpdateOverviews);
        if (BooleanOr(run, UpdateCellSizes, true) || overviews) {
            // The ranges are computed over all items, old and new, not only over those just added.
            std::vector<ObjectId> all;
            for (const MosaicItem& item : mosaic.Items())
                all.push_back(item.oid);
            // Both factors come from the mosaic dataset's own definition, so this run works with
            // the settings stored there.
            ComputeCellSizeRanges(mosaic, {.items = all,
                                           .maxRangeFactor = mosaic.Definition().maxRangeFactor,
                                           .toleranceFactor = mosaic.Definition().cellSizeTolerance});
        }
        if (BooleanOr(run, UpdateBoundary, true) || overviews)
            BuildBoundary(mosaic, {});
        if (overviews) {
            // Only the footprints of the new primary items are passed on, as the areas in which
            // the overviews are to be refreshed.
            std::vector<Geometry> areas;
            for (const MosaicItem& item : mosaic.Items()) {
                if (item.category == c_primaryItem && item.itemTS >= started)
                    areas.push_back(item.shape);
            }
            RefreshOverviews(mosaic, areas, run.Poller());
        }
        // The entry holds the counts of the result, so it can be written only after the adding; a
        // run that added nothing has returned above and leaves no entry.
        mosaic.Log(c_info.title, LogParameters(run, options, added), run.Text(Description));
        // The check stands after all the work and directly before Finish, as late as it can.
        run.CheckMayCommit();
        mosaic.Finish();
    }

    /// The crawl record that the log keeps of the run.
    static String LogParameters(const ParameterValues& values, const AddRastersOptions& options,
                                const AddRastersResult& added) {
        StringArray inputs;
        for (const String& input : options.inputs)
            inputs.push_back(Format("\"{}\"", JsonEscaped(input)));
        // The coordinate system given to the inputs, which a later crawl of them gives them again.
        const String reference = options.inputReference && !options.inputReference->IsUnknown()
                                     ? JsonEscaped(options.inputReference->Text())
                                     : String();
        // The doubled braces stand for single ones in the output. `added` and `failed` are both
        // counts; the paths that failed are not in the entry.
        return Format("{{\"rasterType\":\"{}\",\"inputs\":[{}],\"filter\":\"{}\",\"recurse\":{},\"duplicates\":\"{}\","
                      "\"inputReference\":\"{}\",\"forceReference\":{},\"added\":{},\"failed\":{}}}",
                      JsonEscaped(options.rasterType), Join(inputs, ","), JsonEscaped(options.filter),
                      options.recurse ? "true" : "false", values.Text(Duplicates), reference,
                      options.forceReference ? "true" : "false", added.added, added.failed.size());
    }

    static String JsonEscaped(StringView text) {
        String escaped;
        for (const char c : text) {
            if (c == '"' || c == '\\')
                escaped += '\\';
            // Without the cast, bytes from 0x80 up would be negative where char is signed and
            // would pass for control characters, which would break up UTF-8 text.
            if (static_cast<unsigned char>(c) < 0x20)
                escaped += Format("\\u{:04x}", static_cast<int>(c));
            else
                escaped += c;
        }
        return escaped;
    }
};

template struct ClassRecordOf<GPAddRasters>;

}  // namespace kessaline
