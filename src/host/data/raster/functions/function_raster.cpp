/*
 * Presents the computed cells of a template as a raster store, and opens and saves templates as
 * datasets. A storage path holds either the template's text or the path of its file;
 * OpenFunctionStoreAt and TemplateOf tell the two apart and parse or load accordingly.
 * MakeCellFunction then builds the function that FunctionStore owns, and reads of the store go to
 * it, with cells read as doubles fitted to the pixel type on the way out. Calls that would change
 * the raster end in Refuse. OpenFunctionRaster needs no file, for it uses the template's JSON as
 * the location.
 */
#include "host/data/raster/functions/function_raster.h"

#include <cmath>

#include "host/data/files/file_stage.h"
#include "host/data/raster/functions/cell_function.h"
#include "host/data/raster/raster.h"
#include "host/data/raster/raster_format.h"
#include "platform/directories.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

/// Computes the cells of one function; writes nothing.
class FunctionStore final : public RasterStore {
public:
    explicit FunctionStore(std::unique_ptr<CellFunction> function) : m_function(std::move(function)) {}

    RasterShape Shape() override { return m_function->Shape(); }

    void Read(int band, const CellWindow& window, double* cells) override {
        const RasterShape& shape = m_function->Shape();
        // Bands count from 0 here and from 1 in messages: asking for band 3 of three bands reports
        // that there is no band 4.
        if (band < 0 || band >= shape.bands)
            throw Error(Format("The function {} has no band {}.", m_function->Name(), band + 1), E_INVALIDARG);
        m_function->Compute(band, window, cells);
        // As cells of the pixel type hold them: whole numbers rounded, all within its range.
        const std::optional<double> noData = shape.noData.at(static_cast<size_t>(band));
        const bool whole = !IsFloatingPoint(shape.pixelType);
        const PixelRange range = RangeOf(shape.pixelType);
        for (int64_t i = 0; i < window.CellCount(); ++i) {
            double& cell = cells[i];
            // NaN stands for a cell without data. It becomes the band's no-data value where there
            // is one, else 0 for whole-number cells without a mask, which cannot hold NaN; in the
            // remaining cases it stays NaN.
            if (std::isnan(cell)) {
                // Cells that a mask or an alpha band of the inputs hides stay without data, as masked cells are read.
                if (noData || (whole && !shape.masked))
                    cell = noData.value_or(0);
            } else if (whole) {
                // Rounding comes before the clamp. In 8-bit unsigned cells 300.2 becomes 255 and
                // -3 becomes 0, and under the default rounding mode halves go to the even
                // neighbour, so 2.5 becomes 2. Infinities end at the limits of the range.
                cell = std::clamp(std::nearbyint(cell), range.minimum, range.maximum);
            } else if (std::isfinite(cell)) {
                // Only finite values are held within the range; an infinity that a function yields
                // stays one.
                cell = std::clamp(cell, range.minimum, range.maximum);
            }
        }
    }

    // Hands out cells in their stored type, without the detour through doubles. It answers false
    // instead of throwing when the band, the type or the function does not allow that. The
    // rounding and clamping of Read do not happen here, so ComputeStored must deliver cells that
    // already fit the pixel type.
    bool ReadStored(int band, const CellWindow& window, PixelType type, void* cells) override {
        const RasterShape& shape = m_function->Shape();
        return band >= 0 && band < shape.bands && type == shape.pixelType && StoredBytes(type) > 0 &&
               m_function->ComputeStored(band, window, cells);
    }

    void Write(int, const CellWindow&, const double*) override { Refuse(); }
    void Warp(int band, const CellWindow& window, const CellMapping& mapping, StringView resampling, double* cells,
              std::vector<bool>& missing) override {
        // The store passes itself, so that warped cells come from the cells it computes.
        WarpFromReadCells(*this, band, window, mapping, resampling, cells, missing);
    }

