/*
 * Stores descriptive properties of a raster by way of a staged copy. Execute writes the NoData
 * values, data type, statistics and key properties to the copy, closes it, reads the NoData values
 * back and compares them with what was asked, and only then publishes the change. Validation
 * brings a statistics file into the typed table and tests the numbers against the range of the
 * pixel type; Execute reads the file itself if that table is empty. Bands count from 1 in the
 * tables and messages, but from 0 in the store.
 */
#include "host/data/raster/messages.h"
#include "host/data/raster/raster_tables.h"
#include "server/tool_component.h"
#include "tools/raster/messages.h"
#include "tools/raster/raster_parameters.h"

namespace kessaline {

class GPSetRasterProperties final : public ToolComponent<GPSetRasterProperties> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSetRasterProperties",
        .classId = "4835B161-BB38-4046-8F37-3842B2A7166C"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Set Raster Properties",
        .summary = "Stores the data type, statistics, NoData values and key properties that are given for a raster "
                   "dataset, without reading its cells.",
    };

private:
    enum Index { InRaster, DataTypeKeyword, Statistics, StatisticsFile, NoData, KeyProperties, OutRaster };

    // Keywords may be typed in any case; Execute turns the text to upper case before storing it.
    static constexpr StringView c_dataTypes = "GENERIC,ELEVATION,THEMATIC,PROCESSED,SCIENTIFIC,VECTOR_UV,VECTOR_MAGDIR";

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_raster", {3147, "Input Raster"}, DataType::RasterDataset);
        list.Input("data_type", {5653, "Data Source Type"}, DataType::Text).Optional().Keywords(c_dataTypes);
        list.Input("statistics", {5655, "Statistics Per Band"},
                   DataType::ValueTable({{{5656, "Band Index"}, DataType::Long},
                                         {{5657, "Min"}, DataType::Double},
                                         {{5658, "Max"}, DataType::Double},
                                         {{5659, "Mean"}, DataType::Double},
                                         {{5660, "Std Dev"}, DataType::Double}}))
            .Optional();
        list.Input("stats_file", {5654, "Import Statistics From File"}, DataType::File).Optional();
        list.Input("nodata", {197, "Bands for NoData Value"},
                   DataType::ValueTable(
                       {{{5656, "Band Index"}, DataType::Long}, {{190, "NoData Value"}, DataType::Double}}))
            .Optional();
        list.Input("key_properties", {352, "Key Properties"},
                   DataType::ValueTable({{{0, "Name"}, DataType::Text}, {{0, "Value"}, DataType::Text}}))
            .Optional();
        list.Derived("out_raster", {3149, "Output Raster"}, DataType::RasterDataset).SameAs(InRaster);
    }

    /// The typed rows, each with the band counted from 1.
    static std::vector<std::pair<int, BandStatistics>> StatisticsRows(const ParameterValues& values) {
        std::vector<std::pair<int, BandStatistics>> rows;
        for (const Value& row : values[Statistics].Members()) {
            // A cell without a number counts as 0. A row that lacks its band therefore gets band
            // 0, which Execute passes over.
            const auto cell = [&](int column) { return row[column].Number().value_or(0); };
            rows.emplace_back(static_cast<int>(cell(0)), BandStatistics{cell(1), cell(2), cell(3), cell(4)});
        }
        return rows;
    }

    /// The NoData rows of the input's bands that give a value, each band counted from 0.
    static std::vector<std::pair<int, double>> NoDataRows(const ParameterValues& values, int bandCount) {
        std::vector<std::pair<int, double>> rows;
        for (const Value& row : values[NoData].Members()) {
            const int band = static_cast<int>(row[0].Number().value_or(0));
            // With three bands, a row for band 3 is kept as index 2, while rows for band 0 or 4
            // are dropped without a message. So is a row with no value; 0 is a value and is kept.
            if (const std::optional<double> value = row[1].Number(); band >= 1 && band <= bandCount && value)
                rows.emplace_back(band - 1, *value);
        }
        return rows;
    }

    void Validate(Validation& validation) override {
        // The band columns of both tables offer the input's bands.
        if (validation.IsAltered(InRaster) && validation.Has(InRaster) && RasterExists(validation.Path(InRaster))) {
            const Domain bands = BandNumberColumn(validation.Path(InRaster));
            validation.SetDomain(Statistics, bands);
            validation.SetDomain(NoData, bands);
        }
        if (validation.UpdateValues() && validation.IsAltered(StatisticsFile) && validation.Has(StatisticsFile)) {
            validation.Check(StatisticsFile, [&] {
                const std::vector<BandStatistics> bands =
                    ReadStatisticsFile(validation.Path(StatisticsFile)).value_or(std::vector<BandStatistics>{});
                // An empty list can mean that the reader returned nothing or that it found no
                // bands, since value_or makes both look alike. Reading again tells them apart, and
                // only the second is reported here.
                if (bands.empty() && ReadStatisticsFile(validation.Path(StatisticsFile)))
                    throw Error(msg::NoBandsInStatisticsFile(validation.Path(StatisticsFile)));
                StringArray rows;
                for (size_t band = 0; band < bands.size(); ++band) {
                    const BandStatistics& s = bands[band];
                    // Builds a row in the order of the table's columns, so index 0 with 0, 255,
                    // 127.5 and 40 becomes "1 0 255 127.5 40".
                    rows.push_back(Format("{} {} {} {} {}", band + 1, NumberText(s.minimum), NumberText(s.maximum),
                                          NumberText(s.mean), NumberText(s.standardDeviation)));
                }
                // Rows that are already in the table stay in front, and those of the file follow.
                if (!validation.Text(Statistics).empty())
                    rows.insert(rows.begin(), validation.Text(Statistics));
                validation.Set(Statistics, Join(rows, ";"));
            });
        }
        if (!validation.InternalValidate())
            return;
        const RasterDataset input = OpenRasterParameter(validation, InRaster);
        // The standard deviation is held to the same range as the other three numbers. Where the
        // range is 0 to 255, a maximum of 255 passes and 256 is refused.
        const PixelRange range = RangeOf(input.GetPixelType());
        for (const auto& [band, statistics] : StatisticsRows(validation)) {
            for (const double value :
                 {statistics.minimum, statistics.maximum, statistics.mean, statistics.standardDeviation}) {
                if (value < range.minimum || value > range.maximum) {
                    validation.SetBadParameter(Statistics,
                                               msg::StatisticsOutOfRange(band, KeywordOf(input.GetPixelType())));
                    // Leaves only the inner loop: one bad number is enough for a row, and the rows
                    // after it are still tested.
                    break;
                }
            }
        }
    }

    void Execute(Execution& run) override {
        const RasterDataset input = OpenRasterParameter(run, InRaster);
        std::vector<std::pair<int, BandStatistics>> statistics = StatisticsRows(run);
        // Rows in the table win over the file. After validation has brought the file in, the table
        // is no longer empty and the file is not read a second time.
        if (statistics.empty() && run.Has(StatisticsFile)) {
            const std::vector<BandStatistics> bands =
                ReadStatisticsFile(run.Path(StatisticsFile)).value_or(std::vector<BandStatistics>{});
            // The band is stored counted from 1, as in the typed rows, so the loop that writes
            // them can treat both alike.
            for (size_t band = 0; band < bands.size(); ++band)
                statistics.emplace_back(static_cast<int>(band) + 1, bands[band]);
        }
        run.CheckMayCommit();
        RasterChangeInPlace change(input);
        // Opened for writing on the staged copy, so input goes on describing the raster as it was,
        // which the comparisons below depend on.
        const std::unique_ptr<RasterStore> store = change.Target().OpenStore(true);
        // NoData first: a format that cannot hold it refuses before anything else is changed.
        const std::vector<std::pair<int, double>> noData = NoDataRows(run, input.BandCount());
        for (const auto& [band, value] : noData) {
            try {
                store->SetNoData(band, value);
            } catch (const Error& error) {
                // Named as the user knows it, not by the copy that is being changed.
                const String staged = change.Target().Path();
                // Two replacements are needed because the message may name the file inside the
                // staging folder. With staging /tmp/s and input /data/a.tif, "/tmp/s/a.tif" is
                // first cut to "/tmp/s" and then becomes "/data/a.tif"; the second replacement
                // alone would give "/data/a.tif/a.tif".
                const String own = ReplaceAll(error.GetMessage().text,
                                              Format("{}/{}", staged, GPCatalogPath(input.Path()).GetFile()), staged);
                throw Error(Message{error.GetMessage().id, ReplaceAll(own, staged, input.Path())}, error.Status());
            }
        }
        if (const String& type = run.Text(DataTypeKeyword); !type.empty())
            store->SetMetadata("DataType", ToUpper(type));
        for (const auto& [band, values] : statistics) {
            // Rows for bands that the raster does not have are passed over without an error; the
            // rest are shifted to the store's count from 0.
            if (band >= 1 && band <= input.BandCount())
                store->SetStatistics(band - 1, values, std::nullopt);
        }
        for (const Value& row : run[KeyProperties].Members()) {
            // A row needs a name to be stored, but its value may be empty.
            if (!row[0].Text().empty())
                store->SetMetadata(row[0].Text(), row[1].Text());
        }
        // Closed before the copy is opened again, so that the check reads what was really written.
        store->Close();
        // A NoData value that the format keeps where no reader looks for it is refused before the change is in place.
        const RasterShape kept = change.Target().OpenStore()->Shape();
        const auto same = [](const std::optional<double>& read, const std::optional<double>& value) {
            // Two missing values agree, while a missing one and a given one do not.
            if (!read || !value)
                return !read && !value;
            // NaN never equals itself, so it needs its own test. The tolerance allows for rounding
            // when a format stores the number as text or otherwise: for -9999 it is about 1e-8,
            // and for 0 it is nothing, so 0 has to match exactly.
            return *read == *value || (std::isnan(*read) && std::isnan(*value)) ||
                   std::abs(*read - *value) <= 1e-12 * std::abs(*value);
        };
        for (const auto& [band, value] : noData) {
            // A band for which the copy lists no NoData entry has nothing to compare with.
            if (band >= std::ssize(kept.noData))
                continue;
            if (same(kept.noData[band], value))
                continue;
            // The band took the value given to another: the format keeps one for all of them.
            const std::optional<double>& took = kept.noData[band];
            const double asked = value;
            // With 0 asked on band 1 and 255 on band 2, a format that keeps one value may return
            // 255 for both. Band 1 then holds the value of the other row, and the message lists
            // both requests instead of blaming the number 0.
            if (std::ranges::any_of(noData, [&](const std::pair<int, double>& row) {
                    return row.second != asked && same(took, row.second);
                })) {
                StringArray given;
                for (const auto& [each, eachValue] : noData)
                    given.push_back(Format("{} on band {}", NumberText(eachValue), each + 1));
                throw Error(msg::NoDataDiffersByBand(input.Path(), Join(given, ", "), input.FormatName()),
                            E_INVALIDARG);
            }
            const PixelType type = input.Shape().pixelType;
            const PixelRange range = RangeOf(type);
            // The number itself is at fault if the cells cannot hold it, such as 300 where the
            // range ends at 255, or 0.5 in whole-number cells.
            if (value < range.minimum || value > range.maximum ||
                (!IsFloatingPoint(type) && value != std::trunc(value)))
                throw Error(msg::NoDataOutsideCells(input.Path(), value, KeywordOf(type)), E_INVALIDARG);
            // The value fits the cells and was not displaced by another row, so the message names
            // the format.
            throw Error(msg::NoDataNotKept(input.Path(), value, input.FormatName(), input.Format().writable),
                        E_INVALIDARG);
        }
        // So is one that a format of one NoData for all bands puts on bands that were not given it.
        const std::vector<std::optional<double>>& before = input.Shape().noData;
        StringArray others;
        std::optional<double> spread;
        // Only bands listed both before and after the change can be compared.
        for (size_t band = 0; band < kept.noData.size() && band < before.size(); ++band) {
            const bool given = std::ranges::any_of(
                noData, [&](const std::pair<int, double>& row) { return row.first == static_cast<int>(band); });
            // With 0 given on band 1 of three bands that had no NoData, finding 0 on the others
            // too puts "2, 3" in the list, and the change is refused.
            if (!given && !same(kept.noData[band], before[band])) {
                others.push_back(NumberText(static_cast<double>(band + 1)));
                // Holds the value of the last such band, which the message then shows as the one
                // that spread.
                spread = kept.noData[band];
            }
        }
        if (!others.empty() && spread)
            throw Error(msg::NoDataOfAllBands(input.Path(), *spread, input.FormatName(), Join(others, ", ")),
                        E_INVALIDARG);
        // An error thrown above skips this step, so the staged change is not put in place.
        change.Publish(run);
        run.Set(OutRaster, input.Path());
    }
};

template struct ClassRecordOf<GPSetRasterProperties>;

}  // namespace kessaline
