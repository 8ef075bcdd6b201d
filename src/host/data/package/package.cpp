/*
 * Writes packages, unpacks them and reads their manifests. A PackageWriter only notes folders
 * until Commit, which zips them in the stage, adds the manifest, closes the zip and publishes it
 * under the target's name. On the reading side the manifest is found by its path in the zip and
 * parsed by ParseManifest; UnpackedPackage throws where that fails, while ReadPackageManifest
 * answers with none, and PackageInfo builds on the latter.
 */
#include "host/data/package/package.h"

#include <nlohmann/json.hpp>

#include "host/data/files/file_stage.h"
#include "host/data/files/zip_archive.h"
#include "host/data/run_outputs.h"
#include "platform/date_time.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

constexpr StringView c_manifestPath = "kavoinfo/manifest.json";
/// A manifest is a few lines; anything larger is no manifest of ours.
constexpr uint64_t c_manifestLimit = 1 << 20;

String ManifestText(const PackageManifest& manifest) {
    Json options = Json::object();
    // Each option keeps its JSON type, which ParseManifest goes by when it reads it back. Of two
    // options with the same name, the later one wins.
    for (const auto& [name, value] : manifest.options)
        std::visit([&](const auto& v) { options[name] = v; }, value);
    String created = manifest.created;
    if (created.empty()) {
        const CivilTime now = DateTime::Now().Civil();
        created = Format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}Z", now.year, now.month, now.day, now.hour, now.minute,
                         now.second);
    }
    const Json json = {{"kind", manifest.kind},         {"type", manifest.type},        {"summary", manifest.summary},
                       {"tags", manifest.tags},         {"credits", manifest.credits},  {"versions", manifest.versions},
                       {"created", std::move(created)}, {"options", std::move(options)}};
    return json.dump(2) + "\n";
}

std::optional<PackageManifest> ParseManifest(StringView text) {
    const Json json = Json::parse(text.begin(), text.end(), nullptr, false);
    // Malformed text parses to a discarded value, which is no object, so this covers it as well.
    // The kind is the one key that must be there; the others fall back to empty.
    if (!json.is_object() || !json.contains("kind") || !json["kind"].is_string())
        return std::nullopt;
    PackageManifest manifest;
    const auto TextOf = [&](const char* key) {
        return json.contains(key) && json[key].is_string() ? json[key].get<String>() : String();
    };
    manifest.kind = TextOf("kind");
    manifest.type = TextOf("type");
    manifest.summary = TextOf("summary");
    manifest.tags = TextOf("tags");
    manifest.credits = TextOf("credits");
    manifest.created = TextOf("created");
    if (json.contains("versions") && json["versions"].is_array()) {
        for (const Json& code : json["versions"]) {
            // Entries that are no whole numbers are passed over without refusing the manifest: [8,
            // "x", 9] gives 8 and 9.
            if (code.is_number_integer())
                manifest.versions.push_back(code.get<int>());
        }
    }
    if (json.contains("options") && json["options"].is_object()) {
        for (const auto& [name, value] : json["options"].items()) {
            // Any number becomes a double, so a 3 is held as 3.0. Null, lists and objects have no
            // place in PackageOption and are dropped.
            if (value.is_boolean())
                manifest.options.emplace_back(name, value.get<bool>());
            else if (value.is_number())
                manifest.options.emplace_back(name, value.get<double>());
            else if (value.is_string())
                manifest.options.emplace_back(name, value.get<String>());
        }
    }
    return manifest;
}

// Callers use the entry or the manifest right after calling this, so it must never return.
[[noreturn]] void NoPackage(const fs::path& package) {
    throw Error(Format("{} is no package: it holds no {}.", package.string(), c_manifestPath), E_INVALIDARG);
}

}  // namespace

const PackageOption* PackageManifest::Option(StringView name) const {
    for (const auto& [own, value] : options) {
        // The first match wins where names differ only in case. The pointer leads into `options`
        // and holds only as long as that list is unchanged.
        if (EqualsNoCase(own, name))
            return &value;
    }
    return nullptr;
}

// Members are set up in the order the class declares them, and each leans on earlier ones: the
// stage needs the target, the content folder needs the stage. The absolute path keeps the target
// fixed if the working directory changes before Commit.
PackageWriter::PackageWriter(fs::path target)
    : m_target(fs::absolute(target)),
      m_replaces(fs::exists(m_target)),
      m_stage(std::make_unique<FileStage>(m_target.parent_path())),
      m_content(m_stage->Scratch("content")),
      m_unsynced(m_content) {
    fs::create_directories(m_content);
}

