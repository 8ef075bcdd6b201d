#pragma once

#include <functional>
#include <map>
#include <memory>

#include "host/data/read_notices.h"
#include "platform/variant.h"

namespace kessaline {

/// The dates that fields of days without a time of day (a .dbf's, a .gpkg's DATE column) keep without the time that
/// they had, counted by field, to tell the run of them.
class DroppedTimes {
public:
    /// Counts `value`, once for each of `rows` rows that take it, where it is a date with a time of day, which the
    /// field at `field` leaves out.
    void Count(int field, const Variant& value, int64_t rows = 1) {
        if (rows > 0 && value.GetKind() == Variant::Kind::Date &&
            value.Date().milliseconds % DateTime::c_millisecondsPerDay != 0)
            m_counts[field] += rows;
    }
    /// Adds those that `other` counted.
    void Add(const DroppedTimes& other) {
        for (const auto& [field, count] : other.m_counts)
            m_counts[field] += count;
    }
    /// Tells the run of those of `table`, its fields named by `nameOf`, saying that `keptBy` ("a .gpkg, .gdb or
    /// .csv") keeps the times, and starts counting anew.
    void Post(const std::function<String(int)>& nameOf, StringView table, StringView keptBy);

private:
    std::map<int, int64_t> m_counts;
    /// Those of the run that writes the table, as its rows may be written on another thread.
    std::shared_ptr<ReadNotices> m_notices = ReadNotices::Current();
};

}  // namespace kessaline
