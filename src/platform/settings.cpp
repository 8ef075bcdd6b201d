/*
 * Keeps named values under backslash-separated keys in one JSON file per root, and answers lookups
 * from a copy in memory. Read parses the file into a map, and Edit does so under a lock on the
 * folder, hands a copy to the callback and replaces the file if that copy differs. Every key loses
 * its outer separators before it reaches the map, whose order places what lies below a key
 * together. ReadSetting reads the file anew on each call and maps the key to the installation
 * first; Edit does no such mapping.
 */
#include "platform/settings.h"

#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <nlohmann/json.hpp>
#include <sys/file.h>
#include <unistd.h>

#include "platform/directories.h"
#include "platform/error.h"
#include "platform/fault.h"

namespace kessaline {

namespace {

using Json = nlohmann::json;

/// Keeps other writers out of a folder, which it creates. The files themselves cannot carry the lock: they are
/// replaced.
class FolderLock {
public:
    explicit FolderLock(const std::filesystem::path& folder) {
        // An error here is dropped because open then fails on the missing folder and supplies the
        // cause.
        std::error_code reportedByOpen;
        std::filesystem::create_directories(folder, reportedByOpen);
        m_descriptor = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        // Waits while another holder has the lock.
        if (m_descriptor >= 0 && flock(m_descriptor, LOCK_EX) == 0)
            return;
        // Must be copied before close, which may overwrite errno. The destructor does not run when
        // a constructor throws, so the descriptor is closed here.
        const String cause = std::strerror(errno);
        close(m_descriptor);
        throw Error(Format("Cannot write settings to {}: {}.", folder.string(), cause), E_ACCESSDENIED);
    }
    // A copy would close the same descriptor twice and give up the lock early.
    FolderLock(const FolderLock&) = delete;
    FolderLock& operator=(const FolderLock&) = delete;
    ~FolderLock() { close(m_descriptor); }

private:
    int m_descriptor;
};

StringView WithoutOuterSeparators(StringView key) {
    while (key.starts_with('\\'))
        key.remove_prefix(1);
    while (key.ends_with('\\'))
        key.remove_suffix(1);
    return key;
}

bool IsAtOrBelow(StringView key, StringView ancestor) {
    // The separator added to both sides lets a key match itself but keeps "SOFTWARE\KAVOX" from
    // counting as below "SOFTWARE\KAVO".
    return StartsWithNoCase(String(key) + '\\', String(ancestor) + '\\');
}

Variant FromJson(const Json& value) {
    if (value.is_boolean())
        return value.get<bool>();
    // Must precede is_number, which also accepts integers and would turn them into doubles.
    if (value.is_number_integer())
        return value.get<int64_t>();
    if (value.is_number())
        return value.get<double>();
    // Throws for null, arrays and objects, which Read then reports as a malformed file.
    return value.get<String>();
}

Json ToJson(const Variant& value) {
    switch (value.GetKind()) {
        case Variant::Kind::Integer: return value.Integer();
        case Variant::Kind::Real: return value.Real();
        default: return value.ToText();
    }
}

}  // namespace

std::filesystem::path Settings::FileOf(Root root) {
    return UserConfigDirectory() / (root == Root::Classes ? "classes.json" : "settings.json");
}

Settings Settings::Read(Root root) {
    const std::filesystem::path file = FileOf(root);
    Settings settings;
    if (std::error_code unreachable; !std::filesystem::exists(file, unreachable))
        return settings;
    try {
        // The conversion to object_t throws for anything but an object, whereas a loop over the
        // Json itself would also accept an array. Keys that differ only in case merge: {"A": {"x":
        // 1}, "a": {"x": 2}} gives one key "A" with x = 2.
        for (const auto& [key, values] : Json::parse(ReadFile(file)).get<Json::object_t>()) {
            // Keeps a key that has no values.
            settings.CreateKey(key);
            for (const auto& [name, value] : values.get<Json::object_t>())
                settings.SetValue(key, name, FromJson(value));
        }
    } catch (const Json::exception& error) {
        throw Error(
            Format("The settings file {} is malformed ({}). Correct or delete it.", file.string(), CauseText(error)));
    }
    return settings;
}

void Settings::Edit(Root root, const std::function<void(Settings&)>& change) {
    // Taken before reading, or two writers could start from the same contents and the later would
    // undo the earlier's change. Both roots share this lock, so `change` must not call Edit
    // itself: it would wait for ever.
    const FolderLock lock(UserConfigDirectory());
    const Settings before = Read(root);
    Settings after = before;
    change(after);
    if (after != before)
        ReplaceFile(FileOf(root), after.Text());
}

String Settings::Text() const {
    Json keys = Json::object();
    for (const auto& [key, values] : m_keys) {
        Json& stored = keys[key] = Json::object();
        for (const auto& [name, value] : values)
            stored[name] = ToJson(value);
    }
    // Throws on text that is not valid UTF-8, which happens before Edit replaces anything.
    return keys.dump(2) + '\n';
}

Variant Settings::Value(StringView key, StringView name) const {
    const auto values = m_keys.find(WithoutOuterSeparators(key));
    if (values == m_keys.end())
        return {};
    const auto value = values->second.find(name);
    return value == values->second.end() ? Variant() : value->second;
}

bool Settings::HasKey(StringView key) const {
    key = WithoutOuterSeparators(key);
    // The search starts at the key plus a separator because "Torvik-2" sorts between "Torvik" and
    // "Torvik\DynSeg"; the entry right after the key need not be below it.
    const auto below = m_keys.lower_bound(String(key) + '\\');
    return m_keys.contains(key) || (below != m_keys.end() && IsAtOrBelow(below->first, key));
}

void Settings::CreateKey(StringView key) {
    // Leaves the values of an existing key alone. Parents get no entry; HasKey infers them from
    // what is below.
    m_keys.try_emplace(String(WithoutOuterSeparators(key)));
}

void Settings::SetValue(StringView key, StringView name, Variant value) {
    m_keys[String(WithoutOuterSeparators(key))][String(name)] = std::move(value);
}

bool Settings::DeleteKeyRecursive(StringView key) {
    key = WithoutOuterSeparators(key);
    const bool existed = HasKey(key);
    m_keys.erase(String(key));
    // Entries below the key are adjacent, so the loop ends at the first that is not: deleting
    // "Torvik" removes "Torvik\DynSeg" but keeps "Torvik2".
    for (auto below = m_keys.lower_bound(String(key) + '\\'); below != m_keys.end() && IsAtOrBelow(below->first, key);)
        below = m_keys.erase(below);
    return existed;
}

Variant ReadSetting(StringView key, StringView name) {
    const String mapped = MapRegistryPathToInstallation(key, CurrentInstallation());
    return Settings::Read(Settings::Root::CurrentUser).Value(mapped, name);
}

String MapRegistryPathToInstallation(StringView path, StringView installation) {
    // IsAtOrBelow does not strip separators, so the prefix follows the path in having a leading
    // one or not.
    const StringView prefix = path.starts_with('\\') ? "\\SOFTWARE\\KAVO" : "SOFTWARE\\KAVO";
    if (installation.empty() || !IsAtOrBelow(path, prefix))
        return String(path);
    // Takes the prefix as the caller spelled it: with installation "B", "software\kavo\Torvik"
    // becomes "software\kavo\B\Torvik". Mapping that again finds it below the root and changes
    // nothing.
    const String root = Format("{}\\{}", path.substr(0, prefix.size()), installation);
    return IsAtOrBelow(path, root) ? String(path) : root + String(path.substr(prefix.size()));
}

String CurrentInstallation() {
    const char* installation = std::getenv("KESSALINE_INSTALLATION");
    return installation ? installation : "";
}

String ClassKey(const Guid& classId) {
    return "CLSID\\" + classId.Text();
}

std::optional<String> ProgIDFromCLSID(const Settings& classes, const Guid& classId) {
    const Variant progId = classes.Value(ClassKey(classId) + "\\ProgID");
    // A value that is not text counts as no identifier.
    return progId.IsText() ? std::optional(progId.Text()) : std::nullopt;
}

}  // namespace kessaline
