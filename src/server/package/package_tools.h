#pragma once

// What the packaging and consolidation tools share: the version codes, the extent of a package, and the analysis
// of a map before it is packaged.

#include <span>

#include "host/data/map/map_document.h"
#include "host/data/package/consolidation.h"
#include "host/data/package/package.h"
#include "host/framework/execution.h"
#include "host/framework/parameter.h"
#include "host/framework/validation.h"
#include "server/tilecache/messages.h"

namespace kessaline {

/// The package version codes of the version keywords: "ALL" gives `all` and ends the list; "CURRENT" and "10.5" 8,
/// once; "10.4" 7, "10.3" 6, "10.2" and "10.1" 5, "10" 4 and, where `all` holds 3, "9.3.1" 3, each time. Other texts
/// give nothing.
std::vector<int> PackageVersions(const StringArray& keywords, std::span<const int> all);
/// The package version codes of the version keywords, as a map package takes them: "ALL" gives 8, 7, 6, 5 and 4;
/// "CURRENT" and "10.5" 8, once; "10" 4, "10.1" and "10.2" 5, "10.3" 6, "10.4" 7; without "ALL" 8 comes last if no
/// keyword gave it. For the runtime, every keyword gives 5, and one more 5 follows.
std::vector<int> MapPackageVersions(const StringArray& keywords, bool runtime);
/// The folder of a version code within a package: 8 "v105", 7 "v104", 6 "v103", 5 "v101", 4 "v10", 3 "v93".
String VersionFolder(int code);

/// The extent of one input of a tool, in its own reference; empty where it has none.
struct InputExtent {
    WKSEnvelope envelope;
    SpatialReference reference;
};

/// Whether an extent parameter asks for the union or the intersection of the inputs' extents.
bool CombinesInputExtents(const ParameterValues& values, int index);

/// The extent that an extent parameter gives, in the reference: for the union or the intersection of the inputs, that
/// of their extents, each projected (inputs without one add nothing, and inputs that do not meet give an empty
/// extent, which no row meets); none where it names none.
std::optional<WKSEnvelope> PackageExtent(const ParameterValues& values, int index, std::span<const InputExtent> inputs,
                                         const SpatialReference& reference);
/// The same, the map being the one input.
std::optional<WKSEnvelope> PackageExtent(const ParameterValues& values, int index, const Map& map,
                                         const SpatialReference& reference);

/// Runs a step of writing the package `output`. A failure passes as it stands, under its own number: 258 for a name
/// that another run took meanwhile, 88020 for a full disk. One that has no number is 1485's, followed by its cause.
template <class Work>
decltype(auto) AsPackagerStep(const std::filesystem::path& output, Work&& work) {
    try {
        return work();
    } catch (const Error& error) {
        if (error.IsCancellation() || error.GetMessage().id != 0)
            throw;
        throw Error(msg::CannotWritePackage(output.string()).With(error.what()), error.Status());
    }
}

/// Copies the additional files of a package into commondata/userdata/ of its content, under their own names.
void CopyAdditionalFiles(const StringArray& files, const std::filesystem::path& content);

/// What a packaging tool hands on to the package that it writes, as part of its manifest's options.
struct PackagerRequest {
    /// The area that limits the data; none where the tool has no extent or none was given.
    std::optional<WKSEnvelope> extent;
    /// Of the tools that take them.
    std::optional<String> summary, tags;
    /// The additional files.
    StringArray userData;
};

/// The optional additional_files, summary and tags of the tools that package data, in that order.
void AddPackageDescriptionParameters(ParameterListBuilder& list);
/// What those three ask of the package, from the index of the first, within `extent` where the tool takes one.
PackagerRequest PackagerRequestOf(const ParameterValues& values, int additionalFiles,
                                  std::optional<WKSEnvelope> extent = std::nullopt);

/// Puts first among the manifest's options what every packaging tool records: FromGPTool (true) and
/// SaveToSylvarOnline (false); then, where the request has them, Extent ("xmin ymin xmax ymax"), PackageSummary,
/// PackageTags and UserData (the additional files' names, joined by ";").
void RecordPackagerRequest(PackageManifest& manifest, const PackagerRequest& request);

/// Ends a packaging run: records the request in the manifest, puts `content` (a folder of the writer's stage) in the
/// package, compressed, writes the package to `output` and makes that the value of the output parameter `index`.
void PublishPackage(Execution& run, int index, const std::filesystem::path& output, PackageWriter& writer,
                    const std::filesystem::path& content, PackageManifest& manifest, const PackagerRequest& request);

/// The parameters that every packaging and consolidation of data has, in their order: convert_data,
/// convert_brivel_data, extent and apply_extent_to_brivel.
void AddConsolidationParameters(ParameterListBuilder& list);

/// The parameters of a consolidation, by their indexes; -1 where a tool has none.
struct ConsolidationParameters {
    int convert = -1, convertDatabases = -1, extent = -1, extentOnDatabasesOnly = -1, preserveSqlite = -1;

    /// The four that `AddConsolidationParameters` adds, from the index of the first.
    static constexpr ConsolidationParameters From(int first) {
        return {
            .convert = first, .convertDatabases = first + 1, .extent = first + 2, .extentOnDatabasesOnly = first + 3};
    }
};
/// The options that the parameters choose, the extent in `reference`, the configuration keyword from the
/// environment.
ConsolidationOptions ReadConsolidationOptions(Execution& run, const ConsolidationParameters& parameters,
                                              std::span<const InputExtent> inputs, const SpatialReference& reference);
/// The same, the extent in the map's system, the map being the one input.
ConsolidationOptions ReadConsolidationOptions(Execution& run, const ConsolidationParameters& parameters,
                                              const Map& map);

/// The rules by which a map is analysed before it is packaged: for the desktop, for the runtime, or for tiles.
enum class AnalysisRules { Desktop, Runtime, Tile };

struct MapAnalysis {
    AnalysisRules rules = AnalysisRules::Desktop;
    /// The data of database connections stays in the databases.
    bool referencesDatabases = false;
    /// Nothing is copied: every layer reads its data where it lies.
    bool referencesAll = false;
};

/// Posts what keeps the document's maps from being packaged, each finding as "<layer>: <text>". Under every rule a
/// layer whose source does not open is an error. A layer of a service is a warning, as its data stays on the
/// service, but an error for tiles, which draw data only. Data that stays in a database, or for the runtime where
/// it lies, is a warning, and for the runtime so is data referenced in another format than a file geodatabase.
/// Throws where there is an error, and 1122 where the analysis itself cannot run.
void AnalyzeMapForPackaging(Execution& run, const MapDocument& document, const MapAnalysis& analysis);

/// Refuses (670) a folder that a run puts a new one in the place of, where it holds one of the files, folders or
/// datasets that the run reads, which would go with it.
void CheckReplacedFolderHoldsNoInput(const std::filesystem::path& folder, const StringArray& inputs);

/// Gives the package's path the extension of its kind (".mpk") where the user typed it without, or with another.
void GivePackageExtension(Validation& validation, int index, StringView extension);

}  // namespace kessaline
