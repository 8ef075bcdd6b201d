/*
 * Turns the ids of failed rows into a short warning or a complete log. Both ways of reporting
 * share IdsText, which the log falls back on when it cannot be written.
 */
#include "tools/coordinates/failed_rows.h"

#include "platform/directories.h"
#include "platform/guid.h"
#include "tools/coordinates/messages.h"

namespace kessaline {

namespace {

// Limits the ids in a message; the log lists every row.
constexpr size_t c_longestList = 100;

// With 250 failed rows, 100 are listed and this gives " and 150 more"; with 100 or fewer it gives
// nothing.
String MoreText(size_t listed, size_t count) {
    return count > listed ? Format(" and {} more", count - listed) : "";
}

}  // namespace

String FailedRows::IdsText() const {
    StringArray ids;
    for (ObjectId id : m_ids | std::views::take(c_longestList))
        ids.push_back(std::to_string(id));
    return Format("Object IDs: {}{}.", Join(ids, ", "), MoreText(ids.size(), Count()));
}

void FailedRows::WarnOfFeatures(Execution& run, const TableSource& source, StringView problem) const {
    if (Count() > 0)
        run.Warn(Format("{} of the features of {} {}. {}", Count(), source.Name(), problem, IdsText()));
}

std::optional<String> FailedRows::WriteLog(Execution& run, StringView tool) const {
    String lines;
    for (ObjectId id : m_ids)
        lines += Format("Row with OID: {} failed\r\n", id);
    try {
        std::error_code failure;
        const std::filesystem::path folder = std::filesystem::temp_directory_path(failure);
        // This is caught below, so a missing folder ends in the same warning as a failed write and
        // never stops the run.
        if (failure)
            throw Error(Format("There is no temporary folder: {}.", failure.message()));
        // The part taken from a new GUID keeps the logs of repeated runs of one tool apart.
        String path = folder / Format("{}_{}.log", tool, Mid(Guid::Create().Text(), 1, 8));
        ReplaceFile(path, lines);
        return path;
    } catch (const Error& error) {
        run.Warn(Format("The log of the rows that failed cannot be written. {} {}", error.what(), IdsText()));
        return std::nullopt;
    }
}

}  // namespace kessaline
