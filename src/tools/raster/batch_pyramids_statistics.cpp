#include <fstream>

#include "host/data/catalog.h"
#include "host/data/files/file.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/raster/messages.h"
#include "host/data/raster/raster_catalog.h"
#include "host/data/raster/raster_commands.h"
#include "host/data/raster/raster_statistics.h"
#include "server/image_tool.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// One raster path a line, relative to the list's folder.
StringArray ReadList(const String& file) {
    std::ifstream lines(file);
    if (!lines)
        throw Error(msg::CannotOpen(file));
    StringArray found;
    for (String line; std::getline(lines, line);) {
        const String path(Trim(line));
        if (!path.empty())
            found.push_back(fs::absolute(fs::path(file).parent_path() / path).lexically_normal());
    }
    return found;
}

/// The statistics of each band over rasters together, each weighted by its cells; none for a band that one lacks.
std::vector<std::optional<BandStatistics>> Aggregate(const std::vector<RasterDataset>& rasters) {
    std::vector<std::optional<BandStatistics>> bands;
    if (rasters.empty())
        return bands;
    const int count = rasters.front().BandCount();
    for (int band = 0; band < count; ++band) {
        double weight = 0, sum = 0, squares = 0, least = 0, most = 0;
        bool complete = true;
        for (const RasterDataset& raster : rasters) {
            const std::optional<BandStatistics> own =
                band < raster.BandCount() ? raster.OpenStore()->GetStatistics(band) : std::nullopt;
            if (!own) {
                complete = false;
                break;
            }
            const auto cells = static_cast<double>(raster.Grid().CellCount());
            least = weight == 0 ? own->minimum : std::min(least, own->minimum);
            most = weight == 0 ? own->maximum : std::max(most, own->maximum);
            sum += cells * own->mean;
            squares += cells * (own->standardDeviation * own->standardDeviation + own->mean * own->mean);
            weight += cells;
        }
        if (!complete || weight == 0) {
            bands.emplace_back();
            continue;
        }
        const double mean = sum / weight;
        bands.push_back(BandStatistics{.minimum = least,
                                       .maximum = most,
                                       .mean = mean,
                                       .standardDeviation = std::sqrt(std::max(0.0, squares / weight - mean * mean))});
    }
    return bands;
}

/// The text of an item's field, by the catalog's name for it.
String FieldText(const MosaicItem& item, StringView field) {
    if (EqualsNoCase(field, "Name"))
        return item.name;
    if (EqualsNoCase(field, "Tag"))
        return item.tag;
    if (EqualsNoCase(field, "RasterType"))
        return item.rasterType;
    if (EqualsNoCase(field, "Category"))
        return std::to_string(item.category);
    if (EqualsNoCase(field, "GroupName"))
        return item.groupName;
    if (EqualsNoCase(field, "ProductName"))
        return item.productName;
    if (EqualsNoCase(field, "ZOrder"))
        return std::to_string(item.zOrder);
    for (const auto& [name, value] : item.extra)
        if (EqualsNoCase(name, field))
            return value.ToText();
    return {};
}

}  // namespace

class GPBatchStatsPyramids final : public ImageToolComponent<GPBatchStatsPyramids> {
public:
    /// Its input is a folder, a geodatabase or a list, which it reads itself.
    GPBatchStatsPyramids() {
        inputParameterIndex = 0;
        openInputDataset = false;
    }

