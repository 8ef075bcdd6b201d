// The analysis of a mosaic dataset.

#include <filesystem>

#include <nlohmann/json.hpp>

#include "host/data/catalog.h"
#include "host/data/mosaic/mosaic_items.h"
#include "host/data/mosaic/mosaic_operations.h"
#include "host/data/raster/raster_store.h"
#include "host/data/workspace.h"
#include "platform/error.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// One kind of finding: its code, type, severity and text, and the items that it concerns.
struct Rule {
    // The id keys the counts in AnalyzeMosaic, so two rules must not share one. Type and severity
    // also order the report, lowest first.
    int id, type, severity;
    StringView text;
};

// Codes stay as they are: a script may look for them.
constexpr Rule c_emptyFootprint{101, c_findingError, c_severityHigh, "Items have no footprint, and are never shown."};
// The limit itself is allowed: a footprint of 1000 vertices is not reported, one of 1001 is.
constexpr Rule c_denseFootprint{102, c_findingWarning, c_severityLow,
                                "Footprints have more than 1000 vertices, which slows every query of them."};
constexpr Rule c_badFunction{201, c_findingError, c_severityHigh,
                             "Items hold a raster function that cannot be read, and are never shown."};
constexpr Rule c_unreadable{301, c_findingError, c_severityHigh, "Items have a raster that cannot be opened."};
constexpr Rule c_otherBands{302, c_findingWarning, c_severityMedium,
                            "Items have another number of bands than the mosaic dataset."};
constexpr Rule c_missingPath{401, c_findingError, c_severityHigh, "Items name a raster file that is not there."};
constexpr Rule c_relativePath{402, c_findingWarning, c_severityLow,
                              "Items name their raster by a relative path, which breaks when it moves."};
constexpr Rule c_changedSource{
    501, c_findingWarning, c_severityMedium,
    "The raster of items has changed since it was added; Build Footprints and Calculate Cell Size Ranges bring the "
    "items up to date."};
constexpr Rule c_staleOverview{601, c_findingWarning, c_severityHigh,
                               "Overview tiles are stale: run Build Overviews to render them again."};
constexpr Rule c_noRange{
    602, c_findingWarning, c_severityMedium,
    "Items have no cell size range, and are shown at every scale: run Calculate Cell Size Ranges."};
constexpr Rule c_noPyramids{
    701, c_findingWarning, c_severityMedium,
    "Items of more than 1500 rows or columns have no pyramids, which slows the mosaic at small scales."};
constexpr Rule c_noStatistics{801, c_findingWarning, c_severityLow, "Items have no statistics."};
constexpr Rule c_noOverviews{
    901, c_findingWarning, c_severityMedium,
    "The mosaic dataset has items at more than one level of cell sizes but no overviews: run Build Overviews."};
constexpr Rule c_uncached{902, c_findingMessage, c_severityLow,
                          "Items are read from sources in another coordinate system and not cached."};

// Tells a function from a path by the first character that is not blank: text that starts with
// spaces and then a brace is a function, "C:/a.tif" is a path. Empty or blank text has no such
// character and counts as a path.
bool IsFunctionText(const String& raster) {
    const auto first = raster.find_first_not_of(" \t\r\n");
    return first != String::npos && raster[first] == '{';
}

}  // namespace

