#include "host/data/cad/dgn_design.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "host/data/cad/messages.h"
#include "host/data/files/text_encoding.h"
#include "host/data/raster/raster_store.h"
#include "platform/error.h"

namespace kessaline::cad {

void LoadDgnWritingAhead() {
    // Design files are written by the format library that reads rasters, loaded whole.
    LoadRastersAhead();
}

bool IsOleStorage(StringView head) {
    return head.starts_with("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1");
}

bool CheckDgnV7(const std::filesystem::path& path, StringView role) {
    std::ifstream file(path, std::ios::binary);
    char head[8] = {};
    if (!file || !file.read(head, sizeof head))
        throw Error(msg::DgnNotV7(path.string(), role));
    const StringView bytes(head, sizeof head);
    if (IsOleStorage(bytes))
        throw Error(msg::DgnV8(path.string(), role));
    // The first element of a V7 file is its control block, of type 9, 2D or 3D.
    const auto byte = [&bytes](size_t at) { return static_cast<unsigned char>(bytes[at]); };
    if ((byte(0) != 0x08 && byte(0) != 0xC8) || byte(1) != 0x09 || byte(2) != 0xFE || byte(3) != 0x02)
        throw Error(msg::DgnNotV7(path.string(), role));
    return byte(0) == 0xC8;
}

namespace {

constexpr double c_mostUors = 2147483647.0;
/// A text's size is stored in these parts of a coordinate.
constexpr double c_textSizePerUor = 1000.0 / 6.0;

double UorsPerMaster(const DgnDesign& design) {
    return static_cast<double>(design.subUnitsPerMaster) * design.uorsPerSubUnit;
}

}  // namespace

bool FitsUors(const DgnDesign& design, const Point3& point) {
    const double scale = UorsPerMaster(design);
    // Stored rounded to the nearest coordinate.
    // A design of two dimensions stores no height.
    const double z = design.threeD ? point.z - design.globalOrigin.z : 0;
    for (const double value : {point.x - design.globalOrigin.x, point.y - design.globalOrigin.y, z})
        if (!(std::abs(value * scale) <= c_mostUors - 0.5))
            return false;
    return true;
}

bool FitsDesign(const DgnDesign& design, const DgnElement& element) {
    // A complex element's header is placed by its components, a line by its vertices, the rest by their origin.
    const bool header = element.type == c_dgnComplexChain || element.type == c_dgnComplexShape;
    if (!header && element.vertices.empty() && !FitsUors(design, element.origin))
        return false;
    if (!std::ranges::all_of(element.vertices, [&](const Point3& point) { return FitsUors(design, point); }))
        return false;
    if (element.type != c_dgnText)
        return true;
    if (DgnTextBytes(element.text).size() > c_dgnMostTextBytes)
        return false;
    const double scale = UorsPerMaster(design) * c_textSizePerUor;
    return std::abs(element.heightMultiplier * scale) <= c_mostUors - 0.5 &&
           std::abs(element.lengthMultiplier * scale) <= c_mostUors - 0.5;
}

String DgnTextBytes(StringView text, bool* lacking) {
    static const TextEncoding c_western = *TextEncoding::Named("1252");
    if (lacking)
        *lacking = false;
    if (std::ranges::all_of(text, [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return String(text);
    String bytes, buffer;
    for (size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        const StringView character = text.substr(at, length);
        at += length;
        if (const std::optional<StringView> encoded = c_western.Encode(character, buffer)) {
            bytes += *encoded;
        } else {
            bytes += '?';
            if (lacking)
                *lacking = true;
        }
    }
    return bytes;
}

String DgnTextOfBytes(StringView bytes) {
    String buffer;
    return String(TextEncoding::Western().Decode(bytes, buffer));
}

void FitDgnUnits(DgnDesign& design, double xMin, double yMin, double xMax, double yMax, double largestZ,
                 double largestText, StringView unit) {
    design.globalOrigin = {std::round((xMin + xMax) / 2), std::round((yMin + yMax) / 2), 0};
    const double reach =
        std::max({1.0, xMax - design.globalOrigin.x, design.globalOrigin.x - xMin, yMax - design.globalOrigin.y,
                  design.globalOrigin.y - yMin, std::abs(largestZ), std::abs(largestText) * c_textSizePerUor});
    // A little room to spare, for what rounding adds.
    const double uors = std::floor((c_mostUors - 1) / (reach * (1 + 1e-6)));
    design.uorsPerSubUnit = static_cast<int>(std::clamp(uors, 1.0, c_mostUors));
    design.subUnitsPerMaster = 1;
    design.masterUnits = design.subUnits = String(unit);
}

}  // namespace kessaline::cad
