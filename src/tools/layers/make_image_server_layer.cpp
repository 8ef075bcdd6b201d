/*
 * Makes a session layer that shows an image service or a raster that stands in for one. Validate
 * opens the input, fills the mosaic parameters with its defaults and choices, and refuses an input
 * that did not open. Execute builds a RasterSource, opens its raster and gives both to AddLayer.
 * What sets the cases apart is the definition of the opened service: with one, the mosaic
 * parameters and templates apply; without one, only a raster catalog still makes use of the where
 * clause.
 */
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
class GPMakeImageServerLayer final : public ToolComponent<GPMakeImageServerLayer, RasterLayerTool> {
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

    // Tells RasterLayerTool at which positions this tool keeps the parameters that the base class
    // handles, and which message to use when the input can't be shown. Moving an enumerator of
    // Index needs no change here, as the names are used and not numbers.
    GPMakeImageServerLayer()
        : ToolComponent(LayerTable{.output = OutLayer,
                                   .bands = Bands,
                                   .templateExtent = TemplateExtent,
                                   .cellSize = CellSize,
                                   .input = InService,
                                   .unshown = msg::NoImageServiceLayer}) {}

private:
    // The order is that of the declarations in ParameterInfo, where AddTemplateAndBands supplies
    // TemplateExtent and Bands between the output and the mosaic method.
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
    // One map of positions for both EnableMosaicLayerParameters and ReadMosaicLayerParameters, so
    // that validation and run work on the same parameters.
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
        AddTemplateAndBands(list);
        list.Input("mosaic_method", {2164, "Mosaic Method"}, DataType::Text).Optional().Category(mosaic);
        list.Input("order_field", {2165, "Order Field"}, DataType::Text).Optional().Category(mosaic);
        list.Input("order_base_value", {2166, "Order Base Value"}, DataType::Text).Optional().Category(mosaic);
        list.Input("lock_rasterid", {2169, "Lock Raster ID"}, DataType::Text).Optional().Category(mosaic);
        list.Input("cell_size", {2333, "Output Cell Size"}, DataType::Double).Optional();
        list.Input("where_clause", {2551, "Expression"}, DataType::SqlExpression).Optional().DependsOn(InService);
        list.Input("processing_template", {31223, "Processing Template"}, DataType::Text).Optional(c_noTemplate);
    }

    /// The service that the input names, once for the validation and the run.
    static Opened<ImageServiceSource> Open(const ParameterValues& values) {
        // A failure to open is kept in the returned object and not thrown from here: callers test
        // it as a condition and get the reason from Why().
        return values.OpenForRun<ImageServiceSource>(
            InService, [&] { return OpenImageServiceInput(values.Text(InService), values.Path(InService)); });
    }

    /// The service's current properties into the mosaic parameters, and its lists of methods and order fields as
    /// their choices: a method by the keyword of its shown name.
    static void ApplyServiceProperties(Validation& validation, const String& properties, const String& clients) {
        // The defaults are set first and the choices after them, because the list of order fields
        // can bring a default of its own that replaces the one set here.
        const ImageServiceProperties current = ParseImageServiceProperties(properties);
        validation.SetDefault(LockRasterId, current.lockImageId);
        validation.SetDefault(Method, current.mosaicMethod);
        validation.SetDefault(OrderField, current.tileOrderField);
        validation.SetDefault(OrderBase, current.tileOrderBase);
        const std::optional<ImageServiceChoices> choices = ParseImageServiceChoices(clients);
        // A missing list and an empty one differ. Without a list of methods, the order fields are
        // not looked at either; an empty list of methods only leaves the methods unrestricted and
        // goes on.
        if (!choices || !choices->methods)
            return;
        // An empty list offers no choice, and so restricts nothing.
        if (!choices->methods->empty())
            validation.SetDomain(Method, Domain::Titled(*choices->methods));
        if (!choices->orderFields)
            return;
        if (!choices->orderFields->empty())
            validation.SetDomain(OrderField, Domain::Keywords(*choices->orderFields));
        // The service's default order field is taken only if its own list contains it, so the
        // parameter is not given a value outside its choices. With an empty list the search finds
        // nothing, and the default set above stays.
        if (std::ranges::find(*choices->orderFields, choices->defaultOrderField) != choices->orderFields->end())
            validation.SetDefault(OrderField, choices->defaultOrderField);
    }

    void Validate(Validation& validation) override {
        validation.ProposeLayerName(OutLayer, InService);
        // The opened service is passed on to both steps below, so the values and the refusal rest
        // on the same attempt to open it.
        const Opened<ImageServiceSource> service = Open(validation);
        if (validation.UpdateValues())
            UpdateValues(validation, service);
        validation.InternalValidate();
        RefuseUnopened(validation, service, IsHttpImageServiceAddress);
    }

    void UpdateValues(Validation& validation, const Opened<ImageServiceSource>& service) {
        // An input that did not open leaves choices and defaults as they were; the mosaic
        // parameters are still enabled or disabled below.
        if (service) {
            if (service->definition)
                validation.SetDomain(ProcessingTemplate, ProcessingTemplateDomain(*service->definition));
            // The service's properties are applied only for an altered input. An input without a
            // definition passes empty texts, which go through the same parsing.
            if (validation.IsAltered(InService))
                ApplyServiceProperties(
                    validation,
                    service->definition ? ImageServicePropertiesText(ServedProperties(*service->definition)) : String(),
                    service->definition ? ImageServiceChoicesText(ServedChoices(*service->definition)) : String());
            OfferRaster(validation, service->raster);
        }
        EnableMosaicLayerParameters(validation, c_mosaicParameters);
    }

    void Execute(Execution& run) override {
        const String& text = run.Text(InService);
        const Opened<ImageServiceSource> service = Open(run);
        // The reason for the failure is attached to the message, so the user sees why the input
        // was refused and not only that it was.
        if (!service)
            throw Error(OfLayerInput(msg::NoImageServiceLayer, text).With(service.Why()), E_FAIL);
        // Starts as the plain source of the service, which is used unchanged when neither branch
        // below applies.
        RasterSource source{.dataset = service->source};
        if (service->definition) {
            // The service's text of a rule names no operator or sort order: the dataset's stay.
            ReadMosaicLayerParameters(run, c_mosaicParameters, MosaicDataset::Open(source.dataset), source);
        } else if (!service->catalog.empty() && !Trim(run.Text(WhereClause)).empty()) {
            // A catalog is turned into a mosaic only to apply a where clause. A clause of nothing
            // but blanks counts as none, so the catalog's own source stays.
            source.dataset = CatalogMosaic(service->catalog, run.Text(WhereClause));
        }
        // Opened before AddLayer, because the source is moved into that call. A failure is
        // reported with the same message as an input that did not open.
        const RasterDataset raster =
            OnFailure(OfLayerInput(msg::NoImageServiceLayer, text), [&] { return OpenSourceRaster(source); });
        // FindLayer is given the input's text, since the service may have been named by a layer of
        // the session.
        const RasterDataset shown = AddLayer(run, std::move(source), raster, FindLayer(text));
        if (service->definition) {
            const int64_t rows = ServingLong(*service->definition, "MaxImageHeight").value_or(0);
            const int64_t columns = ServingLong(*service->definition, "MaxImageWidth").value_or(0);
            // The limits count only if both are set, as a missing one reads as 0. With 4000 rows
            // and 15000 columns allowed, a layer of 3000 rows and 20000 columns gives the warning,
            // because one side too large is enough. The size is that of the raster AddLayer
            // returned, not of the one opened before it, and the layer is made either way.
            if (rows != 0 && columns != 0 && (shown.Grid().columns > columns || shown.Grid().rows > rows))
                run.Warn(msg::LargerThanServed(rows, columns));
        }
    }
};

template struct ClassRecordOf<GPMakeImageServerLayer>;

}  // namespace kessaline
