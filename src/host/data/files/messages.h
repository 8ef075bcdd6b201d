#pragma once

#include "platform/message.h"
#include "platform/messages.h"

/// What reading and writing files and archives reports.
namespace kessaline::msg {

inline constexpr MessageTemplate<2> UnsafeZip{
    88010, "{} is refused, because it cannot be unpacked safely: {}. Nothing of it was unpacked."};
inline constexpr MessageTemplate<3> ZipEntryOutgrows{88011, "{} is refused: its entry {} {}. Nothing of it was kept."};
inline constexpr MessageTemplate<3> NoRoomToUnpack{
    88012, "{} is refused: unpacking it would leave less than {} bytes free on the disk of {}. Free some space, or "
           "unpack it elsewhere. Nothing of it was kept."};
/// Of any file or store that a write could not make larger.
inline constexpr MessageTemplate<1> DiskFull{
    88020, "{} cannot grow: its disk is full, or it is as large as a file there may be. Free some space, or write to "
           "another disk, and run again."};

}  // namespace kessaline::msg
