#pragma once

#include "platform/string.h"

/// Zip packages that carry one replica message in transit: a `.gdb` message folder, or a message file.
///
/// Guarantees, each tested under its name:
/// - *An entry never lands outside its folder.* A package whose entries are named absolutely, with a drive letter, a
///   backslash or a `..` step, or that holds a link, is refused before anything is written.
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
