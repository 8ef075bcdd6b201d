#pragma once

// A mosaic dataset served as an image service: the texts in which a service tells its clients its current mosaic
// properties and what they may choose.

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

}  // namespace kessaline
