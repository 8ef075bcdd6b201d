#include "host/data/catalog.h"
#include "host/data/layer.h"
#include "host/data/layer_file.h"
#include "host/data/mosaic/image_service.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/mosaic/serving_properties.h"
#include "host/data/raster/layer_raster.h"
#include "host/data/raster/web_raster.h"
#include "server/raster_layer_parameters.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"

namespace kessaline {

/// A mosaic dataset serves as a service would: its serving properties are its mosaic rule and its lists of methods and
/// order fields, its processing templates the service's templates. A service is named by path, by address or by a
/// layer of the session that shows one.
class GPMakeImageServerLayer final : public ToolComponent<GPMakeImageServerLayer> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPMakeImageServerLayer",
        .classId = "79EE8995-7213-46C4-BB36-6B6817E1226E"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Make Image Server Layer",
        .summary = "Makes a layer of the session that shows an image service, a mosaic dataset, a raster catalog "
                   "or a raster at a web address: the items of a query, ordered by a mosaic rule of its own, through "
                   "a processing template, with chosen bands, clipped to the processing extent and a template "
                   "extent, at a cell size of its own.",
    };

private:
    enum Index {
        InService,
        OutLayer,
        TemplateExtent,
        Bands,
        Method,
        OrderField,
        OrderBase,
        LockRasterId,
        CellSize,
        WhereClause,
        ProcessingTemplate
    };

    static constexpr StringView c_noTemplate = "None";
    static constexpr MosaicLayerParameters c_mosaicParameters{.whereClause = WhereClause,
                                                              .method = Method,
                                                              .lockRasterId = LockRasterId,
                                                              .orderField = OrderField,
                                                              .orderBase = OrderBase,
                                                              .processingTemplate = ProcessingTemplate};

    void ParameterInfo(ParameterListBuilder& list) const override {
        const Label mosaic{2218, "Mosaic Properties"};
        list.Input("in_image_service", {2163, "Input Image Service"},
                   DataType::Composite({DataType::MosaicDataset, DataType::Text}));
        list.Output("out_imageserver_layer", {5315, "Output Image Server Layer"}, DataType::RasterLayer);
        list.Input("template", {5081, "Template Extent"}, DataType::Extent).Optional();
        list.Input("band_index", {5298, "Bands"}, DataType::ValueTable({{{5360, "ID"}, DataType::Long}})).Optional();
        list.Input("mosaic_method", {2164, "Mosaic Method"}, DataType::Text).Optional().Category(mosaic);
        list.Input("order_field", {2165, "Order Field"}, DataType::Text).Optional().Category(mosaic);
        list.Input("order_base_value", {2166, "Order Base Value"}, DataType::Text).Optional().Category(mosaic);
        list.Input("lock_rasterid", {2169, "Lock Raster ID"}, DataType::Text).Optional().Category(mosaic);
        list.Input("cell_size", {2333, "Output Cell Size"}, DataType::Double).Optional();
        list.Input("where_clause", {2551, "Expression"}, DataType::SqlExpression).Optional().DependsOn(InService);
        list.Input("processing_template", {31223, "Processing Template"}, DataType::Text).Optional(c_noTemplate);
    }

    /// The service at the address that the input is, else the mosaic dataset or raster catalog that it names by path
    /// or by a layer that shows one, or the raster at any other web address; once for the validation and the run.
    /// Where none opens, why the address did not, or, for a text that is no address, why the value did not.
    static Opened<ImageServiceSource> Open(const ParameterValues& values) {
        return values.OpenForRun<ImageServiceSource>(
            InService, [&] { return OpenService(values.Text(InService), values.Path(InService)); });
    }

    static ImageServiceSource OpenService(const String& text, const String& path) {
        const std::optional<String> address = ImageServiceAddress(text);
        if (!address)
            return OpenValue(text, path);
        try {
            return OpenImageServiceAddress(*address);
        } catch (const Error& failure) {
            if (failure.IsCancellation())
                throw;
            try {
                return OpenValue(text, path);
            } catch (const Error& other) {
                if (other.IsCancellation())
                    throw;
            }
            throw failure;
        }
    }

    static ImageServiceSource OpenValue(const String& text, const String& path) {
        String dataset = IsWebAddress(text) ? String(Trim(text)) : path;
        if (const LayerPtr layer = FindLayer(text); layer && layer->raster)
            dataset = layer->raster->dataset;
        return OpenImageService(dataset);
    }

    /// The service's current properties into the mosaic parameters, and its lists of methods and order fields as
    /// their choices: a method by the keyword of its shown name ("North-West" is NORTH_WEST).
    static void ApplyServiceProperties(Validation& validation, const String& properties, const String& clients) {
        const ImageServiceProperties current = ParseImageServiceProperties(properties);
        validation.SetDefault(LockRasterId, current.lockImageId);
        validation.SetDefault(Method, current.mosaicMethod);
        validation.SetDefault(OrderField, current.tileOrderField);
        validation.SetDefault(OrderBase, current.tileOrderBase);
        const std::optional<ImageServiceChoices> choices = ParseImageServiceChoices(clients);
        if (!choices)
            return;
        std::vector<Domain::Code> codes;
        for (const auto& [value, shown] : choices->methods.value_or(std::vector<std::pair<String, String>>{})) {
            String keyword = ToUpper(shown);
            for (char& c : keyword)
                if (c == ' ' || c == '-')
                    c = '_';
            codes.push_back({.name = keyword, .value = value});
        }
        // An empty list offers no choice, and so restricts nothing.
        if (!codes.empty())
            validation.SetDomain(Method, Domain::Coded(std::move(codes)));
        if (!choices->methods || !choices->orderFields)
            return;
        if (!choices->orderFields->empty())
            validation.SetDomain(OrderField, Domain::Keywords(*choices->orderFields));
        if (std::ranges::find(*choices->orderFields, choices->defaultOrderField) != choices->orderFields->end())
            validation.SetDefault(OrderField, choices->defaultOrderField);
    }

    void Validate(Validation& validation) override {
        const String text = validation.Text(InService);
        validation.ProposeLayerName(OutLayer, InService);
        const Opened<ImageServiceSource> service = Open(validation);
        if (validation.UpdateValues())
            UpdateValues(validation, service);
        validation.InternalValidate();
        // An http:// address of a service that opens nothing is refused here; an https:// one is left to the run.
        if (!service && IsHttpImageServiceAddress(text))
            validation.SetBadParameter(InService, OfLayerInput(msg::NoImageServiceLayer, text).With(service.Why()));
    }

    void UpdateValues(Validation& validation, const Opened<ImageServiceSource>& service) {
        if (service) {
            if (service->definition)
                validation.SetDomain(ProcessingTemplate, ProcessingTemplateDomain(*service->definition));
            validation.SetDomain(Bands, BandNumberDomain(service->raster.BandCount()));
            if (validation.IsAltered(InService))
                ApplyServiceProperties(
                    validation,
                    service->definition ? ImageServicePropertiesText(ServedProperties(*service->definition)) : String(),
                    service->definition ? ImageServiceChoicesText(ServedChoices(*service->definition)) : String());
            ProposeTemplateAndCellSize(validation, service->raster, TemplateExtent, CellSize, true);
        }
        const String method = MosaicMethodKeywordToName(validation.Text(Method));
        const bool lock = EqualsNoCase(method, "LockRaster"), byAttribute = EqualsNoCase(method, "ByAttribute");
        validation.EnableParameter(OrderField, byAttribute);
        validation.EnableParameter(OrderBase, byAttribute);
        validation.EnableParameter(LockRasterId, lock);
    }

    void Execute(Execution& run) override {
        const String& text = run.Text(InService);
        const Opened<ImageServiceSource> service = Open(run);
        if (!service)
            throw Error(OfLayerInput(msg::NoImageServiceLayer, text).With(service.Why()), E_FAIL);
        RasterSource source{.dataset = service->source};
        if (service->definition) {
            // The service's text of a rule names no operator or sort order: the dataset's stay.
            ReadMosaicLayerParameters(run, c_mosaicParameters, MosaicDataset::Open(source.dataset), source);
        } else if (!service->catalog.empty() && !Trim(run.Text(WhereClause)).empty()) {
            source.dataset = CatalogMosaic(service->catalog, run.Text(WhereClause));
        }
        const RasterDataset raster =
            OnFailure(OfLayerInput(msg::NoImageServiceLayer, text), [&] { return OpenSourceRaster(source); });
        ReadLayerParameters(
            run, {.bands = Bands, .cellSize = CellSize, .templateExtent = TemplateExtent, .inOutputSystem = true},
            raster, source, [&](int band) { return LayerInputLacksBand(text, band, raster.BandCount()); });
        Layer layer{.name = run.Text(OutLayer), .kind = LayerKind::RasterLayer, .raster = std::move(source)};
        if (const LayerPtr input = FindLayer(text); input && input->raster)
            layer.renderer = input->renderer;
        const RasterDataset shown =
            AddShownLayer(run, OutLayer, std::move(layer), OfLayerInput(msg::NoImageServiceLayer, text));
        if (service->definition) {
            const int64_t rows = ServingLong(*service->definition, "MaxImageHeight").value_or(0);
            const int64_t columns = ServingLong(*service->definition, "MaxImageWidth").value_or(0);
            if (rows != 0 && columns != 0 && (shown.Grid().columns > columns || shown.Grid().rows > rows))
                run.Warn(msg::LargerThanServed(rows, columns));
        }
    }
};

template const ComponentClass& ClassOf<GPMakeImageServerLayer>();

}  // namespace kessaline
