#pragma once

// Address locators as files: a ".loc" (JSON) that says whether it is a single locator or a composite of others, with
// its sidecars "<name>.loc.xml" and "<name>.lox" where it has them. docs/formats.md describes the layout.

#include <filesystem>

#include "platform/string.h"

namespace kessaline {

struct LocatorFile {
    /// "single" or "composite".
    String kind = "single";
    /// Of a composite: the locators that take part, as paths relative to its folder or absolute.
    StringArray participants;
    /// The file as it was read, so that a copy keeps every key of it, those that this program does not read too.
    String text;

    /// Throws `NotALocator`, naming the file and the cause, where it is no locator.
    static LocatorFile Read(const std::filesystem::path& path);
    /// Writes the file as it was read, with the participants as they are now.
    void Write(const std::filesystem::path& path) const;
};

/// Whether the path names a locator, by its extension.
bool IsLocatorFile(StringView path);

/// Copies the locator, with its sidecars and, for a composite, the locators that take part (beside it, under names
/// that no two share, which the copy names), into the folder, which must exist. Returns the copy's path.
std::filesystem::path CopyLocator(const std::filesystem::path& locator, const std::filesystem::path& folder);

}  // namespace kessaline
