/*
 * Turns the parameters of raster layer tools into a layer's source, and proposes values for those
 * parameters during validation. While the user edits, the mosaic and raster helpers set domains,
 * enable parameters and fill in values not yet altered. In a run, ReadMosaicLayerParameters can
 * first write the where clause, rule and template into a RasterSource; AddLayer then adds bands,
 * coordinate system, clip area, cell size and extent, opens the layer as a test and stores it in
 * the session. Both phases decide by the same test whether the output coordinate system applies,
 * so proposals and results agree.
 */
#include "server/raster_layer_parameters.h"

#include <filesystem>

#include "host/data/files/http.h"
#include "host/data/messages.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/mosaic/mosaic_rule.h"
#include "host/data/mosaic/serving_properties.h"
#include "host/data/raster/layer_raster.h"
#include "host/geometry/extent_text.h"
#include "host/geometry/projection.h"
#include "platform/error.h"

namespace kessaline {
namespace {

String TemplateName(const String& path) {
    // Drops the folders and the last extension alone: "a/Hillshade.rft.xml" gives "Hillshade.rft".
    return std::filesystem::path(path).stem().string();
}

/// The domain of a one-column table of band numbers, 1 to `count`.
Domain BandNumberDomain(int count) {
    std::vector<Domain::Code> codes;
    // Band numbers start at 1 and include the count: 3 bands offer 1, 2 and 3, and a count of 0
    // offers none.
    for (int band = 1; band <= count; ++band)
        codes.push_back({NumberText(band), NumberText(band)});
    return Domain::Columns({Domain::Coded(std::move(codes))});
}

/// The refusal of a band that the raster of a layer tool's input lacks, which has `bands`.
Message LayerInputLacksBand(StringView input, int band, int bands) {
    return msg::SourceUnreadable(WithoutPassword(input), Format("has no band {}; its bands are 1 to {}.", band, bands));
}

}  // namespace

Domain ProcessingTemplateDomain(const MosaicDefinition& definition) {
    StringArray names{"None"};
    for (const String& path : definition.processingTemplates)
        names.push_back(TemplateName(path));
    return Domain::Keywords(names);
}

// Compares by TemplateName, as the domain lists them, so a choice from that list leads back to its
// full stored path. Where two paths share a name, the first one stored wins.
String ProcessingTemplateNamed(const MosaicDefinition& definition, StringView name) {
    for (const String& stored : definition.processingTemplates)
        if (!name.empty() && EqualsNoCase(TemplateName(stored), name))
            return stored;
    return {};
}

void ReadMosaicLayerParameters(const Execution& run, MosaicLayerParameters parameters, const MosaicDataset& mosaic,
                               RasterSource& source) {
    source.whereClause = run.Text(parameters.whereClause);
    // A clause of blanks alone is stored but not tried against the items.
    if (!Trim(source.whereClause).empty())
        mosaic.SelectItems(source.whereClause);
    if (const String method = MosaicMethodKeywordToName(run.Text(parameters.method)); !method.empty()) {
        // Lock ids, order field and base are copied whatever the method is, even those that
        // validation has disabled for it.
        MosaicRule rule{.method = method,
                        .lockRasterIds = run.Text(parameters.lockRasterId),
                        .orderField = run.Text(parameters.orderField),
                        .orderBase = run.Text(parameters.orderBase)};
        // An empty operator leaves the dataset's; only "ASCENDING", spelt so, sorts ascending.
        if (parameters.mosaicOperator >= 0)
            rule.mosaicOperator = run.Text(parameters.mosaicOperator);
        // Without a sort parameter the dataset's SortAscending decides, and a dataset that doesn't
        // state it sorts ascending.
        rule.sortAscending = parameters.sortOrder >= 0
                                 ? run.Text(parameters.sortOrder) == "ASCENDING"
                                 : ServingBool(mosaic.Definition(), "SortAscending").value_or(true);
        source.rule = std::move(rule);
    }
    // Only a template of that name is applied; "None", or a name that the dataset lacks, applies none.
    source.processingTemplate = ProcessingTemplateNamed(mosaic.Definition(), run.Text(parameters.processingTemplate));
}

// Only the sort order is tested for -1 here; the other indices are used as given.
void EnableMosaicLayerParameters(Validation& validation, MosaicLayerParameters parameters) {
    const String method = MosaicMethodKeywordToName(validation.Text(parameters.method));
    const bool byAttribute = EqualsNoCase(method, "ByAttribute");
    validation.EnableParameter(parameters.orderField, byAttribute);
    validation.EnableParameter(parameters.orderBase, byAttribute);
    if (parameters.sortOrder >= 0)
        validation.EnableParameter(parameters.sortOrder, byAttribute);
    validation.EnableParameter(parameters.lockRasterId, EqualsNoCase(method, "LockRaster"));
}

void RasterLayerTool::OfferRaster(Validation& validation, const RasterDataset& raster, bool withExtent) const {
    const int templateExtent = m_table.templateExtent, cellSize = m_table.cellSize;
    validation.SetDomain(m_table.bands, BandNumberDomain(raster.BandCount()));
    const SpatialReference own = raster.GetSpatialReference();
    const std::optional<SpatialReference> output = validation.GetEnvironment().OutputCoordinateSystem();
    // True only when an output system is set, both systems are known and they differ; otherwise
    // the raster's own extent and cell width are proposed unchanged.
    const bool projected = output && !output->IsUnknown() && !own.IsUnknown() && !output->SameCoordinateSystem(own);
    // Only an unaltered parameter is filled, so validating again never overwrites what the user
    // typed.
    if (withExtent && !validation.IsAltered(templateExtent)) {
        const WKSEnvelope extent =
            projected ? Projector(own, *output).Project(raster.Grid().Extent()) : raster.Grid().Extent();
        validation.Set(templateExtent, ExtentText(extent));
    }
    const double size = projected ? CellSizeIn(raster, *output) : raster.Grid().cellWidth;
    // A size of zero or less is not proposed.
    if (cellSize >= 0 && !validation.IsAltered(cellSize) && size > 0)
        validation.Set(cellSize, NumberText(size));
}

void RasterLayerTool::AddTemplateAndBands(ParameterListBuilder& list) {
    list.Input("template", {5081, "Template Extent"}, DataType::Extent).Optional();
    list.Input("band_index", {5298, "Bands"}, DataType::ValueTable({{{5360, "ID"}, DataType::Long}})).Optional();
}

RasterDataset RasterLayerTool::AddLayer(Execution& run, RasterSource source, const RasterDataset& raster,
                                        const LayerPtr& input) const {
    const String& text = run.Text(m_table.input);
    const int count = raster.BandCount();
    // The lambda holds text and count by reference, which is enough because it is called only
    // while the other overload runs.
    return AddLayer(
        run, std::move(source), raster, input, [&](int band) { return LayerInputLacksBand(text, band, count); },
        OfLayerInput(m_table.unshown, text));
}

RasterDataset RasterLayerTool::AddLayer(Execution& run, RasterSource source, const RasterDataset& raster,
                                        const LayerPtr& input, const std::function<Message(int band)>& lacksBand,
                                        const Message& unreadable) const {
    for (const Value& row : run[m_table.bands].Members()) {
        // The position is one more than the bands gathered so far: rows 3, blank, 1 give bands 3,
        // 2, 1.
        const int band = static_cast<int>(row[0].Number().value_or(static_cast<double>(source.bands.size() + 1)));
        // Checked after the default is filled in, so a blank third row on a two-band raster is
        // refused too.
        if (band < 1 || band > raster.BandCount())
            throw Error(lacksBand(band), E_INVALIDARG);
        source.bands.push_back(band);
    }
    SpatialReference own = raster.GetSpatialReference();
    if (const std::optional<SpatialReference> output = run.GetEnvironment().OutputCoordinateSystem();
        output && !output->IsUnknown() && !own.IsUnknown() && !output->SameCoordinateSystem(own)) {
        source.reference = *output;
        // From here on own is the system the layer shows, which the clip area and template extent
        // below are turned into; this step must stay ahead of them.
        own = *output;
    }
    if (const std::optional<WKSEnvelope> area = run.ProcessingExtentIn(own))
        source.clipArea = *area;
    // With no size, or one not above zero, the source keeps the cell size it came with.
    if (m_table.cellSize >= 0)
        if (const std::optional<double> size = run.Double(m_table.cellSize); size && *size > 0)
            source.cellSize = *size;
    // A template extent given as numbers is in the output coordinate system where there is one, as validation
    // proposes it and as the processing extent is read.
    if (std::optional<Extent> extent = run.Get<Extent>(m_table.templateExtent);
        extent && extent->rule == Extent::Rule::Specified && !extent->envelope.IsEmpty()) {
        // An extent that names its own system keeps it; with no output system either, the
        // reference stays unknown.
        if (extent->reference.IsUnknown())
            extent->reference = run.GetEnvironment().OutputCoordinateSystem().value_or(SpatialReference());
        // With either system unknown there is nothing to project between, so the numbers are taken
        // as they stand.
        source.extent =
            own.IsUnknown() || extent->reference.IsUnknown() ? extent->envelope : run.ExtentIn(*extent, own);
    }
    Layer layer{.name = run.Text(m_table.output), .kind = m_table.kind, .raster = std::move(source)};
    // The input may be null, or a layer without a raster; the new layer then gets no renderer from
    // it.
    if (input && input->raster)
        layer.renderer = input->renderer;
    // Opened before the layer is moved into the session below, so a failure here leaves the
    // session and the output parameter untouched.
    RasterDataset shown = OnFailure(unreadable, [&] { return OpenLayerRaster(layer); });
    run.CheckMayCommit();
    // The output takes the name of the stored layer, which may differ from the one asked for.
    run.Set(m_table.output, LayerStore::Session().Add(std::move(layer))->name);
    return shown;
}

Message OfLayerInput(Message (*message)(StringView input), StringView input) {
    // The password is hidden before the message function receives the text, so no message built
    // this way can show it.
    return message(WithoutPassword(input));
}

}  // namespace kessaline
