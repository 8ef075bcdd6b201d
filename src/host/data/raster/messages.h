#pragma once

#include "platform/message.h"
#include "platform/messages.h"

/// What the raster layer reports in its own words.
namespace kessaline::msg {

inline constexpr MessageTemplate<0> NotARasterCatalog{5369, "Not a valid raster catalog"};
/// Of a dataset that is not a raster catalog, and what one is.
inline Message NotARasterCatalogAt(StringView path) {
    Message message = NotARasterCatalog();
    message.text += ':';
    return message.With(Format("{} is no feature class of polygons with a raster field.", path));
}

/// Of a raster none of whose edges has an image in the system that it is to be shown in, as one beyond a pole or on
/// the far side of a view of half the globe, so that the extent of its output is not found.
inline String NoImageInSystem(StringView system) {
    return Format("The raster has no image in {}: no place along its edges lies where that system reaches, so the "
                  "extent of the output cannot be found. Set the extent environment to the part of the system that "
                  "the output is to cover, or choose an output coordinate system that shows the raster.",
                  system);
}

/// Of a raster of more cells than its format can index, as a .tif's tables of tiles hold 2 GB at most: the cell
/// size or the extent of the run makes it.
inline String TooManyCellsForFormat(StringView action, StringView path) {
    return Format("Cannot {} {}: it would hold more cells than its format can index. Give a larger cell size, or a "
                  "smaller extent (the extent environment), so that fewer cells cover it.",
                  action, path);
}

/// Bytes of disk, as a message gives them.
inline String DiskBytes(double bytes) {
    return bytes >= 1e9   ? Format("{:.1f} GB", bytes / 1e9)
           : bytes >= 1e6 ? Format("{:.1f} MB", bytes / 1e6)
                          : Format("{:.1f} KB", bytes / 1e3);
}

/// Of a raster whose cells need more disk than is free where it is written, in bytes.
inline String NotEnoughDiskFor(StringView action, StringView path, double needed, double free) {
    return Format("Cannot {} {}: its cells need at least {} of disk, and {} are free there. Give a larger cell size, "
                  "or a smaller extent (the extent environment), so that fewer cells cover it; compress it (the "
                  "compression environment); or write it to a disk that has room.",
                  action, path, DiskBytes(needed), DiskBytes(free));
}

/// Of a raster whose pyramids go within its file, which is written anew beside itself, in bytes.
inline String NotEnoughDiskForPyramidsWithin(StringView path, double needed, double free) {
    return Format("Cannot build the pyramids of {}: they go within its file, which is written anew beside it with "
                  "them before it takes the old one's place, and that needs up to {} of disk, where {} are free "
                  "there. Make room on its disk, or copy the raster to a disk that has room.",
                  path, DiskBytes(needed), DiskBytes(free));
}

/// Of the copy of a raster that is written beside it with its pyramids within, to take its place, and that could not
/// grow: the raster itself is as it was.
inline Message CopyWithPyramidsCannotGrow(StringView path) {
    return msg::DiskFull(
        Format("The copy of {} that is written beside it with its pyramids, to take its place,", path));
}

/// Of a raster whose format's reader builds no pyramids.
inline String NoPyramidsOfFormat(StringView path) {
    return Format("{} is of a format whose reader keeps no pyramids, so none are built for it. Copy it into a format "
                  "that keeps them, such as .tif or .img, to give it pyramids.",
                  path);
}

/// Of a NoData value that the format of an existing raster would not keep where readers look for it. `rewritten` says
/// whether Copy Raster writes that format, so that a copy of it may be given the value as it is written.
inline String NoDataNotKept(StringView path, double value, StringView format, bool rewritten = true) {
    const String copy = rewritten
                            ? Format("Copy the raster with Copy Raster and a nodata_value of {}, or into a format "
                                     "that keeps one, such as .tif or .img.",
                                     NumberText(value))
                            : Format("Copy the raster with Copy Raster and a nodata_value of {} into a format "
                                     "that keeps one, such as .tif or .img.",
                                     NumberText(value));
    return Format("The NoData value {} cannot be set on {}: the format {} keeps a NoData value only as the raster is "
                  "written{}, so that no other program would read it. {}",
                  NumberText(value), path, format, format == "PNG" ? ", or where the raster has none" : "", copy);
}

/// Of a NoData value asked for some bands of a raster whose format keeps one for all of them, which the others,
/// numbered from 1, would take too.
inline String NoDataOfAllBands(StringView path, double value, StringView format, StringView others) {
    return Format("The NoData value {} cannot be set on some bands of {} alone: the format {} keeps one NoData value "
                  "for all its bands, so bands {} would take it too and their cells of that value would have no data. "
                  "Give every band the NoData value {}, or copy the raster into a format that keeps one for each "
                  "band, such as .img.",
                  NumberText(value), path, format, others, NumberText(value));
}

/// Of NoData values that differ from band to band, asked of a raster whose format keeps one for all its bands. `given`
/// lists them as "5 on band 1, 6 on band 2".
inline String NoDataDiffersByBand(StringView path, StringView given, StringView format) {
    return Format("The NoData values {} cannot be set on {}: the format {} keeps one NoData value for all its bands, "
                  "so its bands cannot have different ones. Give every band the same NoData value, or copy the raster "
                  "into a format that keeps one for each band, such as .img.",
                  given, path, format);
}

/// Of a NoData value that no cell of the raster's type could hold.
inline String NoDataOutsideCells(StringView path, double value, StringView type) {
    return Format("Cannot set the NoData value of {}: no cell of the type {} can have the value {}, so it cannot mark "
                  "cells as NoData. Give a value that such cells hold, or copy the raster with Copy Raster and a "
                  "pixel_type that holds it.",
                  path, type, NumberText(value));
}

}  // namespace kessaline::msg
