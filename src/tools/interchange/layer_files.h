#pragma once

#include <filesystem>

#include "host/data/layer_file.h"
#include "host/framework/table_source.h"

/// What the tools that write layer files share.
namespace kessaline {

/// A layer of the session, or a group of them with its members, as a layer file holds it. Throws when the session
/// has neither of that name.
LayerFileEntry SessionLayerEntry(StringView name);

/// The path with the extension ".lyr", whatever it had.
std::filesystem::path LayerFilePath(StringView path);

/// The name of a layer that a rendering tool makes, from its output file: the base name without blanks; the text
/// after its first "." ("BASE" when it begins with one); at most 28 characters.
String MakeRenderLayerName(StringView outputPath);

/// The eight colours of graduated symbols, by keyword in any case; none for another keyword.
std::optional<RgbColour> SymbolColour(StringView keyword);

/// The font of the markers that the rendering tools draw.
inline constexpr StringView c_markerFont = "KAVO Default Marker";

/// A layer of `input` drawn by `renderer`, written to `path` as a layer file; the rows of the input's filter are its
/// selection.
void WriteRenderedLayer(const TableSource& input, const String& layerName, Renderer renderer,
                        const std::filesystem::path& path, const Poll& poll);

/// A layer of `input` drawn by `classes` equal classes of `field` from 0 up to `maximum`, each a marker 4 larger than
/// the one before, in `colour`; the rows of the input's filter are its selection. Written to `path` as a layer file.
void BuildGraduatedSymbolLayer(const TableSource& input, const String& layerName, const String& field, int classes,
                               std::optional<RgbColour> colour, double maximum, const std::filesystem::path& path,
                               const Poll& poll);

}  // namespace kessaline
