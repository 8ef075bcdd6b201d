#include "tools/coordinates/failed_rows.h"

#include "platform/directories.h"
#include "platform/guid.h"
#include "tools/coordinates/messages.h"

namespace kessaline {

namespace {

constexpr size_t c_longestList = 100;
/// Less is what the rounding of a cut's vertices gives.
constexpr double c_reportedCut = 1e-5;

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
        if (failure)
            throw Error(Format("There is no temporary folder: {}.", failure.message()));
        String path = folder / Format("{}_{}.log", tool, Mid(Guid::Create().Text(), 1, 8));
        ReplaceFile(path, lines);
        return path;
    } catch (const Error& error) {
        run.Warn(Format("The log of the rows that failed cannot be written. {} {}", error.what(), IdsText()));
        return std::nullopt;
    }
}

void ProjectionReport::Add(ObjectId oid, const ProjectionChange& change) {
    if (change.cutShare > c_reportedCut)
        m_cut.emplace_back(oid, change.cutShare);
    if (change.repaired)
        m_repaired.push_back(oid);
}

void ProjectionReport::Warn(Execution& run, const TableSource& source, const SpatialReference& target) const {
    const bool isArea = source.GetGeometryDef().type == GeometryType::Polygon;
    if (!m_cut.empty()) {
        StringArray items;
        for (const auto& [oid, share] : m_cut | std::views::take(c_longestList))
            items.push_back(Format("{} ({:.3g} %)", oid, 100 * share));
        run.Warn(msg::FeaturesCutAtReach(Format("{} of the features of {}", m_cut.size(), source.Name()), target.Name(),
                                         isArea ? "area" : "length",
                                         Join(items, ", ") + MoreText(items.size(), m_cut.size())));
    }
    if (!m_repaired.empty()) {
        StringArray ids;
        for (ObjectId oid : m_repaired | std::views::take(c_longestList))
            ids.push_back(std::to_string(oid));
        run.Warn(
            msg::FeaturesFoldedByProjection(Format("{} of the features of {}", m_repaired.size(), source.Name()),
                                            Format("{}{}", Join(ids, ", "), MoreText(ids.size(), m_repaired.size()))));
    }
}

}  // namespace kessaline
