/*
 * Turns the texts a user gives into layer entries, gathers the tables that those entries draw, and
 * writes them out again, as layer files beside their consolidated data or as layer tables that
 * hold a schema. CollectLayers hands out pointers into the entries, so its callers run it on a
 * copy of theirs and can point a layer at another table without touching the caller's. The
 * pointers hold while that copied vector lives and is not resized. The list has a fixed order, a
 * group's layers in the group's place, and ConsolidateLayers matches results to layers by their
 * position in it.
 */
#include "server/package/layer_packaging.h"

#include "host/data/catalog.h"
#include "host/data/package/package.h"
#include "host/data/raster/raster_dataset.h"
#include "host/data/raster/web_raster.h"
#include "host/framework/messages.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "server/package/messages.h"

namespace kessaline {

std::vector<int> LayerPackageVersions(const StringArray& keywords) {
    // The 3 at the end also admits the keyword "9.3.1", which PackageVersions takes only where
    // this list holds that code.
    constexpr int c_all[] = {8, 7, 6, 5, 4, 3};
    return PackageVersions(keywords, c_all);
}

namespace {

/// The table of a dataset given as a layer. A raster is none, as its attribute table would not carry its cells.
TablePtr OpenLayerTable(const String& text) {
    if (RasterExists(text))
        throw Error(msg::ValueRefused(Format("{} is a raster, not a layer or a table: a layer package carries the data "
                                             "of feature layers, table views and layers of services, and no raster's "
                                             "cells. Package the layers of its features or tables, or share the "
                                             "raster file as it lies.",
                                             text)),
                    E_INVALIDARG);
    return OpenTable(text);
}

}  // namespace

std::vector<LayerFileEntry> FindLayers(const StringArray& texts) {
    std::vector<LayerFileEntry> layers;
    for (const String& text : texts) {
        // The order of the tests decides what an ambiguous text means. A text ending in .lyr that
        // is no regular file falls through, and may still name a session layer or a dataset; a
        // session layer hides a dataset that the same text would name.
        if (EndsWithNoCase(text, ".lyr") && std::filesystem::is_regular_file(text.c_str())) {
            layers.push_back(ReadLayerFile(text.c_str()));
        } else if (const LayerPtr layer = LayerStore::Session().Find(text)) {
            layers.push_back({.layer = *layer});
        } else if (DatasetExists(text)) {
            const TablePtr table = OpenLayerTable(text);
            // The layer is named after the dataset's file without its extension, so roads.shp
            // gives roads.
            layers.push_back(
                {.layer = {.name = std::filesystem::path(GPCatalogPath(text).GetFile().c_str()).stem().string(),
                           .kind = table->Schema().HasShapes() ? LayerKind::FeatureLayer : LayerKind::TableView,
                           .table = table}});
        } else {
            throw Error(msg::ValueRefused(Format("{} names no layer, layer file or dataset.", text)), E_INVALIDARG);
        }
        // A layer that was never described passes; one whose description was emptied does not.
        const Layer& layer = layers.back().layer;
        if (layer.description && layer.description->empty())
            throw Error(msg::LayerHasNoDescription(layer.name), E_INVALIDARG);
    }
    return layers;
}

namespace {

/// The layers of an entry that draw data, those of groups in their places.
void CollectLayers(LayerFileEntry& entry, std::vector<Layer*>& layers) {
    // A group adds nothing itself, but its children are still visited below. A layer with neither
    // a table nor a raster is passed over without an error.
    if (!entry.isGroup && entry.layer.table)
        layers.push_back(&entry.layer);
    // The cells of a mosaic dataset or a raster of one's own are not carried yet: rather than a layer file that
    // leads nowhere, the packaging fails. A service's layer keeps its address.
    if (!entry.isGroup && !entry.layer.table && entry.layer.raster && !IsWebAddress(entry.layer.raster->dataset))
        throw Error(Format("The layer {} shows {}, whose cells a package cannot carry: only layers of tables and of "
                           "services are packaged. Leave the layer out, or share its data as it lies.",
                           entry.layer.name, entry.layer.raster->dataset),
                    E_INVALIDARG);
    // Children follow where their group stands: a group of A and B followed by C gives A, B, C.
    // The list is appended to, so one list can gather several entries.
    for (LayerFileEntry& child : entry.children)
        CollectLayers(child, layers);
}

/// What a layer shows of its data: the envelope of the rows of its definition, all of them for a layer without one.
WKSEnvelope LayerEnvelope(const Layer& layer) {
    // Without a definition the table's own extent serves, and no cursor is opened.
    if (layer.definitionQuery.empty() && !layer.definitionIds)
        return layer.table->Extent();
    QueryFilter filter = layer.Definition();
    // Only the shape of a row is used below, so the filter names no attribute field. The envelope
    // has to be in the table's own reference, since LayerExtents pairs it with that one.
    filter.subFields = std::vector<int>{};
    filter.shapesAsStored = true;
    WKSEnvelope envelope;
    const CursorPtr rows = layer.table->Search(filter);
    for (Row row; rows->Next(row);)
        envelope.Include(row.shape.Envelope());
    // Where the definition selects no row, this is still the default envelope, with nothing
    // included.
    return envelope;
}

}  // namespace

std::vector<InputExtent> LayerExtents(const std::vector<LayerFileEntry>& layers, bool withEnvelopes) {
    std::vector<LayerFileEntry> copies = layers;
    std::vector<Layer*> drawn;
    for (LayerFileEntry& entry : copies)
        CollectLayers(entry, drawn);
    std::vector<InputExtent> extents;
    for (const Layer* layer : drawn) {
        // Tables without shapes are left out, so the result can be shorter than the list of drawn
        // layers, or empty, and its positions are not those of the layers.
        if (layer->table->Schema().HasShapes())
            extents.push_back({withEnvelopes ? LayerEnvelope(*layer) : WKSEnvelope{},
                               layer->table->Schema().geometry.spatialReference});
    }
    return extents;
}

ConsolidationOptions ReadLayerConsolidationOptions(Execution& run, const ConsolidationParameters& parameters,
                                                   const std::vector<LayerFileEntry>& layers) {
    // Envelopes are worked out only for a union or an intersection of the inputs. The test of the
    // index has to come first, since a negative one stands for a tool without an extent parameter
    // and there is no value to read.
    const std::vector<InputExtent> extents =
        LayerExtents(layers, parameters.extent >= 0 && CombinesInputExtents(run, parameters.extent));
    // With no layer of shapes there is no reference to take, and a default one is passed on.
    return ReadConsolidationOptions(run, parameters, extents,
                                    extents.empty() ? SpatialReference{} : extents.front().reference);
}

void ConsolidateLayers(const std::vector<LayerFileEntry>& layers, const std::filesystem::path& folder,
                       const StringArray& layerFolders, const std::vector<int>& versionCodes,
                       const ConsolidationOptions& options, const Poll& poll) {
    std::vector<LayerFileEntry> copies = layers;
    std::vector<Layer*> drawn;
    for (LayerFileEntry& entry : copies)
        CollectLayers(entry, drawn);
    // Holds one path for each drawn layer in the same order, repeated where two layers draw one
    // table, because placed[i] is read below as the place of drawn[i]. Dropping repeats here would
    // shift the results onto the wrong layers.
    std::vector<String> sources;
    for (const Layer* layer : drawn)
        sources.push_back(layer->table->Path());
    const std::vector<ConsolidatedSource> placed = ConsolidateSources(sources, folder, options, poll);
    for (size_t i = 0; i < drawn.size(); ++i) {
        // The data of a referenced source stays where it is, so the layer keeps the table it has.
        if (placed[i].referenced)
            continue;
        try {
            // The target is relative to the folder. This has to be done before the layer files are
            // written, as they take their sources from these entries and would otherwise lead to
            // the original data.
            drawn[i]->table = OpenTable((folder / placed[i].target.c_str()).string());
        } catch (const Error& error) {
            // Where the copy lies is the packaging's own affair; the user is told of the data.
            if (error.IsCancellation())
                throw;
            throw Error(Format("The data of {} cannot be packaged: its copy, {}, cannot be read.", placed[i].source,
                               placed[i].target),
                        error.Status());
        }
    }
    std::set<String, LessNoCase> names;
    for (size_t at = 0; at < layerFolders.size(); ++at) {
        const std::filesystem::path place = layerFolders[at].empty() ? folder : folder / layerFolders[at].c_str();
        std::filesystem::create_directories(place);
        // Names need to differ within one folder only, so that a layer has the same file name in
        // the folder of each version.
        names.clear();
        for (const LayerFileEntry& entry : copies) {
            String name = entry.layer.name.empty() ? String("layer") : entry.layer.name;
            // These characters would be read as parts of a path: "Roads: A/B" becomes "Roads AB".
            std::erase_if(name, [](char c) { return c == '/' || c == '\\' || c == ':'; });
            const String stem = name;
            // The number is added to the stem and not to the last try, so three layers named Roads
            // give Roads, Roads_1 and Roads_2. The set ignores case, as roads.lyr and Roads.lyr
            // are one file on some file systems.
            for (int n = 1; names.contains(name); ++n)
                name = Format("{}_{}", stem, n);
            names.insert(name);
            // There may be fewer codes than folders: a folder past the end of the codes is written
            // as 8, the code of "CURRENT".
            WriteLayerFile(entry, place / (name + ".lyr"),
                           {.relativePaths = true, .versionCode = at < versionCodes.size() ? versionCodes[at] : 8});
        }
    }
}

void WriteLayerTables(const std::vector<LayerFileEntry>& layers, const std::filesystem::path& folder,
                      const StringArray& layerFolders) {
    std::vector<LayerFileEntry> copies = layers;
    std::vector<Layer*> drawn;
    for (LayerFileEntry& entry : copies)
        CollectLayers(entry, drawn);
    for (const String& each : layerFolders) {
        const std::filesystem::path place = each.empty() ? folder : folder / each.c_str();
        std::filesystem::create_directories(place);
        for (const Layer* layer : drawn) {
            const String name = layer->table->Name();
            TableSchema schema = layer->table->Schema();
            std::vector<AttributeDomain> domains;
            if (auto* own = layer->table->GetWorkspace()->Offers<AttributeDomains>()) {
                // A domain that the schema names but the workspace does not find is left out
                // without an error. In a workspace that offers no domains, the list stays empty.
                for (const String& domain : DomainsUsed(schema)) {
                    if (std::optional<AttributeDomain> found = own->FindDomain(domain))
                        domains.push_back(*found);
                }
            }
            WriteLayerTable(place / (PlainFileName(name, "table") + ".lut"),
                            {.name = name, .schema = schema, .domains = domains});
        }
    }
}

}  // namespace kessaline
