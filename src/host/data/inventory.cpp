/*
 * Turns the differences that a writer found into one warning. `Differences` gathers them in the
 * order found; `DifferencesWarning` has `DifferenceText` word each one and joins the results.
 * `BandsText` and `NamesText` word the place that goes into `where` beforehand, and both list
 * several items through `Listed`.
 */
#include "host/data/inventory.h"

#include <algorithm>

#include "host/data/messages.h"

namespace kessaline {

void Differences::Add(Difference difference) {
    // Equality covers all fields, so the same property with another count or detail stays as a
    // second entry.
    if (std::ranges::find(m_items, difference) == m_items.end())
        m_items.push_back(std::move(difference));
}

namespace {

/// "A", "A and B", "A, B and C".
String Listed(std::span<const String> items) {
    if (items.size() < 2)
        return items.empty() ? String() : items.front();
    String text;
    for (size_t at = 0; at + 1 < items.size(); ++at)
        text += (at == 0 ? "" : ", ") + items[at];
    return text + " and " + items.back();
}

}  // namespace

String BandsText(std::span<const int> bands) {
    if (bands.empty())
        return {};
    if (bands.size() == 1)
        return Format("of band {}", bands.front());
    std::vector<int> sorted(bands.begin(), bands.end());
    // `unique` drops only neighbours, and the run test below needs distinct numbers in order: 3,
    // 1, 2, 2 becomes 1, 2, 3, where 3 - 1 + 1 equals the size 3.
    std::ranges::sort(sorted);
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    if (sorted.size() == 1)
        return Format("of band {}", sorted.front());
    // A run of three or more bands is one span: "bands 1 to 4".
    if (sorted.size() > 2 && sorted.back() - sorted.front() + 1 == std::ssize(sorted))
        return Format("of bands {} to {}", sorted.front(), sorted.back());
    std::vector<String> numbers;
    for (const int band : sorted)
        numbers.push_back(Format("{}", band));
    return "of bands " + Listed(numbers);
}

String NamesText(StringView one, StringView many, std::span<const String> names) {
    if (names.empty())
        return {};
    // Names keep their order and duplicates, unlike bands: the same name twice takes `many`.
    return Format("of {} {}", names.size() == 1 ? one : many, Listed(names));
}

String DifferenceText(const Difference& difference, StringView format) {
    String text = difference.property;
    if (!difference.where.empty())
        text += " " + difference.where;
    // A count of 0 is still shown; only an absent one is left out.
    if (difference.count)
        text += Format(" ({})", difference.unit == DifferenceUnit::Cells ? Counted(*difference.count, "cell", "cells")
                                                                         : Counted(*difference.count, "row", "rows"));
    if (!difference.detail.empty())
        text += ": " + difference.detail;
    if (difference.formatCannotHold)
        text += Format(", which the format {} cannot hold", format);
    return text;
}

std::optional<Message> DifferencesWarning(StringView dataset, StringView format, const Differences& differences,
                                          StringView advice) {
    if (differences.Empty())
        return std::nullopt;
    std::vector<String> items;
    for (const Difference& difference : differences.Items())
        items.push_back(DifferenceText(difference, format));
    // Semicolons part the items, as an item can hold commas itself.
    String list;
    for (const String& item : items)
        list += (list.empty() ? "" : "; ") + item;
    return msg::NotKept(dataset, list, advice.empty() ? String() : " " + String(advice));
}

}  // namespace kessaline
