#pragma once

#include <filesystem>
#include <functional>
#include <map>

#include "platform/guid.h"
#include "platform/variant.h"

namespace kessaline {

/// A tree of keys ("Software\KAVO\Torvik\DynSeg"), each with named values, which are numbers or texts. Case does not
/// matter in keys and names; a key's default value has the empty name. An object is a copy of one root in memory.
///
/// Each root is a JSON file in the user's configuration folder that may be edited by hand:
///     {"Software\\KAVO\\Torvik\\DynSeg": {"XField": "EASTING"}}
class Settings {
public:
    enum class Root {
        CurrentUser,  ///< settings.json: what tools read
        Classes,      ///< classes.json: what registration writes
    };

    static std::filesystem::path FileOf(Root root);
    /// Empty when the file does not exist; throws when it cannot be read or is malformed.
    static Settings Read(Root root);
    /// Reads, changes and replaces the file as one step, also among processes. Nothing is written if `change` throws.
    static void Edit(Root root, const std::function<void(Settings&)>& change);

    /// Null when there is no such key or value.
    Variant Value(StringView key, StringView name = {}) const;
    /// A key exists as soon as it, or a key below it, was created.
    bool HasKey(StringView key) const;

    void CreateKey(StringView key);
    /// Creates the key if need be.
    void SetValue(StringView key, StringView name, Variant value);
    /// Deletes a key with everything below it; false when it does not exist.
    bool DeleteKeyRecursive(StringView key);

    bool operator==(const Settings&) const = default;

private:
    String Text() const;

    std::map<String, std::map<String, Variant, LessNoCase>, LessNoCase> m_keys;
};

/// One of the user's settings for the current installation; null when it is not set.
Variant ReadSetting(StringView key, StringView name);

/// Installations that stand side by side keep their settings apart: "SOFTWARE\KAVO\x" becomes
/// "SOFTWARE\KAVO\<installation>\x". Other paths, and those that are already mapped, stay as they are.
String MapRegistryPathToInstallation(StringView path, StringView installation);
/// The environment variable KESSALINE_INSTALLATION; empty for the usual, single installation.
String CurrentInstallation();

/// The key of a class under `Root::Classes`.
String ClassKey(const Guid& classId);
/// The versioned program identifier under which a class is registered, if it is.
std::optional<String> ProgIDFromCLSID(const Settings& classes, const Guid& classId);

}  // namespace kessaline
