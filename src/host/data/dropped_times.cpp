#include "host/data/dropped_times.h"

#include "host/data/feature_dataset.h"

namespace kessaline {

void DroppedTimes::Post(const std::function<String(int)>& nameOf, StringView table, StringView keptBy) {
    for (const auto& [field, count] : m_counts) {
        if (m_notices)
            m_notices->Post({0, Format("The field {} of {} holds dates without a time of day, so {} row(s) lose their "
                                       "time there. Write to {} to keep it.",
                                       nameOf(field), ShownPath(table), count, keptBy)});
    }
    m_counts.clear();
}

}  // namespace kessaline
