/*
 * Makes a session layer that shows a mosaic dataset through a query, mosaic method, operator,
 * processing template and band choice of its own. The input may be a dataset or a layer, and
 * DecodeInput reduces both to a dataset path. During validation, UpdateValues proposes a layer
 * name and takes choices and defaults from the dataset's serving properties. Execute collects the
 * parameters into a RasterSource, opens the raster from it to prove that it can be read, and
 * passes both to AddLayer. Both phases find the mosaic parameters through one shared index table.
 */
#include "host/data/catalog.h"
#include "host/data/layer.h"
#include "host/data/layer_file.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/mosaic/serving_properties.h"
#include "host/data/raster/layer_raster.h"
#include "server/image_tool.h"
#include "server/raster_layer_parameters.h"
#include "tools/raster/messages.h"

namespace kessaline {

class GPMakeMosaicLayer final : public ToolComponent<GPMakeMosaicLayer, RasterLayerTool> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPMakeMosaicLayer",
        .classId = "A7E06E6F-837C-469E-929D-ACA0461BD25E"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Make Mosaic Layer",
        .summary = "Makes a layer of the session that shows a mosaic dataset: the items of a query, ordered and "
                   "combined by a mosaic method and operator of its own, through a processing template, with chosen "
                   "bands, clipped to the processing extent and a template extent, at a cell size of its own.",
    };

    GPMakeMosaicLayer()
        : ToolComponent(LayerTable{.output = OutLayer,
                                   .bands = Bands,
                                   .templateExtent = TemplateExtent,
                                   .cellSize = CellSize,
                                   .kind = LayerKind::MosaicLayer}) {}

