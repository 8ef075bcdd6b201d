#include "host/data/catalog.h"
#include "host/data/layer.h"
#include "host/data/layer_file.h"
#include "host/data/raster/layer_raster.h"
#include "host/data/raster/wcs_coverage.h"
#include "host/data/raster/web_raster.h"
#include "server/raster_layer_parameters.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"

namespace kessaline {

class GPMakeWCSLayer final : public ToolComponent<GPMakeWCSLayer, RasterLayerTool> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPMakeWCSLayer",
        .classId = "FB5D0F07-EE50-404C-B62C-3D810A2F9851"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Make WCS Layer",
        .summary = "Makes a layer of the session that shows a coverage of a web coverage service, named by its "
                   "address or by a layer or layer file of it, with chosen bands, clipped to the processing extent "
                   "and a template extent, in the output coordinate system where there is one; its cells are read "
                   "from the service when a tool reads the layer.",
    };

    GPMakeWCSLayer()
        : ToolComponent(LayerTable{.output = OutLayer,
                                   .bands = Bands,
                                   .templateExtent = TemplateExtent,
                                   .input = InCoverage,
                                   .unshown = msg::NoWcsCoverage}) {}

private:
    enum Index { InCoverage, OutLayer, TemplateExtent, Bands };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_wcs_coverage", {2217, "Input WCS Coverage"}, DataType::Text);
        list.Output("out_wcs_layer", {5316, "Output WCS Layer"}, DataType::RasterLayer);
        AddTemplateAndBands(list);
    }

    /// The coverage that the input names as an address, once for the validation and the run; an input that validation
    /// rewrote to name the coverage that it found is known by both texts.
    static Opened<WcsConnection> Connect(const ParameterValues& values, WcsLogin login) {
        return values.OpenForRun<WcsConnection>(
            InCoverage, [&] { return ConnectWcsCoverage(values.Text(InCoverage), login); }, &WcsConnection::input);
    }

    /// The coverage that a layer of the session, or a layer file, shows: a catalog element of a coverage, which the
    /// run takes where the input opens no coverage as an address. The new layer shows the whole coverage.
    static std::optional<WcsConnection> ConnectElement(const String& text) {
        std::optional<String> source;
        OnFailure(OfLayerInput(msg::NoWcsCoverage, text), [&] {
            if (const LayerPtr layer = FindLayer(text); layer && layer->raster)
                source = layer->raster->dataset;
        });
        return source ? ConnectWcsSource(*source, text) : std::nullopt;
    }

    /// Message 999, with why the address opened no coverage.
    static Message NotConnected(const String& text, const Opened<WcsConnection>& connected) {
        return OfLayerInput(msg::NoWcsCoverage, text).With(connected.Why());
    }

    void Validate(Validation& validation) override {
        const bool inputAltered = validation.IsAltered(InCoverage);
        const String text = validation.Text(InCoverage);
        if (inputAltered && Trim(text).empty())
            ForgetWcsLogin();
        // The coverage's key, or 1 for an address that names none, or the base name of another text.
        validation.ProposeLayerName(OutLayer, InCoverage, WcsLayerBaseName(text));
        const Opened<WcsConnection> connected =
            Connect(validation, inputAltered ? WcsLogin::Forgotten : WcsLogin::Kept);
        if (validation.UpdateValues() && connected && inputAltered) {
            OfferRaster(validation, connected->raster);
            if (connected->input != text)
                validation.Set(InCoverage, connected->input);
        }
        validation.InternalValidate();
        RefuseUnopened(validation, connected);
    }

    void Execute(Execution& run) override {
        const String& text = run.Text(InCoverage);
        const Opened<WcsConnection> opened = Connect(run, WcsLogin::Kept);
        std::optional<WcsConnection> connected = opened ? std::optional(*opened) : ConnectElement(text);
        if (!connected) {
            // The cause that an address gave; another text is no layer of a coverage.
            throw Error(IsWebAddress(text) ? NotConnected(text, opened) : OfLayerInput(msg::NoWcsCoverage, text),
                        E_FAIL);
        }
        AddLayer(run, {.dataset = connected->source}, connected->raster, nullptr);
    }
};

template struct ClassRecordOf<GPMakeWCSLayer>;

}  // namespace kessaline
