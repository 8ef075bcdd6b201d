#pragma once

// The header of a netCDF file of the classic formats (CDF-1, CDF-2 and CDF-5), read only as far as it says how long
// the file must be: the format library reads the cells of a variable beyond the end of a file cut short as zeros.

#include <cstdint>
#include <filesystem>
#include <istream>
#include <optional>

namespace kessaline {

/// How many bytes the file must hold for the last cell of every variable that its header describes, or more than it
/// holds where it ends within its header; none where it is no netCDF file of a classic format, or its header is
/// malformed or too long to read.
std::optional<uint64_t> NetcdfClassicBytesNeeded(const std::filesystem::path& file);
/// The same of a file open for reading, from its start.
std::optional<uint64_t> NetcdfClassicBytesNeeded(std::istream& stream);

}  // namespace kessaline
