#pragma once

#include <memory>

#include "host/data/annotation/text_extent.h"
#include "host/data/raster/raster_store.h"

namespace kessaline {

/// A tile of a map being drawn: shapes and images in map coordinates, on the cells of a grid.
class MapCanvas {
public:
    struct Colour {
        double red = 0.5, green = 0.5, blue = 0.5, alpha = 1;
    };

    virtual ~MapCanvas() = default;
    /// Cells of the grid's size, premultiplied ARGB, over what is drawn so far.
    virtual void Paint(std::vector<uint32_t>& pixels) = 0;
    /// Points as dots, lines as strokes, polygons filled and outlined a little darker.
    virtual void Draw(const Geometry& shape, const Colour& colour) = 0;
    /// The cells as red, green, blue and alpha; none where nothing was drawn.
    virtual std::optional<TileImage> Image() = 0;
};

/// All that we ask of cairo, fontconfig and FreeType. It is implemented in cairo/, which is built as a library of its
/// own and loaded on first use: cairo brings the X libraries and more, which runs that draw no map and measure no text
/// need not load.
class Graphics {
public:
    /// Loads the library on the first call; throws where it is not installed.
    static Graphics& Loaded();

    virtual std::unique_ptr<MapCanvas> Canvas(const RasterGrid& grid) = 0;
    /// See `text_extent.h`.
    virtual String FontFileFor(StringView fontName, bool bold, bool italic) = 0;
    virtual TextExtent MeasureText(const String& fontFile, StringView text) = 0;

protected:
    ~Graphics() = default;
};

}  // namespace kessaline

/// The one entry point of that library.
extern "C" kessaline::Graphics* KessalineGraphics();