    static constexpr ToolInfo c_info{
        .className = "GPBatchStatsPyramids",
        .classId = "B399BD3A-9F84-4157-B514-00807DA480A1"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Batch Build Pyramids And Calculate Statistics",
        .summary = "Builds pyramids and calculates statistics for every raster of a folder, a geodatabase or a list, "
                   "on several rasters at once where the parallel processing factor allows.",
    };

private:
    enum Index {
        InWorkspace,
        IncludeSubdirectories,
        BuildPyramidsFlag,
        CalculateStatisticsFlag,
        BuildOnSource,
        BlockField,
        EstimateStatistics,
        SkipX,
        SkipY,
        IgnoreValues,
        PyramidLevel,
        SkipFirst,
        Resample,
        Compression,
        Quality,
        SkipExisting,
        OutWorkspace
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        const DataType input = DataType::Composite({DataType::File, DataType::MosaicDataset, DataType::Workspace,
                                                    DataType::Folder, DataType::RasterDataset, DataType::RasterLayer});
        list.Input("in_workspace", {5375, "Input Data or Workspace"}, input);
        list.Switch("include_subdirectories", {3791, "Include Sub-directories"}, "INCLUDE_SUBDIRECTORIES", "NONE",
                    true);
        list.Switch("build_pyramids", {3792, "Build Pyramids"}, "BUILD_PYRAMIDS", "NONE", true);
        list.Switch("calculate_statistics", {3794, "Calculate Statistics"}, "CALCULATE_STATISTICS", "NONE", true);
        const Label statistics{5757, "Statistics Options"}, pyramids{31005, "Pyramids Options"};
        list.Switch("BUILD_ON_SOURCE", {5426, "Include Source Datasets"}, "BUILD_ON_SOURCE", "NONE", false)
            .Category(statistics);
        list.Input("block_field", {5756, "Block Field"}, DataType::Text).Optional().Category(statistics);
        list.Switch("estimate_statistics", {5758, "Estimate Mosaic Dataset Statistics"}, "ESTIMATE_STATISTICS", "NONE",
                    false)
            .Category(statistics);
        list.Input("x_skip_factor", {2349, "Number of Columns to Skip"}, DataType::Long)
            .Optional()
            .Category(statistics);
        list.Input("y_skip_factor", {2350, "Number of Rows to Skip"}, DataType::Long).Optional().Category(statistics);
        list.Input("ignore_values", {2335, "Ignore Values"}, DataType::MultiValue(DataType::Long))
            .Optional()
            .Category(statistics);
        list.Input("pyramid_level", {31006, "Pyramid levels"}, DataType::Long).Optional().Category(pyramids);
        list.Switch("SKIP_FIRST", {31007, "Skip first level"}, "SKIP_FIRST", "NONE", false).Category(pyramids);
        list.Input("resample_technique", {31008, "Pyramid resampling technique"}, DataType::Text)
            .Optional("NEAREST")
            .Keywords("NEAREST,BILINEAR,CUBIC")
            .Category(pyramids);
        list.Input("compression_type", {31009, "Pyramid compression type"}, DataType::Text)
            .Optional("DEFAULT")
            .Keywords("DEFAULT,JPEG,LZ77,NONE,JPEG_YCBCR")
            .Category(pyramids);
        list.Input("compression_quality", {31010, "Compression quality (1-100)"}, DataType::Long)
            .Optional("75")
            .Category(pyramids);
        list.Switch("skip_existing", {5761, "Skip Existing"}, "SKIP_EXISTING", "OVERWRITE", true);
        list.Derived("out_workspace", {2670, "Output Workspace"}, input).SameAs(InWorkspace);
    }

    static bool IsMosaicInput(const ParameterValues& values) {
        const DataElement* element = values.Element(InWorkspace);
        return element && element->Is(DatasetKind::MosaicDataset);
    }

    void Validate(Validation& validation) override {
        // The block field and estimated statistics are of a mosaic dataset's items, once they have statistics.
        const bool mosaic = IsMosaicInput(validation);
        validation.EnableParameter(BlockField, mosaic && validation.Boolean(CalculateStatisticsFlag));
        validation.EnableParameter(EstimateStatistics, mosaic && validation.Boolean(CalculateStatisticsFlag));
        if (mosaic && validation.IsAltered(InWorkspace) && CheckMosaicParameter(validation, InWorkspace, false) &&
            validation.UpdateValues()) {
            StringArray names;
            const TablePtr catalog = MosaicDataset::Open(validation.Path(InWorkspace)).OpenTable();
            for (const Field& field : catalog->GetFields())
                if (field.IsAttribute())
                    names.push_back(field.name);
            validation.SetDomain(BlockField, Domain::Keywords(std::span<const String>(names)));
        }
        if (!validation.Has(SkipX))
            FillStatisticsParameters(validation, SkipX, SkipY, IgnoreValues);
        FillPyramidParameters(validation, {PyramidLevel, SkipFirst, Resample, Compression, Quality});
        // The pyramid options apply where pyramids are built.
        if (!validation.Boolean(BuildPyramidsFlag)) {
            for (const int index : {int(PyramidLevel), int(SkipFirst), int(Resample), int(Compression), int(Quality)})
                validation.EnableParameter(index, false);
        }
        validation.InternalValidate();
        for (const int skip : {int(SkipX), int(SkipY)}) {
            if (validation.Long(skip).value_or(1) < 1)
                validation.SetBadParameter(skip, msg::SkipBelowOne());
        }
    }

