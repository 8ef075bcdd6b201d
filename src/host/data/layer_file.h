#pragma once

#include <filesystem>

#include "host/data/layer.h"

namespace kessaline {

/// A layer of a layer file: one that draws a dataset, or a group of others.
struct LayerFileEntry {
    Layer layer;
    bool isGroup = false;
    std::vector<LayerFileEntry> children;
};

struct LayerFileOptions {
    /// Data sources stored relative to the file's folder, so that the folder can move with its data.
    bool relativePaths = false;
    /// The version of the format that the file declares: 0 (8.3) to 8 (current).
    int versionCode = 8;
};

/// Layer files (.lyr): our JSON of the layer and its members, with the data source of each, its definition query,
/// what a layer of a raster shows of it (query, mosaic rule, processing template, bands, clip area, cell size, extent),
/// selection and renderer (classes with their breaks, low values, labels and symbols), and beside it `<name>.sld`,
/// the renderer as OGC Symbology Encoding 1.1 for programs that read that.
///
/// Guarantees, each tested under its name:
/// - RoundTrip: what `ReadLayerFile` gives back is what `WriteLayerFile` was given, data sources opened again.
/// - RelativeSourcesMoveWithTheFolder: a file written with relative paths opens its data from wherever the folder
///   and its data have moved together.
/// - WholeOrNothing: both files appear together when written, and a file that was there stays until then.
void WriteLayerFile(const LayerFileEntry& entry, const std::filesystem::path& path, const LayerFileOptions& options);

/// Throws when the file is no layer file of ours, or a data source cannot be opened. `options` hears how it was
/// written.
LayerFileEntry ReadLayerFile(const std::filesystem::path& path, LayerFileOptions* options = nullptr);

/// The layer that a text names wherever a layer is taken: the session's layer of that name, else the layer that a
/// layer file (.lyr) holds, read anew; null for anything else, a group's file too. Throws where a layer file cannot be
/// read.
LayerPtr FindLayer(StringView text);

/// What a tool that takes a LAS dataset is given: the dataset, and the layer whose filter shows its points where
/// the text names a LAS dataset layer.
struct LasInput {
    LasDataset dataset;
    LayerPtr layer;
};

/// A LAS dataset layer of the session or of a layer file, else a .las file, a folder or a .lasd document. Throws as
/// `LasDataset::Open` does.
LasInput DecodeLasInput(StringView text);

/// Whether the text names a LAS dataset layer, or something that `LasDataset::IsLasDataset` takes.
bool IsLasInput(StringView text);

/// The .sld that goes with a layer file.
std::filesystem::path SymbologyFileOf(const std::filesystem::path& layerFile);

}  // namespace kessaline
