#pragma once

#include "platform/message.h"

/// What packages and their extraction report.
namespace kessaline::msg {

/// Its argument is the zip reader's own refusal, which names the package and the entry.
inline constexpr MessageTemplate<1> UnsafePackage{1116, "{} Ask its sender for a package made anew."};
inline constexpr MessageTemplate<2> NotAPackage{
    1119, "{} is not a package: {}. A package is a zip whose kavoinfo/manifest.json says what it holds."};
inline constexpr MessageTemplate<2> PackageContentNotCopied{
    1124, "The package's {} could not be put in place: {}. Check that the output folder can be written."};
inline constexpr MessageTemplate<2> NotALocator{
    1135, "{} is not an address locator: {}. A locator is a .loc file of JSON that says its kind; give one, or make "
          "it anew."};

}  // namespace kessaline::msg
