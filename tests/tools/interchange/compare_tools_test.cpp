/*
 * Tests the tools that compare two datasets: features, tables, files, rasters and TINs. Most tests
 * build a base and a test input that differ in a few known places, run the tool, and look at three
 * results: the compare_status output, the messages and the report file. A difference is a finding
 * and not a failure, so such a run succeeds with status "false", and Try is kept for calls that
 * must be refused or cancelled. Without CONTINUE_COMPARE a comparison ends at its first finding,
 * so tests that expect several pass that option.
 */
#include <cstdlib>

#include "support/gdal_peer.h"
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

/// The rows of a compare report as Python's csv module reads them, a line each, columns joined by "|".
String ReportByPython(StringView path) {
    // The assertions in the script check what a plain reading of the rows would miss: there are no
    // carriage returns, and the header has exactly these columns. The header is then dropped, so
    // callers see findings alone. Backslashes are doubled for C++, so that Python still receives
    // its own escapes.
    const String script =
        Format("import csv,sys\n"
               "data=open('{}','rb').read()\n"
               "assert b'\\r' not in data\n"
               "rows=list(csv.reader(data.decode('utf-8').splitlines(), skipinitialspace=True))\n"
               "assert rows[0]==['Has_error','Identifier','Message','Base_value','Test_value','ObjectID'], rows[0]\n"
               "open('rows.txt','w').write(''.join('|'.join(r)+'\\n' for r in rows[1:]))\n",
               path);
    ReplaceFile("read_report.py", script);
    // A failed assertion makes Python exit with another code than 0, which fails the test here.
    // The script needs python3 on the path.
    EXPECT_EQ(std::system("python3 read_report.py"), 0);
    return ReadFile("rows.txt");
}

// Fixture whose helpers plant a small, fixed set of differences. Many tests quote the resulting
// object IDs and values word for word, so a change to a helper has to be followed through all of
// them.
class CompareTools : public ToolTest {
protected:
    /// Two point classes of 20 rows, the test one written in reverse order: row 3 has another value, row 5 has moved
    /// by 0.5 and row 7 by a tenth of the tolerance.
    void MakePair(StringView base, StringView test) {
        Grid rows, changed;
        for (int id = 1; id <= 20; ++id) {
            rows.push_back({Format("POINT ({} {})", id * 10, id), id, id * 1.5, Format("n{}", id)});
            // A copy, so that the changes below reach the test side and leave the base row as it
            // is.
            Values row = rows.back();
            // The value of row 3 goes from 3 * 1.5 = 4.5 to 99.
            if (id == 3)
                row[2] = 99.0;
            // Half a unit is far beyond the default XY tolerance of 0.001, so this move counts as
            // a difference.
            if (id == 5)
                row[0] = Format("POINT ({} {})", id * 10 + 0.5, id);
            // From x = 70 to 70.0001, which the default tolerance forgives. This row shows up when
            // a test asks for an exact comparison.
            if (id == 7)
                row[0] = Format("POINT ({} {})", id * 10 + 0.0001, id);
            // Inserting at the front turns the order round, so id 20 comes first in the test
            // class. Rows then match by the id field and not by their object IDs.
            changed.insert(changed.begin(), row);
        }
        MakeFeatures(base, "id LONG, v DOUBLE, name TEXT 10", rows);
        MakeFeatures(test, "id LONG, v DOUBLE, name TEXT 10", changed);
    }

    /// Two rasters side by side in the folder `side`, of ones; in "b" the east one has a column of nines.
    static void MakeWestAndEast(const String& side) {
        std::filesystem::create_directories(side);
        // West is 40 columns of 10 metres wide, so it ends at 500000 + 400 = 500400, where east
        // begins. The two touch without overlapping.
        for (const auto& [name, left] : {std::pair{"west", 500000.0}, {"east", 500400.0}}) {
            const bool changed = side == "b" && String(name) == "east";
            // The six numbers are a GDAL geotransform: left edge, cell width, 0, top edge, 0 and
            // the negative cell height, as rows run southwards.
            WriteWithGdal(Format("{}/{}.tif", side, name), "GTiff", 40, 30, 1, GDT_Byte, {left, 10, 0, 4000000, 0, -10},
                          std::nullopt, [changed](int, int column, int) { return changed && column == 5 ? 9 : 1; });
        }
    }
};

// Runs one comparison on three formats and expects the same two findings, so that what is reported
// does not depend on how the rows are stored.
TEST_F(CompareTools, FeatureCompareReportsWhatDiffersInEveryFormat) {
    for (const auto& [base, test] :
         {std::pair{"a.gpkg/pts", "b.gpkg/pts"}, {"a.gdb/pts", "b.gdb/pts"}, {"a.shp", "b.shp"}}) {
        MakePair(base, test);
        // Clears the report of the previous format, so that what is read below comes from this
        // run.
        std::filesystem::remove("report.txt");
        const ToolResult result = Run("FeatureCompare", {base, test, "id", "ALL", "#", "#", "#", "#", "#", "#",
                                                         "CONTINUE_COMPARE", "report.txt"});
        EXPECT_EQ(result.Output("compare_status"), "false") << base;
        // A .shp numbers its rows from 0.
        const int first = String(base).ends_with(".shp") ? 0 : 1;
        // Rows 3 and 5 are reported by the object IDs of the base: 3 and 5 where numbering starts
        // at 1, 2 and 4 in the shapefile. Row 7 is absent, as its move stays within the tolerance.
        // A moved point still has one vertex, so both sides of the shape finding read alike.
        EXPECT_EQ(ReportByPython("report.txt"),
                  Format("true|Field v|ObjectID {0} has a different value|4.5|99|{0}\n"
                         "true|Geometry|ObjectID {1} has a different shape|1 vertices|1 vertices|{1}\n",
                         first + 2, first + 4))
            << base;
        EXPECT_THAT(result.Log(), testing::HasSubstr(Format("Field v: ObjectID {} has a different value", first + 2)));
    }
}

// Three pairs that are easily taken for one another in a report: the word null and a null, a blank
// and an empty text, and texts with and without a quote.
TEST_F(CompareTools, TextsAreToldFromNullsAndBlanksFromNothing) {
    MakeFeatures("a.gpkg/t", "name TEXT", {{"POINT (1 1)", "null"}, {"POINT (2 2)", " "}, {"POINT (3 3)", "it's"}});
    MakeFeatures("b.gpkg/t", "name TEXT", {{"POINT (1 1)", Variant()}, {"POINT (2 2)", ""}, {"POINT (3 3)", "its"}});
    const ToolResult result = Run("FeatureCompare", {"a.gpkg/t", "b.gpkg/t", "#", "ATTRIBUTES_ONLY", "#", "#", "#", "#",
                                                     "#", "#", "CONTINUE_COMPARE", "report.txt"});
    // Texts are put in quotes and a real null is not, which is how the two sides can be told apart
    // here.
    EXPECT_THAT(result.Log(), testing::HasSubstr("ObjectID 1 has a different value (Base: 'null', Test: null)"));
    EXPECT_THAT(result.Log(), testing::HasSubstr("ObjectID 2 has a different value (Base: ' ', Test: '')"));
    // A quote inside a text is doubled, so it's is written as 'it''s' and the closing quote stays
    // unambiguous.
    EXPECT_EQ(ReportByPython("report.txt"), "true|Field name|ObjectID 1 has a different value|'null'|null|1\n"
                                            "true|Field name|ObjectID 2 has a different value|' '|''|2\n"
                                            "true|Field name|ObjectID 3 has a different value|'it''s'|'its'|3\n");
}

