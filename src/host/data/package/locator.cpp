/*
 * Reads, writes and copies locator files, composites included. CopyLocator hands an absolute path
 * to CopyInto, which picks a free name, copies the participants by calling itself, points the
 * composite at their new names and writes the locator last. One set of taken names is shared by
 * all levels, so a whole tree lands flat in one folder.
 */
#include "host/data/package/locator.h"

#include <nlohmann/json.hpp>

#include "host/data/package/messages.h"
#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr int c_locatorVersion = 1;

/// The files of a locator: itself and the sidecars that it has.
std::vector<fs::path> FilesOf(const fs::path& locator) {
    std::vector<fs::path> files{locator};
    for (const fs::path& sidecar : {fs::path(locator.string() + ".xml"), fs::path(locator).replace_extension(".lox")}) {
        if (fs::is_regular_file(sidecar))
            files.push_back(sidecar);
    }
    return files;
}

/// Copies a locator and, for a composite, those that take part, depth first; `taken` holds the names used so far.
fs::path CopyInto(const fs::path& locator, const fs::path& folder, std::set<String, LessNoCase>& taken, int depth) {
    // This limit is what ends a cycle: `taken` does not, as it gives each visit a fresh name. The
    // first locator has depth 0, so 17 levels pass and the next one throws.
    if (depth > 16)
        throw Error(Format("The locator {} takes part in itself.", locator.string()), E_INVALIDARG);
    LocatorFile file = LocatorFile::Read(locator);
    const String stem = locator.stem().string();
    String name = stem;
    // With "roads" taken, the next gets "roads_1", then "roads_2". The set ignores case, so
    // "Roads" counts as taken too.
    for (int n = 1; taken.contains(name); ++n)
        name = Format("{}_{}", stem, n);
    // Reserved before the participants are copied, or one with the same stem could claim the name.
    taken.insert(name);
    for (String& participant : file.participants) {
        fs::path path(participant.c_str());
        // A relative participant is meant from its composite's folder, not from the working
        // directory.
        if (path.is_relative())
            path = locator.parent_path() / path;
        // The copies lie side by side, so a bare file name is enough: "../b/roads.loc" may become
        // "roads_1.loc".
        participant = CopyInto(path.lexically_normal(), folder, taken, depth + 1).filename().string();
    }
    const fs::path copy = folder / (name + ".loc");
    for (const fs::path& each : FilesOf(locator)) {
        if (each == locator)
            continue;
        // Cutting off the stem keeps the double extension: "roads.loc.xml" leaves ".loc.xml",
        // which gives "roads_1.loc.xml".
        const String sidecar = each.filename().string().substr(stem.size());
        fs::copy_file(each, folder / (name + sidecar), fs::copy_options::overwrite_existing);
    }
    file.Write(copy);
    return copy;
}

}  // namespace

bool IsLocatorFile(StringView path) {
    return EndsWithNoCase(path, ".loc");
}

LocatorFile LocatorFile::Read(const fs::path& path) {
    const auto refuse = [&](StringView why) { return Error(msg::NotALocator(path.string(), why), E_INVALIDARG); };
    LocatorFile file;
    file.text = ReadFile(path);
    // With exceptions off, malformed text gives a discarded value, and the refusal below can name
    // the file.
    const Json json = Json::parse(file.text, nullptr, false);
    if (json.is_discarded())
        throw refuse("it is no JSON");
    if (!json.is_object() || !json.contains("locator") || json["locator"] != c_locatorVersion)
        throw refuse("it is no locator of a version that this program reads");
    // Checked first because `value` would throw a JSON exception of its own for a kind that is not
    // text.
    if (json.contains("kind") && !json["kind"].is_string())
        throw refuse("its kind is no text");
    file.kind = json.value("kind", String("single"));
    if (file.kind != "single" && file.kind != "composite")
        throw refuse(Format("its kind \"{}\" is neither single nor composite", file.kind));
    if (file.kind == "composite") {
        const Json participants = json.value("participants", Json::array());
        if (!participants.is_array())
            throw refuse("its participants are no list");
        for (const Json& participant : participants) {
            if (!participant.is_string())
                throw refuse("a participant of it is no path");
            file.participants.push_back(participant.get<String>());
        }
    }
    return file;
}

void LocatorFile::Write(const fs::path& path) const {
    Json json = text.empty() ? Json{{"locator", c_locatorVersion}, {"kind", kind}} : Json::parse(text);
    // A single locator that was read goes out as the very text it came in. A composite is written
    // anew from the parsed text, so its other keys stay but its spacing may change.
    if (kind != "composite" && !text.empty()) {
        ReplaceFile(path, text);
        return;
    }
    json["kind"] = kind;
    if (kind == "composite")
        json["participants"] = participants;
    ReplaceFile(path, json.dump(2) + "\n");
}

fs::path CopyLocator(const fs::path& locator, const fs::path& folder) {
    std::set<String, LessNoCase> taken;
    return CopyInto(fs::absolute(locator).lexically_normal(), folder, taken, 0);
}

}  // namespace kessaline
