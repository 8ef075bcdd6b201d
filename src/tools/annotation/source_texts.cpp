/*
 * Turns one annotation row of a coverage or a drawing into a SourceText with its text, anchor,
 * height, angle and alignment. Both readers look up their columns once, when constructed, and keep
 * the positions, with -1 for a missing column. A reader therefore fits only rows with the fields
 * it was built from, and a tool makes a new one for each source. Read returns none for a row
 * without text, shape or positive height; other missing values leave the defaults of SourceText.
 */
#include "tools/annotation/source_texts.h"

#include <cmath>
#include <numbers>

#include "host/data/cad/cad_entity.h"

namespace kessaline {

// Accepts "$" or "_" as the first character and ignores case: "_text" matches "$TEXT", while
// "TEXT" does not. The sizes are compared first, so name[0] is read only when the name is as long
// as the item, which must not be empty.
bool IsCoverageItem(StringView name, StringView item) {
    return name.size() == item.size() && (name[0] == '$' || name[0] == '_') &&
           EqualsNoCase(name.substr(1), item.substr(1));
}

// The first match wins: with both "$SIZE" and "_SIZE" present, the one that stands earlier is
// used.
std::optional<int> FindCoverageItem(const Fields& fields, StringView item) {
    for (int i = 0; i < fields.Count(); ++i) {
        if (IsCoverageItem(fields[i].name, item))
            return i;
    }
    return std::nullopt;
}

CoverageTexts::CoverageTexts(const Fields& fields)
    : m_text(FindCoverageItem(fields, "$TEXT").value_or(-1)),
      m_size(FindCoverageItem(fields, "$SIZE").value_or(-1)),
      m_symbol(FindCoverageItem(fields, "$SYMBOL").value_or(-1)),
      m_level(FindCoverageItem(fields, "$LEVEL").value_or(-1)),
      m_justify(FindCoverageItem(fields, "$JUSTIFY").value_or(-1)) {}

std::optional<SourceText> CoverageTexts::Read(const Row& feature) const {
    const auto value = [&](int position) { return position >= 0 ? feature[position] : Variant(); };
    if (!value(m_text).IsText() || value(m_text).Text().empty() || feature.shape.IsEmpty())
        return std::nullopt;
    // The check for an empty shape above is what makes points.front() valid.
    const std::span<const WKSPoint> points = feature.shape.XY();
    SourceText read{.text = value(m_text).Text(),
                    .anchor = points.front(),
                    .height = value(m_size).ToDouble().value_or(0),
                    .symbolId = static_cast<int>(value(m_symbol).ToInteger().value_or(-1))};
    // Written as a negation so that a NaN height is rejected along with zero and negative ones.
    if (!(read.height > 0))
        return std::nullopt;
    // Only the first two points give the direction: from (0, 0) to (1, 1) the angle is 45 degrees.
    // Two equal points have no direction, so the angle keeps its default.
    if (points.size() > 1 && points[1] != points[0]) {
        const WKSPoint along = points[1] - points[0];
        read.angle = std::atan2(along.y, along.x) * 180 / std::numbers::pi;
    }
    if (const Variant justify = value(m_justify); justify.IsText() && justify.Text().size() == 2) {
        // Gives the letter's place in the list, or -1 when it is not there. That place is cast to
        // the enumerator, so the order of the letters must follow the enums: "lc" gives vertical 2
        // and horizontal 1.
        const auto code = [](StringView letters, char letter) {
            return static_cast<int>(letters.find(static_cast<char>(std::toupper(static_cast<unsigned char>(letter)))));
        };
        if (const int vertical = code("UCLB", justify.Text()[0]); vertical >= 0)
            read.vertical = static_cast<VerticalAlignment>(vertical);
        if (const int horizontal = code("LCRF", justify.Text()[1]); horizontal >= 0)
            read.horizontal = static_cast<HorizontalAlignment>(horizontal);
    }
    return read;
}

// A missing column and a value that is no integer both give -1, which stands for no level.
int CoverageTexts::LevelOf(const Row& feature) const {
    const std::optional<int64_t> level = m_level >= 0 ? feature[m_level].ToInteger() : std::nullopt;
    return level ? static_cast<int>(*level) : -1;
}

// Slot i of m_positions belongs to c_fields[i]; Read relies on this pairing.
CadTexts::CadTexts(const Fields& fields) {
    for (size_t i = 0; i < std::size(c_fields); ++i)
        m_positions[i] = fields.Find(c_fields[i]).value_or(-1);
}

std::optional<SourceText> CadTexts::Read(const Row& feature) const {
    // A class holds hundreds of thousands of texts: their values are looked at where they stand.
    static const Variant c_none;
    // The name must be one of c_fields, since any other would give a slot past the last. The
    // result is a reference, so the empty value has to be static to outlive the call.
    const auto value = [&](StringView name) -> const Variant& {
        const auto slot = std::ranges::find(c_fields, name) - std::begin(c_fields);
        return m_positions[slot] >= 0 ? feature[m_positions[slot]] : c_none;
    };
    static const String c_noText;
    const auto name = [&](StringView field) -> const String& {
        const Variant& found = value(field);
        return found.IsText() ? found.Text() : c_noText;
    };
    // The memo takes precedence; TxtValue is used only when the memo is empty.
    const String& memo = name("TxtMemo");
    // The class gives the text as it shows already.
    String text = memo.empty() ? name("TxtValue") : memo;
    if (text.empty() || feature.shape.IsEmpty())
        return std::nullopt;
    SourceText read{.text = std::move(text),
                    .anchor = feature.shape.Envelope().Center(),
                    .height = value("TxtHt").ToDouble().value_or(0),
                    .angle = value("TxtRotate").ToDouble().value_or(0),
                    .font = name("TxtFont")};
    if (!(read.height > 0))
        return std::nullopt;
    // A drawing spaces the lines of a multi-line text 5/3 of its height apart, by its factor.
    if (const auto factor = value("SpaceFact").ToDouble(); factor && *factor > 0)
        read.lineSpacing = read.height * 5 / 3 * *factor;
    // The justifications of a drawing, by name or code: left, centre, right, aligned, middle, fit; baseline, bottom,
    // middle, top. An MTEXT attaches its box at one of nine points instead.
    static constexpr HorizontalAlignment c_horizontal[] = {HorizontalAlignment::Left,   HorizontalAlignment::Center,
                                                           HorizontalAlignment::Right,  HorizontalAlignment::Full,
                                                           HorizontalAlignment::Center, HorizontalAlignment::Full};
    static constexpr VerticalAlignment c_vertical[] = {VerticalAlignment::Baseline, VerticalAlignment::Bottom,
                                                       VerticalAlignment::Center, VerticalAlignment::Top};
    if (const StringView generation = name("TxtGenType"); !generation.empty()) {
        read.backward = generation.find("RightToLeft") != StringView::npos;
        read.upsideDown = generation.find("UpsideDown") != StringView::npos;
    }
    // Attachment points count row by row from the top left. For 6, (6 - 1) % 3 = 2 gives Right and
    // (6 - 1) / 3 = 1 gives Center.
    if (const auto attach = value("TxtAttach").ToInteger(); attach && *attach >= 1 && *attach <= 9) {
        read.horizontal = c_horizontal[(*attach - 1) % 3];
        read.vertical =
            std::array{VerticalAlignment::Top, VerticalAlignment::Center, VerticalAlignment::Bottom}[(*attach - 1) / 3];
        // Returns here so that TxtJust and VertAlign cannot overwrite the alignment just set; the
        // width factor is not read either.
        return read;
    }
    if (const auto factor = value("TxtWidth").ToDouble(); factor && *factor > 0)
        read.widthFactor = *factor;
    if (const auto code = cad::TextHorizontalMode(value("TxtJust"))) {
        read.horizontal = c_horizontal[*code];
        // Aligned and Fit texts fill their baseline from their point on.
        if (const auto baseline = value("TxtBoxWd").ToDouble();
            (*code == 3 || *code == 5) && baseline && *baseline > 0) {
            // With a known width, Full gives way to Left plus an explicit baseline length; without
            // one, Full stays.
            read.horizontal = HorizontalAlignment::Left;
            read.baseline = *baseline;
            // Aligned text (3) scales its height with its width, while Fit text (5) keeps its
            // height.
            read.stretchesHeight = *code == 3;
        }
    }
    // Must come before the test for Middle below, which overrides the vertical alignment set here.
    if (const auto code = cad::TextVerticalMode(value("VertAlign")))
        read.vertical = c_vertical[*code];
    // A Middle text is centred across its letters as well.
    if (cad::TextHorizontalMode(value("TxtJust")) == 4)
        read.vertical = VerticalAlignment::Center;
    return read;
}

}  // namespace kessaline
