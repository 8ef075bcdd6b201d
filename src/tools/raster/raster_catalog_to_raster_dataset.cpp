/*
 * Mosaics the items of a raster catalog into one new raster dataset. Validation follows the
 * catalog to decide which colour references are offered, whether matching is allowed and which
 * pixel type is the default. Execution reads the rows that pass the where clause, sorts them,
 * opens each as a raster, brings them into one coordinate system and hands them to the mosaic with
 * their colour corrections. The sorted rows and the opened rasters are two lists that run in step:
 * index i means the same item in both, and the colour matching relies on that.
 */
#include "host/data/raster/colour_matching.h"
#include "host/data/raster/mosaic.h"
#include "host/data/raster/raster_catalog.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPRasterCatalogToRasterDataset final : public ToolComponent<GPRasterCatalogToRasterDataset> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPRasterCatalogToRasterDataset",
        .classId = "40FBAC30-E8AF-4222-AAD5-1F3B413633BB"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Raster Catalog To Raster Dataset",
        .summary = "Mosaics the items of a raster catalog, or those of a layer that pass a where clause, into a new "
                   "raster dataset, in the order of a field.",
    };

private:
    // The values are positions in the list that ParameterInfo builds, so an entry added or moved
    // here has to be added or moved there too.
    enum Index {
        InCatalog,
        OutRaster,
        Where,
        MosaicType,
        ColormapModeKeyword,
        OrderBy,
        Ascending,
        PixelTypeKeyword,
        ColorBalancing,
        MatchingMethod,
        ReferenceRaster,
        ReferenceOid
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster_catalog", {3157, "Input Raster Catalog"}, DataType::RasterCatalogLayer);
        list.Output("out_raster_dataset", {2089, "Output Raster Dataset"}, DataType::RasterDataset);
        list.Input("where_clause", {2551, "Expression"}, DataType::SqlExpression).Optional().DependsOn(InCatalog);
        // Adds two parameters in one call, mosaic_type and colormap, which take the places of
        // MosaicType and ColormapModeKeyword.
        AddMosaicModes(list);
        list.Input("order_by_field", {5306, "Order by Field"}, DataType::Field)
            .Optional()
            .DependsOn(InCatalog)
            .FieldTypes({FieldType::SmallInteger, FieldType::Integer, FieldType::Single, FieldType::Double,
                         FieldType::Text, FieldType::Date, FieldType::Oid});
        list.Switch("ascending", {5307, "Ascending"}, "ASCENDING", "NONE", false);
        list.Input("pixel_type", {3128, "Pixel Type"}, DataType::Text)
            .Optional("8_BIT_UNSIGNED")
            .Keywords(PixelTypeKeywords());
        const Label correction{5354, "Color Correction"};
        list.Switch("ColorBalancing", {5353, "Color Balancing"}, "COLOR_BALANCING", "NONE", false).Category(correction);
        AddColourMatching(list).Category(correction);
        list.Input("ReferenceRaster", {5356, "Reference Raster"}, DataType::Text)
            .Optional("CALCULATE_FROM_ALL")
            .Keywords("CALCULATE_FROM_ALL,SPECIFY_OID,DEFINE_FROM_SELECTION")
            .Category(correction);
        list.Input("OID", {5357, "Reference Raster OID"}, DataType::Long).Optional().Category(correction);
    }

    // The order matters: the catalog is followed before the matching method is read, because
    // following it can set the method to NONE or disable it, and the two reference parameters are
    // enabled from the outcome.
    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutRaster, InCatalog);
        // The rules below see the reference as it was given.
        const String reference = validation.Text(ReferenceRaster);
        // This spelling is taken too, and is replaced by the keyword that the parameter lists.
        if (EqualsNoCase(Trim(reference), "CACULATE_FROM_ALL"))
            validation.Set(ReferenceRaster, "CALCULATE_FROM_ALL");
        // Taken from the text as given, so a change of the parameter's domain or value further
        // down does not alter it.
        const bool specified = EqualsNoCase(Trim(reference), "SPECIFY_OID");
        if (validation.UpdateValues())
            FollowTheCatalog(validation);
        const bool matching = !EqualsNoCase(Trim(validation.Text(MatchingMethod)), "NONE");
        validation.EnableParameter(ReferenceRaster, matching && validation.Parameters()[MatchingMethod].enabled);
        validation.EnableParameter(ReferenceOid,
                                   matching && validation.Parameters()[MatchingMethod].enabled && specified);
        // A direction has a meaning only with a field: without one, Execute sorts by id,
        // ascending.
        validation.EnableParameter(Ascending, validation.Has(OrderBy));
        validation.InternalValidate();
    }

    /// From the input: the references that it offers, matching only up to the limit of items, and the pixel type of
    /// its first item as the default.
    static void FollowTheCatalog(Validation& validation) {
        std::optional<TableSource> input;
        try {
            input = validation.DecodeFeatureLayer(InCatalog);
        } catch (const Error&) {
            // An input that cannot be decoded leaves the domain, the default and the enabled state
            // as they stand.
            return;
        }
        // DEFINE_FROM_SELECTION is offered only for a layer with a selection that is not empty.
        // ColourCorrections tests the same again before it uses the selection.
        const bool selection = input->layer && input->layer->selection && !input->layer->selection->empty();
        validation.SetDomain(ReferenceRaster,
                             Domain::Keywords(selection ? "CALCULATE_FROM_ALL,SPECIFY_OID,DEFINE_FROM_SELECTION"
                                                        : "CALCULATE_FROM_ALL,SPECIFY_OID"));
        try {
            const RasterCatalog catalog(input->table);
            // The rows come from the table itself, so the where clause has no part in the count or
            // in the choice of the first item.
            const CursorPtr rows = input->table->Search();
            Row row;
            size_t read = 0;
            // Matching is switched on before the count, since the loop below only ever switches it
            // off; a smaller catalog chosen after a large one gets it back this way.
            validation.EnableParameter(MatchingMethod, true);
            while (rows->Next(row)) {
                // Only the first row is opened, as opening an item costs far more than counting
                // it. If it cannot be opened, U8 is the default; a catalog without rows leaves the
                // default untouched.
                if (read == 0) {
                    const TemporaryDirectory scratch;
                    PixelType type = PixelType::U8;
                    try {
                        type = catalog.OpenItem(row, scratch).GetPixelType();
                    } catch (const Error&) {
                    }
                    validation.SetDefault(PixelTypeKeyword, KeywordOf(type));
                }
                // The reading stops at the first row past the limit: with a limit of n, row n + 1
                // turns matching off and the rest of a large catalog is not read.
                if (++read > c_colourMatchingLimit) {
                    LimitColourMatching(validation, MatchingMethod, read);
                    break;
                }
            }
        } catch (const Error&) {
        }
    }

    /// Balancing and matching as asked, one correction for each item in mosaic order; none for neither.
    static std::vector<ColourCorrection> ColourCorrections(Execution& run, const TableSource& input,
                                                           const RasterCatalog& catalog,
                                                           const std::vector<std::pair<Variant, Row>>& items,
                                                           const std::vector<Raster>& rasters,
                                                           const TemporaryDirectory& scratch) {
        const bool balance = run.Boolean(ColorBalancing);
        const String method = String(Trim(run.Text(MatchingMethod)));
        // An empty method counts as NONE, so that balancing alone still makes a request, with the
        // method None.
        const bool none = method.empty() || EqualsNoCase(method, "NONE");
        if (!balance && none)
            return {};
        ColourMatchingRequest request{.method = none ? ColourMatchingMethod::None : ColourMatchingOfKeyword(method),
                                      .balance = balance};
        const String reference = String(Trim(run.Text(ReferenceRaster)));
        // The reference matters only with a matching method. For CALCULATE_FROM_ALL,
        // request.reference simply stays empty.
        if (!none && EqualsNoCase(reference, "SPECIFY_OID")) {
            // Among all items of the catalog, also those that a layer leaves out.
            const ObjectId wanted = run.Long(ReferenceOid).value_or(-1);
            std::optional<Row> found;
            for (Row& row : run.Read(TableSource(input.table))) {
                if (row.oid == wanted) {
                    found = std::move(row);
                    break;
                }
            }
            if (!found)
                throw Error(msg::NoReferenceItem(input.text, wanted), E_FAIL);
            // Opened anew rather than looked up among the rasters, because the wanted item may be
            // one that the where clause left out of them.
            request.reference.emplace_back(catalog.OpenItem(*found, scratch));
        } else if (!none && EqualsNoCase(reference, "DEFINE_FROM_SELECTION") && input.layer && input.layer->selection &&
                   !input.layer->selection->empty()) {
            // items[i] and rasters[i] are the same item, as Execute opens the rasters in the order
            // of the sorted items. A selected item that did not get into the mosaic adds no
            // reference.
            for (size_t i = 0; i < items.size(); ++i) {
                if (input.layer->selection->Contains(items[i].second.oid))
                    request.reference.push_back(rasters[i]);
            }
        }
        return MatchColours(rasters, request, run.Poller());
    }

    /// As many bands as the items have, of the pixel type asked.
    std::optional<RasterCells> OutputCells(const Validation& validation, int parameter) const override {
        if (parameter != OutRaster)
            return std::nullopt;
        const TableSource input = validation.DecodeFeatureLayer(InCatalog).Where(validation.Text(Where));
        const RasterCatalog catalog(input.table);
        const CursorPtr rows = input.Search();
        Row row;
        // One item is enough to tell the bands, since Execute refuses items whose band counts
        // differ. No row that passes the where clause means that nothing can be told.
        if (!rows->Next(row))
            return std::nullopt;
        const TemporaryDirectory scratch;
        return RasterCells{.bands = catalog.OpenItem(row, scratch).BandCount(),
                           .pixelType = PixelTypeOfKeyword(validation.Text(PixelTypeKeyword)).value_or(PixelType::U8)};
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeFeatureLayer(InCatalog).Where(run.Text(Where));
        const RasterCatalog catalog(input.table);
        const String& output = run.Path(OutRaster);
        run.CheckOutput(output);

        // The items in the order asked for; those that tie keep the order of their ids.
        std::vector<std::pair<Variant, Row>> items;
        const std::optional<int> order =
            run.Has(OrderBy) ? std::optional(input.FieldIndex(run.Text(OrderBy))) : std::nullopt;
        for (Row& row : run.Read(input)) {
            // The key is taken in a statement of its own, before the row is moved from; afterwards
            // the row's values could no longer be read.
            Variant key = order ? row[*order] : Variant(row.oid);
            items.emplace_back(std::move(key), std::move(row));
        }
        const bool ascending = !order || run.Boolean(Ascending);
        // Descending order swaps the operands instead of negating the comparison: a negated "less"
        // would hold for two equal keys and break the strict ordering that the sort requires.
        // Being stable, the sort keeps ties as they were read, so keys 3, 1, 3 sorted descending
        // give the first 3, the second 3, then 1.
        std::ranges::stable_sort(items, [ascending](const auto& a, const auto& b) {
            return ascending ? a.first < b.first : b.first < a.first;
        });
        if (items.empty())
            throw Error(Format("{} has no items to mosaic.", input.text), E_INVALIDARG);

        // Declared before the rasters so that it is destroyed after them, as they are opened with
        // it.
        const TemporaryDirectory scratch;
        std::vector<Raster> rasters;
        for (const auto& [key, row] : items)
            rasters.emplace_back(catalog.OpenItem(row, scratch));
        // A reference into the vector, which holds because no element is added from here on. The
        // loops below change the elements in place, so after placement it shows the first item as
        // placed.
        const Raster& first = rasters.front();
        for (const Raster& raster : rasters) {
            if (raster.BandCount() != first.BandCount())
                throw Error(msg::BandCountsDiffer(raster.Dataset().Path())
                                .With(Format("{} has {} band(s). Choose items of one number of bands with a where "
                                             "clause (where_clause).",
                                             first.Dataset().Path(), first.BandCount())),
                            E_INVALIDARG);
        }
        // The mosaic lies in the environment's output coordinate system, else in the first item's; the items of
        // other systems are shown in it, and the extent and snap raster of the environment apply there.
        const SpatialReference system = OutputSystemOr(run.GetEnvironment(), first.GetSpatialReference());
        // Placement comes first: ApplyRasterEnvironment brings the processing extent into the
        // coordinate system that the raster has at that moment.
        for (Raster& raster : rasters) {
            PlaceInOutputSystem(raster, raster.Dataset().Path(), system, run);
            ApplyRasterEnvironment(raster, run);
        }
        const RasterGrid grid = Mosaic::UnionGrid(rasters, first.Grid());
        const PixelType type = PixelTypeOfKeyword(run.Text(PixelTypeKeyword)).value_or(PixelType::U8);
        // An output that cannot be made is refused before its NoData is told.
        RequireRasterStore(output);
        const std::vector<std::vector<std::optional<double>>> named{first.Dataset().Shape().noData};
        std::vector<std::optional<double>> noData = Mosaic::NoDataOf(
            named, first.BandCount(), rasters, grid, type, output, [&](const String& what) { run.Warn(what); },
            run.Poller());
        // The corrections are worked out here, after placement and environment, so they are
        // computed from the rasters that the mosaic itself is given, in the same order.
        const Mosaic mosaic(rasters, grid,
                            {.op = MosaicOperatorOfKeyword(run.Text(MosaicType)),
                             .colormap = ColormapModeOfKeyword(run.Text(ColormapModeKeyword)),
                             .corrections = ColourCorrections(run, input, catalog, items, rasters, scratch)});
        const RasterShape shape = DrawnFrom({.grid = grid,
                                             .bands = first.BandCount(),
                                             .pixelType = type,
                                             .noData = std::move(noData),
                                             .wkt = system.Wkt(SpatialReference::WktDialect::Version1)},
                                            rasters);
        run.CheckMayCommit();
        SaveMosaic(mosaic, output, shape,
                   {.overwrite = true, .statistics = StatisticsSettingOf(run.GetEnvironment()).calculate},
                   run.Poller());
    }
};

// Instantiates the class record explicitly, as no other code in this file uses it.
template struct ClassRecordOf<GPRasterCatalogToRasterDataset>;

}  // namespace kessaline