    std::optional<BandStatistics> GetStatistics(int) override { return std::nullopt; }
    std::optional<Histogram> GetHistogram(int) override { return std::nullopt; }
    void SetStatistics(int, const BandStatistics&, const std::optional<Histogram>&) override { Refuse(); }
    void SetNoData(int, std::optional<double>) override { Refuse(); }
    std::optional<std::vector<ColormapEntry>> GetColormap(int band) override { return m_function->Colormap(band); }
    void SetColormap(int, const std::vector<ColormapEntry>&) override { Refuse(); }
    std::optional<RasterValueTable> GetAttributeTable(int band) override { return m_function->AttributeTable(band); }
    void SetAttributeTable(int, const RasterValueTable&) override { Refuse(); }
    ValueScaling GetScaling(int band) override { return m_function->Scaling(band); }
    void SetScaling(int, const ValueScaling&) override { Refuse(); }
    std::map<String, String> Metadata() override { return m_function->Metadata(); }
    String BandName(int band) override { return m_function->BandName(band); }
    std::shared_ptr<const RpcModel> Rpc() override { return m_function->Rpc(); }
    String BandRole(int band) override { return m_function->BandRole(band); }
    int StoredBits(int band) override { return m_function->StoredBits(band); }
    std::map<String, String> DomainItems(StringView domain) override { return m_function->PlacingItems(domain); }
    // ControlPoints yields the points and their coordinate system in one call; this method drops
    // the system, and GroundControlWkt drops the points.
    std::vector<GroundControlPoint> GroundControlPoints() override {
        String wkt;
        return m_function->ControlPoints(wkt);
    }
    String GroundControlWkt() override {
        String wkt;
        m_function->ControlPoints(wkt);
        return wkt;
    }
    void SetMetadata(const String&, const String&) override { Refuse(); }
    void BuildOverviews(std::span<const int>, StringView, StringView, const Poll&) override { Refuse(); }
    void Close() override {}

private:
    // Setters share this one failure, which tells the user what to do instead.
    [[noreturn]] void Refuse() const {
        throw Error(Format("The function raster {} computes its cells and cannot be changed. Save it as a raster "
                           "dataset, or change its template.",
                           m_function->Name()),
                    E_ACCESSDENIED);
    }

    std::unique_ptr<CellFunction> m_function;
};

}  // namespace

std::unique_ptr<RasterStore> OpenFunctionStore(const FunctionTemplate& function, const String& folder) {
    return std::make_unique<FunctionStore>(MakeCellFunction(function.Root(), folder));
}

// The folder travels separately from the storage path, because a template held as text has no file
// whose folder could serve.
std::unique_ptr<RasterStore> OpenFunctionStoreAt(const RasterLocation& location) {
    const FunctionTemplate function = IsFunctionText(location.storagePath)
                                          ? FunctionTemplate::Parse(location.storagePath)
                                          : FunctionTemplate::Load(location.storagePath);
    return OpenFunctionStore(function, location.folder);
}

String FunctionInputPath(StringView text, const String& folder) {
    if (folder.empty())
        return String(text);
    // The name of a subdataset is tried first, since as a plain path it would be joined whole.
    // With the folder /data, NETCDF:"sst.nc":sst becomes NETCDF:"/data/sst.nc":sst.
    if (std::optional<SubdatasetName> name = ReadSubdatasetName(text)) {
        if (fs::path(name->file).is_relative())
            name->file = (fs::path(folder) / name->file).string();
        return name->Text();
    }
    const fs::path path(text);
    return path.is_absolute() ? String(text) : (fs::path(folder) / path).string();
}

RasterLocation FunctionLocation(const String& text, const String& folder) {
    return {.catalogPath = text,
            .storagePath = text,
            .folder = folder,
            .format = RasterFormatOfKeyword(c_functionRasterKeyword),
            .workspaceFormat = {}};
}

// The dataset holds the template as it is now, written out as JSON; later changes to the template
// do not reach it.
RasterDataset OpenFunctionRaster(const FunctionTemplate& function, const String& folder) {
    return RasterDataset::OpenAt(FunctionLocation(function.ToJson(), folder));
}

FunctionTemplate TemplateOf(const RasterDataset& dataset) {
    const String& stored = dataset.Location().storagePath;
    if (dataset.Format().keyword != c_functionRasterKeyword)
        throw Error(Format("{} is no function raster dataset.", dataset.Path()), E_INVALIDARG);
    return IsFunctionText(stored) ? FunctionTemplate::Parse(stored) : FunctionTemplate::Load(stored);
}

void SaveFunctionRaster(const FunctionTemplate& function, StringView path) {
    // Made absolute so that a bare name such as a.afr has a parent folder in which the stage can
    // be set up.
    const fs::path target = fs::absolute(fs::path(String(path)));
    if (!EqualsNoCase(target.extension().string(), ".afr"))
        throw Error(Format("A function raster dataset is a file with the extension .afr, not {}.", path), E_INVALIDARG);
    const String name = target.filename().string();
    FileStage stage(target.parent_path());
    File(stage.Incoming(name), File::Mode::Create).WriteAt(0, function.ToJson() + "\n");
    // Published only after the whole text is written. A file already at the target is named as one
    // to be replaced; otherwise that list is empty.
    stage.Publish(fs::exists(target) ? StringArray{name} : StringArray{}, name);
}

std::span<const StringView> RasterFunctionNames() {
    return CellFunctionNames();
}

}  // namespace kessaline
