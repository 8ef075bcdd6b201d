#pragma once

#include "host/framework/data_type.h"

namespace kessaline {

/// Which datasets and layers a data type stands for.
struct DatasetTypeRules {
    /// The kinds of input that it takes; none means all.
    std::vector<const DatasetKind*> kinds;
    /// Whether it takes a layer over such a dataset, and whether it takes nothing else.
    bool layers = true;
    bool onlyLayers = false;
    /// Whether an output is a layer of the session; otherwise it is a dataset of the first kind.
    bool outputIsLayer = false;
    /// Whether, of feature classes, it takes raster catalogs only.
    bool rasterCatalogs = false;
    /// Whether an output may name a raster catalog that exists, or an item in one, which it adds to.
    bool intoRasterCatalogs = false;
    /// Whether an output may name a dataset that exists, whatever the overwrite setting: the tool adds to it, or
    /// writes it anew where it is, such as a log.
    bool intoExisting = false;
    /// Whether it takes any file as a file, whatever dataset the file holds (a .csv, a .shp, a .tif).
    bool anyFile = false;
};

/// Whether a path names a raster catalog, or an item of one (a name within it), that exists.
bool NamesRasterCatalogOrItem(StringView path);

DataType MakeDatasetType(String name, DatasetTypeRules rules);

/// What a text names as an input: a layer of the session, else a dataset in the current workspace, else one in the
/// current folder; with `readLayerFiles`, a layer file (.lyr) is read as the layer that it holds. It does not throw
/// when that is nothing.
DatasetValue FindDataset(StringView text, const Environment& environment, bool readLayerFiles = true);

/// With the fields as the layer shows them.
DataElement DescribeLayer(const Layer& layer);

/// Why nothing can be created at a path, such as that its folder is missing.
std::optional<Message> CheckOutputLocation(StringView path);
/// Why no table, or no feature class, can be made at a path: its format can only be read, or holds no shapes.
std::optional<Message> CheckOutputFormat(StringView path, bool withShapes);

/// The position of a field, which in a joined table may be named without its table if that leaves no doubt.
std::optional<int> FindField(const Fields& fields, StringView name);
/// Says that `fields` have no such name, and which they have.
Message MissingField(StringView name, const Fields& fields, StringView dataset);

}  // namespace kessaline
