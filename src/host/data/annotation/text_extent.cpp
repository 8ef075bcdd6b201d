#include "host/data/annotation/text_extent.h"

#include <cmath>
#include <mutex>
#include <numbers>

#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include "platform/error.h"

namespace kessaline {
namespace {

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
        char32_t point = length == 1 ? byte : byte & (0x7F >> length);
        bool whole = i + length <= text.size();
        for (int k = 1; whole && k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            whole = (next & 0xC0) == 0x80;
            point = (point << 6) | (next & 0x3F);
        }
        points.push_back(whole ? point : byte);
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
        const std::lock_guard lock(m_mutex);
        FT_Face face = Open(file);
        const double em = face->units_per_EM;
        TextExtent extent{.ascender = face->ascender / em, .descender = std::min(0.0, face->descender / em)};
        FT_Pos advances = 0;
        for (const char32_t point : CodePoints(text)) {
            if (FT_Load_Char(face, point, FT_LOAD_NO_SCALE) == 0)
                advances += face->glyph->metrics.horiAdvance;
        }
        extent.width = static_cast<double>(advances) / em;
        return extent;
    }

private:
    Faces() {
        if (FT_Init_FreeType(&m_library) != 0)
            throw Error("The font library cannot be started.");
    }
    ~Faces() {
        for (auto& [file, face] : m_faces)
            FT_Done_Face(face);
        FT_Done_FreeType(m_library);
    }

    FT_Face Open(const String& file) {
        if (const auto found = m_faces.find(file); found != m_faces.end())
            return found->second;
        FT_Face face = nullptr;
        if (FT_New_Face(m_library, file.c_str(), 0, &face) != 0)
            throw Error(Format("The font file {} cannot be read.", file));
        return m_faces[file] = face;
    }

    std::mutex m_mutex;
    FT_Library m_library = nullptr;
    std::map<String, FT_Face> m_faces;
};

}  // namespace

String FontFileFor(StringView fontName, bool bold, bool italic) {
    static std::mutex mutex;
    static std::map<std::tuple<String, bool, bool>, String> known;
    const std::lock_guard lock(mutex);
    const auto key = std::make_tuple(String(fontName), bold, italic);
    if (const auto found = known.find(key); found != known.end())
        return found->second;
    FcConfig* config = FcInitLoadConfigAndFonts();
    FcPattern* pattern = FcPatternCreate();
    FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(String(fontName).c_str()));
    FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(config, pattern, FcMatchPattern);
    FcDefaultSubstitute(pattern);
    FcResult result = FcResultNoMatch;
    FcPattern* match = FcFontMatch(config, pattern, &result);
    String file;
    FcChar8* path = nullptr;
    if (match && FcPatternGetString(match, FC_FILE, 0, &path) == FcResultMatch)
        file = reinterpret_cast<const char*>(path);
    if (match)
        FcPatternDestroy(match);
    FcPatternDestroy(pattern);
    FcConfigDestroy(config);
    if (file.empty())
        throw Error(Format("No font can be found for {}. Install one, such as fonts-dejavu-core.", fontName));
    return known[key] = file;
}

TextExtent MeasureText(StringView text, StringView fontName, bool bold, bool italic) {
    return Faces::Instance().Measure(FontFileFor(fontName, bold, italic), text);
}

double EmInMapUnits(double points, double referenceScale, double metresPerUnit) {
    return points / 72 * 0.0254 * (referenceScale > 0 ? referenceScale : 1) / metresPerUnit;
}

Geometry TextOutline(const TextExtent& extent, double em, WKSPoint anchor, double angle, HorizontalAlignment horizontal,
                     VerticalAlignment vertical) {
    const double width = extent.width * em, height = (extent.ascender - extent.descender) * em;
    const double left = horizontal == HorizontalAlignment::Center  ? -width / 2
                        : horizontal == HorizontalAlignment::Right ? -width
                                                                   : 0;
    const double bottom = vertical == VerticalAlignment::Top        ? -height
                          : vertical == VerticalAlignment::Center   ? -height / 2
                          : vertical == VerticalAlignment::Baseline ? extent.descender * em
                                                                    : 0;
    const double radians = angle * std::numbers::pi / 180, c = std::cos(radians), s = std::sin(radians);
    std::vector<WKSPoint> ring;
    for (const auto& [dx, dy] :
         {std::pair{left, bottom}, {left, bottom + height}, {left + width, bottom + height}, {left + width, bottom}}) {
        ring.push_back({anchor.x + dx * c - dy * s, anchor.y + dx * s + dy * c});
    }
    return Geometry::Polygon(ring);
}

}  // namespace kessaline
