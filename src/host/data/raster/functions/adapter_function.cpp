#include "host/data/raster/functions/adapter_function.h"

#include <chrono>
#include <thread>

#include "host/data/files/file.h"
#include "host/data/raster/functions/cell_function.h"
#include "host/data/raster/functions/function_raster.h"
#include "host/data/raster/raster_format.h"
#include "host/data/raster/raster_status.h"
#include "host/data/read_notices.h"
#include "platform/sha256.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

constexpr StringView c_toolName = "ToolName";
constexpr StringView c_primaryInput = "PrimaryInputParameterName";
constexpr StringView c_outputRaster = "OutputRasterParameterName";
constexpr StringView c_rasterInfo = "RasterInfo";
constexpr StringView c_cacheLocation = "CacheLocation";
constexpr StringView c_tempPath = "TempPath";
constexpr StringView c_keys[] = {c_toolName, c_primaryInput, c_outputRaster, c_rasterInfo, c_cacheLocation, c_tempPath};
/// Read by the adapter, and passed to its tool where that has a parameter of the name.
constexpr StringView c_cellSize = "cell_size";
/// The tools that "ShortestPath" runs in turn.
constexpr StringView c_costDistance = "CostDistance_qz", c_costPath = "CostPath_qz";
/// How long a producer waits for another that holds the output's lock.
constexpr auto c_lockWait = std::chrono::hours(1);
/// How often it looks again.
constexpr auto c_lockPoll = std::chrono::milliseconds(400);

std::mutex g_runnerMutex;
RasterToolRunner g_runner;
RasterToolParameters g_parameters;

bool IsKey(StringView name) {
    return std::ranges::any_of(c_keys, [&](StringView key) { return EqualsNoCase(key, name); });
}

String TextOf(const RasterFunctionNode& node, StringView name) {
    const FunctionValue* value = node.Find(name);
    return value ? String(Trim(value->AsText())) : String();
}

/// The folder of the output where the arguments give no absolute path, and whether it is the adapter's own:
/// "TempPath", else "CacheLocation", from the template's folder; else one of the temporary directory.
std::pair<fs::path, bool> OutputFolder(const RasterFunctionNode& node, const String& folder) {
    for (const StringView key : {c_tempPath, c_cacheLocation})
        if (const String given = TextOf(node, key); !given.empty())
            return {fs::path(folder) / given, false};
    const String digest = Sha256Hex(FunctionTemplate(node).ToJson() + "\n" + folder);
    return {fs::temp_directory_path() / ("kessaline_afr_" + digest.substr(0, 32)), true};
}

String OutputPath(const RasterFunctionNode& node, const String& folder) {
    String name = TextOf(node, TextOf(node, c_outputRaster));
    if (!name.empty() && fs::path(name).is_absolute())
        return name;
    return (OutputFolder(node, folder).first / (name.empty() ? "raster" : name)).string();
}

void RunTool(const AdapterToolRun& run) {
    RasterToolRunner runner;
    {
        const std::lock_guard lock(g_runnerMutex);
        runner = g_runner;
    }
    if (!runner)
        throw Error(Format("The adapter function cannot run {}: no tools are loaded.", run.tool), E_FAIL);
    OnFailureLedBy(Format("The tool {} of an adapter function failed.", run.tool), [&] { runner(run); });
}

/// The names of the parameters of the tools that the adapter runs; none where the tools are not loaded or there is no
/// such tool, which running it then says.
StringArray ParametersOf(const String& tool) {
    RasterToolParameters parameters;
    {
        const std::lock_guard lock(g_runnerMutex);
        parameters = g_parameters;
    }
    if (!parameters)
        return {};
    try {
        if (!EqualsNoCase(tool, "ShortestPath"))
            return parameters(tool);
        StringArray both = parameters(String(c_costDistance));
        for (String& name : parameters(String(c_costPath)))
            both.push_back(std::move(name));
        return both;
    } catch (const Error&) {
        return {};
    }
}

