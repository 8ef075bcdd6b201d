/*
 * Writes no-data values and valid ranges, given band by band in two tables, to the chosen items of
 * a mosaic dataset. Validation and execution both pass each band name through BandKey, so one
 * spelling means the same band in both. ListOf then turns a table into a list with one text per
 * band, or a single text for all of them, which ExecuteImpl joins with semicolons and stores in
 * each item. When no-data values were given and as many items were chosen as the mosaic holds, its
 * definition is rewritten too.
 */
#include "host/data/mosaic/mosaic_dataset.h"
#include "server/image_tool.h"
#include "server/messages.h"
#include "tools/mosaic/item_parameters.h"
#include "tools/mosaic/messages.h"

namespace kessaline {

class GPDefineNoData final : public ImageToolComponent<GPDefineNoData> {
public:
    GPDefineNoData() { inputParameterIndex = InMosaic; }

    static constexpr ToolInfo c_info{
        .className = "GPDefineNoData",
        .classId = "3BB2AF3E-043B-49D9-A468-C9BD5BE6BC8C"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Define Mosaic Dataset NoData",
        .summary = "Gives the items of a mosaic dataset, band by band, the values that count as no data and the "
                   "range of values that count as data.",
    };

private:
    // The order must stay that in which ParameterInfo adds the parameters, because these positions
    // are the indexes used to read them.
    enum Index { InMosaic, BandCount, NoDataTable, RangeTable, WhereClause, Composite, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        AddMosaicDatasetParameter(list, Direction::Input);
        list.Input("num_bands", {3130, "Number of Bands"}, DataType::Long);
        list.Input("bands_for_nodata_value", {197, "Bands for NoData Value"},
                   DataType::ValueTable({{{156, "Band"}, DataType::Text}, {{190, "NoData Value"}, DataType::Text}}))
            .Optional();
        list.Input("bands_for_valid_data_range", {155, "Bands For Valid Data Range"},
                   DataType::ValueTable({{{156, "Band"}, DataType::Text},
                                         {{157, "Minimum Value"}, DataType::Double},
                                         {{158, "Maximum Value"}, DataType::Double}}))
            .Optional();
        list.Input("where_clause", {2132, "Query Definition"}, DataType::SqlExpression).Optional().DependsOn(InMosaic);
        list.Switch("Composite_nodata_value", {250, "Composite NoData value from each band"}, "COMPOSITE_NODATA",
                    "NO_COMPOSITE_NODATA", false);
        AddMosaicDatasetParameter(list, Direction::Output, InMosaic);
    }

    void Validate(Validation& validation) override {
        // The count proposed is the largest found in the definition or in any item: a definition
        // of 3 bands with one item of 4 proposes "4". A count the user has entered is left alone.
        if (validation.IsAltered(InMosaic) && CheckMosaicParameter(validation, InMosaic, true) &&
            validation.UpdateValues() && !validation.IsAltered(BandCount)) {
            const MosaicDataset mosaic = MosaicDataset::Open(MosaicPath(validation, InMosaic));
            int bands = mosaic.Definition().bandCount;
            for (const MosaicItem& item : mosaic.Items())
                bands = std::max(bands, item.bands);
            if (bands > 0)
                validation.SetDefault(BandCount, std::to_string(bands));
        }
        // An empty count is read as 0 and refused here. The return matters, since the table checks
        // below dereference the count and compare band numbers with it.
        if (!(validation.Long(BandCount).value_or(0) > 0))
            return validation.SetBadParameter(BandCount, msg::BandCountNotPositive());
        const int64_t bands = *validation.Long(BandCount);
        for (const int table : {NoDataTable, RangeTable}) {
            std::set<String> seen;
            const std::span<const Value> rows = validation[table].Members();
            for (const Value& row : rows) {
                // Comparing keys rather than raw text makes "2" and "band_2" collide, as both
                // become BAND_2.
                const String band = BandKey(row[0].Text());
                if (band.empty())
                    continue;
                // ALL_BANDS is accepted only as the sole row, and blank rows count towards that
                // size. With 3 bands, BAND_3 passes and BAND_4 does not.
                const bool known = band == "ALL_BANDS" ? rows.size() == 1 : BandNumber(band) <= bands;
                if (!known || !seen.insert(band).second) {
                    validation.SetBadParameter(table, msg::BandRowConflict(row[0].Text()));
                    break;
                }
            }
        }
    }

    /// "ALL_BANDS", or "BAND_<n>" for a band named so or by its bare number; empty for a blank or any other text.
    static String BandKey(StringView text) {
        String band = ToUpper(String(Trim(text)));
        if (band == "ALL_BANDS")
            return band;
        // With the prefix gone, both spellings go through the same number parsing: "band_2" is
        // left as "2" and comes out as "BAND_2".
        if (band.starts_with("BAND_"))
            band = band.substr(5);
        const auto number = ParseDouble(band);
        if (!number || *number < 1 || *number != std::floor(*number))
            return {};
        return Format("BAND_{}", static_cast<int64_t>(*number));
    }
    // Takes only keys of the BAND_ form, whose first five characters are the prefix; the caller
    // deals with ALL_BANDS beforehand.
    static int64_t BandNumber(StringView key) { return static_cast<int64_t>(ParseDouble(key.substr(5)).value_or(0)); }

