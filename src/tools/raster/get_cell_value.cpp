#include "server/tool_component.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

namespace {

/// The decimals that a number has as it is written: to 7 significant digits where it is a 32-bit real, as formats
/// store scales, else to 15.
int DecimalsOf(double number) {
    char text[64];
    // A number beyond the range of 32-bit reals has no such real, and turning it into one is undefined.
    const bool single = std::abs(number) <= std::numeric_limits<float>::max() &&
                        static_cast<double>(static_cast<float>(number)) == number;
    std::snprintf(text, sizeof text, "%.*g", single ? 7 : 15, number);
    const double written = std::strtod(text, nullptr);
    for (int decimals = 0; decimals < 20; ++decimals) {
        std::snprintf(text, sizeof text, "%.*f", decimals, written);
        if (std::strtod(text, nullptr) == written)
            return decimals;
    }
    return 20;
}

/// The number with so many decimals, without trailing zeros.
String FixedText(double number, int decimals) {
    char text[400];
    std::snprintf(text, sizeof text, "%.*f", decimals, number);
    String fixed = text;
    if (fixed.find('.') != String::npos) {
        fixed.erase(fixed.find_last_not_of('0') + 1);
        if (fixed.back() == '.')
            fixed.pop_back();
    }
    return fixed == "-0" ? "0" : fixed;
}

}  // namespace

class GPGetCellValue final : public ToolComponent<GPGetCellValue> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPGetCellValue",
        .classId = "824AEA9A-8FEB-4864-A672-2E6531A5C961"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Get Cell Value",
        .summary = "Reports the value of the cell at a point in each band of a raster, one band to a line.",
    };

private:
    enum Index { InRaster, Location, Bands, OutString };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster", {3147, "Input Raster"},
                   DataType::Composite({DataType::RasterLayer, DataType::RasterDataset}));
        list.Input("location_point", {5372, "Location"}, DataType::Point);
        list.Input("band_index", {5298, "Bands"}, DataType::ValueTable({{{5360, "ID"}, DataType::Long}})).Optional();
        list.Derived("out_string", {5373, "Output String"}, DataType::Text);
    }

    /// The bands offered are those that the input has, by number.
    void Validate(Validation& validation) override {
        if (validation.UpdateValues() && validation.IsAltered(InRaster) && validation.Has(InRaster) &&
            RasterExists(validation.Path(InRaster)))
            validation.SetDomain(Bands, BandNumberColumn(validation.Path(InRaster)));
        validation.InternalValidate();
    }

    void Execute(Execution& run) override {
        const RasterDataset dataset = OpenRasterParameter(run, InRaster);
        const WKSPoint point = run.Get<WKSPoint>(Location).value_or(WKSPoint{});
        const RasterGrid& grid = dataset.Grid();
        // The cell of a turned raster is found where its geotransform puts the cells.
        const WKSPoint cell = dataset.Shape().turned ? CellOf(*dataset.Shape().turned, point).value_or(WKSPoint{-1, -1})
                                                     : WKSPoint{grid.ColumnAt(point.x), grid.RowAt(point.y)};
        const int64_t column = static_cast<int64_t>(std::floor(cell.x));
        const int64_t row = static_cast<int64_t>(std::floor(cell.y));
        std::vector<int> bands;
        for (const Value& band : run[Bands].Members())
            bands.push_back(static_cast<int>(band[0].Number().value_or(std::ssize(bands) + 1)));
        if (bands.empty()) {
            for (int band = 1; band <= dataset.BandCount(); ++band)
                bands.push_back(band);
        }
        const std::unique_ptr<RasterStore> store = dataset.OpenStore();
        StringArray texts;
        for (const int band : bands)
            texts.push_back(CellText(dataset, *store, band - 1, column, row));
        const String text = Join(texts, "\n");
        run.Inform(text);
        run.Set(OutString, text);
    }

    static String CellText(const RasterDataset& dataset, RasterStore& store, int band, int64_t column, int64_t row) {
        const RasterGrid& grid = dataset.Grid();
        if (band < 0 || band >= dataset.BandCount() || column < 0 || row < 0 || column >= grid.columns ||
            row >= grid.rows)
            return "NoData";
        double value = 0;
        store.Read(band, {column, row, 1, 1}, &value);
        if (std::isnan(value) || dataset.NoData(band) == value)
            return "NoData";
        // A scaled band's cells stand for the values that their scale and offset give. A whole cell's value has the
        // decimals of its scale and offset, as they are written, and no more: 2685 at 0.01 is 26.85 also where the
        // scale is stored in 32 bits, as 0.0099999998.
        const ValueScaling scaling = store.GetScaling(band);
        if (!scaling.IsIdentity()) {
            const bool whole = std::nearbyint(value) == value;
            value = value * scaling.scale + scaling.offset;
            if (whole)
                return FixedText(value, std::max(DecimalsOf(scaling.scale), DecimalsOf(scaling.offset)));
        }
        char text[64];
        std::snprintf(text, sizeof text, "%.8g", value);
        return text;
    }
};

template struct ClassRecordOf<GPGetCellValue>;

}  // namespace kessaline
