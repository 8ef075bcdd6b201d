/*
 * Lists in a table the paths that the items of a mosaic dataset depend on. Validation settles the
 * name of the output, marks a referenced mosaic dataset as a bad input and fills in the path
 * types. Execution gathers the query, the mode and the types into one options record and leaves
 * the table itself to ExportPaths.
 */
#include <filesystem>

#include "host/data/catalog.h"
#include "platform/messages.h"
#include "tools/mosaic/item_parameters.h"

namespace kessaline {

class GPExportMosaicDatasetPaths final : public ImageToolComponent<GPExportMosaicDatasetPaths> {
public:
    GPExportMosaicDatasetPaths() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPExportMosaicDatasetPaths",
        .classId = "59FD56BD-8EB0-4689-99C5-6F80532FDFDD"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Export Mosaic Dataset Paths",
        .summary = "Writes a table of the files that the items of a mosaic dataset read and cache, with the item "
                   "and the kind of each: all of them, or only those that cannot be read.",
    };

private:
    enum Index { InMosaic, OutTable, WhereClause, ExportMode, TypesOfPaths };

    void ParameterInfo(ParameterListBuilder& list) const override {
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Output("out_table", {2753, "Output Table"}, DataType::Table);
        list.Input("where_clause", {2132, "Query Definition"}, DataType::SqlExpression).Optional().DependsOn(InMosaic);
        list.Input("export_mode", {31000, "Export Mode"}, DataType::Text).Optional("ALL").Keywords("ALL,BROKEN");
        list.Input("types_of_paths", {30999, "Types of paths to export"}, DataType::MultiValue(DataType::Text))
            .Optional()
            .Keywords("RASTER,ITEM_CACHE")
            .Category({244, "Advanced Options"});
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutTable, InMosaic, "Paths");
        // A folder keeps its tables as .dbf or .csv files.
        if (validation.Has(OutTable)) {
            const GPCatalogPath output(validation.Text(OutTable));
            const std::filesystem::path file(output.Text());
            const String extension = file.extension().string();
            // Only outputs of these two formats are renamed: "paths" and "paths.txt" both become
            // "paths.dbf", while "paths.csv" stays. This has to come before the test for an
            // existing table, which must see the final name.
            if (output.Format() == DataFormat::Shp || output.Format() == DataFormat::Text) {
                if (!EqualsNoCase(extension, ".dbf") && !EqualsNoCase(extension, ".csv"))
                    validation.Set(OutTable, std::filesystem::path(file).replace_extension(".dbf").string());
            }
        }
        // A table that is there is replaced only where outputs may be.
        if (validation.Has(OutTable) && !validation.GetEnvironment().overwriteOutputs &&
            DatasetExists(validation.Path(OutTable)))
            validation.SetBadParameter(OutTable, msg::AlreadyExists(validation.Text(OutTable)));
        // A failed check ends validation here, so the Open below is reached only with an input
        // that passed. With an unaltered input the path types are left as they are.
        if (!validation.IsAltered(InMosaic) || !CheckMosaicParameter(validation, InMosaic, false))
            return;
        // The items of a referenced mosaic dataset are its source's: it has no paths of its own to choose from.
        const bool referenced = MosaicDataset::Open(MosaicPath(validation, InMosaic)).IsReferenced();
        validation.EnableParameter(TypesOfPaths, !referenced);
        if (referenced) {
            // Emptied so that a choice made for an earlier input does not linger in a parameter
            // that is now disabled.
            validation.Set(TypesOfPaths, "");
            validation.SetBadParameter(InMosaic, msg::MosaicIsReferenced(MosaicPath(validation, InMosaic)));
        } else if (!validation.Has(TypesOfPaths) && validation.UpdateValues()) {
            // An empty choice is filled with both types here because ExecuteImpl adds none: it
            // starts with both flags false and turns on only what the list names.
            validation.Set(TypesOfPaths, "RASTER;ITEM_CACHE");
        }
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        const MosaicDataset& mosaic = RequireMosaic(settings, false);
        ExportPathsOptions options{.filter = ItemFilterOf(run, WhereClause, settings, mosaic),
                                   .rasters = false,
                                   .caches = false,
                                   .brokenOnly = EqualsNoCase(run.Text(ExportMode), "BROKEN")};
        // Each flag is combined with its earlier value, so that a later entry does not undo it. In
        // "RASTER;ITEM_CACHE" the second entry is not "RASTER", yet rasters stays true.
        for (const String& type : run.Texts(TypesOfPaths)) {
            options.rasters = options.rasters || EqualsNoCase(type, "RASTER");
            options.caches = options.caches || EqualsNoCase(type, "ITEM_CACHE");
        }
        const String& output = run.Path(OutTable);
        // Both checks stand before ExportPaths, the one call here that writes the table.
        run.CheckOutput(output);
        run.CheckMayCommit();
        ExportPaths(mosaic, options, output, run.GetEnvironment().Get(GPEnvConstants::c_configKeyword).Text());
    }
};

template struct ClassRecordOf<GPExportMosaicDatasetPaths>;

}  // namespace kessaline
