#pragma once

#include <chrono>
#include <unordered_map>

#include "host/data/files/file.h"

namespace kessaline {

/// The files of one dataset in a folder: the main file that names it, and the sidecars that share its stem.
class DatasetFiles {
public:
    enum class Kind { Shp, Dbf, Csv };

    /// None unless the name ends in ".shp", ".dbf", ".csv", ".txt" or ".tsv", in any case. Nothing need exist.
    static std::optional<DatasetFiles> Of(const std::filesystem::path& mainFile);

    Kind GetKind() const { return m_kind; }
    const std::filesystem::path& Main() const { return m_main; }
    std::filesystem::path Folder() const { return m_main.parent_path(); }
    String Name() const { return m_main.filename(); }
    String Stem() const { return m_main.stem(); }

    /// The file with this ending (".prj") as it is spelled on the disk, or as it would be made.
    std::filesystem::path Sidecar(StringView ending) const;
    /// The name that the file with this ending gets when the dataset is written.
    String NewName(StringView ending) const;
    bool Has(StringView ending) const { return IsRegularFile(Sidecar(ending)); }
    /// Its content, or nothing when it is missing.
    String ReadSidecar(StringView ending) const;
    /// The file whose lock stands for the dataset.
    std::filesystem::path LockFile() const { return m_kind == Kind::Shp ? Sidecar(".dbf") : m_main; }
    /// The file to lock while the dataset is replaced or removed, which needs only the right to its folder: none (the
    /// folder itself, which takes no lock) where that file is a link, whose target stays as it is, or is read-only,
    /// so that nobody edits it meanwhile.
    std::filesystem::path ReplacementLockFile() const;
    /// Whether this is the `.dbf` of a `.shp`, which can be read by itself but changed only with its shapes.
    bool BelongsToShp() const { return m_kind == Kind::Dbf && Has(".shp"); }

    /// Whether the main file exists as a table. A `.txt` is one only with a list of its types beside it, as those that
    /// we write have; any other is a plain file.
    bool Exists() const { return IsRegularFile(m_main) && (!IsTxt() || Has(".csvt")); }

    /// The names of those that exist: of all files, the main one first, and of the two kinds of index files.
    StringArray All() const;
    StringArray SpatialIndexFiles() const;
    StringArray AttributeIndexFiles() const;
    /// Changes when the data or its meaning does.
    std::vector<FileStamp> Stamps() const;

private:
    DatasetFiles(std::filesystem::path mainFile, Kind kind) : m_main(std::move(mainFile)), m_kind(kind) {}

    bool IsTxt() const { return EqualsNoCase(m_main.extension().string(), ".txt"); }
    StringArray Existing(std::initializer_list<StringView> endings) const;
    StringArray DataFiles() const;

    std::filesystem::path m_main;
    Kind m_kind;
};

/// Finds the files of a folder without regard to case. The listing of a large folder serves for a second, so that
/// making thousands of outputs there does not list it for each.
/// Whether no file of its folder has the name of `file`, and several have it but for case, so that the name is
/// ambiguous: neither missing nor any one of them.
bool NamesSeveralByCase(const std::filesystem::path& file);

class FileFinder {
public:
    explicit FileFinder(std::filesystem::path folder) : m_folder(std::move(folder)) {}

    /// The name as it is stored; an exact match wins. Where none is exact, the one name that differs by case alone is
    /// taken, and said to be; several are refused, each named, as the name is ambiguous.
    std::optional<String> Find(StringView name);
    /// Tells of a file that has just been made.
    void Add(const String& name) { m_names.emplace(FoldCase(name), name); }

private:
    std::filesystem::path m_folder;
    std::unordered_multimap<String, String> m_names;
    std::chrono::steady_clock::time_point m_listedAt;
};

}  // namespace kessaline