    /// The rasters that the input names.
    static StringArray Datasets(const String& input, bool subfolders) {
        // The rasters of a mosaic dataset's primary items, each once.
        if (IsMosaicDataset(input)) {
            StringArray found;
            const MosaicDataset mosaic = MosaicDataset::Open(input);
            for (const MosaicItem& item : mosaic.Items()) {
                if (item.category == c_primaryItem && std::ranges::find(found, item.raster) == found.end())
                    found.push_back(item.raster);
            }
            return found;
        }
        if (RasterExists(input))
            return {RasterDataset::Open(input).Path()};
        const GPCatalogPath path(input);
        if (IsGeodatabase(path.Format()) && path.NameInWorkspace().empty()) {
            StringArray found;
            for (const String& child : ListChildren(input)) {
                if (RasterExists(child))
                    found.push_back(child);
            }
            return found;
        }
        if (fs::is_directory(input))
            return RastersInTree(input, subfolders);
        return ReadList(input);
    }

    /// Hands out a command for each raster: "BuildPyramids", which calculates the statistics afterwards too when
    /// its property CalculateStatistics says YES, or "CalculateStatistics".
    class Commands final : public RasterCommands {
    public:
        Commands(StringArray datasets, bool pyramids, bool statistics)
            : m_datasets(std::move(datasets)), m_pyramids(pyramids), m_statistics(statistics) {}

        std::optional<RasterCommand> NextCommand() override {
            if (m_next >= m_datasets.size() || !(m_pyramids || m_statistics))
                return std::nullopt;
            return RasterCommand{
                m_pyramids ? "BuildPyramids" : "CalculateStatistics",
                {{"Path", m_datasets[m_next++]}, {"CalculateStatistics", m_statistics ? "YES" : "NO"}}};
        }

    private:
        StringArray m_datasets;
        bool m_pyramids, m_statistics;
        size_t m_next = 0;
    };

    /// What a raster is to be given, as the flags ask and as it is.
    struct Work {
        bool pyramids = false, statistics = false;
    };

    /// Decides what a raster gets, and says so: a raster with no side of 1024 cells needs no pyramids, and with
    /// skip-existing set, pyramids are kept, as are statistics of every band that were computed as asked.
    Work Judge(Execution& run, const RasterDataset& dataset, bool skipExisting, const StatisticsOptions& asked) const {
        Work work;
        const String name = GPCatalogPath(dataset.Path()).GetFile();
        if (run.Boolean(BuildPyramidsFlag)) {
            run.Inform(msg::BuildingPyramidsOf(name));
            if (dataset.Grid().columns < 1024 && dataset.Grid().rows < 1024)
                run.Warn(msg::TooSmallForPyramids(dataset.Path()));
            else if (skipExisting && dataset.Shape().overviews > 0)
                run.Inform(msg::PyramidsKept(name));
            else if (!dataset.OpenStore()->TakesPyramids())
                run.Warn(msg::NoPyramidsOfFormat(dataset.Path()));
            else
                work.pyramids = true;
        }
        if (run.Boolean(CalculateStatisticsFlag)) {
            run.Inform(msg::CalculatingStatisticsOf(name));
            work.statistics = !(skipExisting && StatisticsAsAsked(dataset, asked));
            if (!work.statistics)
                run.Inform(msg::StatisticsKept(name));
        }
        return work;
    }

