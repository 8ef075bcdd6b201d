#pragma once

#include "host/data/annotation/annotation_class.h"

namespace kessaline {

/// One text of a source, as it is placed.
struct SourceText {
    String text;
    WKSPoint anchor{};
    /// In map units: the em of the text.
    double height = 0;
    /// In degrees, anticlockwise.
    double angle = 0;
    String font;
    HorizontalAlignment horizontal = HorizontalAlignment::Left;
    VerticalAlignment vertical = VerticalAlignment::Baseline;
    /// -1 when the source gives none.
    int symbolId = -1;
    /// In map units, from one baseline to the next of a text of several lines; 0 where the font's holds.
    double lineSpacing = 0;
    /// Mirrored along its baseline, across it.
    bool backward = false, upsideDown = false;
    /// How wide its letters are drawn, times their own width.
    double widthFactor = 1;
    /// In map units: the length of the baseline that the text fills, 0 for its own; with its height in proportion
    /// where `stretchesHeight`, else with wider or narrower letters.
    double baseline = 0;
    bool stretchesHeight = false;
};

/// Whether a field is the coverage's item `item` ("$TEXT"): a geodatabase that holds coverage annotation spells its
/// "$" as "_".
bool IsCoverageItem(StringView name, StringView item);
std::optional<int> FindCoverageItem(const Fields& fields, StringView item);

/// The texts of coverage annotation. A text is its $TEXT, its height $SIZE and its symbol $SYMBOL; its baseline runs
/// along its shape from the anchor, and $JUSTIFY gives its alignments as two letters: vertical (U upper, C centre,
/// L lower, which is the baseline, B bottom), then horizontal (L left, C centre, R right, F full).
class CoverageTexts {
public:
    explicit CoverageTexts(const Fields& fields);
    /// None for a feature without text, place or height.
    std::optional<SourceText> Read(const Row& feature) const;
    /// -1 for none.
    int LevelOf(const Row& feature) const;

private:
    int m_text, m_size, m_symbol, m_level, m_justify;
};

/// The texts of a drawing's "Annotation" class: its TEXT, MTEXT and ATTRIB entities. A text's height is its em, and its
/// text is what the drawing shows, as the class gives it. An Aligned or Fit text fills the length of its baseline
/// (TxtBoxWd), with its height in proportion or with its letters widened; TxtGenType mirrors it, and TxtWidth widens
/// the letters of a single-line text.
class CadTexts {
public:
    explicit CadTexts(const Fields& fields);
    std::optional<SourceText> Read(const Row& feature) const;

    static constexpr StringView c_fields[] = {"TxtMemo",   "TxtValue",   "TxtHt",    "TxtRotate",
                                              "TxtFont",   "TxtAttach",  "TxtJust",  "VertAlign",
                                              "SpaceFact", "TxtGenType", "TxtBoxWd", "TxtWidth"};

private:
    std::array<int, std::size(c_fields)> m_positions{};
};

}  // namespace kessaline
