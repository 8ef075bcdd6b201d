#pragma once

#include <optional>
#include <span>
#include <vector>

#include "platform/message.h"

/// What a writer says of a dataset that it wrote from another. Each writer takes an inventory of what its input holds
/// and of what its output holds once written, and names every difference that it did not make on purpose, each once,
/// in one warning: which property, of which bands or fields, how many cells or rows, and whether the output's format
/// has no place for it at all.
namespace kessaline {

/// What the count of a difference counts.
enum class DifferenceUnit { Cells, Rows };

/// One property that a written dataset holds otherwise than its input, which its writer did not mean to change.
struct Difference {
    /// What differs, as a noun with its article: "the mask", "the colour interpretation", "the default".
    String property;
    /// Which bands or fields it is of, as `BandsText` or `NamesText` give them: "of bands 1 to 3", "of field NAME";
    /// empty where it is of the whole dataset.
    String where;
    /// What it was and what it became, as a clause: "Alpha, read as Undefined", "300 masked cells read as data";
    /// empty where the property alone says it.
    String detail;
    /// How many cells or rows it touches, where they are counted.
    std::optional<int64_t> count;
    DifferenceUnit unit = DifferenceUnit::Cells;
    /// Whether the output's format has no place for it, rather than that a writer left it behind.
    bool formatCannotHold = false;

    bool operator==(const Difference&) const = default;
};

/// The differences of one written dataset, each named once: one found twice, as by two checks of one property, is
/// kept the first time.
class Differences {
public:
    void Add(Difference difference);
    bool Empty() const { return m_items.empty(); }
    std::span<const Difference> Items() const { return m_items; }

private:
    std::vector<Difference> m_items;
};

/// "of band 4", "of bands 1 to 3", "of bands 1, 3 and 5", from the bands' numbers counted from 1; empty for none.
String BandsText(std::span<const int> bands);

/// "of field NAME", "of fields A, B and C", with `one` and `many` the nouns: empty for no names.
String NamesText(StringView one, StringView many, std::span<const String> names);

/// One difference as the warning lists it: "the mask of bands 1 to 3 (300 cells): masked cells read as data, which
/// the format .png cannot hold". `format` is the output's format as messages show it.
String DifferenceText(const Difference& difference, StringView format);

/// The one warning of the dataset at `dataset`, written in `format`, that lists `differences`; `advice` is a sentence
/// that says how to keep them, or empty. None where there are no differences.
std::optional<Message> DifferencesWarning(StringView dataset, StringView format, const Differences& differences,
                                          StringView advice = {});

}  // namespace kessaline