    /// Whether every band has statistics and a histogram, and the last band's were computed with these skip factors
    /// and values left out.
    static bool StatisticsAsAsked(const RasterDataset& dataset, const StatisticsOptions& asked) {
        const auto store = dataset.OpenStore();
        std::optional<BandStatistics> own;
        for (int band = 0; band < dataset.BandCount(); ++band) {
            own = store->GetStatistics(band);
            if (!own || !store->GetHistogram(band))
                return false;
        }
        String excluded;
        for (const double value : asked.ignoreValues)
            excluded += (excluded.empty() ? "" : ",") + NumberText(value);
        return own && own->skipX == asked.skipX && own->skipY == asked.skipY && own->excludedValues == excluded;
    }

    /// Gives the items of each value of the block field the statistics of all of them together, and the mosaic
    /// dataset, where asked, those of all its items.
    void AggregateItems(Execution& run, const String& input) const {
        MosaicDataset mosaic = MosaicDataset::Open(input);
        if (mosaic.IsOlderVersion())
            throw Error(msg::MosaicFromOlderVersion(input), E_FAIL);
        const String field(Trim(run.Text(BlockField)));
        if (!field.empty()) {
            run.Inform(msg::GroupingByBlockField(field));
            std::map<String, std::vector<RasterDataset>> groups;
            for (const MosaicItem& item : mosaic.Items()) {
                if (const String value = FieldText(item, field); item.category == c_primaryItem && !value.empty())
                    groups[value].push_back(RasterDataset::Open(item.raster));
            }
            RasterStaging staging;
            for (const auto& [value, rasters] : groups) {
                run.CheckTrackCancel();
                const auto bands = Aggregate(rasters);
                for (const RasterDataset& raster : rasters) {
                    // Linked rather than copied, its own files are not opened to be written.
                    const bool beside = raster.KeepsStatisticsBeside();
                    const RasterDataset staged = staging.Stage(
                        raster, beside ? RasterStaging::Change::Statistics : RasterStaging::Change::Files);
                    const auto store = staged.OpenStore(!beside);
                    for (size_t band = 0; band < bands.size(); ++band)
                        if (bands[band])
                            store->SetStatistics(static_cast<int>(band), *bands[band], std::nullopt);
                    store->Close();
                }
            }
            run.CheckMayCommit();
            staging.Publish();
        }
        if (!run.Boolean(EstimateStatistics))
            return;
        run.Inform(msg::EstimatingMosaicStatistics());
        std::vector<RasterDataset> rasters;
        for (const MosaicItem& item : mosaic.Items())
            if (item.category == c_primaryItem)
                rasters.push_back(RasterDataset::Open(item.raster));
        StringArray texts;
        for (const auto& band : Aggregate(rasters)) {
            texts.push_back(band ? Format("{{\"min\":{},\"max\":{},\"mean\":{},\"std\":{}}}", NumberText(band->minimum),
                                          NumberText(band->maximum), NumberText(band->mean),
                                          NumberText(band->standardDeviation))
                                 : String("null"));
        }
        MosaicDefinition definition = mosaic.Definition();
        definition.properties["bandStatistics"] = "[" + Join(texts, ",") + "]";
        mosaic.SetDefinition(std::move(definition));
        run.CheckMayCommit();
        mosaic.Finish();
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings&) override {
        const String& input = run.Path(InWorkspace);
        const StringArray datasets = Datasets(input, run.Boolean(IncludeSubdirectories));
        const int asked = run.Long(PyramidLevel).value_or(-1);
        const PyramidOptions options{
            .levels = asked < 0 || asked >= 42 ? -1 : asked,
            .resampling = ResamplingOfKeyword(run.Text(Resample)).value_or(Resampling::Nearest),
            .compression = run.Text(Compression).empty() ? "DEFAULT" : run.Text(Compression),
            .quality = run.Long(Quality).value_or(75),
            .skipFirst = run.Boolean(SkipFirst)};
        StatisticsOptions statistics{.skipX = run.Long(SkipX).value_or(1), .skipY = run.Long(SkipY).value_or(1)};
        for (const String& value : run.Texts(IgnoreValues)) {
            if (const std::optional<double> number = ParseDouble(value))
                statistics.ignoreValues.push_back(*number);
        }
        const bool skipExisting = run.Boolean(SkipExisting);
        const int instances = run.GetEnvironment().Threads().value_or(0);
        // Opened and judged here, on one thread, in order, so that what is said of each raster comes in the order of
        // the rasters: a thread's first reading of a coordinate system also looks into the coordinate system
        // database, at which all threads take turns, for longer than the rest of a small raster's work.
        std::map<String, RasterDataset> opened;
        std::map<String, Work> work;
        // Each raster's lock is held until its copy has replaced it, so that a run that changes one meanwhile waits,
        // and this one reads what it left. The rasters of one file, such as a .gpkg, share the file's lock.
        std::map<fs::path, std::optional<DatasetLock>> locks;
        // A raster of a folder that cannot be read, or is a file of subdatasets, is passed over and named; the others
        // go on.
        const bool listed = !RasterExists(input) && !IsMosaicDataset(input) && fs::is_directory(input);
        StringArray taken;
        for (const String& path : datasets) {
            run.CheckTrackCancel();
            std::optional<RasterDataset> found;
            try {
                found = RasterDataset::Open(path);
                found->RequireBands();
            } catch (const Error& error) {
                if (!listed || error.IsCancellation())
                    throw;
                run.Warn(msg::RasterPassedOver(path, error.what()));
                continue;
            }
            const RasterLocation& location = found->Location();
            if (const fs::path file = fs::path(location.folder) / location.fileName; !locks.contains(file))
                locks.emplace(file, LockToChange(*found));
            const RasterDataset& dataset = opened.try_emplace(path, RasterDataset::Open(path)).first->second;
            work.try_emplace(path, Judge(run, dataset, skipExisting, statistics));
            taken.push_back(path);
        }
        Commands commands(taken, run.Boolean(BuildPyramidsFlag), run.Boolean(CalculateStatisticsFlag));
        run.CheckMayCommit();
        // Every raster is changed as a copy, and the copies replace them once all are done.
        RasterStaging staging;
        const std::vector<String> done = RunRasterCommands(
            commands, instances,
            [&](const RasterCommand& command) -> String {
                const String& path = command.properties.at("Path");
                const RasterDataset& dataset = opened.at(path);
                const auto [pyramids, calculate] = work.at(path);
                if (!pyramids && !calculate)
                    return {};
                // A .tif, and a raster of a format without a place of its own for statistics, takes its pyramids and
                // statistics in files beside it, so it need not be copied.
                // One that keeps its pyramids, or a mask, within its file gets them there.
                const bool beside = dataset.KeepsStatisticsBeside();
                const bool within = pyramids && BuildsPyramidsWithin(dataset);
                if (within)
                    RequireRoomForPyramidsWithin(dataset);
                const auto change = !beside || within ? RasterStaging::Change::Files
                                    : pyramids        ? RasterStaging::Change::Sidecars
                                                      : RasterStaging::Change::Statistics;
                const RasterDataset staged = staging.Stage(dataset, change);
                if (pyramids) {
                    PyramidOptions own = options;
                    own.within = within;
                    BuildPyramids(staged, own, {});
                }
                if (calculate) {
                    StatisticsOptions own = statistics;
                    own.beside = beside;
                    CalculateStatistics(staged, own, {});
                }
                RasterStaging::Finish(staged);
                return dataset.Path();
            },
            run.Poller());
        run.CheckMayCommit();
        staging.Publish();
        run.Inform(msg::BatchProcessed(std::ranges::count_if(done, [](const String& path) { return !path.empty(); }),
                                       datasets.size()));
        if (IsMosaicDataset(input) && run.Boolean(CalculateStatisticsFlag))
            AggregateItems(run, input);
        run.Set(OutWorkspace, input);
    }
};

template struct ClassRecordOf<GPBatchStatsPyramids>;

}  // namespace kessaline
