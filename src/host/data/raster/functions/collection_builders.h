#pragma once

// The builders of a raster collection: each gathers the rasters that become its items, from a folder ("Folder": Path,
// Filter, Recursive), a list ("List": Rasters) or the paths in a field of a table ("Table": Table, PathField). With a
// template, each item is the template over one raster, as the text of a function raster.

#include "host/data/raster/functions/function_template.h"

namespace kessaline {

struct CollectionBuilderInfo {
    StringView name;
    /// Its arguments, each with its default.
    std::vector<std::pair<StringView, StringView>> arguments;
};

std::span<const CollectionBuilderInfo> CollectionBuilders();
/// By name, in any case; null where there is none.
const CollectionBuilderInfo* FindCollectionBuilder(StringView name);

/// The rasters that a builder gathers with the arguments, by name (missing ones take their defaults), in a stable
/// order: a folder's by path, a list's and a table's as given. Throws, naming the builder, for an unknown builder or
/// argument.
StringArray CollectRasters(StringView builder, const std::vector<std::pair<String, String>>& arguments);

/// The template over one raster, as the text that opens it: the raster goes to the template's variable "Raster" (in any
/// case), else to its first open variable. Throws where the template has neither.
String ItemFunction(const FunctionTemplate& function, const String& raster);

}  // namespace kessaline
