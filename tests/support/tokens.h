#pragma once

#include "host/data/gdal_formats.h"

namespace kessaline {

/// The text with each "@" made the word that begins the tokens of types, as the format library writes them.
inline String WithTokens(String text) {
    const String& prefix = Gdal().DefinitionTokenPrefix();
    for (size_t at = text.find('@'); at != String::npos; at = text.find('@', at + prefix.size()))
        text.replace(at, 1, prefix);
    return text;
}

}  // namespace kessaline
