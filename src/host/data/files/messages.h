/*
 * Holds the numbered texts that tell why an archive was refused; each template argument equals the
 * count of {} in its text.
 */
#pragma once

#include "platform/message.h"
#include "platform/messages.h"

/// What reading and writing files and archives reports.
namespace kessaline::msg {

inline constexpr MessageTemplate<2> UnsafeZip{
    88010, "{} is refused, because it cannot be unpacked safely: {}. Nothing of it was unpacked."};
inline constexpr MessageTemplate<3> ZipEntryOutgrows{88011, "{} is refused: its entry {} {}. Nothing of it was kept."};
// The places are, in order, what is refused, the bytes to stay free, and whose disk.
inline constexpr MessageTemplate<3> NoRoomToUnpack{
    88012, "{} is refused: unpacking it would leave less than {} bytes free on the disk of {}. Free some space, or "
           "unpack it elsewhere. Nothing of it was kept."};

}  // namespace kessaline::msg
