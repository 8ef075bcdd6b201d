/*
 * Finds the font file for a name, has the loaded graphics library measure the text in ems, turns
 * points into map units and lays the outline about its anchor. The steps build on one another: the
 * extent and the em go into TextOutline, which alone knows alignment, mirrors and rotation.
 */
#include "host/data/annotation/text_extent.h"

#include <algorithm>
#include <cmath>
#include <numbers>

#include "host/data/graphics.h"

namespace kessaline {

String FontFileFor(StringView fontName, bool bold, bool italic) {
    return Graphics::Loaded().FontFileFor(fontName, bold, italic);
}

TextExtent MeasureText(StringView text, StringView fontName, bool bold, bool italic) {
    return Graphics::Loaded().MeasureText(FontFileFor(fontName, bold, italic), text);
}

double EmInMapUnits(double points, double referenceScale, double metresPerUnit) {
    // A point is 1/72 inch and an inch 0.0254 m: 10 points at 1:1000 in metres give 10 / 72 *
    // 0.0254 * 1000, about 3.53.
    return points / 72 * 0.0254 * (referenceScale > 0 ? referenceScale : 1) / metresPerUnit;
}

Geometry TextOutline(const TextExtent& extent, double em, WKSPoint anchor, double angle, HorizontalAlignment horizontal,
                     VerticalAlignment vertical, double lineSpacing, const TextForm& form) {
    const double between = lineSpacing > 0 ? lineSpacing : extent.lineSpacing * em;
    const double width = extent.width * em * form.widthFactor,
                 height = (extent.ascender - extent.descender) * em + std::max(0, extent.lines - 1) * between;
    const double left = horizontal == HorizontalAlignment::Center  ? -width / 2
                        : horizontal == HorizontalAlignment::Right ? -width
                                                                   : 0;
    // The descender is 0 or less: -0.2 at an em of 5 puts the lower edge 1 below the baseline.
    const double bottom = vertical == VerticalAlignment::Top        ? -height
                          : vertical == VerticalAlignment::Center   ? -height / 2
                          : vertical == VerticalAlignment::Baseline ? extent.descender * em
                                                                    : 0;
    const double radians = angle * std::numbers::pi / 180, c = std::cos(radians), s = std::sin(radians);
    const double mirrorX = form.backward ? -1 : 1, mirrorY = form.upsideDown ? -1 : 1;
    std::vector<WKSPoint> ring;
    for (const auto& [x, y] :
         {std::pair{left, bottom}, {left, bottom + height}, {left + width, bottom + height}, {left + width, bottom}}) {
        // Mirrored before it is turned, so the mirror follows the text's own axes: backward, a box
        // from 0 to 4 becomes -4 to 0.
        const double dx = x * mirrorX, dy = y * mirrorY;
        ring.push_back({anchor.x + dx * c - dy * s, anchor.y + dx * s + dy * c});
    }
    // One mirror turns the ring the other way round.
    if (form.backward != form.upsideDown)
        std::ranges::reverse(ring);
    return Geometry::Polygon(ring);
}

}  // namespace kessaline