PackageWriter::~PackageWriter() = default;

void PackageWriter::AddTree(StringView name, const fs::path& folder, bool compress) {
    // Nothing is read yet, so the folder must last until Commit, and what is added to it meanwhile
    // is packed too.
    m_trees.push_back({String(name), folder, compress});
}

void PackageWriter::Commit(const PackageManifest& manifest) {
    const String name = m_target.filename().string();
    ZipWriter zip(m_stage->Incoming(name).string());
    for (const Tree& tree : m_trees) {
        const ZipMethod method = tree.compress ? ZipMethod::Deflate : ZipMethod::Store;
        if (!tree.name.empty()) {
            zip.AddTree(tree.name, tree.folder.string(), method);
            continue;
        }
        // A tree for the root has no name to go under, so its entries are added one by one under
        // their own names.
        for (const fs::directory_entry& entry : fs::directory_iterator(tree.folder)) {
            const String name = entry.path().filename().string();
            // Tested before `is_directory`, which follows links and would take a link to a folder
            // for the folder itself.
            if (entry.is_symlink())
                throw Error(Format("{} cannot be packed: {} is a link.", tree.folder.string(), entry.path().string()),
                            E_INVALIDARG);
            if (entry.is_directory())
                zip.AddTree(name, entry.path().string(), method);
            else
                zip.AddFile(name, entry.path().string(), method);
        }
    }
    zip.AddBytes(c_manifestPath, ManifestText(manifest));
    // The zip has to be complete before it is published below.
    zip.Close();
    if (m_replaces) {
        m_stage->Publish({}, name);
        return;
    }
    // No file had the path when the writer was made, so one found now came from elsewhere and is
    // kept. If two runs start without "a.tpk", the first to commit gets the name and the second
    // throws.
    if (!m_stage->PublishIfFree({}, name, {name}))
        throw Error(msg::OutputExists(m_target.string()), E_ALREADY_EXISTS);
    RunOutputs::PublishedFile(m_target);
}

UnpackedPackage::UnpackedPackage(const fs::path& package) {
    const ZipReader reader(package.string());
    const ZipEntry* entry = reader.Find(c_manifestPath);
    if (!entry || entry->folder)
        NoPackage(package);
    // Parsed before the temporary folder is made, so a zip without a usable manifest is refused
    // without unpacking anything.
    std::optional<PackageManifest> manifest = ParseManifest(reader.Read(*entry, c_manifestLimit));
    if (!manifest)
        NoPackage(package);
    m_manifest = std::move(*manifest);
    // Held by the member before unpacking starts, so the folder is removed even if UnpackAll
    // throws and the constructor never finishes.
    m_folder = std::make_unique<TemporaryDirectory>();
    reader.UnpackAll(m_folder->Path().string());
}

void WritePackageManifest(const fs::path& folder, const PackageManifest& manifest) {
    // `data()` passes as a C string here because the constant views a literal, which ends in a
    // null character.
    const fs::path path = folder / c_manifestPath.data();
    fs::create_directories(path.parent_path());
    ReplaceFile(path, ManifestText(manifest));
}

std::optional<PackageManifest> ReadPackageManifest(const fs::path& package) {
    try {
        if (!IsZipArchive(package.string()))
            return std::nullopt;
        const ZipReader reader(package.string());
        const ZipEntry* entry = reader.Find(c_manifestPath);
        if (!entry || entry->folder)
            return std::nullopt;
        return ParseManifest(reader.Read(*entry, c_manifestLimit));
    } catch (const Error&) {
        // An Error while opening or reading the zip counts as no package, so callers can ask about
        // any file; exceptions of other types still pass through.
        return std::nullopt;
    }
}

std::optional<String> PackageInfo(const fs::path& package, int property) {
    const std::optional<PackageManifest> manifest = ReadPackageManifest(package);
    if (!manifest)
        return std::nullopt;
    switch (property) {
        // A text that the manifest lacks comes back as an empty string, so none means an unknown
        // number or no package.
        case 5: return manifest->type;
        case 9: return manifest->summary;
        case 11: return manifest->credits;
        case 13: return manifest->tags;
        default: return std::nullopt;
    }
}

}  // namespace kessaline
