#pragma once

#include "host/data/annotation/annotation_class.h"
#include "host/geometry/geometry.h"

/// The outline of a text, which is the shape of its annotation feature. It is measured from the font's own outlines,
/// as they are stored, so it is the same on every machine that has the font:
///
/// - The width is the sum of the unhinted advances of the characters, without kerning, of the widest of its lines,
///   which line breaks ("\n") divide; the height runs from the font's descender to its ascender, and each line after
///   the first adds the distance between baselines, the font's own unless the text gives one. All are in ems, the
///   font's units over its units per em.
/// - The font is the file that fontconfig matches to the name, bold and italic; a name that it does not know gets its
///   best match, so every text has an outline.
/// - On the map, an em is the text's size: points / 72 x 0.0254 m x the reference scale, in map units. A drawing's
///   text height is its em.
/// - The box lies about the anchor as the alignments say (Baseline puts the descender below the anchor) and is turned
///   about it by the angle, in degrees anticlockwise.
namespace kessaline {

/// In ems.
struct TextExtent {
    /// Of the widest line.
    double width = 0;
    double ascender = 0;
    /// Below the baseline, so not above 0.
    double descender = 0;
    /// From one baseline to the next, as the font spaces its lines.
    double lineSpacing = 0;
    int lines = 1;
};

/// The path of the font file for a name and style; throws when the machine has no font at all.
String FontFileFor(StringView fontName, bool bold, bool italic);
/// The extent of a UTF-8 text; a character that the font lacks counts with the font's own replacement.
TextExtent MeasureText(StringView text, StringView fontName, bool bold = false, bool italic = false);

/// The length of an em on the map for a size in points at a reference scale (0 counts as 1), in a unit of so many
/// metres.
double EmInMapUnits(double points, double referenceScale, double metresPerUnit);

/// How a text is drawn beyond its font and size: its letters widened by a factor, and mirrored along its baseline
/// (backwards) or across it (upside down).
struct TextForm {
    double widthFactor = 1;
    bool backward = false, upsideDown = false;
};

/// The outline of a measured text of `em` map units at an anchor; `lineSpacing` is the distance between the baselines
/// of its lines in map units, 0 for the font's. The lines after the first lie below it, and a text on its baseline
/// stands on that of its last line. A mirrored text's box lies about the anchor as the mirror puts it.
Geometry TextOutline(const TextExtent& extent, double em, WKSPoint anchor, double angle, HorizontalAlignment horizontal,
                     VerticalAlignment vertical, double lineSpacing = 0, const TextForm& form = {});

}  // namespace kessaline