// Two systems may carry one name and still place coordinates differently. Printing the names alone
// would make both sides of the finding look the same, so the parameter that differs has to be
// named too.
TEST_F(CompareTools, SystemsOfOneNameAreToldApartByWhatDiffers) {
    const auto system = [](StringView falseEasting) {
        return Format(
            R"(PROJCS["NAD27 / Illinois East",GEOGCS["NAD27",DATUM["North_American_Datum_1927",)"
            R"(SPHEROID["Clarke 1866",6378206.4,294.978698213898]],PRIMEM["Greenwich",0],)"
            R"(UNIT["degree",0.0174532925199433]],PROJECTION["Transverse_Mercator"],)"
            R"(PARAMETER["latitude_of_origin",36.6666666666667],PARAMETER["central_meridian",-88.3333333333333],)"
            R"(PARAMETER["scale_factor",0.999975],PARAMETER["false_easting",{}],)"
            R"(PARAMETER["false_northing",0],UNIT["US survey foot",0.304800609601219]])",
            falseEasting);
    };
    MakeFeatures("a.gpkg/p", "", {{"POINT (1 1)"}}, system("500000"));
    MakeFeatures("b.gpkg/p", "", {{"POINT (1 1)"}}, system("500001"));
    // Reference alone is compared, so the points, which are equal anyway, play no part.
    const ToolResult result = Run("FeatureCompare", {"a.gpkg/p", "b.gpkg/p", "OBJECTID", "SPATIAL_REFERENCE_ONLY"});
    EXPECT_EQ(result.Output("compare_status"), "false");
    EXPECT_THAT(result.Log(), testing::HasSubstr("(Base: NAD27 / Illinois East, Test: NAD27 / Illinois East (its "
                                                 "false_easting 500000 becomes 500001))"));
}

// Tries one pair of classes under different options. Each case lists the findings it expects, and
// an empty list means that the inputs count as equal.
TEST_F(CompareTools, FeatureCompareStopsAtTheFirstDifferenceAndHonoursItsTypes) {
    MakePair("a.gpkg/pts", "b.gpkg/pts");
    // Options on the left, wanted findings on the right. With attribute_tolerances of 100 for v,
    // the gap of 99 - 4.5 = 94.5 is forgiven, and leaving v out lets the comparison go on to the
    // geometry of row 5.
    const std::pair<StringArray, StringArray> cases[] = {
        {{"id"}, {"Field v: ObjectID 3"}},
        {{"id", "--compare_type=geometry_only"}, {"Geometry: ObjectID 5"}},
        {{"id", "--compare_type=ATTRIBUTES_ONLY", "--attribute_tolerances=v 100"}, {}},
        {{"id", "--omit_field=v"}, {"Geometry: ObjectID 5"}},
        {{"id", "--compare_type=SCHEMA_ONLY"}, {}},
        {{"--compare_type=SPATIAL_REFERENCE_ONLY"}, {}},
        // Without sort fields rows pair by object id, and the reversed order differs at once.
        {{"#"}, {"Field id: ObjectID 1 has a different value (Base: 1, Test: 20)"}},
    };
    for (const auto& [options, wanted] : cases) {
        StringArray call{"a.gpkg/pts", "b.gpkg/pts"};
        call.insert(call.end(), options.begin(), options.end());
        const ToolResult result = Run("FeatureCompare", call);
        // Counts the warnings to show that the run stops at the first finding: the pair differs in
        // two rows, yet one warning at most may come.
        int warnings = 0;
        for (const GPMessage& message : result.messages)
            warnings += message.type == MessageType::Warning;
        // std::ssize gives a signed count, which compares cleanly with the int.
        EXPECT_EQ(warnings, std::ssize(wanted)) << Join(options, " ") << result.Log();
        for (const String& text : wanted)
            EXPECT_THAT(result.Log(), testing::HasSubstr(text)) << Join(options, " ");
        EXPECT_EQ(result.Output("compare_status"), wanted.empty() ? "true" : "false");
    }
    // An unknown compare type and, on the next line, a sort field that does not exist are both
    // refused with the error for a value that is not among the choices.
    EXPECT_EQ(Try("FeatureCompare", {"a.gpkg/pts", "b.gpkg/pts", "id", "NOT_A_TYPE"}).ErrorId(), 800);
    EXPECT_EQ(Try("FeatureCompare", {"a.gpkg/pts", "b.gpkg/pts", "nothere"}).ErrorId(), 800);
}

TEST_F(CompareTools, FeatureCompareCallsCopiesIntoOtherFormatsEqualAndFindsWhatChangedInThem) {
    // A shapefile numbers its rows from 0, gives every field a width and has no null texts; a .gpkg numbers from 1
    // and keeps texts without a width, and nulls.
    Grid rows;
    // The first five rows have plain values; the sixth, added below, has a null name, which a
    // shapefile cannot tell from an empty text.
    for (int id = 1; id <= 5; ++id)
        rows.push_back({Format("POINT ({} {})", id * 10, id), id, id * 1.5, Format("n{}", id)});
    rows.push_back({"POINT (60 6)", 6, 9.0, Variant()});
    MakeFeatures("base.shp", "id LONG, v DOUBLE, name TEXT 10", rows);
    MakeFeatures("base.gpkg/b", "id LONG, v DOUBLE, name TEXT", rows);
    // No sort field is given, so rows pair by object ID. That is the point here, because the
    // formats number them from different starts.
    const auto compare = [&](const String& base, const String& test) {
        return Run("FeatureCompare", {base, test, "#", "ALL", "#", "#", "#", "#", "#", "#", "CONTINUE_COMPARE"});
    };
    for (const auto& [base, copy] : std::vector<std::pair<String, String>>{
             {"base.shp", "c.gpkg/c"}, {"base.shp", "c.gdb/c"}, {"base.gpkg/b", "c.shp"}, {"base.gpkg/b", "d.gdb/c"}}) {
        Run("CopyFeatures", {base, copy});
        // Compares in both directions, as allowances made for a format must hold whether it is the
        // base or the test side.
        for (const auto& [x, y] : {std::pair{base, copy}, {copy, base}}) {
            const ToolResult same = compare(x, y);
            EXPECT_EQ(same.Output("compare_status"), "true") << x << " " << y << "\n" << same.Log();
        }
    }

    // A row fewer at the start, a value, a width.
    Run("CopyFeatures", {"base.gpkg/b", "fewer.gpkg/f"});
    // The deletion goes through a layer that selects one row, so the other five stay.
    MakeLayer("first", "fewer.gpkg/f", "id = 1");
    Run("DeleteRows", {"first"});
    const ToolResult fewer = compare("base.shp", "fewer.gpkg/f");
    // The row with id 1 is number 0 in the shapefile. The remaining rows must still pair with
    // their own partners; if they were matched by position, each would be compared with the next
    // one and differ in its values.
    EXPECT_THAT(fewer.Log(), testing::HasSubstr("Row: ObjectID 0 is only in the base"));
    EXPECT_THAT(fewer.Log(), testing::Not(testing::HasSubstr("has a different value")));
    Run("CopyFeatures", {"base.shp", "value.gpkg/v"});
    MakeLayer("third", "value.gpkg/v", "id = 3");
    // Changes the selected row alone. It is the third row, which the shapefile base numbers 2, so
    // the finding below names ObjectID 2.
    Run("CalculateField", {"third", "v", "99"});
    EXPECT_THAT(compare("base.shp", "value.gpkg/v").Log(),
                testing::HasSubstr("Field v: ObjectID 2 has a different value (Base: 4.5, Test: 99)"));
    // The values are the same and fit either width, so the finding must come from the schema: 10
    // characters against 12.
    MakeFeatures("wide.shp", "id LONG, v DOUBLE, name TEXT 12", rows);
    EXPECT_THAT(compare("base.shp", "wide.shp").Log(),
                testing::HasSubstr("Field name Length: Values are different (Base: 10, Test: 12)"));
}

