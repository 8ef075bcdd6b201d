/*
 * Runs the tools that condense or reshape tables (statistics, frequencies, pivot, transpose) and
 * compares whole output grids, so row order, column names and nulls are all checked. Many tests
 * share the six towns made in SetUp; the others make small tables of their own, each built round
 * one edge case. Expected values follow from those rows, so a change to the towns changes the
 * results of several tests.
 */
#include "support/tool_test.h"

namespace kessaline {
namespace {

Variant At(StringView time) {
    return DateTime::Parse(time).value();
}

class Summaries : public ToolTest {
protected:
    void SetUp() override {
        // Kind b has four rows, a one and null one. Among the b rows pop is null, 2, 6, null in
        // that order, one name is empty rather than null, and the null row has no shape either.
        MakeFeatures(towns, "kind TEXT 5, pop LONG, name TEXT 9, seen DATE",
                     {{"POINT (0 0)", "b", null, "x", At("2024-01-01")},
                      {"POINT (1 0)", "a", 3, "z", null},
                      {"POINT (2 0)", "b", 2, "", At("2024-01-02")},
                      {"NULL", null, null, null, null},
                      {"POINT (4 0)", "b", 6, "y", null},
                      {"POINT (5 0)", "b", null, "w", null}});
    }

    const String towns = "in_memory/towns", out = "out.gpkg/t";
};

TEST_F(Summaries, StatisticsComeByCaseAndLeaveNullsOut) {
    Run("SummaryStatistics", {towns, out, "pop sum;name MIN;pop STD;pop COUNT;pop FIRST;pop LAST;seen MEAN", "kind"});
    // Columns are gathered by field in the order in which the fields first appear: MIN_name was
    // asked for second but follows all five of pop.
    const String fields = "kind,FREQUENCY,SUM_pop,STD_pop,COUNT_pop,FIRST_pop,LAST_pop,MIN_name,MEAN_seen";
    EXPECT_EQ(FieldNames(out), fields);
    // For b the sum is 2 + 6 = 8 and the deviation is that of a sample, the root of (4 + 4) / 1.
    // FIRST is null like the first b row, yet LAST is 6, passing over the null in the last one. A
    // group without values counts null, not 0.
    EXPECT_EQ(ReadGrid(out, fields), (Grid{{null, 1, null, null, null, null, null, null, null},
                                           {"a", 1, 3, 0, 1, 3, 3, "z", null},
                                           {"b", 4, 8, 2.828427, 2, null, 6, "", At("2024-01-01 12:00")}}));
}

TEST_F(Summaries, StatisticsKeepTheirValuesUnderShortenedNames) {
    Run("SummaryStatistics", {towns, "out.dbf", "seen MEAN;OBJECTID MAX;OBJECTID MEAN"});
    // Names such as MEAN_OBJECTID exceed the 10 characters of a .dbf, so they are read from the
    // table instead of written here. The mean date comes as a number of days, its .5 being noon;
    // the ids 1 to 6 average 3.5.
    EXPECT_EQ(ReadGrid("out.dbf", FieldNames("out.dbf")), (Grid{{6, 45292.5, 6, 3.5}}));
}

TEST_F(Summaries, StatisticsMustSuitTheirFields) {
    for (const auto& [request, error] :
         {std::pair{"name SUM", 315}, {"seen RANGE", 315}, {"pop", 487}, {"none SUM", 728}})
        EXPECT_EQ(Try("SummaryStatistics", {towns, out, request}).ErrorId(), error) << request;
}

TEST_F(Summaries, RowsCannotBeGroupedByTheirShapes) {
    MakeFeatures("wells.shp", "n LONG", {{"POINT (1 2)", 1}, {"POINT (3 4)", 2}});
    EXPECT_EQ(Try("SummaryStatistics", {"wells.shp", out, "n SUM", "Shape"}).ErrorId(), 825);
    EXPECT_EQ(Try("Frequency", {"wells.shp", out, "n;Shape"}).ErrorId(), 825);
    EXPECT_EQ(Try("PivotTable", {"wells.shp", "n", "Shape", "n", out}).ErrorId(), 825);
}

TEST_F(Summaries, TheCountStaysApartFromListedFields) {
    MakeTable("in_memory/radio", "FREQ_GP LONG, frequency LONG", {{1, 98}, {1, 98}});
    Run("SummaryStatistics", {"in_memory/radio", out, "FREQ_GP SUM", "frequency"});
    // Names are compared without regard to case, so the input's frequency pushes the count to
    // FREQUENCY_1.
    EXPECT_EQ(ReadGrid(out, "frequency, FREQUENCY_1"), (Grid{{98, 2}}));
    Run("Frequency", {"in_memory/radio", "in_memory/f", "FREQ_GP;frequency", "frequency"});
    // The count 2 is in FREQ_GP1, and the sum 98 + 98 = 196 in frequency_1.
    EXPECT_EQ(ReadGrid("in_memory/f", "FREQ_GP1, FREQ_GP, frequency, frequency_1"), (Grid{{2, 1, 98, 196}}));
}

TEST_F(Summaries, FrequencyCountsAndSums) {
    Run("Frequency", {towns, out, "kind", "pop"});
    EXPECT_EQ(ReadGrid(out, FieldNames(out)), (Grid{{1, null, null}, {1, "a", 3}, {4, "b", 8}}));
}

TEST_F(Summaries, MoreGroupsThanFitInMemoryGiveTheSameAnswers) {
    constexpr int groups = 60'000;
    Grid rows, expected;
    // Keys run from 60,000 down to 1, twice over. Key k first occurs at i = groups - k, so FIRST_a
    // is right only if the input order of its two rows is kept.
    for (int i = 0; i < 2 * groups; ++i)
        rows.push_back({groups - i % groups, i, 0, 0});
    for (int key = 1; key <= groups; ++key)
        expected.push_back({key, 2, groups - key});
    MakeTable("in_memory/many", "k LONG, a LONG, b LONG, c LONG", rows);
    Run("SummaryStatistics", {"in_memory/many", "in_memory/out", "a FIRST;b SUM;c SUM;k SUM", "k"});
    // A plain comparison keeps a failure from printing the grids.
    EXPECT_TRUE(ReadGrid("in_memory/out", "k, FREQUENCY, FIRST_a") == expected);
}

TEST_F(Summaries, PivotStartsANewRowForARepeat) {
    MakeTable("in_memory/sales", "shop LONG, item TEXT 9, amount DOUBLE",
              {{2, "tea", 1},
               {1, "tea", 2},
               {1, "Tea", 3},
               {1, "milk", 4},
               {2, "7", 5},
               {2, "tea", 6},
               {3, null, 7},
               {3, "shop", 8}});
    Run("PivotTable", {"in_memory/sales", "shop", "item", "amount", out});
    // The value 7 cannot begin a name and becomes item7, shop is taken and becomes shop_1, tea and
    // Tea share a column, and the null item gets none.
    EXPECT_EQ(FieldNames(out), "shop,item7,milk,shop_1,tea");
    // A second value for a filled cell opens another row: shop 2 has tea 1 and then 6, so the 5 of
    // item 7 stands beside the 1 only.
    EXPECT_EQ(ReadGrid(out, FieldNames(out)), (Grid{{1, null, 4, null, 3},
                                                    {1, null, null, null, 2},
                                                    {2, 5, null, null, 1},
                                                    {2, null, null, null, 6},
                                                    {3, null, null, 8, null}}));
}

TEST_F(Summaries, TransposeKeepsTheFieldsThatWereAskedFor) {
    MakeTable("in_memory/years", "Id LONG, FID_x TEXT 300, y1 LONG, y2 DOUBLE",
              {{7, String(300, 'n'), 1, null}, {8, "m", 2, 2.5}});
    // y1 is listed twice and the later label wins: no row is labelled old.
    const ToolResult transposed = Run(
        "TransposeFields", {"in_memory/years", "y1 old;y2 2002;y1 2001", out, "year", "amount", "Id;FID_x;OBJECTID"});
    EXPECT_EQ(FieldNames(out), "Id,FID_x,OBJECTID1,year,amount");
    EXPECT_THAT(transposed.Log(), testing::HasSubstr("OBJECTID is the name of another field of"));
    EXPECT_THAT(transposed.Log(), testing::HasSubstr("so this one is named OBJECTID1 there."));
    // A LONG and a DOUBLE share the amount column, so the values are text; a null still gets its
    // row.
    EXPECT_EQ(ReadGrid(out, "Id, year, amount"),
              (Grid{{7, "2001", "1"}, {8, "2001", "2"}, {7, "2002", null}, {8, "2002", "2.5"}}));
    EXPECT_EQ(ReadColumn(out, "FID_x")[0], String(300, 'n'));
    EXPECT_EQ(Try("TransposeFields", {"in_memory/years", "y1 a", "bad", "1st", "v"}).ErrorId(), 310);
    EXPECT_EQ(Try("TransposeFields", {"in_memory/years", "y1 a", "bad", "t", "shape"}).ErrorId(), 544);
}

TEST_F(Summaries, TransposeCarriesShapesIntoAFeatureClass) {
    // Keeping Shape makes the output a feature class, so long becomes long.shp. The town without a
    // shape is reported.
    const ToolResult result = Run("TransposeFields", {towns, "pop people", "long", "what", "amount", "Shape;name"});
    EXPECT_THAT(result.Output("out_table"), testing::EndsWith("long.shp"));
    EXPECT_THAT(result.Log(), testing::HasSubstr("1 feature(s) have no shape"));
    EXPECT_EQ(ReadGrid("long.shp", "@wkt, name, amount")[1], (Values{"POINT (1 0)", "z", "3"}));
}

}  // namespace
}  // namespace kessaline
