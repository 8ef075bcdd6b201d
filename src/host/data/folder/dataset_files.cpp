/*
 * Works out which files on disk make up a dataset, given the path of its main file.
 * DatasetFiles::Of picks the kind from the extension, and Sidecar turns an ending into a path; the
 * listings, stamps and lock file all build on it, so they agree on spelling. FileFinder does the
 * search without regard to case that Sidecar falls back on for required files. Nothing but the
 * path and kind is kept in DatasetFiles, so each call looks at the disk again.
 */
#include "host/data/folder/dataset_files.h"

#include "host/data/read_notices.h"
#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline {

namespace fs = std::filesystem;

std::optional<String> FileFinder::Find(StringView name) {
    using namespace std::chrono_literals;
    constexpr size_t c_largeFolder = 1000;
    if (IsRegularFile(m_folder / name))
        return String(name);
    // A listing of fewer than 1000 names is made anew on every search that gets here; a longer one
    // is reused for a second. The first call finds no names and so lists too.
    if (m_names.size() < c_largeFolder || std::chrono::steady_clock::now() > m_listedAt + 1s) {
        m_names.clear();
        std::ranges::for_each(NamesInFolder(m_folder), [&](const String& stored) { Add(stored); });
        m_listedAt = std::chrono::steady_clock::now();
    }
    StringArray found;
    for (auto [match, end] = m_names.equal_range(FoldCase(name)); match != end; ++match) {
        // A reused listing may name files that are gone by now, and Add may have entered a name
        // twice. Without these checks one file could count as two and be refused as ambiguous.
        if (IsRegularFile(m_folder / match->second) && std::ranges::count(found, match->second) == 0)
            found.push_back(match->second);
    }
    if (found.empty())
        return std::nullopt;
    // The map gives its matches in no fixed order; sorting keeps the message below the same from
    // run to run.
    std::ranges::sort(found);
    const String folder = m_folder.empty() ? String(".") : m_folder.string();
    if (found.size() > 1) {
        throw Error(
            Format("The name {} is that of no file of {}, and differs by case alone from {}: give the one meant "
                   "by its own name.",
                   name, folder, Join(found, ", ")));
    }
    ReadNotices::PostToRun({0, Format("{} is read as {}, the one file of {} whose name differs from it by case alone.",
                                      name, found[0], folder)});
    return found[0];
}

bool NamesSeveralByCase(const fs::path& file) {
    // An exact match settles the name, however many others differ from it by case.
    if (!file.has_filename() || IsRegularFile(file))
        return false;
    const fs::path folder = file.has_parent_path() ? file.parent_path() : fs::path(".");
    // Takes the error code so that a folder that can't be queried gives false instead of an
    // exception.
    std::error_code unknown;
    if (!fs::is_directory(folder, unknown))
        return false;
    const String name = FoldCase(file.filename().string());
    return std::ranges::count_if(NamesInFolder(folder),
                                 [&](const String& stored) { return FoldCase(stored) == name; }) > 1;
}

std::optional<DatasetFiles> DatasetFiles::Of(const fs::path& mainFile) {
    const String extension = ToLower(mainFile.extension().string());
    if (extension != ".shp" && extension != ".dbf" && extension != ".csv" && extension != ".txt" && extension != ".tsv")
        return std::nullopt;
    return DatasetFiles(mainFile, extension == ".shp" ? Kind::Shp : extension == ".dbf" ? Kind::Dbf : Kind::Csv);
}

