/*
 * Stamps each inserted or updated row with its editor and time, and turns the choice of tracked
 * fields into JSON and back. MakeTrackingHook settles the editor once, the hook it makes finds the
 * field positions once, and BeforeWrite then fills the row on each write. The numeric values of
 * TrackingRole index the fields, the JSON keys and the hook's positions alike.
 */
#include "host/data/rules/editor_tracking.h"

#include <chrono>
#include <ctime>

#include "host/data/database.h"
#include "host/data/edit_session.h"
#include "host/data/rules/json_value.h"
#include "host/data/workspace.h"

namespace kessaline {
namespace {

// In the order of TrackingRole; a changed order would read definitions already written into the
// wrong roles.
constexpr const char* c_roleKeys[] = {"creator", "creationDate", "lastEditor", "lastEditDate"};

DateTime Now(bool utc) {
    using namespace std::chrono;
    const int64_t seconds = duration_cast<std::chrono::seconds>(system_clock::now().time_since_epoch()).count();
    if (utc)
        return DateTime::FromMilliseconds(seconds * 1000);
    // The offset is added to the count itself, so the result shows the local clock: 12:00:00 UTC
    // with an offset of 7200 seconds becomes 14:00:00. Fractions of a second are dropped.
    const std::time_t clock = seconds;
    std::tm local{};
    localtime_r(&clock, &local);
    return DateTime::FromMilliseconds((seconds + local.tm_gmtoff) * 1000);
}

class TrackingHook final : public WriteHook {
public:
    // Positions are looked up once, so the hook holds only while the table's fields keep their
    // order. A role whose field is not found is left out like an untracked one.
    TrackingHook(const Table& table, String editor)
        : m_utc(table.Schema().tracking.datesInUtc), m_editor(std::move(editor)) {
        for (TrackingRole role : c_trackingRoles) {
            const String& name = table.Schema().tracking.FieldOf(role);
            m_fields[static_cast<size_t>(role)] = name.empty() ? std::nullopt : table.GetFields().Find(name);
        }
    }

    void BeforeWrite(RowChange change, Row& row, std::vector<int>& fields) override {
        if (change != RowChange::Insert && change != RowChange::Update)
            return;
        // Read once per row, so that an insert gets the same creation and last edit date.
        const DateTime now = Now(m_utc);
        const auto set = [&](TrackingRole role, Variant value) {
            const std::optional<int> field = m_fields[static_cast<size_t>(role)];
            if (!field)
                return;
            row[*field] = std::move(value);
            // An update must also list the field among those changed, and only once if the caller
            // named it already; an insert leaves the list alone.
            if (change == RowChange::Update && std::ranges::find(fields, *field) == fields.end())
                fields.push_back(*field);
        };
        if (change == RowChange::Insert) {
            set(TrackingRole::Creator, m_editor);
            set(TrackingRole::CreationDate, now);
        }
        set(TrackingRole::LastEditor, m_editor);
        set(TrackingRole::LastEditDate, now);
    }

    void AfterWrite(RowChange, const Row&) override {}

private:
    bool m_utc;
    String m_editor;
    std::array<std::optional<int>, 4> m_fields;
};

}  // namespace

bool EditorTracking::IsEnabled() const {
    return std::ranges::any_of(fields, [](const String& field) { return !field.empty(); });
}

bool EditorTracking::Tracks(StringView field) const {
    // Untracked roles are empty strings, so an empty name must not be compared with them.
    return !field.empty() &&
           std::ranges::any_of(fields, [&](const String& own) { return !own.empty() && EqualsNoCase(own, field); });
}

String EditorTracking::ToJson() const {
    if (!IsEnabled())
        return {};
    JsonValue json = {{"datesInUtc", datesInUtc}};
    for (size_t role = 0; role < fields.size(); ++role) {
        if (!fields[role].empty())
            json[c_roleKeys[role]] = fields[role];
    }
    // Text that is not valid UTF-8 gets replacement characters here, where the default handler
    // would throw.
    return json.dump(-1, ' ', false, JsonValue::error_handler_t::replace);
}

EditorTracking EditorTracking::FromJson(StringView text) {
    if (Trim(text).empty())
        return {};
    const JsonValue json = ParseJson(text);
    const JsonMembers members(json);
    // Only the members present override the defaults. `members` refers to `json`, which must
    // therefore stay alive beside it.
    EditorTracking read{.datesInUtc = members.Boolean("datesInUtc", true)};
    for (size_t role = 0; role < read.fields.size(); ++role)
        read.fields[role] = members.Text(c_roleKeys[role], "");
    return read;
}

std::shared_ptr<WriteHook> MakeTrackingHook(Table& table) {
    if (!table.Schema().tracking.IsEnabled())
        return nullptr;
    String editor = CurrentLogin();
    if (const WorkspacePtr workspace = table.GetWorkspace()) {
        // A database knows its own user, who takes the place of the process's login.
        if (auto* database = workspace->Offers<DatabaseAdministration>())
            editor = database->ConnectedUser();
    }
    return std::make_shared<TrackingHook>(table, std::move(editor));
}

}  // namespace kessaline
