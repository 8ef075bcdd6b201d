/*
 * Writes places in the notations and reads them back. Angles go to `FormatAngles` and
 * `ParseAngles`, GARS and GEOREF straight to GeographicLib, and the UTM, USNG and MGRS notations
 * through a `GridPosition` projected on the caller's ellipsoid. GeographicLib throws
 * `GeographicErr` for what it cannot handle. The helpers let that pass, and `FormatNotation` and
 * `ParseNotation` turn it into an empty result.
 */
#include <GeographicLib/GARS.hpp>
#include <GeographicLib/Georef.hpp>
#include <GeographicLib/MGRS.hpp>
#include <GeographicLib/PolarStereographic.hpp>
#include <GeographicLib/TransverseMercator.hpp>
#include <GeographicLib/UTMUPS.hpp>

#include "host/geometry/geodesy/detail/angle_text.h"
#include "host/geometry/geodesy_library.h"

namespace kessaline::geodesics {
namespace {

using namespace GeographicLib;

constexpr int c_garsPrecision = 2;  // cells of 5 minutes
constexpr int c_digitsPerAxis = 5;  // meters on a grid, thousandths of a minute in GEOREF
constexpr StringView c_digits = "0123456789";

/// A position on the UTM grid or, in zone 0, on a polar one.
struct GridPosition {
    int zone = 0;
    bool north = true;
    WKSPoint meters;