/// Warns of each argument that is neither the adapter's own nor a parameter of its tool: it is never read.
void WarnOfUnread(const RasterFunctionNode& node, const String& tool) {
    StringArray names = ParametersOf(tool);
    if (names.empty())
        return;
    const std::shared_ptr<ReadNotices> notices = ReadNotices::Current();
    if (!notices)
        return;
    const std::vector<StringView> own = AdapterArguments();
    names.insert(names.end(), own.begin(), own.end());
    for (const auto& [name, ignored] : node.arguments)
        if (!std::ranges::any_of(names, [&](const String& known) { return EqualsNoCase(known, name); }))
            notices->Post(Message{
                0, Format("The adapter function of the tool {} {} It is not used.", tool, NoArgument(name, names))});
}

/// What "RasterInfo" says of the output: parts "CellSize 30", "Extent xmin ymin xmax ymax" and "PixelType
/// 32_BIT_FLOAT", separated by semicolons or as the members of a list.
struct GivenRasterInfo {
    std::optional<double> cellSize;
    std::optional<WKSEnvelope> extent;
    std::optional<PixelType> pixelType;
};

/// The reason that a "RasterInfo" cannot be read, as the function's refusal gives it; empty where it can.
String ReadRasterInfo(const FunctionValue& value, GivenRasterInfo& info) {
    StringArray parts;
    if (value.kind == FunctionValue::Kind::List) {
        for (const FunctionValue& item : value.items)
            parts.push_back(item.AsText());
    } else if (value.kind == FunctionValue::Kind::Text) {
        for (StringView part : Split(value.text, ';'))
            parts.emplace_back(part);
    } else {
        return "its RasterInfo is no text of the parts CellSize, Extent and PixelType";
    }
    static const StringArray names = {"CellSize", "Extent", "PixelType"};
    for (const String& part : parts) {
        const StringView trimmed = Trim(part);
        if (trimmed.empty())
            continue;
        const size_t blank = trimmed.find_first_of(" \t");
        const String name(trimmed.substr(0, blank));
        const String given(blank == StringView::npos ? StringView() : Trim(trimmed.substr(blank)));
        std::vector<double> numbers;
        for (const String& piece : Split(ReplaceAll(given, ",", " "), ' '))
            if (const std::optional<double> number = ParseDouble(Trim(piece)); number && std::isfinite(*number))
                numbers.push_back(*number);
            else if (!Trim(piece).empty())
                numbers.push_back(c_nan);
        const auto wrong = [&](StringView wanted) {
            return Format("its RasterInfo gives {} \"{}\", where {} belongs", name, given, wanted);
        };
        if (EqualsNoCase(name, "CellSize")) {
            // Cells of other width and height run the tool at their mean, as the environment holds one size.
            if (numbers.empty() || numbers.size() > 2 ||
                std::ranges::any_of(numbers, [](double n) { return !(n > 0); }))
                return wrong("a cell size above 0, or a width and a height");
            info.cellSize = numbers.size() == 1 ? numbers[0] : (numbers[0] + numbers[1]) / 2;
        } else if (EqualsNoCase(name, "Extent")) {
            if (numbers.size() != 4 || !(numbers[0] < numbers[2]) || !(numbers[1] < numbers[3]))
                return wrong("\"xmin ymin xmax ymax\", the least before the greatest");
            info.extent = WKSEnvelope{numbers[0], numbers[1], numbers[2], numbers[3]};
        } else if (EqualsNoCase(name, "PixelType")) {
            info.pixelType = PixelTypeOfKeyword(given);
            if (!info.pixelType)
                return wrong("one of " + PixelTypeKeywords());
        } else {
            return "its RasterInfo " + NoArgument(name, names);
        }
    }
    return {};
}

