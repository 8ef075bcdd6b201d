#include "host/data/dropped_times.h"

#include "host/data/feature_dataset.h"

namespace kessaline {

void DroppedTimes::Post(const std::function<String(int)>& nameOf, StringView table, StringView keptBy) {
    for (const auto& [field, counted] : m_counts) {
        if (!m_notices)
            continue;
        if (counted.fractions)
            m_notices->Post({0, Format("The field {} of {} keeps dates to the second, so {} row(s) lose their "
                                       "fractions of a second there. Write to {} to keep them.",
                                       nameOf(field), ShownPath(table), counted.rows, keptBy)});
        else
            m_notices->Post({0, Format("The field {} of {} holds dates without a time of day, so {} row(s) lose their "
                                       "time there. Write to {} to keep it.",
                                       nameOf(field), ShownPath(table), counted.rows, keptBy)});
    }
    m_counts.clear();
}

}  // namespace kessaline