private:
    // The values must follow the order in which ParameterInfo adds the parameters.
    // AddTemplateAndBands stands there for positions 3 and 4, so Method is 5 and
    // ProcessingTemplate, the last, is 12.
    enum Index {
        InMosaic,
        OutLayer,
        WhereClause,
        TemplateExtent,
        Bands,
        Method,
        OrderField,
        OrderBase,
        LockRasterId,
        SortOrder,
        Operator,
        CellSize,
        ProcessingTemplate
    };

    // Validation uses this table to enable the parameters and the run uses it to read them, so a
    // parameter that moves in the enum is found by both.
    static constexpr MosaicLayerParameters c_mosaicParameters{.whereClause = WhereClause,
                                                              .method = Method,
                                                              .lockRasterId = LockRasterId,
                                                              .orderField = OrderField,
                                                              .orderBase = OrderBase,
                                                              .sortOrder = SortOrder,
                                                              .mosaicOperator = Operator,
                                                              .processingTemplate = ProcessingTemplate};
    static constexpr StringView c_suffix = "_MosaicLayer";
    static constexpr StringView c_noTemplate = "None";

    void ParameterInfo(ParameterListBuilder& list) const override {
        const Label mosaic{2218, "Mosaic Properties"};
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Output("out_mosaic_layer", {5471, "Output Mosaic Layer"}, DataType::MosaicLayer);
        list.Input("where_clause", {2551, "Expression"}, DataType::SqlExpression).Optional().DependsOn(InMosaic);
        AddTemplateAndBands(list);
        list.Input("mosaic_method", {2164, "Mosaic Method"}, DataType::Text).Optional().Category(mosaic);
        list.Input("order_field", {2165, "Order Field"}, DataType::Text).Optional().Category(mosaic);
        list.Input("order_base_value", {2166, "Order Base Value"}, DataType::Text).Optional().Category(mosaic);
        list.Input("lock_rasterid", {2169, "Lock Raster ID"}, DataType::Text).Optional().Category(mosaic);
        list.Input("sort_order", {5472, "Sort Order"}, DataType::Text)
            .Optional("ASCENDING")
            .Keywords("ASCENDING,DESCENDING")
            .Category(mosaic);
        // FIRST holds until the input dataset names an operator of its own; see
        // ApplyMosaicProperties.
        list.Input("mosaic_operator", {3150, "Mosaic Operator"}, DataType::Text)
            .Optional("FIRST")
            .Keywords("FIRST,LAST,MIN,MAX,MEAN,BLEND,SUM")
            .Category(mosaic);
        list.Input("cell_size", {2333, "Output Cell Size"}, DataType::Double).Optional();
        list.Input("processing_template", {31223, "Processing Template"}, DataType::Text).Optional(c_noTemplate);
    }

    /// The mosaic dataset that the input names, directly or through a layer, and the layer, if it is one.
    static std::pair<String, LayerPtr> DecodeInput(const String& text) {
        // A layer that has no raster is passed over like an unknown name, and the text is then
        // taken as the path itself. Only a raster layer yields its dataset's path, along with the
        // layer for Execute to hand on.
        if (LayerPtr layer = FindLayer(text); layer && layer->raster)
            return {layer->raster->dataset, layer};
        return {text, nullptr};
    }

    /// The choices and values that the mosaic dataset's serving properties give.
    static void ApplyMosaicProperties(Validation& validation, const MosaicDefinition& definition) {
        // A dataset that lists no methods allows them all.
        StringArray methods = ServingList(definition, "AllowedMosaicMethods");
        if (methods.empty())
            methods = {"Center", "NorthWest", "LockRaster", "ByAttribute", "Nadir", "ViewPoint", "Seamline", "None"};
        // Each code pairs the keyword that the parameter stores with the method name as the
        // dataset spells it.
        std::vector<Domain::Code> codes;
        for (const String& method : methods)
            codes.push_back({MosaicMethodNameToKeyword(method), method});
        validation.SetDomain(Method, Domain::Coded(std::move(codes)));
        // Unlike the methods, an empty field list is not filled in: the order field simply gets no
        // domain and takes any text.
        if (const StringArray fields = ServingList(definition, "AllowedFields"); !fields.empty())
            validation.SetDomain(OrderField, Domain::Keywords(fields));
        if (const std::optional<String> field = ServingText(definition, "SortField"))
            validation.SetDefault(OrderField, *field);
        if (const std::optional<String> value = ServingText(definition, "SortValue"))
            validation.SetDefault(OrderBase, *value);
        // The stored order decides; a dataset without one sorts ascending, as its view does.
        validation.SetDefault(SortOrder,
                              ServingBool(definition, "SortAscending").value_or(true) ? "ASCENDING" : "DESCENDING");
        // The default changes only if the dataset stores an operator code and that code has a
        // keyword. In the other cases the declared default, FIRST, stays.
        if (const std::optional<int64_t> code = ServingLong(definition, "MosaicOperator"))
            if (const std::optional<StringView> keyword = MosaicOperatorKeyword(*code))
                validation.SetDefault(Operator, *keyword);
    }

    void Validate(Validation& validation) override {
        // Values are proposed only when the validation asks for an update, but InternalValidate
        // runs each time, after the domains and defaults have been set.
        if (validation.UpdateValues())
            UpdateValues(validation);
        validation.InternalValidate();
    }

    void UpdateValues(Validation& validation) {
        // This stands ahead of the early return, so the parameters are enabled or disabled even
        // while no input is given.
        EnableMosaicLayerParameters(validation, c_mosaicParameters);
        if (!validation.IsAltered(InMosaic) || !validation.Has(InMosaic))
            return;
        const String& input = validation.Path(InMosaic);
        // The base name of the mosaic dataset and "_MosaicLayer", then a number where a layer has that name already.
        validation.ProposeLayerName(OutLayer, InMosaic, GPCatalogPath(DecodeInput(input).first).GetBaseName(), c_suffix,
                                    LayerStore::Naming::Counted);
        // Declared outside the try block so that it outlives a later failure. If the raster opens
        // but the mosaic definition cannot be read, the catch ends the attempt and OfferRaster
        // still gets its raster.
        std::optional<RasterDataset> raster;
        try {
            // The raster is opened from the input as given, which may be a layer, while the mosaic
            // dataset needs the decoded path.
            raster = RasterDataset::Open(input);
            const MosaicDataset mosaic = MosaicDataset::Open(DecodeInput(input).first);
            ApplyMosaicProperties(validation, mosaic.Definition());
            validation.SetDomain(ProcessingTemplate, ProcessingTemplateDomain(mosaic.Definition()));
        } catch (const Error&) {
            // What cannot be read offers nothing; the run says why.
        }
        if (!raster)
            return;
        // A typed query leaves the template extent to the user, since the items that it shows may cover less.
        OfferRaster(validation, *raster, !validation.IsAltered(WhereClause));
    }

    void Execute(Execution& run) override {
        // The second part is null when the input is a plain path and not a raster layer.
        const auto [path, inputLayer] = DecodeInput(run.Path(InMosaic));
        RasterSource source{.dataset = path};
        // This completes `source` with the query, method, operator and template, so it must come
        // before the raster is opened from it.
        ReadMosaicLayerParameters(run, c_mosaicParameters, MosaicDataset::Open(path), source);
        // Opening here makes a source that cannot be read fail with a message naming the dataset,
        // before any layer is added.
        const RasterDataset raster = OnFailure(msg::MosaicLayerUnreadable(path, "its raster cannot be read."),
                                               [&] { return OpenSourceRaster(source); });
        // `source` is moved away in this call and must not be read afterwards; the raster opened
        // from it is passed beside it.
        AddLayer(
            run, std::move(source), raster, inputLayer,
            [&](int band) {
                // For a raster of 3 bands, asking for band 5 gives "it has no band 5; its bands
                // are 1 to 3." Bands count from 1.
                return msg::MosaicLayerUnreadable(
                    path, Format("it has no band {}; its bands are 1 to {}.", band, raster.BandCount()));
            },
            msg::MosaicLayerUnreadable(path, "its raster cannot be read."));
    }
};

// Emits the record of this tool in this file by explicit instantiation.
template struct ClassRecordOf<GPMakeMosaicLayer>;

}  // namespace kessaline
