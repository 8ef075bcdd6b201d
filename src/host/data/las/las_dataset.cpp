/*
 * Resolves a path to a list of point files and surface constraints, and decides which points a
 * filter lets through. Opening gathers names from a folder, a single file or a JSON document and
 * reads no point file itself; a .las file is first read when a header or the coordinate system is
 * asked for. A damaged or absent file in the list therefore shows up then, not on opening.
 * Refusals are thrown as errors that name the path, while subfolders left out beside readable
 * files merely post a notice to the run.
 */
#include "host/data/las/las_dataset.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "host/data/files/file.h"
#include "host/data/read_notices.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

bool HasExtension(const fs::path& path, StringView extension) {
    return EqualsNoCase(path.extension().string(), extension);
}

Error NotLasDataset(StringView path, StringView why) {
    return Error(Format("{} is no LAS dataset: {}.", path, why), E_INVALIDARG);
}

/// What to do with points compressed as LAZ, which this program does not decompress.
constexpr StringView c_lazNextStep =
    "LAZ files, whose points are compressed, are not read: decompress them into .las files with a LAZ tool and give "
    "those";

/// Whether a folder, or one below it, holds point files, .las or .laz; a search of many files stops early.
bool HoldsPointFiles(const fs::path& folder) {
    // File system failures go into this code instead of being thrown: a folder that cannot be
    // listed ends the loop, and the answer is no.
    std::error_code error;
    // Entries of every kind count towards this limit, folders too. Where none of the first 10000
    // is a point file the answer is no, whatever lies further on.
    constexpr int c_mostLookedAt = 10000;
    int looked = 0;
    for (fs::recursive_directory_iterator entry(folder, error), end; !error && entry != end && looked < c_mostLookedAt;
         entry.increment(error), ++looked)
        if (entry->is_regular_file(error) &&
            (HasExtension(entry->path(), ".las") || HasExtension(entry->path(), ".laz")))
            return true;
    return false;
}

}  // namespace

// Judges by extension and kind of entry alone, without opening a file, so a yes does not promise
// that `Open` succeeds. A folder is searched one level deep, and a .lasd document inside it does
// not count.
bool LasDataset::IsLasDataset(StringView path) {
    std::error_code error;
    const fs::path at{std::string(path)};
    if (fs::is_directory(at, error)) {
        // Compressed points count too, so that opening one says why they are not read.
        for (const fs::directory_entry& entry : fs::directory_iterator(at, error))
            if (entry.is_regular_file(error) &&
                (HasExtension(entry.path(), ".las") || HasExtension(entry.path(), ".laz")))
                return true;
        return false;
    }
    return fs::is_regular_file(at, error) &&
           (HasExtension(at, ".las") || HasExtension(at, ".laz") || HasExtension(at, ".lasd"));
}

LasDataset LasDataset::Open(StringView path) {
    LasDataset dataset;
    std::error_code error;
    const fs::path at = fs::absolute(fs::path(std::string(path)), error);
    dataset.m_path = at.string();
    if (fs::is_directory(at, error)) {
        StringArray compressed, folders;
        for (const fs::directory_entry& entry : fs::directory_iterator(at, error)) {
            // Subfolders are remembered for the messages below; their files do not join the
            // dataset.
            if (entry.is_directory(error) && HoldsPointFiles(entry.path()))
                folders.push_back(entry.path().filename().string());
            if (!entry.is_regular_file(error))
                continue;
            if (HasExtension(entry.path(), ".las"))
                dataset.m_files.push_back(entry.path().string());
            else if (HasExtension(entry.path(), ".laz"))
                compressed.push_back(entry.path().filename().string());
        }
        // A directory is listed in no particular order. Sorting makes the order of the files, and
        // so which of them gives the coordinate system in `Wkt`, the same on each opening.
        std::ranges::sort(dataset.m_files);
        // A surface of the .las files alone would leave the compressed points out unsaid.
        if (!compressed.empty()) {
            std::ranges::sort(compressed);
            throw NotLasDataset(
                path, Format("the folder holds {} ({}); {}", compressed.size() == 1 ? "a LAZ file" : "LAZ files",
                             Join(compressed, ", "), c_lazNextStep));
        }
        // Without a .las file the subfolders explain the refusal; with one they lead to the notice
        // below, and the dataset opens.
        if (dataset.m_files.empty())
            throw NotLasDataset(path, folders.empty() ? String("the folder holds no .las file")
                                                      : Format("the folder holds no .las file of its own, only its "
                                                               "subfolders ({}), which are not searched; give one of "
                                                               "them, or a .lasd that lists their files",
                                                               Join(folders, ", ")));
        if (!folders.empty()) {
            std::ranges::sort(folders);
            ReadNotices::PostToRun(Message{
                0, Format("{} is read without the point files of its {} ({}): only the .las files of the folder "
                          "itself are read. Give each subfolder as a dataset of its own, or a .lasd that lists the "
                          "files of them all.",
                          path, folders.size() == 1 ? "subfolder" : "subfolders", Join(folders, ", "))});
        }
        return dataset;
    }
    if (!fs::is_regular_file(at, error))
        throw NotLasDataset(path, "nothing is there");
    if (HasExtension(at, ".laz"))
        throw NotLasDataset(path, Format("it is a LAZ file; {}", c_lazNextStep));
    if (HasExtension(at, ".las")) {
        dataset.m_files.push_back(at.string());
        return dataset;
    }
    if (!HasExtension(at, ".lasd"))
        throw NotLasDataset(path, "it is no .las file, .lasd document or folder");
    // With exceptions switched off, text that is no JSON parses to a discarded value, which is no
    // object and so is refused by the next test.
    const nlohmann::json json = nlohmann::json::parse(ReadFile(at), nullptr, false);
    if (!json.is_object() || !json.contains("files") || !json["files"].is_array())
        throw NotLasDataset(path, "the document is no JSON object with a list of \"files\"");
    // A document without a version counts as version 1.
    if (json.value("version", 1) != 1)
        throw NotLasDataset(path, Format("its version {} is newer than this program reads", json.value("version", 1)));
    for (const nlohmann::json& file : json["files"]) {
        if (!file.is_string())
            throw NotLasDataset(path, "a file is not named by a text");
        // Files are named relative to the document.
        dataset.m_files.push_back((at.parent_path() / file.get<std::string>()).lexically_normal().string());
    }
    // A document without this list has no constraints. In each entry just the feature class is
    // required: the height field falls back to empty and the type to "HARDLINE".
    for (const nlohmann::json& constraint : json.value("surfaceConstraints", nlohmann::json::array())) {
        if (!constraint.is_object() || !constraint.contains("featureClass") || !constraint["featureClass"].is_string())
            throw NotLasDataset(path, "a surface constraint names no \"featureClass\"");
        dataset.m_constraints.push_back({constraint["featureClass"].get<std::string>(),
                                         constraint.value("heightField", std::string()),
                                         constraint.value("type", std::string("HARDLINE"))});
    }
    return dataset;
}

