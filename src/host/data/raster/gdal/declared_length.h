#pragma once

// How long a raster file must be, as its own structure says, read from the file alone: what tells a file cut short,
// as by a copy or a download that stopped, from one whose bytes are there but damaged.

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <vector>

namespace kessaline {

/// The bytes that the file must hold at least, for the formats that say it cheaply: HDF5, and so netCDF-4, by the end
/// of file that its superblock records; a .tif (and an .ovr) by the offsets and sizes of the strips or tiles of each of
/// its images and the values of their tags; an .img (and an .aux or .rrd) by its entries and the blocks of its bands;
/// a .png by its chunks up to the last; a .gif by its blocks up to its trailer; a .jp2 by its boxes, and a codestream
/// that runs to the file's end by its end marker. A file that ends within its structure needs more than it holds.
/// None for other files, and where the structure is not of its kind (a damaged file).
std::optional<uint64_t> BytesDeclared(const std::filesystem::path& file);
/// The same of the file, read from `stream`, which it takes: one open for reading.
std::optional<uint64_t> BytesDeclared(const std::filesystem::path& file, std::ifstream stream);

/// A file of its own that an .img keeps the blocks of bands in (an .ige), with the bytes that it must hold at least.
struct SpillFile {
    std::filesystem::path file;
    uint64_t bytes = 0;
};
/// Those of an .img, as its bands declare them: their blocks, of the size of their cells, for each band that the file
/// holds, after the place where its blocks begin. None for another file.
std::vector<SpillFile> SpillFilesDeclared(const std::filesystem::path& img);

}  // namespace kessaline
