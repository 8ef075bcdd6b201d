/*
 * Draws shapes onto raster tiles with Cairo and measures texts with FreeType, in font files that
 * fontconfig finds. KessalineGraphics hands out one object for the process, which makes a canvas
 * per grid. A canvas takes pixels and shapes in the order of the calls, later ones over earlier
 * ones, and gives its cells back as RGBA. For text, the file that FontFileFor returns is what
 * MeasureText expects. Fonts and measures are cached per thread first, then behind a mutex for the
 * process.
 */
#include "host/data/graphics.h"

#include <mutex>
#include <numbers>
#include <unordered_map>

#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/error.h"

namespace kessaline {
namespace {

// Both are in cells of the raster, not in map units; DrawShape converts them or resets the matrix
// to apply them.
constexpr double c_lineWidth = 1.5, c_pointRadius = 3;

/// Traces the paths of a shape on the surface, in its cells.
void TracePaths(cairo_t* cairo, const Geometry& shape, bool close) {
    // All parts join one current path, so that a single fill sees outer rings and holes together.
    // The path stays on the context until the caller fills or strokes it.
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        const std::span<const WKSPoint> points = shape.PathXY(path);
        if (points.empty())
            continue;
        cairo_move_to(cairo, points[0].x, points[0].y);
        for (const WKSPoint& point : points.subspan(1))
            cairo_line_to(cairo, point.x, point.y);
        if (close)
            cairo_close_path(cairo);
    }
}

void DrawShape(cairo_t* cairo, const Geometry& shape, const MapCanvas::Colour& colour) {
    cairo_set_source_rgba(cairo, colour.red, colour.green, colour.blue, colour.alpha);
    switch (shape.Type()) {
        case GeometryType::Point:
        case GeometryType::Multipoint: {
            double width = 1, height = 1;
            // One cell expressed in map units: with cells 10 units wide the radius becomes 3 * 10
            // = 30. The height comes out negative, as the y axis is flipped, and is not used.
            cairo_device_to_user_distance(cairo, &width, &height);
            for (const WKSPoint& point : shape.XY()) {
                // Without a new sub-path Cairo would join the end of one circle to the start of
                // the next with a line.
                cairo_new_sub_path(cairo);
                cairo_arc(cairo, point.x, point.y, c_pointRadius * std::abs(width), 0, 2 * std::numbers::pi);
            }
            cairo_fill(cairo);
            break;
        }
        case GeometryType::Polyline:
            TracePaths(cairo, shape, false);
            cairo_save(cairo);
            // Cairo fixes the points of a path on the surface as they are added, but applies the
            // matrix to the line width when it strokes. Resetting the matrix after tracing
            // therefore leaves the line in place and makes its width count in cells.
            cairo_identity_matrix(cairo);
            cairo_set_line_width(cairo, c_lineWidth);
            cairo_stroke(cairo);
            cairo_restore(cairo);
            break;
        default:
            TracePaths(cairo, shape, true);
            // A plain fill would clear the path that the outline below still needs.
            cairo_fill_preserve(cairo);
            // An outline a little darker than the fill, as wide as a line.
            cairo_set_source_rgba(cairo, colour.red * 0.6, colour.green * 0.6, colour.blue * 0.6, colour.alpha);
            cairo_save(cairo);
            cairo_identity_matrix(cairo);
            cairo_set_line_width(cairo, 1);
            cairo_stroke(cairo);
            cairo_restore(cairo);
            break;
    }
}

class CairoCanvas final : public MapCanvas {
public:
    explicit CairoCanvas(const RasterGrid& grid)
        : m_width(static_cast<int>(grid.columns)),
          m_height(static_cast<int>(grid.rows)),
          m_surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, m_width, m_height)),
          m_cairo(cairo_create(m_surface)) {
        // Map coordinates onto cells: x grows to the east, rows to the south.
        cairo_scale(m_cairo, 1 / grid.cellWidth, -1 / grid.cellHeight);
        // Cairo applies the later call to a point first, so the shift precedes the scaling. With
        // left 500, top 200 and cells of 10, the point (530, 180) lands on column 3 and row 2.
        cairo_translate(m_cairo, -grid.left, -grid.top);
        // Makes a ring inside another a hole whichever way its points run.
        cairo_set_fill_rule(m_cairo, CAIRO_FILL_RULE_EVEN_ODD);
        cairo_set_line_join(m_cairo, CAIRO_LINE_JOIN_ROUND);
        cairo_set_line_cap(m_cairo, CAIRO_LINE_CAP_ROUND);
    }

    ~CairoCanvas() override {
        // The context goes before the surface that it draws on.
        cairo_destroy(m_cairo);
        cairo_surface_destroy(m_surface);
    }

    CairoCanvas(const CairoCanvas&) = delete;
    CairoCanvas& operator=(const CairoCanvas&) = delete;

    void Paint(std::vector<uint32_t>& pixels) override {
        // Wraps the caller's pixels without copying them, so the vector must hold width * height
        // values, premultiplied as Cairo expects, and the wrapper is destroyed before the method
        // returns.
        cairo_surface_t* image = cairo_image_surface_create_for_data(
            reinterpret_cast<unsigned char*>(pixels.data()), CAIRO_FORMAT_ARGB32, m_width, m_height, m_width * 4);
        cairo_save(m_cairo);
        // Without the map matrix the pixels fall on the cells one to one; restoring it afterwards
        // lets Draw go on in map coordinates.
        cairo_identity_matrix(m_cairo);
        cairo_set_source_surface(m_cairo, image, 0, 0);
        cairo_paint(m_cairo);
        cairo_restore(m_cairo);
        cairo_surface_destroy(image);
    }

    void Draw(const Geometry& shape, const Colour& colour) override { DrawShape(m_cairo, shape, colour); }

    std::optional<TileImage> Image() override {
        const int width = m_width, height = m_height;
        // Cairo may hold back drawing until a flush, so the bytes are read after it.
        cairo_surface_flush(m_surface);
        const unsigned char* data = cairo_image_surface_get_data(m_surface);
        const int stride = cairo_image_surface_get_stride(m_surface);
        TileImage image{width, height, 4, std::vector<uint8_t>(size_t(width) * height * 4), {}, -1};
        bool any = false;
        for (int row = 0; row < height; ++row) {
            // The stride is in bytes, so it is added before the cast to 32-bit pixels.
            const auto* pixels = reinterpret_cast<const uint32_t*>(data + size_t(row) * stride);
            for (int column = 0; column < width; ++column) {
                const uint32_t pixel = pixels[column];
                const uint32_t alpha = pixel >> 24;
                uint8_t* out = &image.pixels[(size_t(row) * width + column) * 4];
                // Skipping a transparent cell leaves its four bytes at 0 and keeps the division
                // below from dividing by zero. If no cell is left after this, the tile is reported
                // as none.
                if (alpha == 0)
                    continue;
                any = true;
                // Cairo keeps colours multiplied by their alpha.
                const auto unmultiply = [&](uint32_t value) {
                    // Half the divisor is added to round to the nearest: 64 at alpha 128 gives
                    // (16320 + 64) / 128 = 128.
                    return static_cast<uint8_t>((value * 255 + alpha / 2) / alpha);
                };
                out[0] = unmultiply((pixel >> 16) & 0xff);
                out[1] = unmultiply((pixel >> 8) & 0xff);
                out[2] = unmultiply(pixel & 0xff);
                out[3] = static_cast<uint8_t>(alpha);
            }
        }
        if (!any)
            return std::nullopt;
        return image;
    }

