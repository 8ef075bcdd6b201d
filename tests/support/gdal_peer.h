#pragma once

// GDAL itself, to make inputs and to read outputs back independently of the raster layer.

#include <array>
#include <vector>

#include <gdal_priv.h>

#include "platform/string.h"

namespace kessaline {

struct PeerRaster {
    int columns = 0, rows = 0, bands = 0;
    GDALDataType type = GDT_Byte;
    double transform[6] = {};
    std::optional<double> noData;
    String wkt;
    /// Of each band, in rows.
    std::vector<std::vector<double>> cells;
    int overviews = 0;
    /// Of band 1: columns and rows of its blocks.
    std::array<int, 2> block{};
    /// Of band 1, as the dataset holds them, or none.
    std::optional<std::array<double, 4>> statistics;
    std::map<String, String> bandMetadata, metadata;
    std::optional<std::vector<GUIntBig>> histogram;
    std::optional<std::vector<std::array<int, 4>>> colormap;
    int ratRows = 0;
    /// Of band 1's attribute table: the counts of its rows, where it counts them.
    std::vector<double> ratCounts;
    String driver;
};

/// The authority and code, as "AUTHORITY:CODE", that PROJ gives the projected coordinate system of this name.
String SystemCodeWithProj(const char* name);

/// Reads a dataset whole.
PeerRaster ReadWithGdal(const String& path);

/// Writes a dataset of one or more bands with GDAL; `value(band, column, row)` gives the cells.
void WriteWithGdal(const String& path, const char* driver, int columns, int rows, int bands, GDALDataType type,
                   std::array<double, 6> transform, std::optional<double> noData,
                   const std::function<double(int, int, int)>& value, int epsg = 32633,
                   std::vector<String> options = {});

/// Gives a raster, with GDAL, control points (column, row, x, y) in the system of an EPSG code.
void SetControlPointsWithGdal(const String& path, const std::vector<std::array<double, 4>>& points, int epsg);

/// Gives band 1 of a dataset, with GDAL, an attribute table of one field of text, of the use given, whose rows give the
/// values from 0 the names given; with colours, also fields Red, Green and Blue that give them those.
void NameClassesWithGdal(const String& path, const char* field, GDALRATFieldUsage usage,
                         const std::vector<const char*>& names, const std::vector<std::array<short, 3>>& colours = {});

/// Gives band 1 of a dataset, with GDAL, a colormap whose entries give the values from 0 the colours given, opaque.
void ColourWithGdal(const String& path, const std::vector<std::array<short, 3>>& colours);

/// Gives a .tif, with GDAL, a mask of the whole dataset within its file that hides its first `hiddenColumns` columns.
void MaskLeftColumnsWithGdal(const String& path, int hiddenColumns);

/// Gives the bands of a dataset a scale and an offset each, in their order, with GDAL.
void ScaleWithGdal(const String& path, const std::vector<std::pair<double, double>>& scalings);

/// A cell of a raster of two bands whose NoData values differ: band 1 has no data in 5 and holds 6 as data; band 2
/// has none in 6 and holds 5.
int CellOfBandsOfDifferentNoData(int band, int column, int row);
/// Writes such a raster of 4 x 3 bytes of 1 unit, whose left edge lies at `left`, as a .img through GDAL.
void WriteBandsOfDifferentNoData(const String& path, double left);
/// The NoData of a band, from 0, as GDAL reads it.
std::optional<double> NoDataOfBandWithGdal(const String& path, int band);

/// A rational polynomial model over 10 E, 45 N, of an image of 200 by 200 cells, that tilts and leans it with the
/// height.
inline const std::map<String, String> c_peerRpc = {
    {"LINE_OFF", "100"},
    {"SAMP_OFF", "100"},
    {"LAT_OFF", "45"},
    {"LONG_OFF", "10"},
    {"HEIGHT_OFF", "500"},
    {"LINE_SCALE", "100"},
    {"SAMP_SCALE", "100"},
    {"LAT_SCALE", "0.01"},
    {"LONG_SCALE", "0.01"},
    {"HEIGHT_SCALE", "500"},
    // Terms: 1 L P H LP LH PH L2 P2 H2 PLH L3 LP2 LH2 L2P P3 PH2 L2H P2H H3.
    {"LINE_NUM_COEFF", "0 0.1 -1 -0.08 0.02 0 0 0 0.01 0 0 0 0 0 0 0 0 0 0 0"},
    {"LINE_DEN_COEFF", "1 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
    {"SAMP_NUM_COEFF", "0 1 0.05 0.06 0 0 0 0.01 0 0 0 0 0 0 0 0 0 0 0 0"},
    {"SAMP_DEN_COEFF", "1 0.002 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0"},
};

/// Writes a GeoTIFF of one band of bytes that nothing but the rational polynomial model `rpc` places.
void WriteRpcImageWithGdal(const String& path, int columns, int rows, const std::map<String, String>& rpc,
                           const std::function<double(int, int)>& value);

/// One feature of a vector dataset as GDAL reads it: its layer, its fields as texts and its shape as WKT, with every
/// digit that the coordinates need.
struct PeerFeature {
    String layer;
    std::map<String, String> fields;
    String wkt;
};

/// All features of all layers, with configuration options ("DXF_INLINE_BLOCKS=FALSE") set while it reads.
std::vector<PeerFeature> ReadFeaturesWithGdal(const String& path, const std::vector<String>& options = {});

/// Of a layer, the extent that its file keeps and that of its shapes as GDAL reads them.
struct PeerExtents {
    OGREnvelope kept, shapes;
};

/// Of each layer by its name.
std::map<String, PeerExtents> ExtentsWithGdal(const String& path);

/// A link of a warp: a place of the source in its cells, where the centre of the first is (0.5, 0.5), and where it
/// belongs on the ground.
struct PeerLink {
    double column = 0, row = 0, x = 0, y = 0;
};

/// Copies a dataset into a new one of another format, as it stands.
void CopyWithGdal(const String& source, const String& target, const char* driver,
                  const std::vector<String>& options = {});

/// Copies a vector dataset into a new one of another format, as GDAL's own translation does.
void TranslateWithGdal(const String& source, const String& target, const char* driver,
                       const std::vector<const char*>& options = {});

/// Runs GDAL's warper on a dataset as its command would with `arguments`; with links, on a copy that carries them as
/// its ground control points instead of its geotransform.
void WarpWithGdal(const String& source, const String& target, const std::vector<String>& arguments,
                  const std::vector<PeerLink>& links = {});

}  // namespace kessaline