    /// The text of each band, `unset` for one without a row; one text for all where ALL_BANDS has a row. Every row is
    /// read, however many there are.
    static std::pair<StringArray, bool> ListOf(const ParameterValues& values, int table, int64_t bands,
                                               StringView unset, const std::function<String(const Value&)>& text) {
        // A later row for the same band replaces an earlier one, and rows for bands above the
        // count are never looked up below.
        std::map<String, String> rows;
        for (const Value& row : values[table].Members()) {
            if (const String key = BandKey(row[0].Text()); !key.empty())
                rows[key] = text(row);
        }
        if (const auto all = rows.find("ALL_BANDS"); all != rows.end() && !Trim(all->second).empty())
            return {{String(Trim(all->second))}, true};
        StringArray list;
        bool defined = false;
        // The list keeps a place for every band, so that position tells the band: with 3 bands and
        // one row giving BAND_2 the text "0", an unset of " " yields " ", "0", " ". The flag
        // returned tells such a list from one made of unset texts alone.
        for (int64_t band = 1; band <= bands; ++band) {
            const auto found = rows.find(Format("BAND_{}", band));
            const bool given = found != rows.end() && !Trim(found->second).empty();
            list.push_back(given ? found->second : String(unset));
            defined = defined || given;
        }
        return {list, defined};
    }

    void ExecuteImpl(Execution& run, const ImageRunSettings& settings) override {
        MosaicDataset& mosaic = RequireMosaic(settings, true);
        run.Set(Output, mosaic.Path());
        const int64_t bands = run.Long(BandCount).value_or(0);
        const auto [noData, noDataDefined] =
            ListOf(run, NoDataTable, bands, " ", [](const Value& row) { return row[1].Text(); });
        // The filler "0 -1" has its minimum above its maximum, so no value lies within it. A row
        // with both limits empty returns a blank text, which ListOf treats like a missing row.
        const auto [ranges, rangesDefined] = ListOf(run, RangeTable, bands, "0 -1", [](const Value& row) {
            return row[1].IsEmpty() && row[2].IsEmpty() ? String() : Format("{} {}", row[1].Text(), row[2].Text());
        });
        // Thrown before any item is changed.
        if (!noDataDefined && !rangesDefined)
            throw Error(msg::CannotRunWithValues(c_info.title)
                            .With("Give a NoData value or a valid range for at least one band."),
                        E_FAIL);
        const String noDataText = Join(noData, ";");
        const std::vector<ObjectId> items = FilterItems(mosaic, ItemFilterOf(run, WhereClause, settings, mosaic));
        // The two settings are independent: an item keeps its old valid range when only no-data
        // values were given, and the reverse.
        for (const ObjectId oid : items) {
            MosaicItem& item = mosaic.Item(oid);
            if (noDataDefined)
                item.noData = noDataText;
            if (rangesDefined)
                item.validRange = Join(ranges, ";");
            mosaic.Touch(oid);
        }
        // The mosaic as a whole takes the first value of each band where every item took them.
        if (noDataDefined && items.size() == mosaic.Items().size()) {
            // This is a copy, so the mosaic sees the changes only once SetDefinition receives it.
            // The old list is cleared because the loop appends.
            MosaicDefinition definition = mosaic.Definition();
            definition.noData.clear();
            for (int64_t band = 0; band < bands; ++band) {
                // Under ALL_BANDS the list has one entry, and the clamp makes every band read it.
                // The list cannot be empty here, since noDataDefined is true only when at least
                // one text was found.
                const String& text = noData[std::min<size_t>(static_cast<size_t>(band), noData.size() - 1)];
                const StringArray values = Split(String(Trim(text)), ' ');
                // A band may name several values separated by spaces; from "0 255" the definition
                // takes 0, while the items keep the whole text.
                definition.noData.push_back(values.empty() ? std::nullopt : ParseDouble(values.front()));
            }
            if (rangesDefined)
                definition.properties["ValidRange"] = Join(ranges, ";");
            if (run.Boolean(Composite))
                definition.properties["CompositeNoData"] = "true";
            mosaic.SetDefinition(std::move(definition));
        }
        // Stands ahead of Finish so that an exception from it leaves Finish uncalled.
        run.CheckMayCommit();
        mosaic.Finish();
    }
};

// The explicit instantiation makes the compiler emit the class record for this tool here, although
// nothing else in these lines uses it.
template struct ClassRecordOf<GPDefineNoData>;

}  // namespace kessaline