private:
    // The constructor reads these in this order: the surface needs the size, and the context needs
    // the surface.
    int m_width, m_height;
    cairo_surface_t* m_surface;
    cairo_t* m_cairo;
};

/// The code points of a UTF-8 text; a byte that begins no character stands for itself.
std::vector<char32_t> CodePoints(StringView text) {
    std::vector<char32_t> points;
    for (size_t i = 0; i < text.size();) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const int length = byte < 0x80           ? 1
                           : (byte >> 5) == 0x6  ? 2
                           : (byte >> 4) == 0xE  ? 3
                           : (byte >> 3) == 0x1E ? 4
                                                 : 1;
        // The mask leaves the payload of the first byte, 0x1F for two bytes. 0xC3 0xA9 gives 3,
        // then 3 * 64 + 41 = 233, which is "é".
        char32_t point = length == 1 ? byte : byte & (0x7F >> length);
        bool whole = i + length <= text.size();
        for (int k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        points.push_back(whole ? point : byte);
        // After a broken sequence just one byte is passed, so a character that begins right behind
        // it is still found.
        i += whole ? length : 1;
    }
    return points;
}

/// FreeType's library and the faces opened so far, by file; a face is used by one thread at a time.
class Faces {
public:
    static Faces& Instance() {
        static Faces faces;
        return faces;
    }