fs::path DatasetFiles::Sidecar(StringView ending) const {
    // The main file answers to its own extension in any case, and to ".csv" for each text table,
    // so callers need not know whether it is a `.txt` or `.tsv`.
    if (EqualsNoCase(ending, m_main.extension().string()) || (m_kind == Kind::Csv && ending == ".csv"))
        return m_main;
    // "roads.txt" has its types in "roads.txt.csvt".
    if (IsTxt())
        return m_main.string() + String(ending);  // so that it shares nothing with a .csv of the same stem
    // The metadata of a .tsv is its own, never that of a .csv of the same stem.
    if (ending == ".csv.xml" && EqualsNoCase(m_main.extension().string(), ".tsv"))
        return m_main.string() + ".xml";
    const String stem = Stem(), usual = stem + String(ending);
    for (const String& name : {usual, stem + ToUpper(ending)}) {
        if (IsRegularFile(Folder() / name))
            return Folder() / name;
    }
    // Files that come from systems without case may differ in their stems too. Only the search for those that
    // must be there is worth a pass over the folder.
    if (m_kind == Kind::Shp && (ending == ".shx" || ending == ".dbf") && IsRegularFile(m_main)) {
        // Throws if several files differ from the usual name by case alone.
        const std::optional<String> other = FileFinder(Folder()).Find(usual);
        // Both endings have four characters, so this swaps the extension. For "ROADS.SHP" a found
        // "Roads.dbf" gives "Roads.shp"; if that exists, the file belongs to that dataset and is
        // not taken.
        const fs::path otherMain =
            Folder() / other.value_or(usual).replace(other.value_or(usual).size() - 4, 4, ".shp");
        if (other && (otherMain == m_main || !IsRegularFile(otherMain)))
            return Folder() / *other;
    }
    return Folder() / usual;
}

fs::path DatasetFiles::ReplacementLockFile() const {
    const fs::path file = LockFile();
    std::error_code unknown;
    // Asks about the link itself, as IsRegularFile alone would not tell a link from its target.
    // The "." keeps the path from being empty when the main file has no folder part.
    if (fs::is_symlink(fs::symlink_status(file, unknown)) || (IsRegularFile(file) && !IsWritablePath(file)))
        return Folder() / ".";
    return file;
}

// A sidecar gets the ending as given, even where one exists in other spelling: "roads.prj" beside
// an old "roads.PRJ". The main file keeps its own name.
String DatasetFiles::NewName(StringView ending) const {
    return IsTxt() || EndsWithNoCase(Name(), ending) ? Sidecar(ending).filename().string() : Stem().append(ending);
}

String DatasetFiles::ReadSidecar(StringView ending) const {
    return Has(ending) ? ReadFile(Sidecar(ending)) : String();
}

StringArray DatasetFiles::Existing(std::initializer_list<StringView> endings) const {
    StringArray names;
    for (const StringView ending : endings) {
        if (const fs::path file = Sidecar(ending); IsRegularFile(file))
            names.push_back(file.filename());
    }
    return names;
}

// The main file's ending comes first in each list, and All depends on that order.
StringArray DatasetFiles::DataFiles() const {
    switch (m_kind) {
        case Kind::Shp: return Existing({".shp", ".shx", ".dbf", ".dbt", ".cpg", ".prj", ".qpj", ".shp.xml"});
        case Kind::Dbf: return Existing({".dbf", ".dbt", ".cpg", ".dbf.xml"});
        default: return Existing({".csv", ".csvt", ".csv.xml"});
    }
}

StringArray DatasetFiles::SpatialIndexFiles() const {
    return m_kind == Kind::Shp ? Existing({".qix", ".sbn", ".sbx", ".fbn", ".fbx"}) : StringArray{};
}

StringArray DatasetFiles::AttributeIndexFiles() const {
    // Text tables have no attribute indexes, and without the main file any that remain are not
    // reported.
    if (m_kind == Kind::Csv || !IsRegularFile(m_main))
        return {};
    StringArray names = Existing({".idm", ".ind", ".ain", ".aih", ".ixs", ".mxs"});
    const String prefix = Stem() + '.';
    for (const String& name : NamesInFolder(Folder())) {
        // "roads.NAME.atx", but not "roads.v2.NAME.atx", which is another dataset's.
        if (name.starts_with(prefix) && EndsWithNoCase(name, ".atx") &&
            name.find('.', prefix.size()) == name.rfind('.'))
            names.push_back(name);
    }
    return names;
}

StringArray DatasetFiles::All() const {
    StringArray names = DataFiles();
    for (const StringArray& indexFiles : {SpatialIndexFiles(), AttributeIndexFiles()})
        names.insert(names.end(), indexFiles.begin(), indexFiles.end());
    return names;
}

// Index files are left out, so rebuilding an index does not make the data look changed. A sidecar
// that appears or vanishes changes the number of stamps.
std::vector<FileStamp> DatasetFiles::Stamps() const {
    std::vector<FileStamp> stamps;
    for (const String& name : DataFiles())
        stamps.push_back(FileStamp::Of(Folder() / name));
    return stamps;
}

}  // namespace kessaline
