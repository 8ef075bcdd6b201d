#pragma once

// What the functions of a function raster share: their inputs, read on the function's grid, and the arguments.

#include "host/data/raster/functions/function_template.h"
#include "host/data/raster/raster.h"

namespace kessaline {

/// One input of a function, read as doubles on a grid, NaN where it has no data: as the values that its cells stand for
/// (cell * scale + offset, where a band has a scale), or, for a function that passes cells on as they are stored and
/// carries the scale with them, as stored (`KeepStoredCells`). For one thread.
class FunctionInput {
public:
    explicit FunctionInput(const RasterDataset& dataset);
    FunctionInput(const FunctionInput&) = delete;
    FunctionInput& operator=(const FunctionInput&) = delete;

    const RasterDataset& Dataset() const { return m_dataset; }
    /// Changes only before the first read.
    Raster& View() { return m_view; }
    const RasterGrid& Grid() const { return m_view.Grid(); }
    int Bands() const { return m_view.BandCount(); }
    /// Reads the input on another grid.
    void OnGrid(const RasterGrid& grid, Resampling resampling);
    void Read(int band, const CellWindow& window, double* cells);
    /// The same cells as reals of 32 bits, where the band stores reals of 32 bits or whole numbers that they hold
    /// exactly, and gives its values as they are stored; else reads nothing and returns false. The conversion of
    /// every cell to a double and back is saved.
    bool ReadFloats(int band, const CellWindow& window, float* cells);
    /// Reads the cells as they are stored; changes only before the first read.
    void KeepStoredCells() { m_stored = true; }
    /// What turns the stored cells of a band into its values.
    ValueScaling Scaling(int band);
    /// The classes of a band, its colormap and attribute table, for a function that passes its cells on unchanged:
    /// none where they are resampled between classes.
    std::optional<std::vector<ColormapEntry>> Colormap(int band) const;
    std::optional<RasterValueTable> AttributeTable(int band) const;
    /// The name of a band, for a function that passes its cells on.
    String BandName(int band) const;

private:
    /// Whether its resampling takes each cell's value from one cell of the input, as classes need.
    bool KeepsClasses() const;

    RasterDataset m_dataset;
    bool m_stored = false;
    /// With their units, and only their scales and offsets.
    std::vector<std::optional<ValueScaling>> m_scalings, m_scales;
    Raster m_view;
    std::unique_ptr<RasterReader> m_reader;
    /// `m_view` as reals of 32 bits with the source's NoData, for `ReadFloats`.
    std::optional<Raster> m_floats;
    std::unique_ptr<RasterReader> m_floatReader;
    std::vector<std::byte> m_storedCells;
};

/// The cells of one function, computed from its inputs. For one thread.
class CellFunction {
public:
    CellFunction(const RasterFunctionNode& node, String folder) : m_node(node), m_folder(std::move(folder)) {}
    virtual ~CellFunction() = default;

    const String& Name() const { return m_node.function; }
    const RasterShape& Shape() const { return m_shape; }
    /// The classes of a band, its colormap and attribute table: of a function that passes the cells of an input's
    /// band on unchanged, those of that band.
    virtual std::optional<std::vector<ColormapEntry>> Colormap(int band) const {
        return band == 0 ? m_colormap : std::nullopt;
    }
    virtual std::optional<RasterValueTable> AttributeTable(int /*band*/) const { return std::nullopt; }
    /// The name of a band: of a function that passes an input's band on, that band's.
    virtual String BandName(int /*band*/) const { return {}; }
    /// The cells of a band in rows of the window, NaN where they have no data.
    virtual void Compute(int band, const CellWindow& window, double* cells) = 0;
    /// The same cells as `Compute` gives them once fitted to the pixel type, as it stores them, where the function
    /// computes them so: whether it did.
    virtual bool ComputeStored(int /*band*/, const CellWindow& /*window*/, void* /*cells*/) { return false; }
    /// The metadata and the rational polynomial model of the sensor, of the functions that keep or change them.
    virtual std::map<String, String> Metadata() { return {}; }
    virtual std::shared_ptr<const RpcModel> Rpc() { return nullptr; }
    /// The control points that place the cells of the raster that the function's grid is taken from, moved with the
    /// grid where it is a window of whole cells of that raster's, and the system of their ground in `wkt`; none where
    /// the function's cells lie otherwise.
    std::vector<GroundControlPoint> ControlPoints(String& wkt) const;
    /// The band of that raster whose cells a band passes on unchanged, of the functions that do.
    virtual std::optional<int> PassedBand(int /*band*/) const { return std::nullopt; }
    /// What a band stands for and the bits stored of its cells, of the band that it passes on; none elsewhere.
    String BandRole(int band) const;
    int StoredBits(int band) const;
    /// The items of a domain of that raster that place its cells, its sensor model ("RPC") or the arrays of their
    /// places ("GEOLOCATION"), where the function's grid is its own; a window of its whole cells keeps the model
    /// moved with them.
    std::map<String, String> PlacingItems(StringView domain) const;
    /// What turns the cells of a band into its values, of the functions that pass stored cells on.
    virtual ValueScaling Scaling(int /*band*/) { return {}; }

protected:
    [[noreturn]] void Refuse(StringView why) const;
    /// Throws where the argument is missing.
    const FunctionValue& Required(StringView name) const;
    const FunctionValue* Optional(StringView name) const;
    double Number(StringView name, double fallback) const;
    std::optional<double> OptionalNumber(StringView name) const;
    /// Upper case; `fallback` where the argument is missing or empty.
    String Keyword(StringView name, StringView fallback) const;
    /// The numbers of a list or of a text of numbers separated by blanks or commas.
    std::vector<double> Numbers(StringView name) const;