    TextExtent Measure(const String& file, StringView text) {
        // Each thread keeps what it has measured of a face, so that texts measured on many threads at once wait on
        // the face only for a character that their thread has not met.
        thread_local std::unordered_map<String, Metrics> measured;
        Metrics& metrics = measured[file];
        // An em of 0 marks a face not yet read by this thread. If Open throws, it stays 0 and the
        // next call tries again.
        if (metrics.em == 0) {
            const std::lock_guard lock(m_mutex);
            const FT_Face face = Open(file);
            metrics.em = face->units_per_EM;
            metrics.ascender = face->ascender;
            metrics.descender = face->descender;
            metrics.height = face->height;
        }
        // Dividing by the em makes the measures independent of the font size: 1536 of 2048 units
        // is 0.75. The descender is held at or below 0 even where a font gives it as positive.
        TextExtent extent{.ascender = metrics.ascender / metrics.em,
                          .descender = std::min(0.0, metrics.descender / metrics.em),
                          .lineSpacing = metrics.height / metrics.em};
        // A line break starts a line, a return before it included.
        FT_Pos advances = 0, widest = 0;
        for (const char32_t point : CodePoints(text)) {
            if (point == U'\n') {
                widest = std::max(widest, advances);
                advances = 0;
                ++extent.lines;
                continue;
            }
            if (point == U'\r')
                continue;
            auto [found, isNew] = metrics.advances.try_emplace(point, 0);
            // The lock inside Advance is taken just for a character new to this thread. The
            // advances are summed as they are, without kerning.
            if (isNew)
                found->second = Advance(file, point);
            advances += found->second;
        }
        // The last line has no break behind it, so it is compared here. Lines of 2100 and 900
        // units at an em of 1000 give a width of 2.1.
        extent.width = static_cast<double>(std::max(widest, advances)) / metrics.em;
        return extent;
    }

private:
    Faces() {
        if (FT_Init_FreeType(&m_library) != 0)
            throw Error("The font library cannot be started.");
    }
    ~Faces() {
        // Faces belong to the library, so they are released before it.
        for (auto& [file, face] : m_faces)
            FT_Done_Face(face);
        FT_Done_FreeType(m_library);
    }

    // The caller must hold m_mutex, since this reads and extends the shared map and uses the
    // library.
    FT_Face Open(const String& file) {
        if (const auto found = m_faces.find(file); found != m_faces.end())
            return found->second;
        FT_Face face = nullptr;
        if (FT_New_Face(m_library, file.c_str(), 0, &face) != 0)
            throw Error(Format("The font file {} cannot be read.", file));
        return m_faces[file] = face;
    }

    /// What is measured of a face, in its own units: the advances of the characters so far, 0 for one that it lacks.
    struct Metrics {
        double em = 0, ascender = 0, descender = 0, height = 0;
        std::unordered_map<char32_t, FT_Pos> advances;
    };

    /// The advance of a character in a face, 0 where the face lacks it.
    FT_Pos Advance(const String& file, char32_t point) {
        const std::lock_guard lock(m_mutex);
        const FT_Face face = Open(file);
        // Without scaling the advance is in font units and no size has to be set on the face. The
        // next load overwrites the glyph slot, so it is read while the lock is held.
        return FT_Load_Char(face, point, FT_LOAD_NO_SCALE) == 0 ? face->glyph->metrics.horiAdvance : 0;
    }

    std::mutex m_mutex;
    FT_Library m_library = nullptr;
    std::map<String, FT_Face> m_faces;
};

/// The file of a font that fontconfig finds, looked for once in the process.
String FontFileOf(const std::tuple<String, bool, bool>& key) {
    const auto& [fontName, bold, italic] = key;
    static std::mutex mutex;
    static std::map<std::tuple<String, bool, bool>, String> known;
    // The lock covers the search as well, so threads that want the same font at once wait for one
    // search instead of each running their own.
    const std::lock_guard lock(mutex);
    if (const auto found = known.find(key); found != known.end())
        return found->second;
    FcConfig* config = FcInitLoadConfigAndFonts();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(String(fontName).c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    // FcFontMatch expects both substitutions to have been made. It gives the nearest font
    // installed, which may be of another family than the one asked for.
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    String file;
    FcChar8* path = nullptr;
    // The path belongs to the match, so it is copied before the match is destroyed.
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
        file = reinterpret_cast<const char*>(path);
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    // A failed search throws before anything is stored, so the next call searches anew.
    if (file.empty())
        throw Error(Format("No font can be found for {}. Install one, such as fonts-dejavu-core.", fontName));
    return known[key] = file;
}

String FindFontFile(StringView fontName, bool bold, bool italic) {
    using Key = std::tuple<String, bool, bool>;
    const Key key(fontName, bold, italic);
    // What each thread has found, then what any has: texts are measured on many threads at once.
    thread_local std::map<Key, String> found;
    if (const auto known = found.find(key); known != found.end())
        return known->second;
    // The right side is evaluated first, so if it throws, no empty entry is left for later calls
    // to return.
    return found[key] = FontFileOf(key);
}

class CairoGraphics final : public Graphics {
public:
    std::unique_ptr<MapCanvas> Canvas(const RasterGrid& grid) override { return std::make_unique<CairoCanvas>(grid); }

    String FontFileFor(StringView fontName, bool bold, bool italic) override {
        return FindFontFile(fontName, bold, italic);
    }

    TextExtent MeasureText(const String& fontFile, StringView text) override {
        return Faces::Instance().Measure(fontFile, text);
    }
};

}  // namespace
}  // namespace kessaline

kessaline::Graphics* KessalineGraphics() {
    // Built at the first call and kept until the process ends; the caller must not delete it.
    static kessaline::CairoGraphics graphics;
    return &graphics;
}
