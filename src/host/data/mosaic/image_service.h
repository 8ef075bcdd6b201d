#pragma once

// A mosaic dataset served as an image service: the texts in which a service tells its clients its current mosaic
// properties and what they may choose. The image services here are mosaic datasets and raster catalogs, and rasters at
// web addresses, which GDAL reads.

#include <optional>

#include "host/data/mosaic/mosaic_dataset.h"

namespace kessaline {

/// The current properties of a service: the stored name of its mosaic method, the id of a locked item, its order
/// field and order base.
struct ImageServiceProperties {
    String mosaicMethod, lockImageId, tileOrderField, tileOrderBase;
    bool operator==(const ImageServiceProperties&) const = default;
};

/// Four elements, MosaicMethod, LockImageID, TileOrderField and TileOrderBase, one after the other without a root,
/// each text escaped.
String ImageServicePropertiesText(const ImageServiceProperties& properties);
/// What such a text holds; an element that is missing, or a text that does not parse, reads as empty.
ImageServiceProperties ParseImageServiceProperties(StringView text);

/// What a service offers its clients, from an ImageServiceProperties element of its client definitions (ClientXADef):
/// its mosaic methods, each as its stored name and its shown name, and the fields that it may be ordered by, with the
/// default one.
struct ImageServiceChoices {
    /// None where the definitions have no MosaicMethod element; then neither are the fields read.
    std::optional<std::vector<std::pair<String, String>>> methods;
    /// None where they have no TileOrderField element.
    std::optional<StringArray> orderFields;
    String defaultOrderField;
};

/// The client definitions document.
String ImageServiceChoicesText(const ImageServiceChoices& choices);
/// None where the text is no XML document. Items of the method list without a ":" are left out.
std::optional<ImageServiceChoices> ParseImageServiceChoices(StringView text);

/// What the mosaic dataset serves: its default method (the first that it allows; NorthWest where it lists none),
/// no locked item, its order field and order base.
ImageServiceProperties ServedProperties(const MosaicDefinition& definition);
/// The methods that it allows (all of them where it lists none) and the fields that it allows ordering by.
ImageServiceChoices ServedChoices(const MosaicDefinition& definition);

/// An opened service: what a layer of it reads, and the raster that it shows as it is served.
struct ImageServiceSource {
    String source;
    RasterDataset raster;
    /// Of a mosaic dataset.
    std::optional<MosaicDefinition> definition;
    /// Of a raster catalog: its path; the source is then the mosaic of its items.
    String catalog;
};

/// The service at a web address, as `ImageServiceAddress` gives it.
ImageServiceSource OpenImageServiceAddress(const String& address);
/// A mosaic dataset or a raster catalog by path, or a raster at a web address. Throws why it opens none.
ImageServiceSource OpenImageService(const String& dataset);
/// What the input of a tool names, given as `text` and read as `path`: the service at the address that the text is,
/// else the mosaic dataset or raster catalog that it names by path or by a layer that shows one, or the raster at any
/// other web address. Where none opens, throws why the address did not, or, for a text that is no address, why the
/// value did not.
ImageServiceSource OpenImageServiceInput(const String& text, const String& path);

/// What a raster catalog shows: the items that the clause chooses, mosaicked in the order of their ids; an item is
/// named by the catalog and its name, so that one of a managed catalog is read from the catalog. Throws where the
/// catalog names no items or the clause chooses none.
String CatalogMosaic(const String& path, const String& whereClause);

}  // namespace kessaline
