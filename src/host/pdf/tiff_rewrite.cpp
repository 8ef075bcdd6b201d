/*
 * Passes both TIFF calls on to function pointers that a separately loaded library supplies.
 */
#include "host/pdf/tiff_rewrite.h"

#include "host/pdf/tiff_rewriting.h"
#include "platform/module_path.h"

namespace kessaline::pdf {
namespace {

const TiffRewriting& Loaded() {
    // A local static, so the library is looked up once, by whichever call comes first; merely
    // asking for a size loads it too.
    static const TiffRewriting& rewriting = LoadModule<decltype(KessalineTiffRewriting)>(
        "libkessaline_tiff_rewriting.so", "KessalineTiffRewriting", "TIFFs");
    return rewriting;
}

}  // namespace

std::optional<TiffSize> ReadTiffSize(const String& path) {
    return Loaded().readSize(path);
}

bool RewriteTiff(const String& input, const String& output, const std::optional<GeoTransform>& geotransform,
                 const std::optional<CropWindow>& window) {
    return Loaded().rewrite(input, output, geotransform, window);
}

}  // namespace kessaline::pdf