// The field fid is the object ID on one side and ordinary data on the other. The comparison must
// report that whichever side comes first, and must not pair the two because of their name.
TEST_F(CompareTools, EitherSideMayBeTheBase) {
    // GDAL names a .gpkg's ids "fid"; the other class has ids of its own and an ordinary field of that name.
    MakeFeatures("a.shp", "NAME TEXT 10", {{"POINT (1 1)", "Ashe"}, {"POINT (2 2)", "Wilkes"}});
    TranslateWithGdal("a.shp", "a.gpkg", "GPKG");
    // The test makes sense only if GDAL did name the ids this way, so it stops here otherwise.
    ASSERT_EQ(OpenTable("a.gpkg/a")->Schema().fields[0].name, "fid");
    MakeFeatures("b.gpkg/b", "fid LONG, NAME TEXT 10", {{"POINT (1 1)", 1, "Ashe"}, {"POINT (2 2)", 2, "Wilkes"}});
    for (const StringView type : {"SCHEMA_ONLY", "ALL"}) {
        const ToolResult forth = Run("FeatureCompare", {"a.gpkg/a", "b.gpkg/b", "NAME", String(type), "#", "#", "#",
                                                        "#", "#", "#", "CONTINUE_COMPARE"});
        const ToolResult back = Run("FeatureCompare", {"b.gpkg/b", "a.gpkg/a", "NAME", String(type), "#", "#", "#", "#",
                                                       "#", "#", "CONTINUE_COMPARE"});
        EXPECT_EQ(forth.Output("compare_status"), "false") << type;
        EXPECT_EQ(back.Output("compare_status"), "false") << type;
        // The ordinary field is absent from the GDAL-made class, whose own fid does not count as a
        // field. In the other direction the two sides of the message change places.
        EXPECT_THAT(forth.Log(), testing::HasSubstr("Field fid: Fields are different (Base: missing, Test: LONG)"));
        EXPECT_THAT(back.Log(), testing::HasSubstr("Field fid: Fields are different (Base: LONG, Test: missing)"));
        // One finding a line, so equal counts mean that neither direction reports something that
        // the other leaves out.
        EXPECT_EQ(std::ranges::count(forth.Log(), '\n'), std::ranges::count(back.Log(), '\n')) << back.Log();
    }
}

// A geometry comparison sets some ignore options of its own. Those must be added to the ones given
// and not replace them.
TEST_F(CompareTools, GeometryOnlyKeepsTheIgnoreOptionsGiven) {
    // The second point lies at height 5 here and at 9 in the other class; x and y agree.
    MakeFeatures("a.gpkg/z", "id LONG", {{"POINT Z (1 1 5)", 1}, {"POINT Z (2 2 5)", 2}});
    MakeFeatures("b.gpkg/z", "id LONG", {{"POINT Z (1 1 5)", 1}, {"POINT Z (2 2 9)", 2}});
    // Heights differ only: ignored with IGNORE_Z, the last (or only) option, whatever the compare type adds.
    for (const StringView ignore : {"IGNORE_Z", "IGNORE_M;IGNORE_Z"}) {
        EXPECT_EQ(Run("FeatureCompare", {"a.gpkg/z", "b.gpkg/z", "id", "GEOMETRY_ONLY", String(ignore)})
                      .Output("compare_status"),
                  "true")
            << ignore;
    }
    // The counterpart: ignoring M does not hide a difference in height, so the results above are
    // due to IGNORE_Z.
    EXPECT_EQ(
        Run("FeatureCompare", {"a.gpkg/z", "b.gpkg/z", "id", "GEOMETRY_ONLY", "IGNORE_M"}).Output("compare_status"),
        "false");
}

// A comparison that worked but cannot leave its report must not pass for a success.
TEST_F(CompareTools, AReportThatCannotBeWrittenFailsTheRunNamingIt) {
    MakePair("a.gpkg/pts", "b.gpkg/pts");
    // A folder that bears the report's name cannot be opened as a file for writing.
    std::filesystem::create_directory("taken.txt");
    // With overwriting allowed, the name being in use is not in itself a reason to refuse the run.
    environment.overwriteOutputs = true;
    const ToolResult result = Try("FeatureCompare", {"a.gpkg/pts", "b.gpkg/pts", "id", "#", "#", "#", "#", "#", "#",
                                                     "#", "CONTINUE_COMPARE", "taken.txt"});
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.ErrorId(), 210) << result.Log();
    EXPECT_THAT(result.ErrorText(), testing::HasSubstr("taken.txt"));
    // The failed run must leave the folder in place, even though overwriting is allowed.
    EXPECT_TRUE(std::filesystem::is_directory("taken.txt"));
}

// Follows the tolerances from their defaults to combinations of given values, using the rows of
// MakePair that moved by 0.5 and by 0.0001.
TEST_F(CompareTools, ToleranceDefaultsFollowTheBaseReference) {
    MakePair("a.gpkg/pts", "b.gpkg/pts");
    const ToolResult result = Run("FeatureCompare", {"a.gpkg/pts", "b.gpkg/pts", "id"});
    // The default is shown as the parameter's text after the run, so the user can see what was
    // applied.
    EXPECT_EQ(result["xy_tolerance"].text, "0.001000000000");
    EXPECT_EQ(result["m_tolerance"].text, "0.000000000000");
    // An exact XY tolerance with an M tolerance keeps 0, so the tiny move differs; 0 alone means the default.
    const auto moved = [&](StringView xy, StringView m) {
        return Run("FeatureCompare", {"a.gpkg/pts", "b.gpkg/pts", "id", "GEOMETRY_ONLY", "--xy_tolerance=" + String(xy),
                                      "--m_tolerance=" + String(m), "--continue_compare=CONTINUE_COMPARE"})
            .Log();
    };
    // At an exact 0 even the move of 0.0001 in row 7 is a difference.
    EXPECT_THAT(moved("0", "0.5"), testing::HasSubstr("ObjectID 7 has a different shape"));
    // With both at 0 the default of 0.001 applies again, and 0.0001 lies below it.
    EXPECT_THAT(moved("0", "0"), testing::Not(testing::HasSubstr("ObjectID 7")));
    // A tolerance of 1 covers the move of 0.5 in row 5.
    EXPECT_THAT(moved("1", "0"), testing::Not(testing::HasSubstr("ObjectID 5")));
    // With the XY tolerance left to the system, a Z tolerance given beside it holds.
    MakeFeatures("za.gpkg/l", "", {{"LINESTRING Z (0 0 0, 10 0 0, 20 0 0)"}});
    // The middle vertex is 0.5 higher, well within the Z tolerance of 100 used below.
    MakeFeatures("zb.gpkg/l", "", {{"LINESTRING Z (0 0 0, 10 0 0.5, 20 0 0)"}});
    // Once with the XY tolerance left out and once with it given, as the Z tolerance has to count
    // in both cases.
    for (const StringView xy : {"#", "0.001"}) {
        const ToolResult z = Run("FeatureCompare", {"za.gpkg/l", "zb.gpkg/l", "#", "ALL", "#", String(xy), "100", "100",
                                                    "#", "#", "CONTINUE_COMPARE"});
        EXPECT_EQ(z.Output("compare_status"), "true") << xy << z.Log();
        EXPECT_EQ(z["z_tolerance"].text, "100") << xy;
    }
}