/// The cells of the raster that a tool writes.
class AdapterFunction final : public CellFunction {
public:
    AdapterFunction(const RasterFunctionNode& node, const String& folder) : CellFunction(node, folder) {
        m_output = OutputPath(node, folder);
        const String outputName = TextOf(node, c_outputRaster);
        if (outputName.empty())
            Refuse("it names no OutputRasterParameterName");
        AdapterToolRun run{.tool = Required(c_toolName).AsText()};
        WarnOfUnread(node, run.tool);
        if (const String primary = TextOf(node, c_primaryInput); !primary.empty() && Optional(primary)) {
            const std::unique_ptr<FunctionInput> input = OpenInput(primary);
            run.extent = input->Grid().Extent();
            run.cellSize = input->Grid().cellWidth;
        }
        // The description given of the output comes before the caller's environment; "cell_size" before both.
        GivenRasterInfo info;
        if (const FunctionValue* given = Optional(c_rasterInfo))
            if (const String why = ReadRasterInfo(*given, info); !why.empty())
                Refuse(why);
        if (info.extent) {
            run.extent = info.extent;
            run.extentGiven = true;
        }
        if (info.cellSize) {
            run.cellSize = info.cellSize;
            run.cellSizeGiven = true;
        }
        if (const std::optional<double> cellSize =
                Optional(c_cellSize) ? Optional(c_cellSize)->AsNumber() : std::nullopt;
            cellSize && *cellSize > 0) {
            run.cellSize = cellSize;
            run.cellSizeGiven = true;
        }
        int saved = 0;
        for (const auto& [name, given] : node.arguments) {
            if (IsKey(name) || EqualsNoCase(name, outputName))
                continue;
            run.values.emplace_back(name, ValueText(given.Resolved(), saved));
        }
        run.values.emplace_back(outputName, m_output);
        Produce(run);
        m_input = OnFailureLedBy(Format("The output {} of the tool {} cannot be read.", m_output, run.tool),
                                 [&] { return std::make_unique<FunctionInput>(RasterDataset::Open(m_output)); });
        m_input->KeepStoredCells();
        m_shape = ShapeOf(*m_input);
        if (info.pixelType)
            GiveCellsAs(*info.pixelType);
    }

    void Compute(int band, const CellWindow& window, double* cells) override { m_input->Read(band, window, cells); }
    ValueScaling Scaling(int band) override { return m_input->Scaling(band); }

private:
    /// Gives the output's cells in the pixel type that "RasterInfo" names, within its range; a NoData that it cannot
    /// hold is the lowest real for reals, and refused for whole numbers, where every value may be a cell.
    void GiveCellsAs(PixelType type) {
        for (std::optional<double>& noData : m_shape.noData) {
            if (!noData)
                continue;
            const PixelRange range = RangeOf(type);
            const bool held = *noData >= range.minimum && *noData <= range.maximum &&
                              (IsFloatingPoint(type) || *noData == std::nearbyint(*noData));
            if (held)
                continue;
            if (!IsFloatingPoint(type))
                Refuse(Format("its RasterInfo gives the pixel type {}, which cannot hold the NoData {} of {}; name a "
                              "pixel type that holds it, or none",
                              KeywordOf(type), NumberText(*noData), m_output));
            noData = c_realNoData;
        }
        m_shape.pixelType = type;
    }

    /// As the tool takes it: a function raster saved beside the output, a path from where the template is.
    String ValueText(const FunctionValue& value, int& saved) {
        switch (value.kind) {
            case FunctionValue::Kind::Function: {
                ++saved;
                const String path = Format("{}_afr{}.afr", m_output, saved == 1 ? String() : Format("{}", saved));
                fs::create_directories(fs::path(path).parent_path());
                SaveFunctionRaster(FunctionTemplate(*value.function), path);
                return path;
            }
            case FunctionValue::Kind::List: {
                StringArray items;
                for (const FunctionValue& item : value.items)
                    items.push_back(ValueText(item.Resolved(), saved));
                return Join(items, ";");
            }
            case FunctionValue::Kind::Text: {
                // Where what the folder holds is meant.
                if (const String joined = FunctionInputPath(value.text, m_folder);
                    joined != value.text && (fs::exists(joined) || SubdatasetNameOf(joined)))
                    return joined;
                return value.text;
            }
            default: return value.AsText();
        }
    }

