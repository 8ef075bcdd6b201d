#pragma once

#include <array>

#include "host/data/raster/pixel_type.h"

namespace kessaline {

enum class DataFormat;

/// One way of storing a raster dataset. The one table of them answers which format a path or keyword means and which
/// pixel types each holds; tools ask it rather than keep lists of their own.
struct RasterFormat {
    /// As tools take it: "TIFF", "IMAGINE Image", "GRID", ...; the empty keyword is a raster in a `.gdb`.
    StringView keyword;
    /// As it is shown: "JPEG2000", "GDB Raster", ...
    StringView title;
    /// Of the main file, the first being the one given to new files; none for GRID and for rasters in containers.
    std::array<StringView, 3> extensions;
    /// The driver that reads it; one that starts with "kessaline." is written by our own code.
    StringView driver;
    /// For each pixel type by its code: the code of the type that holds it, or '-' where the format holds none.
    /// Codes 10 and above are letters from 'A'; the complex types, from code 11, only where it holds them.
    StringView storedTypes;
    /// The extension of the world file that may go beside it; empty where none does.
    StringView worldFileExtension;
    /// Whether several bands can be stored in one dataset.
    bool multiband = true;
    /// Whether we can write it at all.
    bool writable = true;
    /// Whether it keeps a geotransform that turns, skews or flips the cells; one that keeps them north up only would
    /// lose it.
    bool turns = true;
    /// The numbers of bands that a dataset can have, as digits; empty where it can have any.
    StringView bandCounts;
    /// Those of cells wider than 8 bits, where they differ.
    StringView wideBandCounts;
    /// The numbers of bands of bytes whose last band the format takes for transparency, whatever it holds.
    StringView alphaBandCounts;

    bool IsGrid() const { return keyword == "GRID"; }
    /// The numbers of bands that a dataset of cells stored as `stored` can have, as `bandCounts`.
    StringView BandCounts(PixelType stored) const;
    /// Whether a dataset of `bands` bands of cells stored as `stored` has its last band taken for transparency.
    bool TakesLastBandForAlpha(int bands, PixelType stored) const;
    /// The type in which a value of `type` is stored; none when the format cannot hold it.
    std::optional<PixelType> StoredType(PixelType type) const;
    /// The extension of new files, with the dot; empty where there is none.
    String NewExtension() const;
    /// As messages name it: by the extension of its files, such as .bil, that of `path` where it is one of them;
    /// GRID, and by its title one without files of its own, such as a GeoPackage's rasters.
    String Shown(StringView path = {}) const;
};

/// Posts per degree of longitude in the DTED cell whose southern edge is at `latitude` degrees, of a level of
/// `latitudePosts` posts per degree of latitude (120, 1200 or 3600). A cell lies in the zone of its edge nearer the
/// equator, as the format has it: S80, from 80 to 79 degrees south, in that of 75 to 80.
int DtedLongitudePosts(int latitude, int latitudePosts);

/// Every format, in the order in which tools list them.
std::span<const RasterFormat> RasterFormats();

/// By keyword or title, without regard to case and to blanks around it.
const RasterFormat* RasterFormatOfKeyword(StringView keyword);
/// By the extension of a file, without the dot, in any case.
const RasterFormat* RasterFormatOfExtension(StringView extension);
/// The format that a new raster dataset at the catalogue path gets: by the extension in a folder, GRID for a name
/// without one; the `.gdb` or GeoPackage format inside those. Null where the path names no raster format.
const RasterFormat* RasterFormatOfPath(StringView path);
/// The keyword of that format, for a tool's format parameter; empty where there is none.
String DeriveRasterFormat(StringView path);

/// A file of a format that the table does not list, which the format library reads all the same, such as an R
/// raster's `.grd`: it is read, and never written.
const RasterFormat& OtherRasterFormat();

/// The first format that the format library's driver of that name writes; null where none is ours.
const RasterFormat* RasterFormatOfDriver(StringView driver);

/// One raster of a file of several, as the format library names it: `NETCDF:"file.nc":temperature`.
struct SubdatasetName {
    String driver, file, rest;

    /// The name with the file made absolute, as the library opens it wherever the run is.
    String Absolute() const;
    String Text() const;
};
/// The subdataset that a path names so, where its file is there; none for any other path.
std::optional<SubdatasetName> SubdatasetNameOf(StringView path);
/// The same whether its file is there or not.
std::optional<SubdatasetName> ReadSubdatasetName(StringView path);

/// The extensions of files that a folder shows as raster datasets, without the dot.
bool IsRasterExtension(StringView extension);
/// Whether rasters of the format are map caches, which are read and never written: .crf rasters and tile caches.
bool IsMapCache(const RasterFormat& format);

}  // namespace kessaline