// Above 1500 findings the messages give way to a report file. The test covers where that file
// goes, that it spares an existing one, and what happens when the folder is not there.
TEST_F(CompareTools, ManyFindingsGoToAReportInTheDocumentsFolder) {
    // Points the documents folder into the sandbox, so that the test does not write to the real
    // one. The last argument replaces a value that is already set.
    setenv("XDG_DOCUMENTS_DIR", (sandbox / "docs").c_str(), 1);
    std::filesystem::create_directories(sandbox / "docs/Sylvar");
    // Occupies the default report name. The tool has to choose another one and leave this content
    // alone.
    ReplaceFile(sandbox / "docs/Sylvar/FeatureCompareOut.txt", "a user's file");
    String a, b;
    // The lines differ in case, so each of the 1600 is a finding, 100 above the limit.
    for (int line = 0; line < 1600; ++line) {
        a += Format("line {}\n", line);
        b += Format("LINE {}\n", line);
    }
    ReplaceFile("a.txt", a);
    ReplaceFile("b.txt", b);
    const ToolResult result = Run("FileCompare", {"a.txt", "b.txt", "ASCII", "CONTINUE_COMPARE"});
    EXPECT_TRUE(result.Warned(1620));
    // One message that points to the report stands in for 1600.
    EXPECT_EQ(result.messages.size(), 1u) << result.Log();
    EXPECT_EQ(ReadFile(sandbox / "docs/Sylvar/FeatureCompareOut.txt"), "a user's file");
    // 1600 findings and the header line make 1601.
    EXPECT_EQ(std::ranges::count(ReadFile(sandbox / "docs/Sylvar/FeatureCompareOut_1.txt"), '\n'), 1601);
    // A default folder that is not there is not made: the report is named, its folder said to be missing, and
    // nothing is written.
    setenv("XDG_DOCUMENTS_DIR", (sandbox / "new docs").c_str(), 1);
    const ToolResult fresh = Run("FileCompare", {"a.txt", "b.txt", "ASCII", "CONTINUE_COMPARE"});
    const std::filesystem::path named = sandbox / "new docs/Sylvar/FeatureCompareOut.txt";
    // An ASSERT, because both messages are read by index below.
    ASSERT_EQ(fresh.messages.size(), 2u) << fresh.Log();
    EXPECT_EQ(fresh.messages[0].id, 1620);
    EXPECT_THAT(fresh.messages[0].text, testing::HasSubstr(named.string()));
    EXPECT_EQ(fresh.messages[1].text, "Output directory does not exist.  No report file generated.");
    // The comparison itself still counts: the status is set although no report could be written.
    EXPECT_EQ(fresh.Output("compare_status"), "false");
    EXPECT_FALSE(std::filesystem::exists(sandbox / "new docs"));
    // The variable belongs to the whole process, so it is removed before it can reach other tests.
    unsetenv("XDG_DOCUMENTS_DIR");
    // Up to 1500 findings are all posted.
    ReplaceFile("a.txt", a.substr(0, a.find("line 1500\n")));
    ReplaceFile("b.txt", b.substr(0, b.find("LINE 1500\n")));
    EXPECT_EQ(Run("FileCompare", {"a.txt", "b.txt", "#", "CONTINUE_COMPARE"}).messages.size(), 1500u);
}

// The same two files are equal as text and different as bytes, because they differ in a line
// ending alone.
TEST_F(CompareTools, FileCompareComparesLinesOrBytes) {
    ReplaceFile("a.txt", "one\ntwo\n");
    // The carriage return makes this file 9 bytes long against 8 for the other.
    ReplaceFile("b.txt", "one\r\ntwo\n");
    EXPECT_EQ(Run("FileCompare", {"a.txt", "b.txt"}).Output("compare_status"), "true");
    // The report is named "out" and read as out.txt below, so the tool adds the extension.
    const ToolResult binary = Run("FileCompare", {"a.txt", "b.txt", "BINARY", "#", "out"});
    EXPECT_EQ(binary.Output("compare_status"), "false");
    // The finding is about the file and not about a row, so the ObjectID column holds -1.
    EXPECT_EQ(ReportByPython("out.txt"), "true|File size|Values are different|8|9|-1\n");
    // The report's folder must be there; a missing one is said and nothing is written.
    EXPECT_NE(Try("FileCompare", {"a.txt", "b.txt", "BINARY", "#", "none/out.txt"}).ErrorId(), 0);
    EXPECT_NE(Try("FileCompare", {"a.txt", "missing.txt"}).ErrorId(), 0);
}

// Compares files full of bytes that are not text. The findings quote them, so the messages must
// stay readable and of bounded length.
TEST_F(CompareTools, FileCompareOfBinaryFilesSaysWhatDiffersInText) {
    MakeFeatures("pts.gpkg/pts", "n LONG", {{"POINT (0 0)", 1}});
    Run("CopyFeatures", {"pts.gpkg/pts", "pts.shp"});
    for (const StringView type : {"ASCII", "BINARY"}) {
        const ToolResult result = Run("FileCompare", {"pts.gpkg", "pts.shp", String(type), "CONTINUE_COMPARE"});
        // Without this check an empty list would pass, as the loop below would have nothing to
        // test.
        ASSERT_FALSE(result.messages.empty()) << type;
        for (const GPMessage& message : result.messages) {
            // PrintableText leaves the message as it is, which means that nothing in it had to be
            // replaced.
            EXPECT_EQ(PrintableText(message.text), message.text) << type;
            EXPECT_LT(CharacterCount(message.text), 600u) << type;
        }
    }
}

TEST_F(CompareTools, ACancelledComparisonFailsAndWritesNoReport) {
    MakePair("a.gpkg/pts", "b.gpkg/pts");
    ProgressLog tracker;
    // Cancels at the first opportunity. The report argument is given so that the last check can
    // show that no file is left behind.
    tracker.stopAt = 0;
    const ToolResult result =
        Try("FeatureCompare", {"a.gpkg/pts", "b.gpkg/pts", "id", "#", "#", "#", "#", "#", "#", "#", "#", "report.txt"},
            &tracker);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.status, E_ABORT);
    EXPECT_FALSE(std::filesystem::exists("report.txt"));
}

// The test table has its rows in reverse order, another value for id 3 and an additional field, so
// the data and the schema both have something to report.
TEST_F(CompareTools, TableCompareComparesValuesAndSchema) {
    MakeTable("a.gpkg/t", "id LONG, v DOUBLE", {{1, 1.0}, {2, 2.0}, {3, 3.0}});
    MakeTable("b.gpkg/t", "id LONG, v DOUBLE, w LONG", {{3, 3.5, 1}, {2, 2.0, 1}, {1, 1.0, 1}});
    // The sort field is given as "ID" while the tables call it "id", so names are matched without
    // regard to case.
    const ToolResult all = Run("TableCompare", {"a.gpkg/t", "b.gpkg/t", "ID", "#", "#", "#", "#", "CONTINUE_COMPARE"});
    EXPECT_EQ(all.Output("compare_status"), "false");
    EXPECT_THAT(all.Log(), testing::HasSubstr("Field w: Fields are different (Base: missing, Test: LONG)"));
    EXPECT_THAT(all.Log(), testing::HasSubstr("Field v: ObjectID 3 has a different value (Base: 3, Test: 3.5)"));
    // The values 3 and 3.5 differ by exactly 0.5, so a difference that equals the tolerance still
    // passes. Field w is no obstacle, as the schema is not compared.
    const ToolResult tolerated = Run("TableCompare", {"a.gpkg/t", "b.gpkg/t", "id", "attributes_only", "#", "v 0.5"});
    EXPECT_EQ(tolerated.Output("compare_status"), "true");
    // With w left out the two schemas agree, and the differing value does not matter here.
    EXPECT_EQ(
        Run("TableCompare", {"a.gpkg/t", "b.gpkg/t", "id", "SCHEMA_ONLY", "#", "#", "w"}).Output("compare_status"),
        "true");
    // Sort fields are those that both tables have.
    EXPECT_NE(Try("TableCompare", {"a.gpkg/t", "b.gpkg/t", "w"}).ErrorId(), 0);
}

