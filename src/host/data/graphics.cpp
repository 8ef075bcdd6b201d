/*
 * Holds the library's object in a local static, so threads share one load and a failed one is
 * retried.
 */
#include "host/data/graphics.h"

#include "platform/module_path.h"

namespace kessaline {

Graphics& Graphics::Loaded() {
    static Graphics& graphics = *reinterpret_cast<decltype(&KessalineGraphics)>(
        LoadModuleEntry("libkessaline_graphics.so", "KessalineGraphics", "maps and text"))();
    return graphics;
}

}  // namespace kessaline
