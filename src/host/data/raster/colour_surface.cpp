/*
 * Corrects one cell value of a band according to where the cell lies, and carries such corrections
 * to and from JSON text. A value first goes through the band's curve, next through the gain and
 * offset blended from the four nodes around its place, and last into the range. FromJson refuses
 * text that would break what Apply relies on: curves in order, grids of the right size and a range
 * whose ends are in order.
 */
#include "host/data/raster/colour_surface.h"

#include <algorithm>
#include <cmath>

#include <nlohmann/json.hpp>

#include "platform/error.h"
#include "platform/fault.h"

namespace kessaline {
namespace {

/// The fractional node position of a coordinate along an axis of `count` nodes from `from` to `to`.
double NodeAt(double value, double from, double to, int count) {
    // A single node, or an extent of no width or height, puts every place on node 0 and avoids a
    // division by zero.
    if (count < 2 || to == from)
        return 0;
    // `from` may be the greater end, since both differences then change sign together. With 5
    // nodes from 100 down to 0, the value 75 gives 0.25 * 4 = 1.
    return std::clamp((value - from) / (to - from) * (count - 1), 0.0, static_cast<double>(count - 1));
}

}  // namespace

double OnCurve(std::span<const WKSPoint> curve, double value) {
    // NaN must leave here: it fails both end tests below, and the search would then return the end
    // of the curve, which has no point to read.
    if (curve.empty() || !std::isfinite(value))
        return value;
    if (value <= curve.front().x)
        return curve.front().y;
    if (value >= curve.back().x)
        return curve.back().y;
    // The value now lies strictly between the first and last x, so a point exists on both sides.
    // On points (0, 0) and (10, 20), the value 4 gives 0 + 20 * 4 / 10 = 8.
    const auto above = std::ranges::upper_bound(curve, value, {}, &WKSPoint::x);
    const WKSPoint& b = *above;
    const WKSPoint& a = *(above - 1);
    return b.x > a.x ? a.y + (b.y - a.y) * (value - a.x) / (b.x - a.x) : b.y;
}

double ColourSurface::Apply(int band, double value, WKSPoint place) const {
    // A band without a correction keeps its value, even one outside the range.
    if (band < 0 || static_cast<size_t>(band) >= bands.size())
        return value;
    const Band& own = bands[static_cast<size_t>(band)];
    value = OnCurve(own.curve, value);
    const size_t nodes = static_cast<size_t>(columns) * static_cast<size_t>(rows);
    // Empty grids skip this step, and the size check keeps the node indices below within both
    // grids.
    if (own.gain.size() == nodes && own.offset.size() == nodes) {
        const double u = NodeAt(place.x, extent.xMin, extent.xMax, columns);
        // Rows count from the top, so yMax is at row 0.
        const double v = NodeAt(place.y, extent.yMax, extent.yMin, rows);
        // Stopping one short of the last node keeps a full cell at the far edge: with 3 columns
        // and u = 2, c0 is 1, c1 is 2 and fu is 1. With one column, both are 0.
        const int c0 = std::min(static_cast<int>(u), std::max(0, columns - 2));
        const int r0 = std::min(static_cast<int>(v), std::max(0, rows - 2));
        const int c1 = std::min(c0 + 1, columns - 1), r1 = std::min(r0 + 1, rows - 1);
        const double fu = u - c0, fv = v - r0;
        const auto at = [&](const std::vector<double>& grid) {
            const auto node = [&](int r, int c) { return grid[static_cast<size_t>(r) * columns + c]; };
            return (node(r0, c0) * (1 - fu) + node(r0, c1) * fu) * (1 - fv) +
                   (node(r1, c0) * (1 - fu) + node(r1, c1) * fu) * fv;
        };
        value = at(own.gain) * value + at(own.offset);
    }
    return std::clamp(value, minimum, maximum);
}

String ColourSurface::ToJson() const {
    nlohmann::json json{{"extent", {extent.xMin, extent.yMin, extent.xMax, extent.yMax}},
                        {"columns", columns},
                        {"rows", rows},
                        {"range", {minimum, maximum}},
                        {"bands", nlohmann::json::array()}};
    for (const Band& band : bands) {
        nlohmann::json curve = nlohmann::json::array();
        for (const WKSPoint& point : band.curve)
            curve.push_back({point.x, point.y});
        json["bands"].push_back({{"curve", curve}, {"gain", band.gain}, {"offset", band.offset}});
    }
    return json.dump();
}

ColourSurface ColourSurface::FromJson(StringView text) {
    const auto fail = [](StringView what) -> ColourSurface {
        throw Error(Format("The colour correction is not valid: {}.", what), E_INVALIDARG);
    };
    // With exceptions turned off, malformed text gives a discarded value, which the object test
    // below refuses.
    const nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (!json.is_object())
        return fail("it is no JSON object");
    try {
        ColourSurface surface;
        const auto extent = json.at("extent").get<std::vector<double>>();
        const auto range = json.at("range").get<std::vector<double>>();
        if (extent.size() != 4 || range.size() != 2)
            return fail("\"extent\" needs 4 numbers and \"range\" 2");
        surface.extent = {extent[0], extent[1], extent[2], extent[3]};
        surface.minimum = range[0];
        surface.maximum = range[1];
        // std::clamp in Apply needs the minimum not to exceed the maximum; equal ends are
        // accepted.
        if (!(surface.minimum <= surface.maximum))
            return fail("its range ends below where it begins");
        // Read as reals, so that a count beyond what an int holds is refused rather than converted.
        const auto nodesAcross = [&](const char* key) {
            const double count = json.at(key).get<double>();
            if (!(count >= 1 && count <= 4096) || count != std::floor(count))
                fail("its grid has no nodes, or too many");
            return static_cast<int>(count);
        };
        surface.columns = nodesAcross("columns");
        surface.rows = nodesAcross("rows");
        const size_t nodes = static_cast<size_t>(surface.columns) * static_cast<size_t>(surface.rows);
        for (const nlohmann::json& band : json.at("bands")) {
            Band& own = surface.bands.emplace_back();
            for (const nlohmann::json& point : band.at("curve"))
                own.curve.push_back({point.at(0).get<double>(), point.at(1).get<double>()});
            own.gain = band.at("gain").get<std::vector<double>>();
            own.offset = band.at("offset").get<std::vector<double>>();
            // Both grids are empty or both are full.
            if ((!own.gain.empty() && own.gain.size() != nodes) || own.offset.size() != own.gain.size())
                return fail("a band's gains and offsets do not match its grid");
            // OnCurve searches by halving, which needs this order; points of equal x pass.
            if (!std::ranges::is_sorted(own.curve, {}, &WKSPoint::x))
                return fail("a band's curve is not in the order of its values");
        }
        return surface;
    } catch (const nlohmann::json::exception& e) {
        return fail(CauseText(e));
    }
}

}  // namespace kessaline