// Both databases hold the same tables, but the first alone has a relationship between them. It
// belongs to the schema of the table, so a schema comparison finds it.
TEST_F(CompareTools, TableCompareFindsRelationshipClassesUnlessIgnored) {
    for (const String gpkg : {"a.gpkg", "b.gpkg"}) {
        MakeTable(gpkg + "/owners", "id LONG", {{1}});
        MakeTable(gpkg + "/parcels", "owner LONG", {{1}});
    }
    // Links owners.id to parcels.owner, which the finding below repeats as id/owner.
    Run("CreateRelationshipClass", {"a.gpkg/owners", "a.gpkg/parcels", "a.gpkg/owns", "SIMPLE", "owns", "owned by",
                                    "NONE", "ONE_TO_MANY", "NONE", "id", "owner"});
    const ToolResult found = Run("TableCompare", {"a.gpkg/owners", "b.gpkg/owners", "id", "SCHEMA_ONLY"});
    EXPECT_THAT(found.Log(), testing::HasSubstr("Relationship Class owns: Values are different (Base: one to many "
                                                "plain id/owner /, Test: missing)"));
    EXPECT_EQ(Run("TableCompare", {"a.gpkg/owners", "b.gpkg/owners", "id", "SCHEMA_ONLY", "IGNORE_RELATIONSHIPCLASSES"})
                  .Output("compare_status"),
              "true");
}

TEST_F(CompareTools, RasterCompareExpandsAllAndIgnoresByTrimmedNames) {
    const auto cells = [](int, int column, int row) { return column == 3 && row == 4 ? 10.4 : 10.0; };
    WriteWithGdal("a.tif", "GTiff", 20, 10, 1, GDT_Float32, {0, 1, 0, 10, 0, -1}, -1,
                  [](int, int, int) { return 10.0; });
    WriteWithGdal("b.tif", "GTiff", 20, 10, 1, GDT_Float32, {0, 1, 0, 10, 0, -1}, -1, cells);
    const ToolResult exact = Run("RasterCompare", {"a.tif", "b.tif"});
    EXPECT_EQ(exact.Output("compare_status"), "false");
    EXPECT_THAT(exact.Log(), testing::HasSubstr("Pixel Value: Values are different (Base: 10, Test: 10.4)"));
    // All rows first, then a row of its own: pixels may differ by a twentieth, statistics by 0.1.
    EXPECT_EQ(Run("RasterCompare", {"a.tif", "b.tif", "#", "#", "#", "#",
                                    "All 0.05 Fraction;Statistics_Maximum 0.5 Value;Statistics_Mean 0.1 Value;"
                                    "Statistics_Standard_Deviation 0.1 Value"})
                  .Output("compare_status"),
              "true");
    // Ignored properties are separated by semicolons, so a name may contain a blank. Statistics
    // have to be left out too, since the odd cell changes them.
    EXPECT_EQ(
        Run("RasterCompare", {"a.tif", "b.tif", "RASTER_DATASET", "Pixel Value;Statistics"}).Output("compare_status"),
        "true");
    // Not a property that can be ignored, so it is refused instead of being passed over.
    EXPECT_EQ(Try("RasterCompare", {"a.tif", "b.tif", "RASTER_DATASET", "Tile Size"}).ErrorId(), 800);
    // The compare type has to fit the inputs, and two plain rasters are no mosaic datasets.
    EXPECT_EQ(Try("RasterCompare", {"a.tif", "b.tif", "MOSAIC_DATASET"}).ErrorId(), 1128);

    // A tile cache reads as a raster, but is not compared as one.
    WriteWithGdal(
        "web.tif", "GTiff", 20, 10, 1, GDT_Byte, {1000000, 100, 0, 6000000, 0, -100}, 0.0,
        [](int, int, int) { return 7.0; }, 3857);
    Run("ManageTileCache", {".", "RECREATE_ALL_TILES", "cache", "web.tif"});
    // Refused on the test side and, in the next call, on the base side, so both inputs are
    // checked.
    EXPECT_EQ(Try("RasterCompare", {"web.tif", "cache"}).ErrorId(), 1127);
    EXPECT_EQ(Try("RasterCompare", {"cache", "web.tif"}).ErrorId(), 1127);
}

TEST_F(CompareTools, RasterCompareNamesTheFirstColourThatDiffers) {
    // Three rasters with equal cells, so the colours that two of them are given next are the one
    // thing that can differ.
    for (const char* name : {"a.tif", "b.tif", "c.tif"})
        WriteWithGdal(name, "GTiff", 20, 10, 1, GDT_Byte, {0, 1, 0, 10, 0, -1}, std::nullopt,
                      [](int, int column, int) { return column % 3; });
    ColourWithGdal("a.tif", {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}});
    // Entry 1 alone has another colour, and the finding must name that entry.
    ColourWithGdal("b.tif", {{255, 0, 0}, {1, 2, 3}, {0, 0, 255}});
    EXPECT_THAT(Run("RasterCompare", {"a.tif", "b.tif", "#", "#", "CONTINUE_COMPARE"}).Log(),
                testing::HasSubstr("Colormap: Values are different in band 1 (Base: value 1: 0, 255, 0, Test: value "
                                   "1: 1, 2, 3)"));
    // The third raster has no colours at all. The finding then counts entries: 256 for a byte
    // band, although three were set.
    EXPECT_THAT(Run("RasterCompare", {"a.tif", "c.tif", "#", "#", "CONTINUE_COMPARE"}).Log(),
                testing::HasSubstr("Colormap: Values are different (Base: 256 entries, Test: none)"));
}