// The file names are written as given, and `Open` takes a relative one from the folder of the
// document, not from the working directory. An absolute name stays as it is there, since joining a
// folder with an absolute path yields that path.
void LasDataset::Save(StringView path, const StringArray& files, const std::vector<LasSurfaceConstraint>& constraints) {
    nlohmann::json json{{"version", 1}, {"files", nlohmann::json::array()}};
    for (const String& file : files)
        json["files"].push_back(file);
    nlohmann::json listed = nlohmann::json::array();
    for (const LasSurfaceConstraint& constraint : constraints)
        listed.push_back({{"featureClass", constraint.featureClass},
                          {"heightField", constraint.heightField},
                          {"type", constraint.type}});
    json["surfaceConstraints"] = std::move(listed);
    ReplaceFile(fs::path(std::string(path)), json.dump(2) + "\n");
}

StringArray LasDataset::SurfaceConstraintNames() const {
    StringArray names;
    for (const LasSurfaceConstraint& constraint : m_constraints)
        names.push_back(constraint.featureClass);
    return names;
}

// Opens the files in order and stops at the first with a system, so later files are neither opened
// nor compared with it.
String LasDataset::Wkt() const {
    for (const String& file : m_files) {
        const String wkt = LasReader(fs::path(file)).Header().wkt;
        if (!wkt.empty())
            return wkt;
    }
    return {};
}

std::vector<LasHeader> LasDataset::ReadHeaders() const {
    std::vector<LasHeader> headers;
    for (const String& file : m_files) {
        std::error_code error;
        // Tested before the reader opens the file, so that an absent file is reported as a dataset
        // not found rather than as a failure to read.
        if (!fs::is_regular_file(fs::path(file), error))
            throw Error(msg::DatasetNotFound(file), E_FAIL);
        headers.push_back(LasReader(fs::path(file)).Header());
    }
    return headers;
}

// The tests are joined by "and", while the values within one list are joined by "or". The surface
// constraints play no part in the choice of points.
bool LasPointFilter::Keeps(const LasPoint& point) const {
    if (!classCodes.empty() && std::ranges::find(classCodes, point.classification) == classCodes.end())
        return false;
    if (!returnValues.empty()) {
        const int number = point.returnNumber, count = point.numberOfReturns;
        // Return 2 of 2 is kept by 2, `LastReturn` and `LastOfMany`. Return 1 of 1 is kept by 1,
        // `LastReturn` and `SingleReturn`, but not by the two codes for many returns.
        const bool kept = std::ranges::any_of(returnValues, [&](int value) {
            switch (value) {
                case LastReturn: return number == count;
                case SingleReturn: return count == 1;
                case FirstOfMany: return count > 1 && number == 1;
                case LastOfMany: return count > 1 && number == count;
                default: return number == value;
            }
        });
        if (!kept)
            return false;
    }
    // The overlap mark is not among these, so a point that has just that one counts as unflagged.
    const bool flagged = point.synthetic || point.keyPoint || point.withheld;
    if (!flagged && !(flags & 1))
        return false;
    // A point with several marks needs the bit of each: with flags = 3 (unflagged and synthetic) a
    // point that is both synthetic and withheld is dropped, as bit 8 is missing.
    if ((point.synthetic && !(flags & 2)) || (point.keyPoint && !(flags & 4)) || (point.withheld && !(flags & 8)))
        return false;
    // Points on the border of the extent are kept, and no extent keeps all places.
    return !extent ||
           (point.x >= extent->xMin && point.x <= extent->xMax && point.y >= extent->yMin && point.y <= extent->yMax);
}

}  // namespace kessaline
