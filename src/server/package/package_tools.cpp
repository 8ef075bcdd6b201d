/*
 * Gives the packaging tools their common steps: turning version keywords into codes and folders,
 * reading the extent and the consolidation choices, judging a map's layers, and filling and
 * committing the package. Parameters are addressed by index, and a negative index in
 * ConsolidationParameters means that the tool has no such parameter. The overloads for a map pass
 * it on as a single input to those that take a list, so that the rules for extents stand in one
 * place.
 */
#include "server/package/package_tools.h"

#include "host/data/catalog.h"
#include "host/data/map/messages.h"
#include "host/framework/environment.h"
#include "host/framework/messages.h"
#include "host/framework/value.h"
#include "host/geometry/extent_text.h"
#include "host/geometry/projection.h"
#include "server/package/messages.h"

namespace kessaline {

// Codes follow the order of the keywords, and only 8 is kept from repeating: "10.5", "10.4",
// "CURRENT" gives 8, 7, while "10.2", "10.1" gives 5, 5. "ALL" drops the codes gathered before it
// and ends the reading.
std::vector<int> PackageVersions(const StringArray& keywords, std::span<const int> all) {
    std::vector<int> codes;
    bool current = false;
    for (const String& keyword : keywords) {
        if (EqualsNoCase(keyword, "ALL"))
            return {all.begin(), all.end()};
        if (EqualsNoCase(keyword, "CURRENT") || keyword == "10.5") {
            if (!current)
                codes.push_back(8);
            current = true;
        } else if (keyword == "10.4") {
            codes.push_back(7);
        } else if (keyword == "10.3") {
            codes.push_back(6);
        } else if (keyword == "10.2" || keyword == "10.1") {
            codes.push_back(5);
        } else if (keyword == "10") {
            codes.push_back(4);
        } else if (keyword == "9.3.1" && std::ranges::find(all, 3) != all.end()) {
            // Reached only where the caller's list holds 3, so a map package passes over this
            // keyword.
            codes.push_back(3);
        }
    }
    return codes;
}

std::vector<int> MapPackageVersions(const StringArray& keywords, bool runtime) {
    // The keywords are counted but not read: two of them give 5, 5, 5, and an empty list still
    // gives one code.
    if (runtime)
        return std::vector<int>(keywords.size() + 1, 5);
    constexpr int c_all[] = {8, 7, 6, 5, 4};
    // "10.4" alone ends as 7, 8, and "ALL" as 8, 7, 6, 5, 4 with nothing to add.
    std::vector<int> codes = PackageVersions(keywords, c_all);
    // A map package always holds the current version, last where no keyword asked for it.
    if (std::ranges::find(codes, 8) == codes.end())
        codes.push_back(8);
    return codes;
}

// Folders go by code, so the keywords "10.1" and "10.2", which share code 5, share v101. Code 3 is
// served by the default, as is any code not listed.
String VersionFolder(int code) {
    switch (code) {
        case 8: return "v105";
        case 7: return "v104";
        case 6: return "v103";
        case 5: return "v101";
        case 4: return "v10";
        default: return "v93";
    }
}

bool CombinesInputExtents(const ParameterValues& values, int index) {
    const std::optional<Extent> asked = values.Get<Extent>(index);
    return asked && asked->rule != Extent::Rule::Specified;
}

std::optional<WKSEnvelope> PackageExtent(const ParameterValues& values, int index, std::span<const InputExtent> inputs,
                                         const SpatialReference& reference) {
    const std::optional<Extent> asked = values.Get<Extent>(index);
    if (!asked)
        return std::nullopt;
    // An extent that is given but empty counts as none, so the caller gets the same answer as for
    // an unset parameter.
    if (asked->rule == Extent::Rule::Specified)
        return asked->envelope.IsEmpty() ? std::nullopt : std::optional(values.ExtentIn(*asked, reference));
    std::optional<WKSEnvelope> combined;
    for (const InputExtent& input : inputs) {
        // An empty input is skipped, since it would otherwise empty the whole intersection. If all
        // inputs are empty, there is no extent.
        if (input.envelope.IsEmpty())
            continue;
        // The inputs may have different references, so their envelopes are comparable only once
        // they are projected into the common one.
        const WKSEnvelope envelope =
            values.ProjectorBetween(input.reference, reference, {}, input.envelope).Project(input.envelope);
        // The first envelope is taken whole, because intersecting with an empty start would leave
        // nothing. On one axis, 0 to 10 and 5 to 20 give 0 to 20 as a union and 5 to 10 as an
        // intersection. A rule other than UnionOfInputs is treated as an intersection here.
        if (!combined)
            combined = envelope;
        else if (asked->rule == Extent::Rule::UnionOfInputs)
            combined->Include(envelope);
        else
            combined = combined->Intersection(envelope);
    }
    return combined;
}

std::optional<WKSEnvelope> PackageExtent(const ParameterValues& values, int index, const Map& map,
                                         const SpatialReference& reference) {
    const InputExtent input{map.extent, map.reference};
    return PackageExtent(values, index, std::span(&input, 1), reference);
}

void RecordPackagerRequest(PackageManifest& manifest, const PackagerRequest& request) {
    std::vector<std::pair<String, PackageOption>> options = {{"FromGPTool", true}, {"SaveToSylvarOnline", false}};
    if (const std::optional<WKSEnvelope>& extent = request.extent)
        options.emplace_back("Extent", ExtentText(*extent));
    if (request.summary)
        options.emplace_back("PackageSummary", *request.summary);
    if (request.tags)
        options.emplace_back("PackageTags", *request.tags);
    if (!request.userData.empty()) {
        StringArray names;
        // Only the file names are recorded, without their folders: docs/a.txt and plans/b.pdf give
        // "a.txt;b.pdf".
        for (const String& file : request.userData)
            names.push_back(std::filesystem::path(file.c_str()).filename().string());
        options.emplace_back("UserData", Join(names, ";"));
    }
    // Goes in at the front in the order built above, so that options already in the manifest come
    // after these.
    manifest.options.insert(manifest.options.begin(), options.begin(), options.end());
}

void PublishPackage(Execution& run, int index, const std::filesystem::path& output, PackageWriter& writer,
                    const std::filesystem::path& content, PackageManifest& manifest, const PackagerRequest& request) {
    // The order of the steps matters. The manifest has to be complete and the content added before
    // the commit, and the check stands directly before it, so that if it throws, nothing is
    // committed. The output parameter is set only once the commit has succeeded.
    RecordPackagerRequest(manifest, request);
    writer.AddTree("", content, true);
    run.CheckMayCommit();
    AsPackagerStep(output, [&] { writer.Commit(manifest); });
    run.Set(index, output.string());
}

void CopyAdditionalFiles(const StringArray& files, const std::filesystem::path& content) {
    for (const String& file : files) {
        // Made inside the loop, so that a package without additional files gets no empty folder.
        const std::filesystem::path userdata = content / "commondata" / "userdata";
        std::filesystem::create_directories(userdata);
        // The files are laid side by side by name, whatever folder they came from. Of two with the
        // same name the later replaces the earlier, where a plain copy would throw.
        std::filesystem::copy_file(file.c_str(), userdata / std::filesystem::path(file.c_str()).filename(),
                                   std::filesystem::copy_options::overwrite_existing);
    }
}

void CheckReplacedFolderHoldsNoInput(const std::filesystem::path& folder, const StringArray& inputs) {
    namespace fs = std::filesystem;
    std::error_code error;
    // The folder need not exist yet: the part of the path that does is resolved through its links,
    // and the rest is appended.
    fs::path replaced = fs::weakly_canonical(fs::absolute(folder), error);
    // A trailing separator leaves an empty last part, which would match no part of an input's
    // path, so it is dropped.
    if (replaced.filename().empty())
        replaced = replaced.parent_path();
    for (const String& input : inputs) {
        // A dataset lies in the file or folder at the start of its path that is there.
        fs::path place = fs::absolute(input.c_str()).lexically_normal();
        // For data/city.gdb/roads this stops at data/city.gdb, the part that the file system
        // knows. The comparison with the parent ends the loop at a root, which is its own parent.
        while (!place.empty() && !fs::exists(place, error) && place != place.parent_path())
            place = place.parent_path();
        const fs::path own = fs::weakly_canonical(place, error);
        // Paths are compared part by part and not as text, so data/out holds data/out/a.shp but
        // not data/output/a.shp. If every part of the replaced folder matches, the input lies in
        // it or is the folder itself.
        const auto [end, at] = std::mismatch(replaced.begin(), replaced.end(), own.begin(), own.end());
        if (!place.empty() && end == replaced.end())
            throw Error(msg::OutputIsInput(folder.string(), input), E_INVALIDARG);
    }
}

void GivePackageExtension(Validation& validation, int index, StringView extension) {
    if (!validation.Has(index) || validation.IsValidated(index))
        return;
    const std::filesystem::path given(validation.Text(index).c_str());
    // The extension must be given with its dot, as the path's own is compared with it. One that
    // differs only in case is kept; otherwise the last extension is replaced, or added where there
    // is none.
    if (!EqualsNoCase(given.extension().string(), extension))
        validation.Set(index, std::filesystem::path(given).replace_extension(String(extension)).string());
}

void AddConsolidationParameters(ParameterListBuilder& list) {
    // The last argument of the three switches, false, true and false, agrees with what
    // ReadConsolidationOptions assumes for a tool without them. Change both together.
    list.Switch("convert_data", {181, "Convert data to file geodatabase"}, "CONVERT", "PRESERVE", false);
    list.Switch("convert_brivel_data", {202, "Include Enterprise Geodatabase data instead of referencing the data"},
                "CONVERT_BRIVEL", "PRESERVE_BRIVEL", true);
    list.Input("extent", {3213, "Extent"}, DataType::Extent).Optional().DefaultEnvironment(GPEnvConstants::c_extent);
    list.Switch("apply_extent_to_brivel", {5396, "Apply Extent only to enterprise geodatabase layers"}, "BRIVEL_ONLY",
                "ALL", false);
}

void AddPackageDescriptionParameters(ParameterListBuilder& list) {
    // These three must stay adjacent and in this order: PackagerRequestOf is given the index of
    // the files alone and reads the summary at the next index and the tags at the one after it, so
    // 6 means 6, 7 and 8.
    list.Input("additional_files", {283, "Additional Files"}, DataType::MultiValue(DataType::File)).Optional();
    list.Input("summary", {5433, "Summary"}, DataType::Text).Optional();
    list.Input("tags", {5431, "Tags"}, DataType::Text).Optional();
}

PackagerRequest PackagerRequestOf(const ParameterValues& values, int additionalFiles,
                                  std::optional<WKSEnvelope> extent) {
    return {.extent = std::move(extent),
            .summary = values.Text(additionalFiles + 1),
            .tags = values.Text(additionalFiles + 2),
            .userData = values.Texts(additionalFiles)};
}

ConsolidationOptions ReadConsolidationOptions(Execution& run, const ConsolidationParameters& parameters,
                                              const Map& map) {
    const InputExtent input{map.extent, map.reference};
    return ReadConsolidationOptions(run, parameters, std::span(&input, 1), map.reference);
}

ConsolidationOptions ReadConsolidationOptions(Execution& run, const ConsolidationParameters& parameters,
                                              std::span<const InputExtent> inputs, const SpatialReference& reference) {
    const auto choice = [&](int index, bool otherwise) { return index < 0 ? otherwise : run.Boolean(index); };
    ConsolidationOptions options;
    options.convert = choice(parameters.convert, false);
    options.copyDatabases = choice(parameters.convertDatabases, true);
    options.extentOnDatabasesOnly = choice(parameters.extentOnDatabasesOnly, false);
    options.preserveSqlite = choice(parameters.preserveSqlite, false);
    if (parameters.extent >= 0) {
        options.extent = PackageExtent(run, parameters.extent, inputs, reference);
        // Set even where no extent results; without an extent parameter both members keep their
        // defaults.
        options.extentReference = reference;
    }
    options.configKeyword = run.GetEnvironment().Get(GPEnvConstants::c_configKeyword).Text();
    // The callback holds a reference to the execution, so the options must not outlive it.
    options.warn = [&run](const Message& message) { run.Warn(message); };
    return options;
}

namespace {

/// The finding about one layer, if any: whether it is an error, and its text.
std::optional<std::pair<bool, Message>> Finding(const MapDocument& document, const MapLayer& layer,
                                                const MapAnalysis& analysis) {
    const String path = document.SourcePath(layer);
    // A layer gets at most one finding, that of the first test that applies. Services come first,
    // so that they are not judged by whether their source opens as a dataset. They are an error
    // only for tiles; elsewhere the layer can go on reading its service.
    if (layer.IsService()) {
        if (analysis.rules == AnalysisRules::Tile)
            return std::pair(true, Message{0, Format("{}: it shows the service {}, and tiles are drawn from data "
                                                     "only. Draw the layer from data, or leave it out.",
                                                     layer.name, path)});
        return std::pair(false,
                         Message{0, Format("{}: its data stays on the service {}, which those who receive the package "
                                           "must reach.",
                                           layer.name, path)});
    }
    if (!DatasetExists(path))
        return std::pair(true, Message{0, Format("{}: its source {} does not open, so it cannot be drawn. Repair the "
                                                 "layer's source in the map document.",
                                                 layer.name, path)});
    const String workspace = GPCatalogPath(path).WorkspacePath();
    // Both outcomes return, so the test for databases below is not reached here: a layer in a .brv
    // workspace gets the warning about file geodatabases instead.
    if (analysis.rules == AnalysisRules::Runtime && analysis.referencesAll) {
        if (!EndsWithNoCase(workspace, ".gdb"))
            return std::pair(
                false, Message{0, Format("{}: its data stays where it lies, in {}, which the runtime does not read: "
                                         "it reads file geodatabases. Choose NOT_REFERENCED to convert it.",
                                         layer.name, path)});
        return std::pair(false,
                         Message{0, Format("{}: its data stays where it lies, in {}, which those who run the package "
                                           "must reach.",
                                           layer.name, path)});
    }
    if (analysis.referencesDatabases && EndsWithNoCase(workspace, ".brv"))
        return std::pair(
            false, Message{0, Format("{}: its data stays in the database, which those who receive the package must "
                                     "reach.",
                                     layer.name)});
    return std::nullopt;
}

}  // namespace

void AnalyzeMapForPackaging(Execution& run, const MapDocument& document, const MapAnalysis& analysis) {
    // Findings are gathered before any is reported, so an analysis that breaks off gives its one
    // error and no partial list.
    std::vector<std::pair<bool, Message>> findings;
    try {
        for (const Map& map : document.maps) {
            for (const MapLayer* layer : MapDocument::SourceLayers(map)) {
                if (std::optional<std::pair<bool, Message>> finding = Finding(document, *layer, analysis))
                    findings.push_back(std::move(*finding));
            }
        }
    } catch (const Error& error) {
        // A cancellation is passed on as it is, so that it does not appear as a fault of the map
        // document.
        if (error.IsCancellation())
            throw;
        throw Error(msg::AnalysisNotRun(error.GetMessage().text), E_FAIL);
    }
    bool failed = false;
    for (const auto& [error, message] : findings) {
        if (error)
            run.ReportError(message);
        else
            run.Warn(message);
        failed = failed || error;
    }
    // Thrown after the loop, so that the user sees the findings of all layers at once. Warnings
    // alone let the packaging go on.
    if (failed)
        throw Error("The map document is not packaged: the layers above cannot be drawn.", E_FAIL);
}

}  // namespace kessaline
