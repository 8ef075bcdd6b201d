#pragma once

#include "host/data/raster/raster_dataset.h"

namespace kessaline {

/// The value and cell count of each value of the first band, in the order of the values. The band holds whole
/// numbers; counted on all threads, the same on any number of them.
std::vector<RasterTableRow> CountValues(const RasterDataset& dataset, const Poll& poll);
/// Stores the counts as the attribute table of the first band, where GDAL keeps one for the format: in the file, or
/// in its `.aux.xml`. `replace` removes a table that is there first; otherwise one that is there is kept.
void BuildAttributeTable(const RasterDataset& dataset, bool replace, const Poll& poll);
/// Removes the attribute table of the first band; throws when there is none.
void DeleteAttributeTable(const RasterDataset& dataset);

/// Reads a `.clr` file (lines of a value and its red, green and blue, from 0 to 255) or an `.act` file (256 colours of
/// three bytes, perhaps followed by their count). Throws naming the file when it is neither.
std::vector<ColormapEntry> ReadColormapFile(const String& path);
/// Whether a band has a colormap: its own, or the colours of its attribute table, which some formats keep as theirs.
bool HasColormap(RasterStore& store, int band);
/// Replaces the colormap of the first band; an empty one removes it, and the colours of its attribute table.
void SetColormap(const RasterDataset& dataset, const std::vector<ColormapEntry>& entries);

/// The statistics of each band in an XML file of the form <RasterStatistics><Band><min/><max/><mean/><stddev/>
/// </Band>...</RasterStatistics>; none when the file cannot be read or is no XML.
std::optional<std::vector<BandStatistics>> ReadStatisticsFile(const String& path);

/// The world file beside a raster in a folder: by the format's own extension ("tfw", "jgw", ...), else "wld".
String WorldFilePath(const RasterDataset& dataset);
/// Writes it: the cell size, the rotation terms and the centre of the upper left cell, a number to a line.
void WriteWorldFile(const RasterDataset& dataset);

}  // namespace kessaline
