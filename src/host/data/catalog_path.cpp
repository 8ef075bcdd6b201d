/*
 * Splits catalogue paths into container, name and extension, and tells from them how a dataset is
 * stored. FirstContainer tries the leading parts of a path from the left and asks ContainerFactory
 * about each, and the methods that tell a container from a folder rest on its answer. A part
 * without an extension can be recognised only by the factories' isPlainContainer check, so those
 * answers, and resolved folder paths, are remembered while a FolderKindsHeld lives. They are kept
 * per thread, or under a mutex in a Shared object that several threads can use.
 */
#include <filesystem>
#include <unordered_map>

#include "host/data/catalog.h"
#include "host/data/dataset_location.h"
#include "host/data/messages.h"
#include "platform/error.h"

namespace kessaline {
namespace {

constexpr size_t c_none = String::npos;

size_t NameStart(StringView path) {
    // Without a slash rfind gives npos, and adding 1 wraps to 0, the start of the text.
    return path.rfind('/') + 1;
}

/// The position of the dot before the extension of the last name. A leading dot belongs to the name.
size_t ExtensionDot(StringView path) {
    const size_t dot = path.rfind('.');
    // The dot must lie after the name's first character and before its last, so ".hidden",
    // "roads." and "a.b/roads" have no extension.
    return dot != c_none && dot > NameStart(path) && dot + 1 < path.size() ? dot : c_none;
}

/// The first leading part of `path` that names a container: its length, and the factory of its kind.
std::pair<size_t, const WorkspaceFactory*> FirstContainer(const String& path) {
    for (size_t end = 0; end < path.size();) {
        // The search starts one past the last end, so a leading slash is not taken for an empty
        // part: "/data/city.gdb/roads" asks for "/data", then "/data/city.gdb", and stops there.
        // An outer container therefore wins over anything inside it.
        end = std::min(path.find('/', end + 1), path.size());
        if (const WorkspaceFactory* factory = ContainerFactory(path.substr(0, end)))
            return {end, factory};
    }
    return {c_none, nullptr};
}

size_t ContainerEnd(const String& path) {
    return FirstContainer(path).first;
}

size_t ExtensionDotOutsideContainers(const String& path) {
    // In "city.gdb/owner.roads" the container ends at 8 of 20 characters, so the dot belongs to
    // the name. A path that is itself the container ends at its full size and keeps its extension,
    // and c_none is larger than any size.
    return ContainerEnd(path) < path.size() ? c_none : ExtensionDot(path);
}

/// What the folders without an extension were found to be while a `FolderKindsHeld` lives on this thread.
struct HeldFolderKinds {
    int holders = 0;
    // A null factory is remembered as well, meaning that the folder was checked and is no
    // container.
    std::unordered_map<String, const WorkspaceFactory*> kinds;
    /// The paths found to exist, with their links resolved.
    std::unordered_map<String, String> canonical;
    /// Those kept for other threads too, where a holder of them lives on this one.
    FolderKindsHeld::Shared* shared = nullptr;
};

thread_local HeldFolderKinds t_heldKinds;

const WorkspaceFactory* PlainContainerFactory(const String& path) {
    for (const WorkspaceFactory& factory : WorkspaceFactories()) {
        if (factory.isPlainContainer && factory.isPlainContainer(path))
            return &factory;
    }
    return nullptr;
}

}  // namespace

FolderKindsHeld::FolderKindsHeld() : m_outer(t_heldKinds.shared) {
    // Holders nest. This form leaves a shared store set by an outer holder in use.
    ++t_heldKinds.holders;
}

FolderKindsHeld::FolderKindsHeld(Shared& shared) : m_outer(t_heldKinds.shared) {
    ++t_heldKinds.holders;
    t_heldKinds.shared = &shared;
}

FolderKindsHeld::~FolderKindsHeld() {
    // Puts back the store that was in use before, so holders must end in the reverse order of
    // their making and on the thread that made them.
    t_heldKinds.shared = m_outer;
    // The thread's own answers last until its outermost holder ends; after that the disk is asked
    // again.
    if (--t_heldKinds.holders == 0) {
        t_heldKinds.kinds.clear();
        t_heldKinds.canonical.clear();
    }
}

std::optional<String> HeldCanonicalPath(const String& path) {
    // Without a holder nothing may be remembered, and the caller has to resolve the path itself.
    if (t_heldKinds.holders == 0)
        return std::nullopt;
    const auto resolve = [&]() -> std::optional<String> {
        std::error_code missing;
        const std::filesystem::path canonical = std::filesystem::canonical(path, missing);
        return missing ? std::nullopt : std::optional(canonical.string());
    };
    if (FolderKindsHeld::Shared* shared = t_heldKinds.shared) {
        {
            const std::lock_guard lock(shared->m_mutex);
            if (const auto held = shared->m_canonical.find(path); held != shared->m_canonical.end())
                return held->second;
        }
        // The lock is not held while the disk is read, so a slow folder does not block the other
        // threads. Two threads may resolve the same path at once.
        const std::optional<String> canonical = resolve();
        // A path that cannot be resolved is not remembered, so a folder made later is still found.
        if (!canonical)
            return std::nullopt;
        const std::lock_guard lock(shared->m_mutex);
        // If another thread stored its answer first, that one is returned, so all users of the
        // store see the same.
        return shared->m_canonical.try_emplace(path, *canonical).first->second;
    }
    if (const auto held = t_heldKinds.canonical.find(path); held != t_heldKinds.canonical.end())
        return held->second;
    const std::optional<String> canonical = resolve();
    if (canonical)
        t_heldKinds.canonical.emplace(path, *canonical);
    return canonical;
}

const WorkspaceFactory* ContainerFactory(const String& path) {
    // The whole path must be this name, in any case; "data/in_memory" is an ordinary folder.
    const bool inMemory = EqualsNoCase(path, "in_memory");
    const size_t dot = ExtensionDot(path);
    if (!inMemory && dot == c_none) {
        // Without a holder the factories are asked anew at each call, so changes on disk show at
        // once.
        if (t_heldKinds.holders == 0)
            return PlainContainerFactory(path);
        if (FolderKindsHeld::Shared* shared = t_heldKinds.shared) {
            {
                const std::lock_guard lock(shared->m_mutex);
                if (const auto held = shared->m_kinds.find(path); held != shared->m_kinds.end())
                    return held->second;
            }
            const WorkspaceFactory* factory = PlainContainerFactory(path);
            const std::lock_guard lock(shared->m_mutex);
            // The answer stored first wins here too, a null one included.
            return shared->m_kinds.try_emplace(path, factory).first->second;
        }
        if (const auto held = t_heldKinds.kinds.find(path); held != t_heldKinds.kinds.end())
            return held->second;
        return t_heldKinds.kinds[path] = PlainContainerFactory(path);
    }
    const String extension = inMemory ? "" : ToLower(StringView(path).substr(dot + 1));
    for (const WorkspaceFactory& factory : WorkspaceFactories()) {
        if (inMemory ? factory.format == DataFormat::Memory
                     : factory.isContainer && factory.isContainer(path, extension))
            return &factory;
    }
    return nullptr;
}

// Runs of either separator become one "/" and a trailing one is dropped, so "data\\roads/" becomes
// "data/roads". A lone "/" stays, as it is the root.
GPCatalogPath::GPCatalogPath(StringView text) {
    for (char c : text) {
        if (c != '/' && c != '\\')
            m_text += c;
        else if (!m_text.ends_with('/'))
            m_text += '/';
    }
    if (m_text.size() > 1 && m_text.ends_with('/'))
        m_text.pop_back();
}

String GPCatalogPath::GetPath() const {
    const size_t start = NameStart(m_text);
    // At least one character is kept, so "/roads" gives "/" and not an empty path.
    return start == 0 ? "." : m_text.substr(0, std::max<size_t>(start - 1, 1));
}

String GPCatalogPath::GetFile() const {
    return m_text.substr(NameStart(m_text));
}

String GPCatalogPath::GetBaseName() const {
    // The extension is cut off first, which leaves the start of the name where it was:
    // "data/roads.shp" becomes "data/roads", then "roads".
    return m_text.substr(0, ExtensionDotOutsideContainers(m_text)).substr(NameStart(m_text));
}

String GPCatalogPath::GetExtension() const {
    const size_t dot = ExtensionDotOutsideContainers(m_text);
    return dot == c_none ? "" : ToLower(StringView(m_text).substr(dot + 1));
}

void GPCatalogPath::SetExtension(StringView extension) {
    // Without an extension the position is c_none and the whole text is kept. "dbf" and ".dbf" do
    // the same, and an empty extension removes the old one.
    m_text = m_text.substr(0, ExtensionDotOutsideContainers(m_text));
    if (!extension.empty() && !extension.starts_with('.'))
        m_text += '.';
    m_text += extension;
}

void GPCatalogPath::AppendFile(StringView name) {
    if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != c_none ||
        HoldsControlCharacter(name)) {
        // Builds a name to suggest in the error: "a/b" gives "a_b", ".." gives "__" and an empty
        // name gives "_".
        String plain = ReplaceControlCharacters(name, '_');
        std::ranges::replace_if(
            plain, [](char c) { return c == '/' || c == '\\'; }, '_');
        if (plain.empty() || plain == "." || plain == "..")
            plain = String(std::max<size_t>(plain.size(), 1), '_');
        throw Error(msg::NameHasInvalidCharacters(ShowControlCharacters(name), plain)
                        .With("A name here is a plain name, not a path."),
                    E_INVALIDARG);
    }
    if (!m_text.empty() && !m_text.ends_with('/'))
        m_text += '/';
    m_text += name;
}

