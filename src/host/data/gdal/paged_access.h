#pragma once

#include "platform/string.h"

/// Has GDAL reach files through `PagedFile`. Its `.gdb` driver seeks, reads and writes several times for each row,
/// which otherwise costs more than all its other work; and it overlooks some failures to write, which we report.
namespace kessaline {

void InstallPagedAccess();

/// Before an absolute path, this makes GDAL use that way.
inline constexpr const char* c_pagedAccessPrefix = "/vsikessaline/";

}  // namespace kessaline
