#pragma once

#include <optional>

#include "platform/string.h"

namespace kessaline {

/// The media type that the system's table of them (/etc/mime.types) gives files of an extension, such as "image/jpeg"
/// for "jpg", ".jpg" or ".JPG"; none when it gives none, or when the system has no such table.
std::optional<String> ContentTypeFromExtension(StringView extension);

}  // namespace kessaline