String GPCatalogPath::WorkspacePath() const {
    const size_t end = ContainerEnd(m_text);
    return end == c_none ? GetPath() : m_text.substr(0, end);
}

String GPCatalogPath::NameInWorkspace() const {
    const size_t end = ContainerEnd(m_text);
    // For a path that is a container, end + 1 would lie past the text and substr would throw; the
    // limit makes the result empty.
    return end == c_none ? GetFile() : m_text.substr(std::min(end + 1, m_text.size()));
}

DataFormat GPCatalogPath::Format() const {
    // The leading parts are asked once: the container found among them, else the folder that holds the path, which
    // is one of them unless the path has no folder of its own.
    const auto [end, factory] = FirstContainer(m_text);
    if (factory)
        return factory->format;
    // A path such as "roads" or "/roads" lies in "." or "/", which FirstContainer did not ask
    // about.
    if (NameStart(m_text) <= 1) {
        if (const WorkspaceFactory* folder = ContainerFactory(GetPath()))
            return folder->format;
    }
    const size_t dot = ExtensionDot(m_text);
    const String extension = dot == c_none ? "" : ToLower(StringView(m_text).substr(dot + 1));
    // Shp is also the answer for a missing or unknown extension, so callers that need certainty
    // must look at the extension too.
    return extension == "csv" || extension == "txt" || extension == "tsv" ? DataFormat::Text : DataFormat::Shp;
}

}  // namespace kessaline
