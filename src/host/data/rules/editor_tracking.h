#pragma once

#include <array>

#include "platform/string.h"

namespace kessaline {

class Table;
class WriteHook;

/// The four things that editor tracking can keep of each row.
enum class TrackingRole { Creator = 0, CreationDate = 1, LastEditor = 2, LastEditDate = 3 };
inline constexpr TrackingRole c_trackingRoles[] = {TrackingRole::Creator, TrackingRole::CreationDate,
                                                   TrackingRole::LastEditor, TrackingRole::LastEditDate};

/// Which fields of a table say who made each row and when, and who changed it last and when. Every insert sets all
/// four, every update the last two; users cannot write them. A role without a field is not tracked.
struct EditorTracking {
    /// By `TrackingRole`; empty where the role is not tracked.
    std::array<String, 4> fields;
    /// Whether times are in UTC, else in the time of the machine or of the database server.
    bool datesInUtc = true;

    const String& FieldOf(TrackingRole role) const { return fields[static_cast<size_t>(role)]; }
    String& FieldOf(TrackingRole role) { return fields[static_cast<size_t>(role)]; }
    bool IsEnabled() const;
    /// Whether a field of this name keeps one of the roles.
    bool Tracks(StringView field) const;
    /// Text for the two editors, a date for the two times.
    static bool IsDateRole(TrackingRole role) {
        return role == TrackingRole::CreationDate || role == TrackingRole::LastEditDate;
    }

    /// Empty when nothing is tracked.
    String ToJson() const;
    /// Nothing tracked for an empty text; throws on a text that says no tracking, saying what is wrong in it.
    static EditorTracking FromJson(StringView text);

    bool operator==(const EditorTracking&) const = default;
};

/// The hook through which an edit session of `table` keeps its tracked fields; null when it tracks nothing. The
/// editor is the login of the process, or the user of the database connection.
std::shared_ptr<WriteHook> MakeTrackingHook(Table& table);

}  // namespace kessaline
