/*
 * Saves the raster of each item that the query picks as a file of its own. Execution works out the
 * format, the clip and the cell size once, then applies them item by item, with the clip narrowed
 * to the item's own extent. The files go into a stage first, and their names are gathered in a
 * list that is published after the loop. Items that the clip misses are passed over without an
 * error.
 */
#include <filesystem>

#include "host/data/files/file_stage.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/raster/raster.h"
#include "host/framework/dataset_types.h"
#include "host/geometry/predicates.h"
#include "host/geometry/set_operators.h"
#include "server/image_tool.h"
#include "server/messages.h"
#include "tools/mosaic/item_parameters.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPExportMosaicDatasetItems final : public ImageToolComponent<GPExportMosaicDatasetItems> {
public:
    GPExportMosaicDatasetItems() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPExportMosaicDatasetItems",
        .classId = "FFD4C827-8FB8-4D90-B387-E77A2F0F8EC5"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Export Mosaic Dataset Items",
        .summary = "Writes the raster of each item of a mosaic dataset into a folder, a file each named after the "
                   "item, in a format of choice, clipped to an extent or a template where asked.",
    };

private:
    enum Index {
        InMosaic,
        OutFolder,
        BaseName,
        WhereClause,
        FormatKeyword,
        NoDataValue,
        ClipType,
        Template,
        CellSize,
        DerivedFolder
    };

    // Offers only formats that can be written, have a keyword and give new files an extension. The
    // extension is needed because ExecuteImpl builds file names with it and refuses a format that
    // has none.
    static String FormatKeywords() {
        StringArray keywords;
        for (const RasterFormat& format : RasterFormats()) {
            if (format.writable && !format.keyword.empty() && !format.NewExtension().empty())
                keywords.emplace_back(format.keyword);
        }
        return Join(keywords, ",");
    }

    void ParameterInfo(ParameterListBuilder& list) const override {
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Input("out_folder", {2746, "Output Folder"}, DataType::Folder);
        list.Input("out_base_name", {5377, "Output Base Name"}, DataType::Text).Optional();
        list.Input("where_clause", {2132, "Query Definition"}, DataType::SqlExpression).Optional().DependsOn(InMosaic);
        list.Input("format", {5385, "Output Format"}, DataType::Text).Optional("TIFF").Keywords(FormatKeywords());
        list.Input("nodata_value", {2584, "NoData Value"}, DataType::Double).Optional();
        list.Input("clip_type", {5839, "Clip Type"}, DataType::Text)
            .Optional("NONE")
            .Keywords("NONE,EXTENT,FEATURE_CLASS")
            .Category({3729, "Advanced Setting"});
        // One parameter serves both clip types: TemplateShape takes its text to find a dataset,
        // and ExecuteImpl reads it as an extent where there is no shape to clip by.
        list.Input("template_dataset", {5438, "Clipping Template"}, DataType::Extent)
            .Optional()
            .Category({3729, "Advanced Setting"});
        list.Input("cell_size", {2086, "Cellsize"}, DataType::Point).Optional().Category({3729, "Advanced Setting"});
        list.Derived("derived_out_folder", {2746, "Output Folder"}, DataType::Folder).SameAs(OutFolder);
    }

    void Validate(Validation& validation) override {
        // The mosaic dataset's name is proposed as the base name only until the user gives one, so
        // a later change of the input does not overwrite a typed name.
        if (validation.IsAltered(InMosaic) && !validation.IsAltered(BaseName) && validation.Has(InMosaic) &&
            validation.UpdateValues())
            validation.SetDefault(BaseName, GPCatalogPath(MosaicPath(validation, InMosaic)).GetBaseName());
        if (validation.IsAltered(InMosaic))
            CheckMosaicParameter(validation, InMosaic, false);
        const String& clip = validation.Text(ClipType);
        validation.EnableParameter(Template, EqualsNoCase(clip, "EXTENT") || EqualsNoCase(clip, "FEATURE_CLASS"));
    }

    /// The union of the template's features, those selected where it is a layer, in the mosaic dataset's reference;
    /// empty for a template that is no feature class or layer of one, which clips by its extent.
    static Geometry TemplateShape(Execution& run, const SpatialReference& reference) {
        const DatasetValue dataset = FindDataset(run.Text(Template), run.GetEnvironment());
        if (!dataset.table || !dataset.table->Schema().HasShapes())
            return {};
        std::vector<Geometry> shapes;
        // Points and lines enclose no area and are passed over, as are empty shapes. If nothing is
        // left, the result is empty and the caller falls back on the template's extent.
        for (const Row& feature : run.Read(FeaturesOverRaster(run, Template, reference)))
            if (!feature.shape.IsEmpty() && Dimension(feature.shape.Type()) == 2)
                shapes.push_back(feature.shape);
        return shapes.empty() ? Geometry() : Union(std::span<const Geometry>(shapes));
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        namespace fs = std::filesystem;
        MosaicDataset& mosaic = RequireMosaic(settings, false);
        const String folder = run.Path(OutFolder);
        const String keyword = run.Has(FormatKeyword) ? run.Text(FormatKeyword) : "TIFF";
        const RasterFormat* format = RasterFormatOfKeyword(keyword);
        // Tested before the stage is made and the first item is read, so a bad keyword costs no
        // work.
        if (!format || format->NewExtension().empty())
            throw Error(msg::InvalidInputData(keyword), E_INVALIDARG);
        std::optional<WKSEnvelope> clip;
        Geometry clipShape;
        // For "EXTENT" the shape stays empty and the template's extent is used. For
        // "FEATURE_CLASS" the clip is the envelope of the shape, or again the extent if there is
        // no shape. If neither gives an envelope, clip stays unset and the items are not cut.
        if (!EqualsNoCase(run.Text(ClipType), "NONE") && run.Has(Template)) {
            if (EqualsNoCase(run.Text(ClipType), "FEATURE_CLASS"))
                clipShape = TemplateShape(run, mosaic.Reference());
            if (!clipShape.IsEmpty())
                clip = clipShape.Envelope();
            else if (const auto extent = run.Get<Extent>(Template))
                clip = extent->envelope;
        }
        std::optional<double> cellSize;
        // The two sizes become one by their mean: 10 by 20 gives 15. If either is zero or
        // negative, no cell size is set.
        if (const auto point = run.Get<WKSPoint>(CellSize); point && point->x > 0 && point->y > 0)
            cellSize = (point->x + point->y) / 2;
        // Every file appears at the end, together, or none does.
        FileStage stage(folder);
        StringArray written;
        Progressor progress = run.Progress("Exporting items");
        for (const ObjectId oid : FilterItems(mosaic, ItemFilterOf(run, WhereClause, settings, mosaic))) {
            progress.Step();
            const MosaicItem& item = mosaic.Item(oid);
            // Nothing is put between the two names: base name "City", item "n12" and extension
            // ".tif" give "Cityn12.tif". A separator has to be part of the base name.
            const String name = run.Text(BaseName) + item.name + format->NewExtension();
            // The stage does not show what the target folder already holds, so the folder itself
            // is asked. A throw here comes before PublishNew, so items staged earlier in the loop
            // are not published either.
            if (fs::exists(fs::path(folder) / name) && !run.GetEnvironment().overwriteOutputs)
                throw Error(msg::OutputExists((fs::path(folder) / name).string()), E_FAIL);
            Raster raster(OpenItemRaster(item));
            // A fresh copy for each item, as it is narrowed below; narrowing clip itself would
            // carry one item's limits over to the next.
            std::optional<WKSEnvelope> area = clip;
            if (area) {
                // Only the part of the item that the clip covers.
                const WKSEnvelope own = item.shape.Envelope();
                // The overlap of the two boxes. A clip from x 0 to 100 and an item from 60 to 200
                // give 60 to 100, while an item from 150 to 200 gives 150 to 100, a negative
                // width.
                area = WKSEnvelope{std::max(area->xMin, own.xMin), std::max(area->yMin, own.yMin),
                                   std::min(area->xMax, own.xMax), std::min(area->yMax, own.yMax)};
                // Also drops an item that only touches the clip, where the width or height is
                // exactly 0. The item is left before anything is staged, so its name does not
                // enter the list either.
                if (area->IsEmpty() || area->Width() <= 0 || area->Height() <= 0)
                    continue;
            }
            // With a cell size alone, area is unset and only the cell size is passed on.
            if (area || cellSize)
                raster.SetClipArea(area, cellSize);
            // The area above is no more than a box around the shape, so the shape is set as well
            // to leave out the cells between its outline and the box.
            if (!clipShape.IsEmpty())
                raster.SetClipShape(std::make_shared<PointLocator>(clipShape));
            if (run.Has(NoDataValue))
                raster.SetNoData(run.Double(NoDataValue));
            const String staged = stage.Incoming(name).string(), shown = (fs::path(folder) / name).string();
            // Overwriting is allowed here because this path is in the stage; the user's own choice
            // about overwriting was applied to the target folder above. Both paths go to the
            // message handlers, since the file is written under one and shown to the user under
            // the other.
            SaveRaster(raster, staged,
                       {.format = String(format->keyword),
                        .overwrite = true,
                        .lost = LostAs(TellRunWhatIsLost(), staged, shown),
                        .said = SaidAs(TellRunWhatIsSaid(), staged, shown)},
                       run.Poller());
            written.push_back(name);
        }
        // Asked after the last file is staged and before the first one is published.
        run.CheckMayCommit();
        stage.PublishNew({}, "", written, run.GetEnvironment().overwriteOutputs);
        run.Set(DerivedFolder, folder);
    }
};

template struct ClassRecordOf<GPExportMosaicDatasetItems>;

}  // namespace kessaline
