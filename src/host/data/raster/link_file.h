#pragma once

#include <vector>

#include "host/geometry/coordinates.h"
#include "platform/string.h"

namespace kessaline {

/// Links of a raster's places: each from where it lies to where it belongs, on the ground.
struct RasterLinks {
    std::vector<WKSPoint> from, to;

    size_t Size() const { return from.size(); }
};

/// The links of a link file: an optional "Link table" header, then a link a line, as four numbers or as an
/// identifier and four numbers; the layout is that of the first line. Commas count as blanks. A line whose four
/// coordinates are all 0, a blank one included, ends the list. Lines are read in pieces of at most 1023 characters.
/// A file that cannot be opened has no links.
RasterLinks ReadLinkFile(const String& path);

/// Writes the links a line each, "x<TAB>y<TAB>x'<TAB>y'", with all the digits that read back the same numbers;
/// `ReadLinkFile` reads them back. Replaces the file whole, or throws and leaves it as it was.
void WriteLinkFile(const String& path, const RasterLinks& links);

}  // namespace kessaline
