#pragma once

#include "platform/messages.h"
#include "server/messages.h"

/// The messages of the administration tools.
namespace kessaline::msg {

inline constexpr MessageTemplate<1> FolderInGeodatabase{
    792, "{} lies in a geodatabase, which cannot hold a workspace. Give a folder of the file system."};
inline constexpr MessageTemplate<1> NoPersonalGeodatabaseWriter{
    1324, "Cannot create the personal geodatabase {}: no writer for .mdb files is installed. Create a .gdb or .gpkg."};

}  // namespace kessaline::msg
