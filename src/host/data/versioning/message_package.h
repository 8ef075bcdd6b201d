#pragma once

#include "platform/string.h"

/// Zip packages that carry one replica message in transit: a `.gdb` message folder, or a message file.
///
/// Guarantees, each tested under its name:
/// - *An entry never lands outside its folder, and no package fills the disk.* Packages are read through `ZipReader`
///   and hold to all its guarantees: unsafe names, links and devices are refused before anything is written, and an
///   entry that unpacks to more than its header, its compressed size or the disk allow is refused with nothing kept.
/// - *One message per package.* A package holds one file, or one `.gdb` folder with what lies in it; anything else
///   is refused.
/// - *No scratch is left.* What a package is unpacked into for reading or saving is removed again, whether the step
///   succeeded or not.
namespace kessaline {

/// Whether the file at `path` is a zip package, by its first bytes.
bool IsMessagePackage(StringView path);

/// Packs the message file or `.gdb` folder at `source` into a new package at `package`, replacing one there.
void PackMessage(StringView source, StringView package);

/// Unpacks the package into `folder`, which must be empty, and returns the path of the message in it. Throws, having
/// written nothing, for a package that is not safe or holds no single message.
String UnpackMessage(StringView package, StringView folder);

/// Puts the one message of the package at `target`, replacing what lies there. The package is unpacked beside the
/// target, so that the message moves into place in one step.
void SavePackagedMessage(StringView package, StringView target);

}  // namespace kessaline