// Goes over the given items once, counts at most one hit per rule and item, and turns the counts
// into sorted findings. An id that the mosaic dataset does not have makes Item throw. The findings
// are also handed to the mosaic dataset, which writes them at its next Finish.
std::vector<MosaicFinding> AnalyzeMosaic(MosaicDataset& mosaic, const std::vector<ObjectId>& items,
                                         const std::set<MosaicCheck>& checks, const Poll& poll) {
    // By code, so that findings of one type and severity come in the order of their codes.
    std::map<int, std::pair<const Rule*, int64_t>> counts;
    // The first hit of a rule creates its entry with a count of zero, so a rule without hits
    // leaves no finding. The name items here is the counter, not the list of ids outside.
    const auto count = [&](const Rule& rule) {
        auto& [found, items] = counts[rule.id];
        found = &rule;
        ++items;
    };
    const auto asked = [&](MosaicCheck check) { return checks.contains(check); };
    int64_t primaries = 0, overviews = 0;
    std::set<double> levels;
    for (const ObjectId oid : items) {
        // The callback may be empty. What it throws leaves this function before SetFindings, so
        // the earlier findings stay.
        if (poll)
            poll();
        const MosaicItem& item = mosaic.Item(oid);
        // Any category but the primary one is counted as an overview and is checked for staleness
        // alone.
        if (item.category != c_primaryItem) {
            ++overviews;
            if (asked(MosaicCheck::Stale) && item.stale)
                count(c_staleOverview);
            continue;
        }
        ++primaries;
        // Collected for the check after the loop, which needs to know whether there is more than
        // one distinct value.
        levels.insert(item.minPS);
        if (asked(MosaicCheck::Footprint)) {
            if (item.shape.IsEmpty())
                count(c_emptyFootprint);
            else if (item.shape.VertexCount() > 1000)
                count(c_denseFootprint);
        }
        // A range of 0 to 0 stands for one that was not calculated.
        if (asked(MosaicCheck::Stale) && item.minPS == 0 && item.maxPS == 0)
            count(c_noRange);
        const bool function = IsFunctionText(item.raster);
        // Checks the JSON syntax without throwing; whether the function's name or arguments make
        // sense is not looked at here.
        if (function && asked(MosaicCheck::Function) && !nlohmann::json::accept(item.raster))
            count(c_badFunction);
        // The files of an item that carries a function are those of the rasters that its function reads.
        if (asked(MosaicCheck::Paths)) {
            // Gathered over all rasters of the item first, so that a function that reads three
            // missing files adds 1 to the count of code 401, not 3.
            bool relative = false, missing = false;
            for (const String& raster : ItemRasterPaths(item.raster)) {
                // A raster inside a geodatabase has no file of its own at that path to look for.
                if (IsGeodatabase(GPCatalogPath(raster).Format()))
                    continue;
                relative = relative || fs::path(raster).is_relative();
                missing = missing || !fs::exists(fs::path(raster));
            }
            if (relative)
                count(c_relativePath);
            if (missing)
                count(c_missingPath);
        }
        if (!function) {
            const fs::path path(item.raster);
            const bool file = !IsGeodatabase(GPCatalogPath(item.raster).Format());
            if (asked(MosaicCheck::SourceValidity) && file && fs::exists(path)) {
                std::error_code failure;
                const auto size = fs::file_size(path, failure);
                // A recorded size of 0 means that none is known, and a file whose size cannot be
                // read is passed over too.
                if (!failure && item.srcSize > 0 && static_cast<int64_t>(size) != item.srcSize)
                    count(c_changedSource);
            }
        }
        // Opening a raster costs far more than the checks above, so it is done just for the checks
        // that need it.
        const bool needsRaster = asked(MosaicCheck::Raster) || asked(MosaicCheck::Pyramids) ||
                                 asked(MosaicCheck::Statistics) || asked(MosaicCheck::Performance);
        // A function is opened when the raster check is asked for; the other checks that were
        // asked for then run on it as well.
        if (!needsRaster || (function && !asked(MosaicCheck::Raster)))
            continue;
        try {
            // In the system that it was given, where it was given one, as the mosaic reads it.
            const RasterDataset raster = OpenItemRaster(item);
            // A band count of 0 in the definition sets no expectation, so nothing is compared.
            if (asked(MosaicCheck::Raster) && mosaic.Definition().bandCount > 0 &&
                raster.BandCount() != mosaic.Definition().bandCount)
                count(c_otherBands);
            // The longer side decides: 1500 by 1500 passes, 1501 by 10 without pyramids is
            // reported.
            const RasterGrid& grid = raster.Grid();
            if (asked(MosaicCheck::Pyramids) && std::max(grid.columns, grid.rows) > 1500 &&
                raster.Shape().overviews == 0)
                count(c_noPyramids);
            if (asked(MosaicCheck::Statistics) && !raster.OpenStore()->GetStatistics(0))
                count(c_noStatistics);
            if (asked(MosaicCheck::Performance) && item.cachePath.empty() && !mosaic.Reference().IsUnknown() &&
                !raster.GetSpatialReference().IsUnknown() &&
                !raster.GetSpatialReference().SameCoordinateSystem(mosaic.Reference()))
                count(c_uncached);
        } catch (const Error& error) {
            // A cancelled run must end here rather than count the item as unreadable. Errors from
            // the checks after the opening arrive here too.
            if (error.IsCancellation())
                throw;
            if (asked(MosaicCheck::Raster))
                count(c_unreadable);
        }
    }
    // Concerns the dataset as a whole, so its count is 0 and FindingText adds no number of items.
    if (asked(MosaicCheck::Performance) && levels.size() > 1 && overviews == 0)
        counts[c_noOverviews.id] = {&c_noOverviews, 0};
    std::vector<MosaicFinding> findings;
    for (const auto& [id, found] : counts) {
        const auto& [rule, items] = found;
        findings.push_back({.resultId = rule->id,
                            .resultType = Format("{}", rule->type),
                            .severity = rule->severity,
                            .messageText = String(rule->text),
                            .itemCount = items});
    }
    if (asked(MosaicCheck::Information))
        findings.push_back({.resultId = 1001,
                            .resultType = Format("{}", c_findingMessage),
                            .severity = c_severityLow,
                            .messageText = Format("{} primary items, {} overview tiles, {} levels of cell sizes.",
                                                  primaries, overviews, mosaic.Levels().size()),
                            .itemCount = 0});
    // Types are compared as text. The sort is stable, so findings that are equal in type and
    // severity keep the ascending codes of the map: 101 stays before 201.
    std::ranges::stable_sort(findings, [](const MosaicFinding& a, const MosaicFinding& b) {
        return std::pair(a.resultType, a.severity) < std::pair(b.resultType, b.severity);
    });
    mosaic.SetFindings(findings);
    return findings;
}

// Builds one line from type, severity, text and count. Type "0", severity 0 and 4 items with the
// text of code 301 give "Error: High: Items have a raster that cannot be opened. [4 items]".
String FindingText(const MosaicFinding& finding) {
    // The type is stored as text; one that is no number is read as 3 and so becomes a message.
    const int type = static_cast<int>(ParseDouble(finding.resultType).value_or(3));
    String line = type == 0 ? "Error: " : (type == 1 || type == 2 || type == 4) ? "Warning: " : "Message: ";
    if (type != c_findingMessage)
        line += finding.severity == 0 ? "High: " : finding.severity == 1 ? "Medium: " : "Low: ";
    line += finding.messageText;
    if (finding.itemCount > 0)
        line += Format(" [{} items]", finding.itemCount);
    return line;
}

}  // namespace kessaline
