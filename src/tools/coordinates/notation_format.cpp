/*
 * Translates a notation keyword into a notation, a layout and a prefix for field names, and from
 * these makes the output fields and their values. OutputFields and Write have to agree for each
 * layout on the number, type and order of the values, latitude first.
 */
#include "tools/coordinates/notation_format.h"

namespace kessaline {
namespace {

using Layout = NotationFormat::Layout;

constexpr struct {
    StringView keyword;
    Notation notation;
    Layout layout;
    // Left empty where the keyword itself is the prefix. DDM_1 and DDM_2 share "DDM", so DDM and
    // DDM_2 both give DDMLat and DDMLon.
    StringView fieldBase;
} c_formats[] = {
    {"DD_1", Notation::DecimalDegrees, Layout::OneField, "DD"},
    {"DD_2", Notation::DecimalDegrees, Layout::TwoFields, "DD"},
    {"DD_NUMERIC", Notation::DecimalDegrees, Layout::TwoNumbers, "DD"},
    {"DDM", Notation::DegreesMinutes, Layout::TwoFields},
    {"DDM_1", Notation::DegreesMinutes, Layout::OneField, "DDM"},
    {"DDM_2", Notation::DegreesMinutes, Layout::TwoFields, "DDM"},
    {"DMS", Notation::DegreesMinutesSeconds, Layout::TwoFields},
    {"DMS_1", Notation::DegreesMinutesSeconds, Layout::OneField, "DMS"},
    {"DMS_2", Notation::DegreesMinutesSeconds, Layout::TwoFields, "DMS"},
    {"GARS", Notation::Gars, Layout::OneField},
    {"GEOREF", Notation::Georef, Layout::OneField},
    {"UTM", Notation::UtmBands, Layout::OneField},
    {"UTM_BANDS", Notation::UtmBands, Layout::OneField},
    {"UTM_ZONES", Notation::UtmZones, Layout::OneField},
    {"USNG", Notation::Usng, Layout::OneField},
    {"MGRS", Notation::Mgrs, Layout::OneField},
    {"SHAPE", Notation::DecimalDegrees, Layout::Shape},
};

/// Of "077.03520000W".
double SignedDegrees(StringView text) {
    // The last character is the hemisphere and the rest the number: "077.03520000W" gives 77.0352,
    // which W turns into -77.0352. A number that cannot be parsed counts as 0.
    const double degrees = ParseDouble(text.substr(0, text.size() - 1)).value_or(0);
    return text.ends_with('S') || text.ends_with('W') ? -degrees : degrees;
}

}  // namespace

NotationFormat NotationFormat::Of(StringView keyword) {
    for (const auto& format : c_formats) {
        // Case is ignored in the search but kept in a prefix taken from the keyword, so "dms"
        // gives dmsLat and dmsLon.
        if (EqualsNoCase(format.keyword, keyword))
            return {format.notation, format.layout, String(format.fieldBase.empty() ? keyword : format.fieldBase)};
    }
    // "DD" has no row in the table and ends here, with the fields DDLat and DDLon.
    return {.fieldBase = String(keyword)};
}

bool NotationFormat::IsShortForm(StringView keyword) {
    return FindNoCase(StringArray{"DD", "DDM", "DMS", "UTM"}, keyword).has_value();
}

Fields NotationFormat::OutputFields() const {
    const FieldType type = layout == Layout::TwoNumbers ? FieldType::Double : FieldType::Text;
    if (layout != Layout::OneField)
        return {{.name = fieldBase + "Lat", .type = type}, {.name = fieldBase + "Lon", .type = type}};
    // Relies on the order of Notation, in which the degree notations must not come after
    // DegreesMinutesSeconds. DMS_1 gives the one field DMSLatLon, while MGRS gives MGRS.
    const bool isInDegrees = notation <= Notation::DegreesMinutesSeconds;
    return {{.name = isInDegrees ? fieldBase + "LatLon" : fieldBase, .type = type}};
}

std::vector<Variant> NotationFormat::Write(WKSPoint place, Ellipsoid ellipsoid) const {
    const auto text = FormatNotation(place, notation, ellipsoid);
    if (!text)
        return {};
    if (layout == Layout::OneField)
        return {*text};
    // The latitude ends with its N or S, and one separating character follows. In "38.88950000N
    // 077.03520000W" the N is at 11, so the cut is 12 and the longitude starts at 13.
    const size_t cut = text->find_first_of("NS") + 1;
    const String latitude = text->substr(0, cut), longitude = text->substr(cut + 1);
    if (layout == Layout::TwoNumbers)
        return {SignedDegrees(latitude), SignedDegrees(longitude)};
    return {latitude, longitude};
}

}  // namespace kessaline