    std::unique_ptr<FunctionInput> OpenInput(const FunctionValue& value, StringView argument) const;
    std::unique_ptr<FunctionInput> OpenInput(StringView argument) const {
        return OpenInput(Required(argument), argument);
    }
    /// A list of rasters, or one.
    std::vector<std::unique_ptr<FunctionInput>> OpenInputs(StringView argument) const;

    /// The cells of a band of an input for the window, read once for all bands that the window's computation asks.
    std::span<const double> Cells(FunctionInput& input, int band, const CellWindow& window);

    /// Reads another input on the function's grid, `m_shape.grid`, which lies in `system`, that of the raster whose
    /// grid it is: projected into it where it has another. Says where the input has no coordinate system, so that its
    /// coordinates are taken to be in that one, and where it lies wholly outside the grid, on which it then has no
    /// data.
    void ReadOnGrid(FunctionInput& input, const SpatialReference& system, Resampling resampling) const;

    /// The input's shape, on its view's grid. The first input asked is the one whose control points place the
    /// function's cells (`ControlPoints`).
    RasterShape ShapeOf(FunctionInput& input);

    RasterFunctionNode m_node;
    String m_folder;
    RasterShape m_shape;
    /// The first input whose shape was asked, and its grid.
    std::optional<RasterDataset> m_placing;
    std::optional<std::vector<ColormapEntry>> m_colormap;

private:
    /// The windows whose inputs are kept.
    static constexpr size_t c_cachedWindows = 4;

    struct Cached {
        const FunctionInput* input = nullptr;
        int band = 0;
        CellWindow window;
        std::vector<double> cells;
    };
    std::vector<Cached> m_cache;

protected:
    /// How many bands of inputs one window's computation reads.
    size_t m_inputsPerWindow = 1;
};

/// A function of function rasters and the arguments that it takes (docs/raster-functions.md).
struct CellFunctionInfo {
    StringView name;
    std::vector<StringView> arguments;
    /// Whether the parameters of the tool that it runs are its arguments too (the adapter's).
    bool takesToolParameters = false;

    /// Of its list, in any case.
    bool Takes(StringView argument) const;
};

/// By name, in any case; null where no function has it.
const CellFunctionInfo* FindCellFunction(StringView name);

/// The function of a node, with its inputs opened. Refuses an argument that the function does not take, naming the
/// one meant.
std::unique_ptr<CellFunction> MakeCellFunction(const RasterFunctionNode& node, const String& folder);
std::span<const StringView> CellFunctionNames();
/// "GPAdapter" (`adapter_function.h`).
std::unique_ptr<CellFunction> MakeAdapterFunction(const RasterFunctionNode& node, const String& folder);
/// "Slope" and "Hillshade" (`surface_functions.cpp`).
std::unique_ptr<CellFunction> MakeSlopeFunction(const RasterFunctionNode& node, const String& folder);
std::unique_ptr<CellFunction> MakeHillshadeFunction(const RasterFunctionNode& node, const String& folder);
/// "Pansharpening" (`pansharpening.h`).
std::unique_ptr<CellFunction> MakePansharpeningFunction(const RasterFunctionNode& node, const String& folder);

/// The NoData value of computed reals: the lowest 32-bit real.
inline constexpr double c_realNoData = -3.4028234663852886e38;

}  // namespace kessaline