    // Zones are 6 degrees wide and start at 180 west, so zone 1 is centred on -177 and zone 31 on
    // 3.
    double CentralMeridian() const { return 6.0 * zone - 183; }
    // Keeps coordinates positive: southern places in a UTM zone have 10,000,000 added to their
    // northing, and polar ones 2,000,000 on both axes.
    WKSPoint FalseOrigin() const { return zone == 0 ? WKSPoint{2e6, 2e6} : WKSPoint{5e5, north ? 0 : 1e7}; }
};

// The library's own grid is tied to WGS 84, so the projections are made here.
TransverseMercator UtmOn(Ellipsoid ellipsoid) {
    return {ellipsoid.semiMajorAxis, ellipsoid.flattening, Constants::UTM_k0()};
}

PolarStereographic UpsOn(Ellipsoid ellipsoid) {
    return {ellipsoid.semiMajorAxis, ellipsoid.flattening, Constants::UPS_k0()};
}

GridPosition ToGrid(WKSPoint place, Ellipsoid ellipsoid) {
    // The standard zone is 0 beyond the latitudes that UTM covers, which selects the polar grid.
    // The equator counts as north.
    GridPosition grid{UTMUPS::StandardZone(place.y, place.x), place.y >= 0};
    WKSPoint offset;
    if (grid.zone == 0)
        UpsOn(ellipsoid).Forward(grid.north, place.y, place.x, offset.x, offset.y);
    else
        UtmOn(ellipsoid).Forward(grid.CentralMeridian(), place.y, place.x, offset.x, offset.y);
    // The projections count from the central meridian and the equator, or from the pole. A place
    // at 3 east on the equator has offset 0, 0 and becomes 500000, 0 in zone 31.
    grid.meters = grid.FalseOrigin() + offset;
    return grid;
}

WKSPoint FromGrid(const GridPosition& grid, Ellipsoid ellipsoid) {
    const WKSPoint offset = grid.meters - grid.FalseOrigin();
    WKSPoint place;
    if (grid.zone == 0)
        UpsOn(ellipsoid).Reverse(grid.north, offset.x, offset.y, place.y, place.x);
    else
        UtmOn(ellipsoid).Reverse(grid.CentralMeridian(), offset.x, offset.y, place.y, place.x);
    return place;
}

String FormatGrid(WKSPoint place, Notation notation, Ellipsoid ellipsoid) {
    const GridPosition grid = ToGrid(place, ellipsoid);
    String mgrs;
    // The latitude is handed over for the band letter, so that the library need not derive it from
    // the meters on its own ellipsoid.
    MGRS::Forward(grid.zone, grid.north, grid.meters.x, grid.meters.y, place.y, c_digitsPerAxis, mgrs);
    if (notation == Notation::Mgrs)
        return mgrs;

    // The band letter follows the zone's digits. A polar text has no digits, so `band` is 0 and
    // `zone` empty. "31NAA6602100000" splits into "31", "N", "AA", "66021" and "00000", which USNG
    // writes as "31N AA 66021 00000".
    const size_t band = mgrs.find_first_not_of(c_digits);
    const String zone = mgrs.substr(0, band), letter = mgrs.substr(band, 1);
    if (notation == Notation::Usng)
        return Format("{}{} {} {} {}", zone, letter, mgrs.substr(band + 1, 2), mgrs.substr(band + 3, c_digitsPerAxis),
                      mgrs.substr(band + 3 + c_digitsPerAxis));
    const String hemisphere = grid.north ? "N" : "S";
    return Format("{}{} {:06} {:07}", zone, notation == Notation::UtmBands ? letter : hemisphere,
                  std::llround(grid.meters.x), std::llround(grid.meters.y));
}

// Lets the blanks of USNG and lower case through to the library: "31n aa 66021 00000" becomes
// "31NAA6602100000".
String Compact(StringView text) {
    String compact = ToUpper(Trim(text));
    std::erase(compact, ' ');
    return compact;
}

/// "323487 4306483", with any separator or none.
std::optional<WKSPoint> ParseEastingAndNorthing(StringView text) {
    constexpr size_t c_northingDigits = 7;
    size_t cut = text.find_first_of(" ,;/"), next = text.find_first_not_of(" ,;/", cut);
    // Without a separator the last seven characters are the northing, and at least six must be
    // left for the easting: "3234874306483" gives 323487 and 4306483. Shorter text leaves `next`
    // at npos and is refused below.
    if (cut == StringView::npos && text.size() >= 2 * c_northingDigits - 1)
        cut = next = text.size() - c_northingDigits;
    if (next == StringView::npos)
        return std::nullopt;
    const auto easting = ParseDouble(text.substr(0, cut)), northing = ParseDouble(text.substr(next));
    if (!easting || !northing)
        return std::nullopt;
    return WKSPoint{*easting, *northing};
}

std::optional<WKSPoint> ParseUtm(StringView text, Notation notation, Ellipsoid ellipsoid) {
    constexpr StringView c_bands = "CDEFGHJKLMNPQRSTUVWX";
    const size_t letterAt = text.find_first_not_of("0123456789 ");
    if (letterAt == StringView::npos)
        return std::nullopt;
    const char letter = text[letterAt];
    // No digits before the letter mean the polar grid. Digits that do not parse give -1, which the
    // range check refuses.
    const int64_t zone = letterAt == 0 ? 0 : ParseInteger(text.substr(0, letterAt)).value_or(-1);
    const auto meters = ParseEastingAndNorthing(Trim(text.substr(letterAt + 1)));
    const StringView letters = notation == Notation::UtmZones ? "NS" : zone == 0 ? "ABYZ" : c_bands;
    const WKSEnvelope limits = zone == 0 ? WKSEnvelope{7e5, 7e5, 33e5, 33e5} : WKSEnvelope{0, 0, 1e6, 1e7};
    if (!meters || !limits.Contains(*meters) || zone < 0 || zone > UTMUPS::MAXZONE ||
        letters.find(letter) == StringView::npos)
        return std::nullopt;

    // Bands from N on lie north of the equator, as do the polar letters Y and Z; A and B are
    // south.
    const bool north = notation == Notation::UtmZones ? letter == 'N' : letter >= 'N';
    const WKSPoint place = FromGrid({static_cast<int>(zone), north, *meters}, ellipsoid);
    // An "S" that was meant as the south would otherwise put the place in the north without a word.
    if (letters == c_bands) {
        // Bands are 8 degrees high from 80 south, except X with 12: S has index 14 and starts at
        // 32. With a degree of slack it takes latitudes 31 to 41, so "S" with a northing of
        // 6250000, about 56 north, is refused.
        const double bandSouth = 8.0 * c_bands.find(letter) - 80;
        if (place.y < bandSouth - 1 || place.y > bandSouth + (letter == 'X' ? 12 : 8) + 1)
            return std::nullopt;
    }
    return place;
}

std::optional<WKSPoint> ParseGeoref(const String& text) {
    // The library overlooks one stray character after the four letters.
    if (text.size() % 2 != 0)
        return std::nullopt;
    WKSPoint place;
    int precision = 0;
    Georef::Reverse(text, place.y, place.x, precision);
    return place;
}

std::optional<WKSPoint> Parse(StringView text, Notation notation, Ellipsoid ellipsoid) {
    WKSPoint place;
    GridPosition grid;
    int precision = 0;
    switch (notation) {
        case Notation::DecimalDegrees: return ParseAngles(text, 1);
        case Notation::DegreesMinutes: return ParseAngles(text, 2);
        case Notation::DegreesMinutesSeconds: return ParseAngles(text, 3);
        // GeographicLib gives the middle of the cell that the text names, here and for GEOREF and
        // MGRS, so a place written and read back may move by up to half a cell.
        case Notation::Gars: GARS::Reverse(Compact(text), place.y, place.x, precision); return place;
        case Notation::Georef: return ParseGeoref(Compact(text));
        case Notation::UtmBands:
        // Blanks inside the text stay, since they may part the easting from the northing.
        case Notation::UtmZones: return ParseUtm(ToUpper(Trim(text)), notation, ellipsoid);
        case Notation::Usng:
        case Notation::Mgrs:
            // Fills `grid` and leaves the switch, so that the meters are unprojected on the
            // caller's ellipsoid.
            MGRS::Reverse(Compact(text), grid.zone, grid.north, grid.meters.x, grid.meters.y, precision);
    }
    return FromGrid(grid, ellipsoid);
}

}  // namespace

std::optional<String> FormatNotation(WKSPoint place, Notation notation, Ellipsoid ellipsoid) {
    // The negated comparison also refuses a latitude that is NaN.
    if (!std::isfinite(place.x) || !(std::abs(place.y) <= 90))
        return std::nullopt;
    place.x = std::remainder(place.x, 360);
    // 8.54 degrees lies on the edge of a cell, but the nearest double just short of it.
    constexpr double c_nudge = 1e-12;
    // The nudge, about a tenth of a micrometer, is for the cell notations alone. It can carry a
    // longitude past 180 or a latitude past 90, so the one is wrapped again and the other capped.
    const WKSPoint inCell{std::remainder(place.x + c_nudge, 360), std::min(place.y + c_nudge, 90.0)};
    try {
        String text;
        switch (notation) {
            case Notation::DecimalDegrees: return FormatAngles(place, 1);
            case Notation::DegreesMinutes: return FormatAngles(place, 2);
            case Notation::DegreesMinutesSeconds: return FormatAngles(place, 3);
            case Notation::Gars: GARS::Forward(inCell.y, inCell.x, c_garsPrecision, text); return text;
            // The library runs off its alphabet at 180 degrees east.
            case Notation::Georef:
                Georef::Forward(inCell.y, inCell.x == 180 ? -180 : inCell.x, c_digitsPerAxis, text);
                return text;
            default: return FormatGrid(place, notation, ellipsoid);
        }
    } catch (const GeographicErr&) {
        return std::nullopt;
    }
}

std::optional<WKSPoint> ParseNotation(StringView text, Notation notation, Ellipsoid ellipsoid) {
    // The library takes the zero that ends its alphabets for one more letter.
    if (text.find('\0') != StringView::npos)
        return std::nullopt;
    try {
        const auto place = Parse(text, notation, ellipsoid);
        // The library reads text that begins with "INV" as an undefined place and gives NaN
        // without throwing, so the result is checked too.
        return place && std::isfinite(place->x) && std::isfinite(place->y) ? place : std::nullopt;
    } catch (const GeographicErr&) {
        return std::nullopt;
    }
}

}  // namespace kessaline::geodesics