    /// Runs the tool unless its output is there, holding the output's lock meanwhile.
    void Produce(const AdapterToolRun& run) {
        fs::create_directories(fs::path(m_output).parent_path());
        const fs::path lockPath = m_output + ".lock";
        if (!fs::exists(lockPath)) {
            try {
                File(lockPath, File::Mode::Create);
            } catch (const Error&) {
                // Another producer made it first.
            }
        }
        File lock(lockPath, File::Mode::Update);
        if (!lock.TryLock()) {
            // Another run writes it: this one waits, and stops where its run is cancelled.
            RasterActivity waiting(Format("Waiting for another run to write {}", m_output));
            const auto start = std::chrono::steady_clock::now();
            while (!lock.TryLock()) {
                const auto waited = std::chrono::steady_clock::now() - start;
                if (waited > c_lockWait)
                    throw Error(
                        Format("Another run has written {} for an hour. Try again once it has finished.", m_output),
                        E_FAIL);
                waiting.Progress(100.0 * std::chrono::duration<double>(waited) / c_lockWait);
                std::this_thread::sleep_for(c_lockPoll);
            }
        }
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!RasterExists(m_output)) {
                if (EqualsNoCase(run.tool, "ShortestPath"))
                    RunShortestPath(run);
                else
                    RunTool(run);
            }
            try {
                RasterDataset::Open(m_output);
                return;
            } catch (const Error&) {
                if (attempt == 1)
                    throw;
                // What a run left that does not open is made again.
                std::error_code ignored;
                fs::remove_all(m_output, ignored);
            }
        }
    }

    /// The distance over a cost surface, then the path along it back to the source.
    void RunShortestPath(const AdapterToolRun& run) {
        AdapterToolRun distance = run, path = run;
        const String grid = (fs::path(m_output).parent_path() / "grid").string();
        distance.tool = c_costDistance;
        std::erase_if(distance.values, [](const auto& value) { return EqualsNoCase(value.first, "out_raster"); });
        distance.values.emplace_back("out_distance_raster", grid);
        distance.values.emplace_back("out_backlink_raster", grid + "2");
        RunTool(distance);
        path.tool = c_costPath;
        path.values.emplace_back("in_cost_distance_raster", grid);
        path.values.emplace_back("in_cost_backlink_raster", grid + "2");
        RunTool(path);
    }

    String m_output;
    std::unique_ptr<FunctionInput> m_input;
};

void ClearIn(const RasterFunctionNode& node, const String& folder) {
    if (EqualsNoCase(node.function, "GPAdapter")) {
        const String output = OutputPath(node, folder);
        std::error_code ignored;
        if (RasterExists(output))
            DeleteRasterDataset(output);
        fs::remove(output + ".lock", ignored);
        if (const auto [own, isOwn] = OutputFolder(node, folder); isOwn)
            fs::remove_all(own, ignored);
    }
    for (const auto& argument : node.arguments) {
        const FunctionValue& value = argument.second.Resolved();
        if (value.kind == FunctionValue::Kind::Function)
            ClearIn(*value.function, folder);
    }
}

}  // namespace

void SetRasterToolRunner(RasterToolRunner runner, RasterToolParameters parameters) {
    const std::lock_guard lock(g_runnerMutex);
    g_runner = std::move(runner);
    g_parameters = std::move(parameters);
}

std::vector<StringView> AdapterArguments() {
    std::vector<StringView> names(std::begin(c_keys), std::end(c_keys));
    names.push_back(c_cellSize);
    return names;
}

String AdapterOutputPath(const RasterFunctionNode& adapter) {
    return OutputPath(adapter, fs::current_path().string());
}

void ClearAdapterOutputs(const FunctionTemplate& function) {
    ClearIn(function.Root(), fs::current_path().string());
}

std::unique_ptr<CellFunction> MakeAdapterFunction(const RasterFunctionNode& node, const String& folder) {
    return std::make_unique<AdapterFunction>(node, folder);
}

}  // namespace kessaline
