#pragma once

#include "host/data/annotation/annotation_class.h"
#include "host/geometry/geometry.h"

/// The outline of a text, which is the shape of its annotation feature. It is measured from the font's own outlines,
/// as they are stored, so it is the same on every machine that has the font:
///
/// - The width is the sum of the unhinted advances of the characters, without kerning; the height runs from the
///   font's descender to its ascender. Both are in ems, the font's units over its units per em.
/// - The font is the file that fontconfig matches to the name, bold and italic; a name that it does not know gets its
///   best match, so every text has an outline.
/// - On the map, an em is the text's size: points / 72 x 0.0254 m x the reference scale, in map units. A drawing's
///   text height is its em.
/// - The box lies about the anchor as the alignments say (Baseline puts the descender below the anchor) and is turned
///   about it by the angle, in degrees anticlockwise.
namespace kessaline {

/// In ems.
struct TextExtent {
    double width = 0;
    double ascender = 0;
    /// Below the baseline, so not above 0.
    double descender = 0;
};

/// The path of the font file for a name and style; throws when the machine has no font at all.
String FontFileFor(StringView fontName, bool bold, bool italic);
/// The extent of a UTF-8 text; a character that the font lacks counts with the font's own replacement.
TextExtent MeasureText(StringView text, StringView fontName, bool bold = false, bool italic = false);

/// The length of an em on the map for a size in points at a reference scale (0 counts as 1), in a unit of so many
/// metres.
double EmInMapUnits(double points, double referenceScale, double metresPerUnit);

/// The outline of a measured text of `em` map units at an anchor.
Geometry TextOutline(const TextExtent& extent, double em, WKSPoint anchor, double angle, HorizontalAlignment horizontal,
                     VerticalAlignment vertical);

}  // namespace kessaline