// Compares stored numbers through scale and offset, value = stored * scale + offset, so that
// rasters which encode one value differently are not reported as having different pixels.
TEST_F(CompareTools, RasterCompareComparesTheValuesThatScaledCellsStandForAndTheirUnit) {
    // 10.5 stored as it is, as 21 halves, and as 21 quarters, whose values differ; the last names its unit.
    WriteWithGdal("a.tif", "GTiff", 20, 10, 1, GDT_Int16, {0, 1, 0, 10, 0, -1}, -1, [](int, int, int) { return 10; });
    // Scale 1 and offset 0.5 turn the stored 10 into 10.5.
    ScaleWithGdal("a.tif", {{1, 0.5}});
    for (const char* name : {"halves.tif", "quarters.tif"})
        WriteWithGdal(name, "GTiff", 20, 10, 1, GDT_Int16, {0, 1, 0, 10, 0, -1}, -1, [](int, int, int) { return 21; });
    // 21 * 0.5 gives the same 10.5, while 21 * 0.25 on the next line gives 5.25.
    ScaleWithGdal("halves.tif", {{0.5, 0}});
    ScaleWithGdal("quarters.tif", {{0.25, 0}});
    {
        // Opened in a block of its own, so that the dataset is closed and the unit written before
        // a tool reads the file.
        GDALDatasetUniquePtr dataset(GDALDataset::Open("quarters.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        dataset->GetRasterBand(1)->SetUnitType("metre");
    }
    // Statistics are compared as the datasets keep them, of the stored cells.
    const ToolResult halves = Run("RasterCompare", {"a.tif", "halves.tif", "#", "Statistics", "CONTINUE_COMPARE"});
    EXPECT_EQ(halves.Output("compare_status"), "false");
    // The different encoding is still reported, as a finding about the scale and offset. The check
    // after it makes sure that the pixels themselves are not.
    EXPECT_THAT(halves.Log(), testing::HasSubstr("Pixel Value: Scale and offset of band 1 are different (Base: scale 1 "
                                                 "offset 0.5, Test: scale 0.5 offset 0)"));
    EXPECT_THAT(halves.Log(), testing::Not(testing::HasSubstr("Values are different"))) << "the values are the same";
    // Here the encoded values really differ, and both sides are quoted after scaling: 10.5 and
    // 5.25.
    const ToolResult quarters = Run("RasterCompare", {"halves.tif", "quarters.tif", "#", "#", "CONTINUE_COMPARE"});
    EXPECT_THAT(quarters.Log(), testing::HasSubstr("Pixel Value: Values are different (Base: 10.5, Test: 5.25)"));
    EXPECT_THAT(quarters.Log(),
                testing::HasSubstr("Metadata unit of band 1: Values are different (Base: none, Test: metre)"));
    // Each is left out with its property.
    EXPECT_EQ(Run("RasterCompare", {"halves.tif", "quarters.tif", "RASTER_DATASET", "Pixel Value;Metadata;Statistics"})
                  .Output("compare_status"),
              "true");

    // A .gpkg holds the values of 16-bit cells of a scale as 32-bit reals, which GDAL computes from its own scale
    // and offset (0 as 1.7e-13): they are the same values, but other cells, of another pixel type, NoData and
    // statistics.
    const auto temperature = [](int, int column, int row) {
        // The first cell is NoData. Column 5 of row 0 gives 37 * 5 - 185 = 0, which is the stored
        // zero that comes back from the .gpkg as a tiny number and must still count as equal.
        return column + row == 0 ? -999 : 37 * column - 185 + row;
    };
    for (const char* name : {"sst.tif", "warmer.tif"}) {
        WriteWithGdal(name, "GTiff", 20, 10, 1, GDT_Int16, {0, 1, 0, 10, 0, -1}, -999,
                      [&](int band, int column, int row) {
                          // The condition adds 1 to the stored cells of column 7, which is 0.01
                          // after scaling. The String is there to compare the names as text.
                          return temperature(band, column, row) + (name == String("warmer.tif") && column == 7);
                      });
        ScaleWithGdal(name, {{0.01, 0}});
    }
    Run("CopyRaster", {"sst.tif", "c.gpkg/sst"});
    const ToolResult copy = Run("RasterCompare", {"sst.tif", "c.gpkg/sst", "#", "#", "CONTINUE_COMPARE"});
    EXPECT_THAT(copy.Log(),
                testing::HasSubstr("Pixel Type: Values are different (Base: 16_BIT_SIGNED, Test: 32_BIT_FLOAT)"));
    // The cells are stored as another type, yet their values agree, so no pixel finding may
    // appear.
    EXPECT_THAT(copy.Log(), testing::Not(testing::HasSubstr("Pixel Value")));
    // The compare type and the list of properties to ignore, which leaves the pixel values as the
    // thing compared.
    const StringArray cellsOnly{"RASTER_DATASET", "Pixel Type;NoData;Statistics;Spatial Reference;Metadata"};
    EXPECT_EQ(Run("RasterCompare", {"sst.tif", "c.gpkg/sst", cellsOnly[0], cellsOnly[1]}).Output("compare_status"),
              "true");
    // Column 7 of row 0 stores 37 * 7 - 185 = 74, or 0.74, and 75 in the warmer raster, or 0.75.
    // The allowance for rounding must not swallow one step of the scale.
    EXPECT_THAT(Run("RasterCompare", {"warmer.tif", "c.gpkg/sst", cellsOnly[0], cellsOnly[1]}).Log(),
                testing::HasSubstr("Pixel Value: Values are different (Base: 0.75, Test: 0.74)"));
}

TEST_F(CompareTools, RasterCompareCallsCopiesOfARasterEqualAndFindsWhatChangedInThem) {
    // Reals whose statistics run to 17 digits, cells that are not numbers beside a NoData, a scale of 17 digits, a
    // corner that an .img keeps by the centre of its first cell; a TIFF's own tag and a netCDF file's attributes.
    const auto cells = [](int, int column, int row) {
        // Five cells of row 2 are NaN. NaN is not equal to itself, so a plain comparison would
        // report them as different in a perfect copy.
        return row == 2 && column < 5 ? std::nan("") : 138.70707702637 + column * 1.234567 + row * 0.0137;
    };
    const std::array<double, 6> place{0.1, 29.7, 0, 4000000.7, 0, -29.7};
    WriteWithGdal("base.tif", "GTiff", 30, 20, 1, GDT_Float32, place, -3.4e38, cells);
    ScaleWithGdal("base.tif", {{0.00027093437217759085, 4.152551605567817}});
    {
        GDALDatasetUniquePtr dataset(GDALDataset::Open("base.tif", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        // A tag that TIFF files know and the other formats may not keep, so losing it in a copy
        // must not count as a difference.
        dataset->SetMetadataItem("TIFFTAG_DOCUMENTNAME", "base");
    }
    WriteWithGdal("base.nc", "netCDF", 30, 20, 1, GDT_Float32, place, -3.4e38, cells);
    const StringArray options{"#", "#", "CONTINUE_COMPARE"};
    // Builds the call with CONTINUE_COMPARE, so that a failure prints the findings together and
    // not just the first.
    const auto compare = [&](const String& base, const String& test) {
        StringArray arguments{base, test};
        arguments.insert(arguments.end(), options.begin(), options.end());
        return Run("RasterCompare", arguments);
    };
    for (const String base : {"tif", "nc"}) {
        // The copies are named after the extension of their base, such as tif.img and nc.img, so
        // the two rounds do not write to the same files.
        for (const String& copy : {base + ".tif", base + ".img", base + ".gdb/r"}) {
            Run("CopyRaster", {"base." + base, copy});
            const ToolResult same = compare("base." + base, copy);
            EXPECT_EQ(same.Output("compare_status"), "true") << base << " " << copy << "\n" << same.Log();
        }
    }
    // A GeoPackage's copy of a raster that lies in no system is in none either, and the rows of the file's own
    // tables are not the raster's.
    WriteWithGdal("whole.tif", "GTiff", 30, 20, 1, GDT_Int16, place, -32768,
                  [](int, int column, int row) { return column + 30 * row; });
    Run("CopyRaster", {"whole.tif", "whole.gpkg/r"});
    // whole.tif was written without a reference system, and its copy must not be reported as
    // having gained one.
    const ToolResult kept = compare("whole.tif", "whole.gpkg/r");
    EXPECT_EQ(kept.Output("compare_status"), "true") << kept.Log();

    // Each change of a copy is found: a cell, a cell made NoData, the scale, a statistic, the cells made points and a
    // property of the raster's own.
    const auto change = [&](const String& path, const std::function<void(GDALDataset&)>& how) {
        // Starts from a fresh copy, so a raster carries one planted change and the finding can be
        // traced to it. The dataset closes when the lambda ends, which writes the change before
        // the comparison reads it.
        Run("CopyRaster", {"base.tif", path});
        GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
        how(*dataset);
    };
    const auto setCell = [](GDALDataset& dataset, float value) {
        // Writes a stored cell at column 7, row 3, which held 138.70707702637 + 7 * 1.234567 + 3 *
        // 0.0137, about 147.39.
        EXPECT_EQ(dataset.GetRasterBand(1)->RasterIO(GF_Write, 7, 3, 1, 1, &value, 1, 1, GDT_Float32, 0, 0), CE_None);
    };
    // 147.35 is some 0.04 below the old cell, a small change, but more than rounding could
    // explain.
    change("cell.tif", [&](GDALDataset& dataset) { setCell(dataset, 147.35f); });
    change("empty.tif", [&](GDALDataset& dataset) { setCell(dataset, -3.4e38f); });
    // Differs from the base's scale by about one part in ten million.
    change("scale.tif", [](GDALDataset& dataset) { dataset.GetRasterBand(1)->SetScale(0.0002709344); });
    change("point.tif", [](GDALDataset& dataset) { dataset.SetMetadataItem("AREA_OR_POINT", "Point"); });
    change("statistics.tif", [](GDALDataset& dataset) {
        GDALRasterBand& band = *dataset.GetRasterBand(1);
        // Reads the mean that the copy has stored, so CopyRaster must have written statistics by
        // now.
        const double mean = CPLAtof(band.GetMetadataItem("STATISTICS_MEAN"));
        // Changes the mean by one part in ten thousand million. It is written with 17 digits, as
        // fewer might round the change away.
        band.SetMetadataItem("STATISTICS_MEAN", Format("{:.17g}", mean * (1 + 1e-10)).c_str());
    });
    Run("CopyRaster", {"base.tif", "kind.tif"});
    // Sets a property that the base does not have, which is reported as "none" against ELEVATION.
    Run("SetRasterProperties", {"kind.tif", "ELEVATION"});
    // Pairs a changed copy with the start of the finding it must cause.
    for (const auto& [test, finding] : std::vector<std::pair<String, String>>{
             {"cell.tif", "Pixel Value: Values are different"},
             {"empty.tif", "Pixel Value: Values are different"},
             {"scale.tif", "Pixel Value: Scale and offset of band 1 are different"},
             {"point.tif", "Metadata AREA_OR_POINT: Values are different (Base: Area, Test: Point)"},
             {"statistics.tif", "Statistics Mean: Values are different"},
             {"kind.tif", "Metadata DataType: Values are different (Base: none, Test: ELEVATION)"}}) {
        const ToolResult found = compare("base.tif", test);
        EXPECT_EQ(found.Output("compare_status"), "false") << test;
        EXPECT_THAT(found.Log(), testing::HasSubstr(finding)) << test;
    }
}

// The statistics are planted as metadata, and the tool compares what is stored: the deviation of
// these cells would really be about 57.66. Since the cells are equal and Pixel Value is ignored,
// the stored deviations alone decide the result.
TEST_F(CompareTools, RasterCompareTakesStatisticsKeptToTheirLastDigitAsOne) {
    // The deviation that one program keeps rounded to 14 digits, 37.12370579163, and another computes as
    // 37.123705791629, lie a unit of the last digit apart; two units are a difference.
    const auto write = [](const String& path, const char* deviation) {
        WriteWithGdal(path, "GTiff", 20, 10, 1, GDT_Float32, {0, 1, 0, 10, 0, -1}, std::nullopt,
                      [](int, int column, int) { return column * 10.0; });
        // The dataset is closed when the lambda returns, so the statistics are in the file before
        // the comparison opens it.
        GDALDatasetUniquePtr dataset(GDALDataset::Open(path.c_str(), GDAL_OF_RASTER | GDAL_OF_UPDATE));
        GDALRasterBand& band = *dataset->GetRasterBand(1);
        for (const auto& [key, value] : {std::pair{"STATISTICS_MINIMUM", "0"},
                                         {"STATISTICS_MAXIMUM", "190"},
                                         {"STATISTICS_MEAN", "95"},
                                         {"STATISTICS_STDDEV", deviation}})
            band.SetMetadataItem(key, value);
    };
    write("kept.tif", "37.12370579163");
    // 37.123705791630 less 37.123705791629 is one unit in the last digit, which counts as
    // rounding.
    write("computed.tif", "37.123705791629");
    // Three units below the kept value, and therefore a difference.
    write("apart.tif", "37.123705791627");
    EXPECT_EQ(Run("RasterCompare", {"kept.tif", "computed.tif", "#", "Pixel Value"}).Output("compare_status"), "true");
    const ToolResult apart = Run("RasterCompare", {"kept.tif", "apart.tif", "#", "Pixel Value"});
    EXPECT_EQ(apart.Output("compare_status"), "false");
    EXPECT_THAT(apart.Log(), testing::HasSubstr("Statistics Standard Deviation: Values are different"));
}

// Attribute tables are paired by field and row, even where a format renames the field or keeps the
// names outside a table. Different names and fields that one side lacks must still be found.
TEST_F(CompareTools, RasterCompareComparesTheFieldsOfAttributeTables) {
    // Classes named by another program, which counts no cells; an .img calls the field of names Class_Names.
    const auto write = [](const String& path, const std::vector<const char*>& names) {
        WriteWithGdal(path, "GTiff", 20, 10, 1, GDT_Byte, {0, 1, 0, 10, 0, -1}, std::nullopt,
                      [](int, int column, int) { return column % 3; });
        NameClassesWithGdal(path, "Class_Name", GFU_Name, names);
    };
    write("classes.tif", {"water", "forest", "town"});
    // Copies into formats that store the table in their own ways must all compare as equal.
    for (const char* copy : {"c.tif", "c.img", "c.gdb/r"}) {
        Run("CopyRaster", {"classes.tif", copy});
        const ToolResult same = Run("RasterCompare", {"classes.tif", copy, "#", "#", "CONTINUE_COMPARE"});
        EXPECT_EQ(same.Output("compare_status"), "true") << copy << "\n" << same.Log();
    }
    write("renamed.tif", {"water", "wood", "town"});
    // Uses the .img copy as a base too, whose field has another name, so the pairing of fields has
    // to work for the finding to appear.
    for (const char* base : {"classes.tif", "c.img"}) {
        const ToolResult renamed = Run("RasterCompare", {base, "renamed.tif", "#", "#", "CONTINUE_COMPARE"});
        EXPECT_EQ(renamed.Output("compare_status"), "false");
        // Rows are counted from 1, so the second class, with cell value 1, is row 2.
        EXPECT_THAT(renamed.Log(), testing::HasSubstr("Row 2 has a different value (Base: forest, Test: wood)"));
    }
    // An .img of another program, whose table holds the colours and whose band names the classes apart.
    WriteWithGdal("other.img", "HFA", 20, 10, 1, GDT_Byte, {0, 1, 0, 10, 0, -1}, std::nullopt,
                  [](int, int column, int) { return column % 3; });
    ColourWithGdal("other.img", {{0, 0, 255}, {0, 128, 0}, {128, 128, 128}});
    {
        // The block closes the dataset and so writes the category names before the comparison.
        GDALDatasetUniquePtr dataset(GDALDataset::Open("other.img", GDAL_OF_RASTER | GDAL_OF_UPDATE));
        CPLStringList names;
        for (const char* name : {"water", "forest", "town"})
            names.AddString(name);
        dataset->GetRasterBand(1)->SetCategoryNames(names.List());
    }
    // The colours of this raster have no counterpart in classes.tif, so the colormap is ignored
    // and the class names are what is compared.
    const ToolResult other = Run("RasterCompare", {"other.img", "classes.tif", "#", "Colormap", "CONTINUE_COMPARE"});
    EXPECT_EQ(other.Output("compare_status"), "true") << other.Log();

    // A field that one side has alone; left out, the tables are the same.
    WriteWithGdal("kinds.tif", "GTiff", 20, 10, 1, GDT_Byte, {0, 1, 0, 10, 0, -1}, std::nullopt,
                  [](int, int column, int) { return column % 3; });
    NameClassesWithGdal("kinds.tif", "Kind", GFU_Generic, {"water", "forest", "town"});
    const ToolResult kinds = Run("RasterCompare", {"classes.tif", "kinds.tif", "#", "#", "CONTINUE_COMPARE"});
    // Fields with different names are not matched up by their equal contents: each is reported as
    // missing from the other side.
    EXPECT_THAT(kinds.Log(), testing::HasSubstr("Raster Attribute Table Field Class_Name: Fields are different (Base: "
                                                "TEXT, Test: missing)"));
    EXPECT_THAT(kinds.Log(), testing::HasSubstr("Raster Attribute Table Field Kind: Fields are different (Base: "
                                                "missing, Test: TEXT)"));
    // The ninth argument lists the fields to leave out, here the one that each side has alone.
    EXPECT_EQ(Run("RasterCompare", {"classes.tif", "kinds.tif", "#", "#", "#", "#", "#", "#", "Class_Name;Kind"})
                  .Output("compare_status"),
              "true");
}

// Loads two folders that differ in one column of the east raster into catalogs, and expects the
// finding to name the item and spare its neighbour.
TEST_F(CompareTools, RasterCompareComparesCatalogsItemByItem) {
    for (const String side : {"a", "b"}) {
        MakeWestAndEast(side);
        Run("CreateRasterCatalog", {side + ".gdb", "images", "EPSG:32633", "EPSG:32633"});
        Run("WorkspaceToRasterCatalog", {side, side + ".gdb/images"});
    }
    const ToolResult items =
        Run("RasterCompare", {"a.gdb/images", "b.gdb/images", "GDB_RASTER_CATALOG", "#", "CONTINUE_COMPARE"});
    EXPECT_EQ(items.Output("compare_status"), "false");
    // Items of a catalog go by their file names, extension included.
    EXPECT_THAT(items.Log(), testing::HasSubstr("Item east.tif Pixel Value: Values are different (Base: 1, Test: 9)"));
    EXPECT_THAT(items.Log(), testing::Not(testing::HasSubstr("Item west.tif")));
    // With pixels, statistics and attributes ignored nothing is left that differs, which also
    // shows that the options reach the items.
    EXPECT_EQ(Run("RasterCompare",
                  {"a.gdb/images", "b.gdb/images", "GDB_RASTER_CATALOG", "Pixel Value;Statistics;Attributes"})
                  .Output("compare_status"),
              "true");
    // A single raster is not a catalog, so this compare type is refused for it.
    EXPECT_NE(Try("RasterCompare", {"a/west.tif", "b/west.tif", "GDB_RASTER_CATALOG"}).ErrorId(), 0);
}

// The same pair of folders as mosaic datasets, which have a boundary besides their items. Later an
// item is removed from one side.
TEST_F(CompareTools, RasterCompareComparesMosaicDatasetsItemByItemAndTheirBoundaries) {
    for (const String side : {"a", "b"}) {
        MakeWestAndEast(side);
        Run("CreateMosaicDataset", {side + ".gpkg", "images", "EPSG:32633"});
        Run("AddRastersToMosaicDataset", {side + ".gpkg/images", "Raster Dataset", side});
    }
    const ToolResult items =
        Run("RasterCompare", {"a.gpkg/images", "b.gpkg/images", "MOSAIC_DATASET", "#", "CONTINUE_COMPARE"});
    EXPECT_EQ(items.Output("compare_status"), "false");
    // Items of a mosaic dataset go by their names without an extension, unlike those of a catalog.
    EXPECT_THAT(items.Log(), testing::HasSubstr("Item east Pixel Value: Values are different (Base: 1, Test: 9)"));
    EXPECT_THAT(items.Log(), testing::Not(testing::HasSubstr("Item west")));
    // The files' times differ between the sides, so the attributes are left out.
    const String same = "Pixel Value;Statistics;Attributes";
    EXPECT_EQ(Run("RasterCompare", {"a.gpkg/images", "b.gpkg/images", "MOSAIC_DATASET", same}).Output("compare_status"),
              "true");

    // A smaller boundary, and an item fewer.
    Run("RemoveMosaicDatasetItems", {"b.gpkg/images", "Name = 'east'"});
    // With Seamline ignored as well, what remains are the item that is gone and the boundary that
    // shrank with it.
    const ToolResult fewer = Run(
        "RasterCompare", {"a.gpkg/images", "b.gpkg/images", "MOSAIC_DATASET", same + ";Seamline", "CONTINUE_COMPARE"});
    EXPECT_THAT(fewer.Log(), testing::HasSubstr("Item Count: Values are different (Base: 2, Test: 1)"));
    // Names the item itself, as the count above does not say which one is absent.
    EXPECT_THAT(fewer.Log(), testing::HasSubstr("Item Name: Values are different (Base: east, Test: none)"));
    EXPECT_THAT(fewer.Log(), testing::Not(testing::HasSubstr("Item west")));
    // The boundary made anew has an id of its own.
    EXPECT_THAT(fewer.Log(), testing::HasSubstr("Row: ObjectID 1 is only in the base"));
    // Both sides have to be mosaic datasets; one plain raster is enough to refuse the call.
    EXPECT_EQ(Try("RasterCompare", {"a/west.tif", "b.gpkg/images", "MOSAIC_DATASET"}).ErrorId(), 1128);
}

TEST_F(CompareTools, TinCompareReadsLandXml) {
    // A TIN of one triangle, where the height of the first point is the one thing that can vary.
    const auto landXml = [](StringView z) {
        return Format(R"(<?xml version="1.0"?><LandXML version="1.2"><CoordinateSystem epsgCode="32633"/>
<Surfaces><Surface name="s"><Definition surfType="TIN"><Pnts><P id="1">0 0 {}</P><P id="2">0 10 1</P>
<P id="3">10 10 2</P></Pnts><Faces><F>1 2 3</F></Faces></Definition></Surface></Surfaces></LandXML>)",
                      z);
    };
    ReplaceFile("a.xml", landXml("0"));
    // Raises the lowest point from 0 to 0.5, so the range of heights becomes 0.5 to 2 instead of 0
    // to 2.
    ReplaceFile("b.xml", landXml("0.5"));
    // An element that is not closed, so the file cannot be read as XML.
    ReplaceFile("bad.xml", "<LandXML>");
    const ToolResult all = Run("TINCompare", {"a.xml", "b.xml"});
    EXPECT_EQ(all.Output("compare_status"), "false");
    EXPECT_THAT(all.Log(), testing::HasSubstr("Z Range: Values are different (Base: 0 2, Test: 0.5 2)"));
    // Both files name the same reference system, so the different heights do not matter here.
    EXPECT_EQ(Run("TINCompare", {"a.xml", "b.xml", "spatial_reference_only"}).Output("compare_status"), "true");
    // Two files are read, so the error has to say which of them is broken.
    EXPECT_THAT(Try("TINCompare", {"a.xml", "bad.xml"}).ErrorText(), testing::HasSubstr("bad.xml"));
}

// Repeats the comparison on tables of a database, then sends the base through GeoJSON and back and
// compares it with itself.
TEST_F(CompareTools, ComparesAndCarriesTablesOfADatabase) {
    TestDatabase database;
    MakePair("db.brv/base", "db.brv/test");
    const ToolResult result = Run("FeatureCompare", {"db.brv/base", "db.brv/test", "id", "--continue_compare=true"});
    EXPECT_EQ(result.Output("compare_status"), "false");
    EXPECT_THAT(result.Log(), testing::HasSubstr("Field v: ObjectID 3 has a different value (Base: 4.5, Test: 99)"));
    Run("FeaturesToJSON", {"db.brv/base", "base.json", "#", "#", "#", "GEOJSON"});
    Run("JSONToFeatures", {"base.json", "db.brv/copy"});
    // Geometry and, in the next call, attributes are compared apart, and the schema is not, since
    // GeoJSON does not carry the declared types and widths of fields.
    EXPECT_EQ(Run("FeatureCompare", {"db.brv/base", "db.brv/copy", "id", "GEOMETRY_ONLY"}).Output("compare_status"),
              "true");
    EXPECT_EQ(Run("TableCompare", {"db.brv/base", "db.brv/copy", "id", "ATTRIBUTES_ONLY"}).Output("compare_status"),
              "true");
}

}  // namespace
}  // namespace kessaline
