/*
 * Runs the raster tools on small pictures whose cells come from formulas, and compares what the
 * tools write with values worked out here. A test writes its inputs and templates under relative
 * names, calls a tool through Run or, where a refusal may come, through Try, and reads the output
 * back with GDAL, so that a check does not rest on the reader under test alone. The templates
 * reach Generate Raster as JSON text, as files or as function raster datasets, and the adapter
 * tests also look into the cache folder between two runs. The tests share the pictures that the
 * fixture's constructor writes and the environment member, whose settings hold for the later runs
 * of the same test. Where a loop reuses an output name, the file is removed between the runs, so
 * that a comparison reads the cells of its own case.
 */
#include <chrono>
#include <future>
#include <numbers>
#include <thread>

#include "host/data/files/file.h"
#include "host/data/files/zip_archive.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/raster/functions/adapter_function.h"
#include "host/data/raster/functions/function_raster.h"
#include "host/data/raster/raster.h"
#include "platform/directories.h"
#include "support/gdal_peer.h"
#include "support/loopback_server.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;

// The size of ms.tif. At cells of 20 m it covers 600 by 400 m, from 500000 to 500600 and from
// 3999600 to 4000000, and the sizes that the tests expect after a change of extent or cell size
// follow from that.
constexpr int c_columns = 30, c_rows = 20;

// The cell of band `b`, counted from zero, at column `c` and row `r`. The terms are whole numbers,
// so an integer file holds them without rounding: Ms(2, 3, 4) is 20 + 18 + fmod(12 + 12 + 5, 50) =
// 67. For the four bands of ms.tif the values lie from 20 to 96. The factor b + 2 gives each band
// a pattern of its own, which the fit of the pansharpening weights needs to tell the bands apart.
double Ms(int b, int c, int r) {
    return 20 + 9 * b + std::fmod(c * (b + 2) + r * 3 + (c * r) % 7, 50);
}

// Gives the tests a multispectral and a panchromatic picture of the same ground and a Slope
// template with an open input. GoogleTest builds a new fixture for each test, so the constructor
// writes these files anew and a test may change the environment without a thought for the next
// one.
class ImageryTools : public ToolTest {
protected:
    // The six numbers of a picture are GDAL's geotransform: left edge, cell width, 0, top edge, 0
    // and the cell height, negative as rows run south. Both pictures start at the same corner, and
    // 30 cells of 20 m are as wide as 120 cells of 5 m, so that 4 by 4 panchromatic cells fill one
    // multispectral cell exactly.
    ImageryTools() {
        WriteWithGdal("ms.tif", "GTiff", c_columns, c_rows, 4, GDT_UInt16, {500000, 20, 0, 4000000, 0, -20},
                      std::nullopt, Ms);
        // The panchromatic cells lie from 30 to 70. They are whole numbers and none of them is 0,
        // so the products and quotients of the sharpening formulas keep away from the lower end of
        // the pixel type.
        WriteWithGdal("pan.tif", "GTiff", 4 * c_columns, 4 * c_rows, 1, GDT_UInt16, {500000, 5, 0, 4000000, 0, -5},
                      std::nullopt, [](int, int c, int r) { return 30 + (c * 7 + r * 5) % 41; });
        // Only Raster is a variable here and must be given in the table of arguments; SlopeType is
        // fixed. Tests that pass "Raster ms.tif" with this template depend on that name.
        WriteText("slope.json", R"({"version": 1, "function": "Slope", "arguments": {"Raster": {"variable": "Raster"},
                                   "SlopeType": "PERCENT_RISE"}})");
    }

    static void WriteText(const String& path, StringView text) { ReplaceFile(fs::path(path), text); }

    /// A corner of a byte picture in cylindrical equal area, at its cell size.
    static void WriteCeaCorner() {
        // The last argument is the EPSG code of the coordinate system. The picture is 16 * 60.02 =
        // 960.32 m wide and 12 * 60.02 = 720.24 m high; the adapter test that uses it asks for
        // extents of 960 m by 480 or 720 m from the same corner, which have to stay within it but
        // for fractions of a metre.
        WriteWithGdal(
            "cea.tif", "GTiff", 16, 12, 1, GDT_Byte, {-28493.17, 60.02, 0, 4255884.54, 0, -60.02}, std::nullopt,
            [](int, int c, int r) { return (c * 13 + r * 29 + c * r) % 256; }, 6933);
    }

    /// The multispectral bands on the panchromatic grid, bilinear.
    static std::vector<std::vector<double>> MsOnPanGrid(const String& path = "ms.tif", int count = 4) {
        // The expected side of the sharpening tests: the bands are resampled alone, without the
        // tool, and the tests put the formula on top. The view reads as 64-bit reals so that
        // nothing is rounded before the formula; with the file's own UInt16 the interpolated 40.5
        // would already be a whole number, and the exact comparisons would fail.
        Raster view(RasterDataset::Open(path));
        view.SetGrid(RasterDataset::Open("pan.tif").Grid());
        view.SetResampling(Resampling::Bilinear);
        view.SetPixelType(PixelType::F64);
        RasterReader reader(view);
        // Room for 4 times the columns and 4 times the rows: 16 * 30 * 20 = 9600 cells, which are
        // the 120 by 80 cells of the window read below.
        std::vector<std::vector<double>> bands(count, std::vector<double>(16 * c_columns * c_rows));
        for (int b = 0; b < count; ++b)
            reader.Read(b, {0, 0, 4 * c_columns, 4 * c_rows}, bands[b].data());
        return bands;
    }

    /// A template that copies `input` at a cell size of `cell` through the adapter.
    static String CopyTemplate(StringView input, StringView output, double cell = 0) {
        // Doubled braces stand for single ones in the format. The last placeholder takes a whole
        // member with its leading comma, or nothing where `cell` is not above 0, so the function
        // then has no cell size of its own. An output "copy.tif" comes to lie at cache/copy.tif.
        // Other tests add members by replacing the text "TempPath" in the result, one of them
        // together with its value "cache", so this spelling has to stay.
        return Format(R"({{"function": "GPAdapter", "arguments": {{"ToolName": "CopyRaster",
            "PrimaryInputParameterName": "in_raster", "OutputRasterParameterName": "out_rasterdataset",
            "TempPath": "cache", "in_raster": "{}", "out_rasterdataset": "{}"{}}}}})",
                      input, output, cell > 0 ? Format(R"(, "cell_size": {})", cell) : String());
    }
};

// Follows one template from an incomplete table of arguments to a written raster. The positional
// parameters of the tool are the template, the output, the table of arguments and the table of
// properties; the format comes fifth where a test gives it.
TEST_F(ImageryTools, GenerateRasterBindsTheTemplatesArguments) {
    // Validation lists the open arguments, keeping what was given for them.
    const ToolResult listed = Try("GenerateRaster", {"slope.json", "out.tif", "Other 1"});
    // The sign # stands for a value not given. The row "Other 1" is gone from the table, as the
    // template has no such argument, and the open Raster has been added.
    EXPECT_EQ(listed["raster_function_arguments"].text, "Raster #");
    EXPECT_FALSE(listed.ok);
    EXPECT_THAT(listed.ErrorText(), testing::HasSubstr("Raster of the template has no value"));
    // A misspelt argument is named, with the one that was meant.
    const ToolResult misspelt = Try("GenerateRaster", {"slope.json", "out.tif", "Rastr ms.tif"});
    EXPECT_THAT(misspelt.ErrorText(), testing::HasSubstr("The argument Raster of the template has no value: Rastr was "
                                                         "given, which the template does not have; did you mean "
                                                         "Raster?"));

    Run("GenerateRaster", {"slope.json", "slope.tif", "Raster ms.tif", "Source Kessaline"});
    const PeerRaster slope = ReadWithGdal("slope.tif");
    EXPECT_EQ(std::tuple(slope.columns, slope.rows, slope.type), std::tuple(c_columns, c_rows, GDT_Float32));
    // The fourth parameter holds properties of the output, which GDAL reads back as metadata
    // items.
    EXPECT_EQ(slope.metadata.at("Source"), "Kessaline");
    // The same cells as the function raster that the template computes.
    const RasterDataset computed =
        RasterDataset::Open(R"({"function": "Slope", "arguments": {"Raster": "ms.tif", "SlopeType": "PERCENT_RISE"}})");
    std::vector<double> cells(c_columns * c_rows);
    // The store gives 64-bit reals, while the written file holds 32-bit ones. The computed cell is
    // therefore cast to float before the comparison, which then asks for equality and not for
    // nearness.
    computed.OpenStore()->Read(0, {0, 0, c_columns, c_rows}, cells.data());
    for (size_t i = 0; i < cells.size(); ++i)
        ASSERT_EQ(slope.cells[0][i], static_cast<float>(cells[i]));

    // A colormap comes with the cells; another name of Mosaic reads as Mosaic.
    Run("GenerateRaster", {R"({"function": "Colormap", "arguments": {"Raster": {"function": "Mosaic Function",
        "arguments": {"Rasters": ["ms.tif"]}}, "Colormap": [[20, 255, 0, 0], [21, 0, 255, 0]]}})",
                           "coloured.tif"});
    const PeerRaster coloured = ReadWithGdal("coloured.tif");
    ASSERT_TRUE(coloured.colormap);
    // An entry is the cell value followed by red, green and blue, so the row [21, 0, 255, 0] comes
    // back unchanged. With the single band checked next, this shows that the colours travel as a
    // table beside the cells and are not spread over three bands.
    EXPECT_EQ(coloured.colormap->at(21), (std::array<int, 4>{21, 0, 255, 0}));
    EXPECT_EQ(coloured.bands, 1);

    // An .afr output keeps the bound template.
    Run("GenerateRaster", {"slope.json", "slope.afr", "Raster ms.tif"});
    // The variable is replaced by what was given for it: the saved function raster names ms.tif
    // itself, and can be opened later without a table of arguments.
    EXPECT_EQ(TemplateOf(RasterDataset::Open("slope.afr")).Root().Find("Raster")->text, "ms.tif");
    EXPECT_EQ(Try("GenerateRaster", {"missing.json", "x.tif"}).ErrorId(), 1641);
    // A function's name is no template: the refusal says what is.
    EXPECT_THAT(Try("GenerateRaster", {"Slope", "x.tif"}).ErrorText(),
                testing::StartsWith("Input Raster Function is no raster function template that can be read: There is "
                                    "no file Slope. Give the path of a template"));
    // Text that parses as JSON but has a number for its function is refused with the same message
    // number as a template file that does not exist.
    EXPECT_EQ(Try("GenerateRaster", {"{\"function\": 3}", "x.tif"}).ErrorId(), 1641);
}

// Values that cannot take effect must leave a message in the log and leave the cells alone. The
// run succeeds all the same, which is why Run is used here and not Try.
TEST_F(ImageryTools, GenerateRasterTellsEachValueThatTheTemplateLeavesOut) {
    WriteCeaCorner();
    // ZFactor is a variable, yet it carries the value 2 and so counts as fixed. Raster is the one
    // argument left open, and the message about an unknown argument lists it alone.
    WriteText("fixed.json", R"({"function": "Slope", "arguments": {"Raster": {"variable": "Raster"},
        "SlopeType": "PERCENT_RISE", "ZFactor": {"variable": "ZFactor", "value": 2}}})");
    // The reference for the cases below: the template with nothing but its open argument given.
    Run("GenerateRaster", {"fixed.json", "plain.tif", "Raster cea.tif"});
    const struct {
        const char* row;
        const char* told;
    } cases[] = {
        {"SlopeType DEGREE",
         "The template fixes the argument SlopeType of its function Slope to PERCENT_RISE: the value DEGREE given for "
         "it is not used."},
        {"zfactor 5", "The template fixes the argument zfactor of its function Slope to 2: the value 5 given for it is "
                      "not used."},
        {"Other 3", "The template has no argument Other; its arguments are Raster. The value 3 given for it is not "
                    "used."},
    };
    for (const auto& [row, told] : cases) {
        // Rows of the table are parted by semicolons, so the case becomes the second row behind
        // the input. The row "zfactor 5" is in lower case on purpose: it has to find the argument
        // ZFactor, and the message repeats the name as it was given.
        const ToolResult run = Run("GenerateRaster", {"fixed.json", "out.tif", String("Raster cea.tif;") + row});
        EXPECT_EQ(run["raster_function_arguments"].text, "Raster cea.tif") << row;
        EXPECT_THAT(run.Log(), testing::HasSubstr(told)) << row;
        // Equal cells prove that the value was really left out and not merely reported. With
        // DEGREE in place of PERCENT_RISE, or a factor of 5 in place of 2, the slopes would
        // differ.
        EXPECT_EQ(ReadWithGdal("out.tif").cells, ReadWithGdal("plain.tif").cells) << row;
        fs::remove("out.tif");
    }
    // Told once, however often the table is judged; a row with no value gives none, and tells nothing.
    const ToolResult empty = Run("GenerateRaster", {"fixed.json", "out.tif", "Raster cea.tif;SlopeType #"});
    EXPECT_EQ(empty.Log().find("not used"), String::npos) << empty.Log();
    fs::remove("out.tif");
    const ToolResult once = Run("GenerateRaster", {"fixed.json", "out.tif", "Raster cea.tif;SlopeType DEGREE"});
    const String log = once.Log();
    // The first and the last place of the text agree where it occurs once. They would agree as
    // well where it is absent, both being npos; that it is there at all is checked by the first
    // case of the loop above, which gives the same row.
    EXPECT_EQ(log.find("SlopeType of its"), log.rfind("SlopeType of its")) << log;
}

// The same input may be written in several forms, and the checks read the form that was taken from
// the place or the size of the output. This works because east.tif differs from ms.tif in its left
// edge alone.
TEST_F(ImageryTools, GenerateRasterReadsListsAliasesAndPlainFunctions) {
    // The left edge is 500000 + 20 * 30 = 500600, just where ms.tif ends. A mosaic of the two is
    // 60 columns wide without a gap or an overlap, while reading only one of them would give 30.
    WriteWithGdal("east.tif", "GTiff", c_columns, c_rows, 4, GDT_UInt16,
                  {500000 + 20 * c_columns, 20, 0, 4000000, 0, -20}, std::nullopt, Ms);
    // A list of rasters: paths joined by commas, or a JSON array; an argument of several rasters takes either.
    for (const StringView mosaic :
         {R"({"function": "Mosaic Function", "arguments": {"Rasters": "ms.tif,east.tif"}})",
          R"({"function": "Mosaic Function", "arguments": {"Rasters": "[\"ms.tif\", \"east.tif\"]"}})"}) {
        Run("GenerateRaster", {String(mosaic), "both.tif"});
        EXPECT_EQ(ReadWithGdal("both.tif").columns, 2 * c_columns) << mosaic;
        fs::remove("both.tif");
    }
    // Here the list arrives through the table of arguments: the variable is marked as an array,
    // and its text is split at the comma just as in a template that names the rasters itself.
    Run("GenerateRaster", {R"({"function": "Mosaic Function", "arguments":
                               {"Rasters": {"variable": "Images", "array": true}}})",
                           "images.tif", "Images ms.tif,east.tif"});
    EXPECT_EQ(ReadWithGdal("images.tif").columns, 2 * c_columns);

    // A template's DEM takes the argument Raster where none is named DEM.
    const ToolResult dem =
        Run("GenerateRaster",
            {R"({"function": "Slope", "arguments": {"Raster": {"variable": "DEM"}}})", "dem.tif", "Raster east.tif"});
    // The table comes back with the name of the variable, DEM, although the row was given as
    // Raster.
    EXPECT_EQ(dem["raster_function_arguments"].text, "DEM east.tif");
    EXPECT_EQ(ReadWithGdal("dem.tif").transform[0], 500000 + 20 * c_columns);
    // A function without variables shows the one argument Raster, which takes the place of its own.
    const ToolResult plain = Run("GenerateRaster", {R"({"function": "Slope", "arguments": {"Raster": "east.tif"}})",
                                                    "plain.tif", "Raster ms.tif"});
    EXPECT_EQ(plain["raster_function_arguments"].text, "Raster ms.tif");
    // The left edge tells which input was used: 500000 belongs to ms.tif, while the template's own
    // east.tif would give 500600.
    EXPECT_EQ(ReadWithGdal("plain.tif").transform[0], 500000);
    // It takes its other arguments by their names too.
    Run("GenerateRaster", {R"({"function": "Slope", "arguments": {"Raster": "ms.tif"}})", "steep.tif", "ZFactor 3"});
    Run("GenerateRaster", {R"({"function": "Slope", "arguments": {"Raster": "ms.tif", "ZFactor": 3}})", "own.tif"});
    // A Z factor given in the table has to work just as one written into the template, so the two
    // outputs must have the same cells.
    EXPECT_EQ(ReadWithGdal("steep.tif").cells, ReadWithGdal("own.tif").cells);
    // A template's text longer than any file name is read as the template.
    Run("GenerateRaster", {R"({"function": "Slope",)" + String(300, ' ') + R"("arguments": {"Raster": "ms.tif",
        "ZFactor": 3}})",
                           "long.tif"});
    // The 300 blanks make the text longer than the 255 characters that common file systems allow
    // in a name. Asking the file system for a file of this name may fail with an error instead of
    // a plain no, and the text must still be taken as a template.
    EXPECT_EQ(ReadWithGdal("long.tif").cells, ReadWithGdal("own.tif").cells);
    // A raster input takes a path, and says how to make one of a template.
    const ToolResult text =
        Try("CopyRaster", {R"({"function": "Slope", "arguments": {"Raster": "ms.tif"}})", "text.tif"});
    // Copy Raster refuses the text as an input that does not exist or is not supported, so a
    // template never counts as a path there. The message has to name the way round, which is
    // checked next.
    EXPECT_EQ(text.ErrorId(), 732);
    EXPECT_THAT(text.ErrorText(), testing::HasSubstr("save the template as an .afr with Generate Raster"));
}

// Slope divides a rise by a run, so both need one unit. With a factor of 1, a rise of 10 m over
// 0.001 degree counts as 10 / 0.001 = 10000, nearly upright, and the tool has to warn of it. The
// cases check that the warning comes and also that it stays away.
TEST_F(ImageryTools, ASurfaceOfHeightsOverCellsInDegreesIsToldOfItsUnits) {
    // Heights in metres over cells of a thousandth of a degree, and the same over cells of 100 metres.
    const auto heights = [](int, int c, int r) { return 10.0 * c + 3.0 * r; };
    WriteWithGdal("degrees.tif", "GTiff", 12, 10, 1, GDT_Float32, {-35, 0.001, 0, -8, 0, -0.001}, std::nullopt, heights,
                  4326);
    WriteWithGdal("metres.tif", "GTiff", 12, 10, 1, GDT_Float32, {288000, 100, 0, 9120000, 0, -100}, std::nullopt,
                  heights, 31985);
    // A degree of latitude is about 111 km, so a metre is about 1 / 111000 = 0.000009 degree: this
    // is the factor of the third case, which needs no warning. The fourth case keeps the factor 1,
    // as its cells are measured in metres.
    const struct {
        const char* function;
        const char* raster;
        const char* zFactor;
        bool told;
    } c_cases[] = {
        {"Slope", "degrees.tif", "1", true},
        {"Hillshade", "degrees.tif", "1", true},
        // A Z factor that turns metres into degrees, and a projected system, need no word.
        {"Slope", "degrees.tif", "0.000009", false},
        {"Slope", "metres.tif", "1", false},
    };
    // Counts the runs, so that each of them writes a file of its own: surface1.tif, surface2.tif
    // and so on.
    int output = 0;
    for (const auto& [function, raster, zFactor, told] : c_cases) {
        SCOPED_TRACE(Format("{} {} {}", function, raster, zFactor));
        const ToolResult run =
            Run("GenerateRaster", {Format(R"({{"function": "{}", "arguments": {{"Raster": "{}", "ZFactor": {}}}}})",
                                          function, raster, zFactor),
                                   Format("surface{}.tif", ++output)});
        // Comparing the two truths checks both directions at once: a missing warning fails, and so
        // does one too many. The message is looked up by its number.
        EXPECT_EQ(run.Log().find("269 : ") != String::npos, told) << run.Log();
        if (told) {
            EXPECT_THAT(run.Log(), testing::HasSubstr(Format("The raster function {} takes the heights in the unit of "
                                                             "the cells' width, the degree",
                                                             function)));
        }
    }
}

// Sends misspelt arguments down every route by which a function reaches a tool. A function that is
// to be computed refuses them, while spare values given for a run are only warned about. Apart
// from the first entries, which share one template, the cases use files prepared at the top of the
// test.
TEST_F(ImageryTools, AnArgumentThatNoFunctionTakesIsNamedOnEveryPath) {
    fs::create_directory("tiles");
    fs::copy_file("ms.tif", "tiles/ms.tif");
    // The mosaic dataset serves two cases: as the input of a template over a mosaic, and as the
    // owner of a function chain that must stay as it was.
    Run("CreateMosaicDataset", {"m.gpkg", "tiles", "EPSG:32633"});
    Run("AddRastersToMosaicDataset", {"m.gpkg/tiles", "Raster Dataset", "tiles"});
    const String slope = R"({"function": "Slope", "arguments": {"Raster": "ms.tif", "ZFactr": 2}})";
    WriteText("slope.afr", slope);
    WriteText("clip.rft.xml", R"(<Template version="1"><Function name="Clip">
        <Argument name="Raster">ms.tif</Argument><Argument name="Extnt">500000 3999800 500200 4000000</Argument>
        </Function></Template>)");
    WriteText("nested.json", R"({"function": "Colormap", "arguments": {"Raster": {"function": "Stretch",
        "arguments": {"Raster": {"variable": "Raster"}, "StretchTyp": "NONE"}}, "Colormap": [[1, 2, 3, 4]]}})");
    WriteText("items.json", R"({"function": "Slope", "arguments": {"Raster": {"variable": "Raster"},
        "SlopeTyp": "PERCENT_RISE"}})");
    WriteText("times.json", R"({"function": "Arithmetic", "arguments": {"Raster": {"variable": "MosaicItems"},
        "Raster2": 2, "Operaton": 3}})");
    WriteText("chain.json", R"({"function": "Hillshade", "arguments": {"Raster": {"variable": "Raster"},
        "Azimut": 200}})");

    // The wrong name stands here twice, as an argument of Slope and as the variable that fills it.
    // As the variable is open, it appears in the table of arguments and a row can be given for it,
    // which makes this a warning and not a refusal.
    WriteText("open.json", R"({"function": "Slope", "arguments": {"Raster": {"variable": "Raster"},
        "ZFactr": {"variable": "ZFactr"}}})");
    FunctionTemplate adapter = FunctionTemplate::Parse(CopyTemplate("ms.tif", "copy.tif"));
    // The parameter is added through the parsed template, as CopyTemplate has no place for further
    // members. Slope and the other functions check names against their own arguments; an adapter
    // carries the parameters of the tool it runs, so its misspelt names take another path and are
    // warned about.
    adapter.Root().Set("pixel_typ", FunctionValue::Text("32_BIT_FLOAT"));
    WriteText("adapter.json", adapter.ToJson());
    // What Slope gives without a Z factor. Runs that only warn must come to the same cells.
    Run("GenerateRaster", {R"({"function": "Slope", "arguments": {"Raster": "ms.tif"}})", "plain.tif"});

    // A function refuses, naming the one meant, what it does not take: in a template, with variables or without,
    // in a function within it, in a function raster dataset, in the items of a collection and in the chain of a
    // mosaic dataset. What a run may carry is named with a warning, and the run goes on without it: a row given to
    // the tool, a variable that the template keeps under a name of no argument, and a parameter of an adapter's tool.
    enum Outcome { Refused, Warned };
    const struct {
        const char* path;
        // The first member is the name of the tool and the rest are its parameters in order. For
        // Generate Raster, command[1] is then the template and command[2] the output.
        StringArray command;
        Outcome outcome;
        const char* text;
    } cases[] = {
        {"a template without variables",
         {"GenerateRaster", slope, "a.tif"},
         Refused,
         "Slope cannot be computed: it has no argument ZFactr; did you mean ZFactor?"},
        {"the text of a template",
         {"GenerateRaster", slope, "a.tif", "ZFactor 2"},
         Refused,
         "argument ZFactr; did you mean"},
        {"a function raster dataset written",
         {"GenerateRaster", R"({"function": "Slope", "arguments": {"Raster": "ms.tif", "SlopeTyp": "DEGREE"}})",
          "written.afr"},
         Refused,
         "Slope cannot be computed: it has no argument SlopeTyp; did you mean SlopeType?"},
        {"a function raster dataset",
         {"CopyRaster", "slope.afr", "b.tif"},
         Refused,
         "argument ZFactr; did you mean ZFactor?"},
        {"its required argument",
         {"GenerateRaster", R"({"function": "Slope", "arguments": {"Rastr": "ms.tif"}})", "b.tif"},
         Refused,
         "Slope cannot be computed: it has no argument Rastr; did you mean Raster?"},
        {"an .rft.xml",
         {"GenerateRaster", "clip.rft.xml", "c.tif"},
         Refused,
         "Clip cannot be computed: it has no argument Extnt; did you mean Extent?"},
        {"a function within the template",
         {"GenerateRaster", "nested.json", "d.tif", "Raster ms.tif"},
         Refused,
         "Stretch cannot be computed: it has no argument StretchTyp; did you mean StretchType?"},
        {"a name near none",
         {"GenerateRaster", R"({"function": "Slope", "arguments": {"Raster": "ms.tif", "Cells": 1}})", "e.tif"},
         Refused,
         "it has no argument Cells; its arguments are Raster, ZFactor, SlopeType."},
        {"a template over a mosaic",
         {"GenerateRaster", "times.json", "f.tif", "'<Mosaic>' m.gpkg/tiles"},
         Refused,
         "Arithmetic cannot be computed: it has no argument Operaton; did you mean Operation?"},
        {"the items of a collection",
         {"GenerateRasterCollection", "c.gpkg/c", "List", "Rasters ms.tif", "items.json"},
         Refused,
         "Slope cannot be computed: it has no argument SlopeTyp; did you mean SlopeType?"},
        {"a collection's builder",
         {"GenerateRasterCollection", "c.gpkg/c", "List", "Rastrs ms.tif"},
         Refused,
         "The collection builder List cannot gather rasters: it has no argument Rastrs; did you mean Rasters?"},
        {"the chain of a mosaic dataset",
         {"EditRasterFunction", "m.gpkg/tiles", "#", "INSERT", "chain.json"},
         Refused,
         "Hillshade cannot be computed: it has no argument Azimut; did you mean Azimuth?"},
        {"a row of the tool",
         {"GenerateRaster", R"({"function": "Slope", "arguments": {"Raster": "ms.tif"}})", "g.tif", "ZFactr 2"},
         Warned,
         "The template has no argument ZFactr; did you mean ZFactor?"},
        {"a variable of no argument",
         {"GenerateRaster", "open.json", "h.tif", "Raster ms.tif;ZFactr 2"},
         Warned,
         "The raster function Slope has no argument ZFactr; did you mean ZFactor? Its variable ZFactr is not used."},
        {"a parameter of the adapter's tool",
         {"GenerateRaster", "adapter.json", "i.tif"},
         Warned,
         "The adapter function of the tool CopyRaster has no argument pixel_typ; did you mean pixel_type? It is not "
         "used."},
    };
    for (const auto& [path, command, outcome, text] : cases) {
        const ToolResult result = Try(command[0], StringArray(command.begin() + 1, command.end()));
        EXPECT_EQ(result.ok, outcome == Warned) << path;
        // A refusal is read from the errors and a warning from the log, so a text that turns up in
        // the wrong place fails the case.
        EXPECT_THAT(outcome == Refused ? result.ErrorText() : result.Log(), testing::HasSubstr(text)) << path;
        // The outputs of the warned cases are slopes and must equal plain.tif; a ZFactr of 2 taken
        // as ZFactor would make them steeper. The adapter's output i.tif is left out, as it is a
        // copy of ms.tif and no slope; it is checked by its type below.
        if (outcome == Warned && command[2] != "i.tif") {
            EXPECT_EQ(ReadWithGdal(command[2]).cells, ReadWithGdal("plain.tif").cells) << path;
        }
    }
    // A refusal must come before anything is stored: the function raster dataset was not written,
    // and the chain of the mosaic dataset still has no Hillshade.
    EXPECT_FALSE(fs::exists("written.afr"));
    EXPECT_EQ(MosaicDataset::Open("m.gpkg/tiles").Definition().functions.find("Hillshade"), String::npos);
    // The misspelt pixel_typ asked for 32-bit reals. The copy keeps the type of ms.tif, so the
    // parameter had no effect.
    EXPECT_EQ(ReadWithGdal("i.tif").type, GDT_UInt16);
}

// A template that reads the variable MosaicItems asks for a mosaic dataset instead of a raster.
// The table shows it as <Mosaic>, and the run takes the rasters from the dataset named there.
TEST_F(ImageryTools, GenerateRasterOverTheMosaicOfAMosaicDataset) {
    fs::create_directory("tiles");
    fs::copy_file("ms.tif", "tiles/ms.tif");
    Run("CreateMosaicDataset", {"m.gpkg", "tiles", "EPSG:32633"});
    Run("AddRastersToMosaicDataset", {"m.gpkg/tiles", "Raster Dataset", "tiles"});
    // Operation 3 multiplies here: with 2 for Raster2, the cells are compared with twice those of
    // ms.tif at the end. Rasters is a variable as well, although Arithmetic is computed without
    // it, to show that it is not asked for.
    const String doubled = R"({"function": "Arithmetic", "arguments": {"Raster": {"variable": "MosaicItems"},
                               "Raster2": {"variable": "Raster2"}, "Rasters": {"variable": "Rasters"},
                               "Operation": 3}})";
    // The mosaic dataset comes first; the lists of rasters that a mosaic gathers are no arguments of it.
    const ToolResult listed = Try("GenerateRaster", {doubled, "doubled.tif", "Raster2 2"});
    // Rasters is missing from the list, as it is filled from the mosaic dataset, and <Mosaic>
    // stands first though Raster2 was the row that was given.
    EXPECT_EQ(listed["raster_function_arguments"].text, "<Mosaic> #;Raster2 2");
    EXPECT_THAT(listed.ErrorText(), testing::HasSubstr("<Mosaic>"));

    // A list of rasters given anyway is told to be the mosaic dataset's.
    const ToolResult run =
        Run("GenerateRaster", {doubled, "doubled.tif", "'<Mosaic>' m.gpkg/tiles;Raster2 2;Rasters x"});
    EXPECT_THAT(run.Log(), testing::HasSubstr("The template reads Rasters from the mosaic dataset that <Mosaic> names: "
                                              "the value x given for it is not used."));
    const PeerRaster computed = ReadWithGdal("doubled.tif");
    const PeerRaster ms = ReadWithGdal("ms.tif");
    // The mosaic holds one image, so the output must have its size. This is an ASSERT because the
    // loop below uses one index for both pictures.
    ASSERT_EQ(std::tuple(computed.columns, computed.rows), std::tuple(ms.columns, ms.rows));
    for (size_t i = 0; i < ms.cells[0].size(); ++i)
        ASSERT_EQ(computed.cells[0][i], 2 * ms.cells[0][i]) << i;
}

// A file may store cells with a scale and an offset, and a stored cell then stands for cell *
// scale + offset. Functions that compute must work on these values and write them without a scale;
// functions that hand cells through must keep both the stored cells and the scale.
TEST_F(ImageryTools, FunctionsComputeOnTheValuesOfAScaledBand) {
    // Two bands of stored cells 1 and 2, standing for 1 * 5 + 10 = 15 and 2 * 4 + 2 = 10.
    WriteWithGdal("scaled.tif", "GTiff", 4, 3, 2, GDT_Int16, {500000, 20, 0, 4000000, 0, -20}, std::nullopt,
                  [](int b, int, int) { return b + 1; });
    // One pair of scale and offset for each band. The values 15 and 10 are chosen apart from the
    // stored 1 and 2, so that a function working on the stored cells cannot come to the expected
    // results by chance.
    ScaleWithGdal("scaled.tif", {{5, 10}, {4, 2}});
    // The Stretch case has statistics for both bands, starting with the least and the greatest
    // value: 10 and 20 for the first, 0 and 20 for the second. So (15 - 10) / 10 * 2.5 = 1.25 and
    // 10 / 20 * 2.5 = 1.25. Cells taken as stored, 1 and 2, would not give this pair.
    const struct {
        StringView function, arguments;
        std::vector<double> cells;
        ValueScaling scaling;
    } cases[] = {
        {"Arithmetic", R"("Raster": "scaled.tif", "Raster2": 1, "Operation": "*")", {15, 10}, {}},
        {"Arithmetic", R"("Raster": "scaled.tif", "Raster2": "scaled.tif", "Operation": "+")", {30, 20}, {}},
        {"BandArithmetic", R"("Raster": "scaled.tif", "Method": "USER_DEFINED", "Expression": "B1 + B2")", {25}, {}},
        {"Stretch", R"("Raster": "scaled.tif", "Max": 2.5, "Statistics": "10 20 15 1 0 20 10 1")", {1.25, 1.25}, {}},
        // Those that pass the cells on keep them as stored, with their scale.
        {"Stretch", R"("Raster": "scaled.tif", "StretchType": "NONE")", {1, 2}, {5, 10}},
        {"Identity", R"("Raster": "scaled.tif")", {1, 2}, {5, 10}},
        {"ExtractBands", R"("Raster": "scaled.tif", "BandIDs": [2])", {2}, {4, 2}},
    };
    for (const auto& [function, arguments, cells, scaling] : cases) {
        SCOPED_TRACE(Format("{} {}", function, arguments));
        WriteText("f.json", Format(R"({{"version": 1, "function": "{}", "arguments": {{{}}}}})", function, arguments));
        // The two signs # leave out the table of arguments and the properties, so that TIFF lands
        // on the format parameter.
        Run("GenerateRaster", {"f.json", "f.tif", "#", "#", "TIFF"});
        const PeerRaster written = ReadWithGdal("f.tif");
        ASSERT_EQ(written.cells.size(), cells.size());
        // A band holds the same value in every cell, so one cell is enough; index 5 is the second
        // cell of the second row.
        for (size_t band = 0; band < cells.size(); ++band)
            EXPECT_EQ(written.cells[band].at(5), cells[band]) << band;
        // The first band of the output is the one compared. For ExtractBands it is the second band
        // of the input, so its scale 4 and offset 2 must have moved along with it.
        EXPECT_EQ(RasterDataset::Open("f.tif").OpenStore()->GetScaling(0), scaling);
        fs::remove("f.tif");
    }
}

// The heights run from 0 to 99 with a mean of 49.5 and a deviation of about 29. A stretch over one
// deviation maps about 20.5 to 78.5 onto the range, and the heights from 0 to 20 are all clamped
// to Min. If Min were also the NoData of the output, these cells would be lost.
TEST_F(ImageryTools, AStretchOfARasterWithNoDataLosesNoCellToIt) {
    // A raster that declares NoData and holds none: a stretch by deviations clamps its lowest cells to Min.
    WriteWithGdal("heights.tif", "GTiff", 10, 10, 1, GDT_Float32, {500000, 20, 0, 4000000, 0, -20}, -9999.0,
                  [](int, int column, int row) { return column * 10 + row; });
    // The NoData goes to an end of the byte range that the stretch leaves free. From 0 to 200 it
    // is 255, and from 10 to 255 it is 0; the least cell is then Min itself. From 0 to 255 no
    // value is free, so 0 is taken and the lowest cells are lifted to 1.
    const struct {
        StringView range;
        double noData, least;
    } cases[] = {
        {R"("Min": 0, "Max": 255)", 0, 1}, {R"("Min": 0, "Max": 200)", 255, 0}, {R"("Min": 10, "Max": 255)", 0, 10}};
    for (const auto& [range, noData, least] : cases) {
        SCOPED_TRACE(range);
        WriteText("f.json", Format(R"({{"version": 1, "function": "Stretch", "arguments": {{"Raster": "heights.tif",
            "StretchType": "STANDARD_DEVIATION", "NumberOfStandardDeviations": 1, {}}}}})",
                                   range));
        Run("GenerateRaster", {"f.json", "f.tif", "#", "#", "TIFF"});
        const PeerRaster written = ReadWithGdal("f.tif");
        EXPECT_EQ(written.noData, std::optional(noData));
        // No input cell lacks data, so no output cell may read as NoData. The least value is
        // checked beside it, as cells lifted higher than needed would pass this count.
        EXPECT_EQ(std::ranges::count(written.cells[0], noData), 0) << "cells with data read as NoData";
        EXPECT_EQ(*std::ranges::min_element(written.cells[0]), least);
        fs::remove("f.tif");
    }
}

// Stored cells of different files can be joined only if they mean the same. All three files hold
// the same stored 3, so a mosaic that copied the cells would look uniform, and the difference
// shows only if the scales are applied.
TEST_F(ImageryTools, TheMosaicFunctionGivesTheValuesOfInputsOfDifferentScales) {
    // Stored cells of 3 each, standing for 3 * 5 + 10 = 25 in the west and in alike.tif, 3 * 0.5 = 1.5 in the east.
    for (const auto& [name, left] : {std::pair("west.tif", 500000), {"east.tif", 500080}, {"alike.tif", 500080}})
        WriteWithGdal(name, "GTiff", 4, 3, 1, GDT_Int16, {double(left), 20, 0, 4000000, 0, -20}, std::nullopt,
                      [](int, int, int) { return 3; });
    ScaleWithGdal("west.tif", {{5, 10}});
    ScaleWithGdal("east.tif", {{0.5, 0}});
    ScaleWithGdal("alike.tif", {{5, 10}});
    // Writes the template, runs it and reads the result. The old output is removed first because
    // both calls use the same names; on the first call there is none, which fs::remove takes
    // without an error.
    const auto mosaic = [&](StringView rasters) {
        WriteText("m.json", Format(R"({{"function": "Mosaic", "arguments": {{"Rasters": "{}"}}}})", rasters));
        fs::remove("m.tif");
        Run("GenerateRaster", {"m.json", "m.tif", "#", "#", "TIFF"});
        return ReadWithGdal("m.tif");
    };
    const PeerRaster values = mosaic("west.tif,east.tif");
    // The value 1.5 does not fit the Int16 of the inputs, so a mosaic over different scales
    // becomes one of reals.
    EXPECT_EQ(values.type, GDT_Float32);
    // The first row: west.tif covers 500000 to 500080 with 4 cells of 20 m, and east.tif goes on
    // from there, so four cells of 25 are followed by four of 1.5.
    EXPECT_EQ(std::vector(values.cells[0].begin(), values.cells[0].begin() + 8),
              (std::vector<double>{25, 25, 25, 25, 1.5, 1.5, 1.5, 1.5}));
    // The cells are values already. A scale left on the output would be applied a second time by
    // whoever reads it.
    EXPECT_TRUE(RasterDataset::Open("m.tif").OpenStore()->GetScaling(0).IsIdentity());
    // Inputs of one scale keep their stored cells, with it.
    const PeerRaster stored = mosaic("west.tif,alike.tif");
    EXPECT_EQ(stored.type, GDT_Int16);
    EXPECT_EQ(stored.cells[0].at(5), 3);
    const ValueScaling kept = RasterDataset::Open("m.tif").OpenStore()->GetScaling(0);
    EXPECT_EQ(std::pair(kept.scale, kept.offset), std::pair(5.0, 10.0));
}

// The output is a picture of bytes in which 0 means NoData, so a cell that has data but no light
// must not become 0.
TEST_F(ImageryTools, HillshadeKeepsNoData) {
    // The ground falls by 40 for each row southwards over cells of 20 m, a slope of about 63
    // degrees. With the light in the north and only 10 degrees high, these cells turn away from
    // it, and the formula falls below 0 before it is clamped. Two cells in the third column have
    // no data.
    WriteWithGdal("dem.tif", "GTiff", 6, 5, 1, GDT_Float32, {500000, 20, 0, 4000000, 0, -20}, -9999.0,
                  [](int, int c, int r) { return c == 2 && r < 2 ? -9999 : 100 + 3.0 * c - 40.0 * r; });
    WriteText("shade.json", R"({"version": 1, "function": "Hillshade", "arguments": {"Raster": "dem.tif",
                               "Azimuth": 0, "Altitude": 10}})");
    Run("GenerateRaster", {"shade.json", "shade.tif", "#", "#", "TIFF"});
    const PeerRaster shade = ReadWithGdal("shade.tif");
    EXPECT_EQ(shade.noData, 0.0);
    for (int r = 0; r < 5; ++r) {
        for (int c = 0; c < 6; ++c) {
            const double cell = shade.cells[0][static_cast<size_t>(r * 6 + c)];
            // The slope faces away from the light: its darkest shade is still a shade.
            if (c == 2 && r < 2)
                EXPECT_EQ(cell, 0) << c << " " << r;
            else
                EXPECT_GE(cell, 1) << c << " " << r;
        }
    }
}

// Works out slope and hillshade once more here, cell by cell, and compares every cell of the
// tools' outputs. It runs over reals, whole numbers and a raster without NoData, on one thread and
// on the default number, since the blocks must fit together whichever thread computed them.
TEST_F(ImageryTools, SurfacesOfTiledHeightsFollowTheGradientOfTheirNeighboursAtEveryCell) {
    // More cells than a block of the output holds, in tiles of 64, so that a window reaches into the tiles about it,
    // which its neighbours read on other threads, and, on one thread, more rows of tiles than the windows under way
    // reach, whose room the tiles below take; cells without data here and there, whose neighbours take their own
    // height in their place.
    constexpr int c_wide = 530, c_high = 1100;
    // The sine times the row gives waves that grow southwards, so the slopes range from nearly
    // flat to nearly upright and the rows differ from one another; a block put in the wrong place
    // would show.
    const auto height = [](int c, int r) { return 300 + 7.0 * std::sin(c / 5.0) * r - 0.8 * c + 0.01 * c * r; };
    // The gaps are a single cell at column 17 and row 16, a run of nine cells at rows 251 to 259
    // in column 256, and the whole first row and column, where c * r is 0. As 256 is 4 * 64, the
    // run lies in the first column of a tile, and its western neighbours are in the tile before.
    const auto gap = [](int c, int r) {
        return (c == 17 && r == 16) || (c == 256 && r > 250 && r < 260) || c * r == 0;
    };
    // Creation options of GDAL's GeoTIFF driver. With tiles of 64, the 530 columns fill 8 tiles
    // and 18 cells of a ninth, and the 1100 rows 17 tiles and 12 rows of another, so the tiles at
    // the right and lower edges are partly filled.
    const std::vector<String> tiled{"TILED=YES", "BLOCKXSIZE=64", "BLOCKYSIZE=64", "COMPRESS=DEFLATE"};
    for (const auto& [name, type, noData] : {std::tuple("real.tif", GDT_Float32, std::optional<double>(-9999)),
                                             std::tuple("whole.tif", GDT_Int16, std::optional<double>(-32768)),
                                             std::tuple("bare.tif", GDT_Float32, std::optional<double>())}) {
        const bool gaps = noData.has_value();
        const bool whole = type == GDT_Int16;
        WriteWithGdal(
            name, "GTiff", c_wide, c_high, 1, type, {500000, 30, 0, 4000000, 0, -30}, noData,
            [&](int, int c, int r) {
                const double z = whole ? std::round(height(c, r)) : height(c, r);
                return gaps && gap(c, r) ? *noData : z;
            },
            32633, tiled);
        // Read as a file that has stood a while, whose blocks the threads share.
        fs::last_write_time(name, fs::file_time_type::clock::now() - std::chrono::hours(1));
        // The height as the tool should see it. A place beyond the edge takes the nearest cell of
        // the edge, a gap is NaN, and the number is brought to what the file holds: rounded for
        // Int16 and cast to float for Float32. Without the cast, the comparison to the bit below
        // would start from heights that the file never held.
        const auto z = [&](int c, int r) {
            c = std::clamp(c, 0, c_wide - 1);
            r = std::clamp(r, 0, c_high - 1);
            return gaps && gap(c, r) ? std::nan("")
                   : whole           ? std::round(height(c, r))
                                     : static_cast<double>(static_cast<float>(height(c, r)));
        };
        WriteText("slope.json",
                  Format(R"({{"version": 1, "function": "Slope", "arguments": {{"Raster": "{}"}}}})", name));
        WriteText("shade.json",
                  Format(R"({{"version": 1, "function": "Hillshade", "arguments": {{"Raster": "{}"}}}})", name));
        // One thread first, then #, which leaves the number of threads unset. The outputs of the
        // first round are removed because the second writes the same names.
        for (const StringView threads : {"1", "#"}) {
            environment.Set("parallelProcessingFactor", threads);
            fs::remove_all("slope.tif");
            fs::remove_all("shade.tif");
            Run("GenerateRaster", {"slope.json", "slope.tif", "#", "#", "TIFF"});
            Run("GenerateRaster", {"shade.json", "shade.tif", "#", "#", "TIFF"});
            const PeerRaster slope = ReadWithGdal("slope.tif"), shade = ReadWithGdal("shade.tif");
            SCOPED_TRACE(threads);
            ASSERT_EQ(slope.type, GDT_Float32);
            ASSERT_EQ(shade.type, GDT_Byte);
            // The templates name no light, so the defaults are expected: 45 degrees high in the
            // north-west, at 315. The zenith angle is 90 - 45 = 45, and the compass bearing
            // becomes an angle counted from the east against the clock: 360 - 315 + 90 = 450,
            // which is 90 degrees after a full turn.
            const double pi = std::numbers::pi, zenith = 45 * pi / 180, azimuth = (360 - 315 + 90) * pi / 180;
            for (int r = 0; r < c_high; ++r) {
                for (int c = 0; c < c_wide; ++c) {
                    const size_t at = static_cast<size_t>(r * c_wide + c);
                    const double e = z(c, r);
                    // A gap stays a gap in both outputs, whatever its neighbours hold: the slope
                    // has its declared NoData there and the hillshade 0. For bare.tif no height is
                    // NaN, so its slope.noData is not read.
                    if (std::isnan(e)) {
                        EXPECT_EQ(slope.cells[0][at], *slope.noData) << name << " " << c << " " << r;
                        EXPECT_EQ(shade.cells[0][at], 0) << name << " " << c << " " << r;
                        continue;
                    }
                    // The height of a neighbour, or the cell's own where the neighbour has no
                    // data. Such a neighbour adds no difference of its own, so a gap does not
                    // raise a cliff beside it.
                    const auto n = [&](int dc, int dr) {
                        const double v = z(c + dc, r + dr);
                        return std::isnan(v) ? e : v;
                    };
                    // The weighted differences of the 3 by 3 window, east less west and south less
                    // north, with 2 for the neighbours straight across. The divisor 240 is 8 times
                    // the cell size of 30. If the ground rises by 30 with each column, xSum is (1
                    // + 2 + 1) * 60 = 240, so dx is 1 and the slope is 45 degrees.
                    const double xSum = (n(1, -1) + 2 * n(1, 0) + n(1, 1)) - (n(-1, -1) + 2 * n(-1, 0) + n(-1, 1));
                    const double ySum = (n(-1, 1) + 2 * n(0, 1) + n(1, 1)) - (n(-1, -1) + 2 * n(0, -1) + n(1, -1));
                    const double dx = xSum / 240, dy = ySum / 240;
                    const double s = std::atan(std::hypot(dx, dy));
                    // The loose check comes first: if the gradient itself is wrong, this one
                    // fails, while a failure of the next one alone points to a rounding in the
                    // last bits.
                    ASSERT_NEAR(slope.cells[0][at], s * 180 / pi, 1e-4) << name << " " << c << " " << r;
                    // To the bit, as the library's arc tangent of the gradient's length gives it in 32 bits, over
                    // slopes of 0 to nearly 90 degrees.
                    const double across = xSum * (1.0 / 240), down = ySum * (1.0 / 240);
                    // The order of the arithmetic is part of what is expected: a factor of 1.0 /
                    // 240 instead of a division, and the root of the summed squares instead of
                    // hypot. Either change can move the last bit, so rewriting these lines in a
                    // form that is equal on paper may break the comparison.
                    ASSERT_EQ(static_cast<float>(slope.cells[0][at]),
                              static_cast<float>(std::atan(std::sqrt(across * across + down * down)) * (180 / pi)))
                        << name << " " << c << " " << r;
                    const double lit = std::cos(zenith) * std::cos(s) +
                                       std::sin(zenith) * std::sin(s) * std::cos(azimuth - std::atan2(dy, -dx));
                    // The light is clamped to 0 before it is scaled to 255. Where the raster
                    // declares NoData, the darkest shade is 1, as 0 is taken for the gaps;
                    // bare.tif has no gaps and may go down to 0. One grey level of difference is
                    // allowed for the rounding.
                    ASSERT_NEAR(shade.cells[0][at], std::max(gaps ? 1.0 : 0.0, std::round(255 * std::max(0.0, lit))), 1)
                        << name << " " << c << " " << r;
                }
            }
        }
    }
}

// The list of formats offers CRF, yet a run that asks for it is refused with a message number of
// its own. The list is checked name by name and in order.
TEST_F(ImageryTools, GenerateRasterFormatsAsTheyAreOffered) {
    const ToolResult crf = Try("GenerateRaster", {"slope.json", "crf.tif", "Raster ms.tif", "#", "CRF"});
    EXPECT_EQ(crf.ErrorId(), 152) << "CRF cannot be written";
    EXPECT_EQ(crf["format"].domain.Names(),
              (StringArray{"TIFF", "IMAGINE Image", "Kavo Grid", "CRF", "MRF", "GDB Raster"}));
    // A format by its shown name; GDB Raster lets the path choose.
    Run("GenerateRaster", {"slope.json", "grid", "Raster ms.tif", "#", "Kavo Grid"});
    // The formats are told by GDAL's driver names, read from the written files. GDB Raster on a
    // path that ends in .img gives HFA, the driver of that extension.
    EXPECT_EQ(ReadWithGdal("grid").driver, "AIG");
    Run("GenerateRaster", {"slope.json", "derived.img", "Raster ms.tif", "#", "GDB Raster"});
    EXPECT_EQ(ReadWithGdal("derived.img").driver, "HFA");
}

TEST_F(ImageryTools, GenerateRasterWritesOnTheEnvironmentsGrid) {
    // Argument names are read without the blanks round them; a property without a value is none.
    Run("GenerateRaster", {"slope.json", "trimmed.tif", "' Raster ' ms.tif;'  ' x", "Source '';Other val"});
    const PeerRaster trimmed = ReadWithGdal("trimmed.tif");
    // The name ' Raster ' found its argument and the row with a blank name did no harm, since the
    // run gave the full 30 columns.
    EXPECT_EQ(trimmed.columns, c_columns);
    EXPECT_FALSE(trimmed.metadata.contains("Source"));
    EXPECT_EQ(trimmed.metadata.at("Other"), "val");

    environment.Set(GPEnvConstants::c_cellSize, "40");
    environment.Set(GPEnvConstants::c_extent, "500000 3999800 500400 4000000");
    Run("GenerateRaster", {"slope.json", "clipped.tif", "Raster ms.tif"});
    const PeerRaster clipped = ReadWithGdal("clipped.tif");
    // The extent is 400 by 200 m, so cells of 40 m make 10 columns and 5 rows. The input's own 20
    // m and its full 600 m are both overridden.
    EXPECT_EQ(std::tuple(clipped.columns, clipped.rows), std::tuple(10, 5));
    EXPECT_EQ(std::tuple(clipped.transform[0], clipped.transform[1], clipped.transform[3]),
              std::tuple(500000.0, 40.0, 4000000.0));
}

// The adapter runs a tool, keeps the output in the cache and reads it from there. The test tells a
// second run of the tool from a reading of the cache by exchanging the kept file.
TEST_F(ImageryTools, AdapterRunsOnce) {
    WriteText("copy.json", CopyTemplate("ms.tif", "copy.tif"));
    Run("GenerateRaster", {"copy.json", "first.tif"});
    EXPECT_EQ(ReadWithGdal("first.tif").cells, ReadWithGdal("ms.tif").cells);
    ASSERT_TRUE(fs::exists("cache/copy.tif"));
    // What is in the cache is read without running the tool again.
    fs::remove_all("cache/copy.tif");
    // A raster unlike the real output, 3 columns by 2 rows against 30 by 20, takes its place. If
    // the tool ran again, the second output would have 30 columns.
    WriteWithGdal("cache/copy.tif", "GTiff", 3, 2, 1, GDT_Byte, {0, 1, 0, 0, 0, -1}, std::nullopt,
                  [](int, int c, int) { return c; });
    Run("GenerateRaster", {"copy.json", "second.tif"});
    EXPECT_EQ(ReadWithGdal("second.tif").columns, 3);
    // The outputs are found from the template alone. After this, a run would have to call the tool
    // again.
    ClearAdapterOutputs(FunctionTemplate::Load("copy.json"));
    EXPECT_FALSE(fs::exists("cache/copy.tif"));
}

TEST_F(ImageryTools, AdapterEnvironmentOfTheFunction) {
    WriteText("coarse.json", CopyTemplate("ms.tif", "coarse.tif", 40));
    Run("GenerateRaster", {"coarse.json", "coarse_out.tif"});
    const PeerRaster coarse = ReadWithGdal("coarse_out.tif");
    // The cell size of the function reaches the tool: 600 m / 40 m = 15 columns and 400 m / 40 m =
    // 10 rows.
    EXPECT_EQ(std::tuple(coarse.columns, coarse.rows, coarse.transform[1]), std::tuple(15, 10, 40.0));
    // Without an output name the tool writes "raster" in a folder named by the arguments.
    WriteText("unnamed.json", R"({"function": "GPAdapter", "arguments": {"ToolName": "CopyRaster",
        "PrimaryInputParameterName": "in_raster", "OutputRasterParameterName": "out_rasterdataset",
        "in_raster": "ms.tif"}})");
    Run("GenerateRaster", {"unnamed.json", "unnamed.tif"});
    EXPECT_EQ(ReadWithGdal("unnamed.tif").cells, ReadWithGdal("ms.tif").cells);
    // The path can be worked out from the function without running it, which is how the test finds
    // an output that no one named.
    const String output = AdapterOutputPath(FunctionTemplate::Load("unnamed.json").Root());
    EXPECT_EQ(fs::path(output).filename(), "raster");
    EXPECT_TRUE(RasterExists(output));
    ClearAdapterOutputs(FunctionTemplate::Load("unnamed.json"));
    // The folder was made for these arguments, so clearing the outputs takes it away as a whole. A
    // folder that the user named is treated otherwise, as the test of the cache location shows.
    EXPECT_FALSE(fs::exists(fs::path(output).parent_path()));

    // The tool runs in the caller's environment: its cell size where the function gives none, and its extent.
    environment.Set(GPEnvConstants::c_cellSize, "60");
    environment.Set(GPEnvConstants::c_extent, "500000 3999600 500300 4000000");
    WriteText("caller.json", CopyTemplate("ms.tif", "caller.tif"));
    WriteText("own.json", CopyTemplate("ms.tif", "own.tif", 40));
    Run("GenerateRaster", {"caller.json", "caller_out.tif"});
    Run("GenerateRaster", {"own.json", "own_out.tif"});
    // Read from the cache, so that the check sees what the tool wrote and not what Generate Raster
    // made of it. The extent of 300 by 400 m comes from the caller in both: at 60 m it gives 5
    // columns and, from 6.67, 7 rows; at the function's own 40 m, 7.5 gives 8 columns.
    const PeerRaster caller = ReadWithGdal("cache/caller.tif"), own = ReadWithGdal("cache/own.tif");
    EXPECT_EQ(std::tuple(caller.columns, caller.rows, caller.transform[1]), std::tuple(5, 7, 60.0));
    EXPECT_EQ(std::tuple(own.columns, own.transform[1]), std::tuple(8, 40.0));
}

TEST_F(ImageryTools, AdapterTakesItsRasterInfoAndItsCacheLocation) {
    WriteCeaCorner();
    // Without "TempPath" the output lies in the cache location; the raster information comes before the caller's
    // environment, and gives the function's pixel type.
    WriteText("described.json",
              ReplaceAll(CopyTemplate("cea.tif", "c.tif"), R"("TempPath": "cache")",
                         R"("CacheLocation": "kept", "RasterInfo": "CellSize 120; )"
                         R"(Extent -28493.17 4255404.54 -27533.17 4255884.54; PixelType 32_BIT_FLOAT")"));
    // The caller's settings would give 960 / 240 = 4 columns and 720 / 240 = 3 rows. The raster
    // information asks for 120 m over 960 by 480 m, which makes 8 by 4, so the size tells which of
    // them was followed.
    environment.Set(GPEnvConstants::c_cellSize, "240");
    environment.Set(GPEnvConstants::c_extent, "-28493.17 4255164.54 -27533.17 4255884.54");
    Run("GenerateRaster", {"described.json", "described.tif"});
    const PeerRaster kept = ReadWithGdal("kept/c.tif");
    // The file in the cache keeps the bytes of its input. The pixel type of the raster information
    // belongs to the function, so only what is read through it has become reals, as the next check
    // shows.
    EXPECT_EQ(std::tuple(kept.columns, kept.rows, kept.transform[1], kept.type), std::tuple(8, 4, 120.0, GDT_Byte));
    EXPECT_EQ(ReadWithGdal("described.tif").type, GDT_Float32);
    EXPECT_FALSE(fs::exists("cache"));
    // What Generate Raster writes then lies on its own environment's grid; without one, on the function's.
    environment = Environment();
    Run("GenerateRaster", {"described.json", "again.tif"});
    const PeerRaster again = ReadWithGdal("again.tif");
    EXPECT_EQ(std::tuple(again.columns, again.rows, again.type), std::tuple(8, 4, GDT_Float32));
    EXPECT_EQ(again.cells, kept.cells);
    // The cache location is the user's: clearing the outputs leaves the folder.
    ClearAdapterOutputs(FunctionTemplate::Load("described.json"));
    EXPECT_FALSE(fs::exists("kept/c.tif"));
    EXPECT_TRUE(fs::exists("kept"));

    // The cells on the diagonal have no data. The value -9999 fits Int16 but no unsigned byte,
    // which is what the last of the refused cases needs.
    WriteWithGdal("dem.tif", "GTiff", 4, 3, 1, GDT_Int16, {0, 10, 0, 30, 0, -10}, -9999,
                  [](int, int c, int r) { return c == r ? -9999 : 100 * c + r; });
    // Each case spoils one part of the raster information: a misspelt name, an extent whose
    // greatest x of 0 is below its least of 1, a pixel type that does not exist, and one that has
    // no room for the NoData of its input.
    const struct {
        const char* input;
        const char* info;
        const char* refusal;
    } refused[] = {
        {"cea.tif", "CelSize 30", "its RasterInfo has no argument CelSize; did you mean CellSize?"},
        {"cea.tif", "Extent 1 2 0 3",
         R"(its RasterInfo gives Extent "1 2 0 3", where "xmin ymin xmax ymax", the least before the greatest belongs)"},
        {"cea.tif", "PixelType 12_BIT", R"(its RasterInfo gives PixelType "12_BIT", where one of 1_BIT)"},
        {"dem.tif", "PixelType 8_BIT_UNSIGNED",
         "its RasterInfo gives the pixel type 8_BIT_UNSIGNED, which cannot hold the NoData -9999 of"},
    };
    for (const auto& [input, info, refusal] : refused) {
        // The member is put in front of "TempPath", which is written back behind it, so the rest
        // of the template stays as CopyTemplate made it.
        WriteText("bad.json", ReplaceAll(CopyTemplate(input, "bad.tif"), R"("TempPath")",
                                         Format(R"("RasterInfo": "{}", "TempPath")", info)));
        const ToolResult run = Try("GenerateRaster", {"bad.json", "bad_out.tif"});
        EXPECT_THAT(run.ErrorText(), testing::HasSubstr(refusal)) << info;
        EXPECT_FALSE(fs::exists("bad_out.tif"));
    }
    // A NoData that reals hold stays; the parts may be the members of a list.
    WriteText("real.json", ReplaceAll(CopyTemplate("dem.tif", "real.tif"), R"("TempPath")",
                                      R"("RasterInfo": ["PixelType 32_BIT_FLOAT"], "TempPath")"));
    Run("GenerateRaster", {"real.json", "real_out.tif"});
    const PeerRaster real = ReadWithGdal("real_out.tif");
    EXPECT_EQ(std::tuple(real.type, real.noData), std::tuple(GDT_Float32, std::optional(-9999.0)));
}

// A file in the cache counts only if it can be opened as a raster. Otherwise the tool runs again
// and replaces it, as after a run that was broken off.
TEST_F(ImageryTools, AdapterUnreadableOutputRunsAgain) {
    WriteText("copy.json", CopyTemplate("ms.tif", "copy.tif"));
    fs::create_directory("cache");
    WriteText("cache/copy.tif", "not a raster");
    Run("GenerateRaster", {"copy.json", "again.tif"});
    EXPECT_EQ(ReadWithGdal("again.tif").cells, ReadWithGdal("ms.tif").cells);
    // A tool that fails fails the function raster, with the tool's error.
    WriteText("bad.json",
              ReplaceAll(CopyTemplate("ms.tif", "bad.tif"), "\"TempPath\"", "\"pixel_type\": \"9_BIT\", \"TempPath\""));
    EXPECT_THAT(Try("GenerateRaster", {"bad.json", "bad_out.tif"}).ErrorText(), testing::HasSubstr("CopyRaster"));
}

// Two runs that need the same output must not write it at once: the one that finds the lock file
// held waits. The test holds the lock itself, so it can decide how long the others have to wait.
TEST_F(ImageryTools, AdapterProducersWait) {
    WriteText("copy.json", CopyTemplate("ms.tif", "copy.tif"));
    fs::create_directory("cache");
    // The lock lies beside the output, under its name with .lock added. The folder has to exist
    // before this line, which is why the test makes it instead of leaving that to the adapter.
    File holder("cache/copy.tif.lock", File::Mode::Create);
    ASSERT_TRUE(holder.TryLock());
    SaveFunctionRaster(FunctionTemplate::Load("copy.json"), "copy.afr");
    std::future<void> waiting = std::async(std::launch::async, [] {
        RasterDataset::Open(R"({"function": "Identity", "arguments": {"Raster": "copy.afr"}})");
    });
    // Still waiting after half a second is the expected outcome. The launch policy async matters
    // here: a deferred call would not have started, and wait_for would answer deferred instead of
    // timeout. The checks up to the release of the lock are EXPECT and not ASSERT, since leaving
    // the test early would destroy the future first, whose destructor waits for the thread while
    // the lock is still held.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(500)), std::future_status::timeout);
    EXPECT_FALSE(fs::exists("cache/copy.tif"));
    // A run that is cancelled while it waits stops waiting.
    ProgressLog stopped;
    stopped.stopAt = 1;
    const auto start = std::chrono::steady_clock::now();
    const ToolResult cancelled = Try("GenerateRaster", {"copy.json", "cancelled.tif"}, &stopped);
    EXPECT_EQ(cancelled.status, E_ABORT);
    // The lock is still held at this point, so the run can only have ended because of the
    // cancellation. The bound of ten seconds leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(10));
    EXPECT_FALSE(fs::exists("cancelled.tif"));

    // Assigning an empty File lets go of the lock. This has to come before get, which would
    // otherwise wait for a thread that waits for this lock. Besides waiting, get throws again what
    // the thread threw, so a failure to open the raster is not lost.
    holder = File();
    waiting.get();
    EXPECT_TRUE(RasterExists("cache/copy.tif"));
}

// Compares every cell of three methods with its formula, using bands that were resampled apart
// from the tool. The parameters are the image, the bands for red, green, blue and infrared counted
// from 1, the output, the panchromatic image, the method and the four weights.
TEST_F(ImageryTools, CreatePansharpenedRasterDatasetFollowsTheFormulas) {
    const std::vector<std::vector<double>> m = MsOnPanGrid();
    const std::vector<double> p = ReadWithGdal("pan.tif").cells[0];
    const double w[] = {0.25, 0.25, 0.25, 0.25};
    for (const StringView method : {"BROVEY", "SIMPLE_MEAN", "Kavo"}) {
        const String output = Format("{}.tif", method);
        Run("CreatePansharpenedRasterDataset",
            {"ms.tif", "3", "2", "1", "4", output, "pan.tif", String(method), "0.25", "0.25", "0.25", "0.25"});
        const PeerRaster sharp = ReadWithGdal(output);
        ASSERT_EQ(std::tuple(sharp.columns, sharp.bands, sharp.type), std::tuple(4 * c_columns, 4, GDT_UInt16));
        // The bands 3, 2, 1 and 4 of the call, counted from zero. The output holds them in this
        // order, so its band k is compared with band order[k] of the input.
        const int order[] = {2, 1, 0, 3};
        for (size_t i = 0; i < p.size(); ++i) {
            double sum = 0;
            for (const int b : order)
                sum += w[b] * m[b][i];
            for (size_t k = 0; k < 4; ++k) {
                const double mi = m[order[k]][i];
                // With a band at 40, a panchromatic cell at 50 and a weighted sum of 45, BROVEY
                // gives 40 * 50 / 45 = 44.4, SIMPLE_MEAN (40 + 50) / 2 = 45 and the last form 40 +
                // 50 - 45 = 45. The result is rounded, a half going to the even number, and kept
                // within the 16 bits of the output.
                const double expected = method == "BROVEY"        ? mi * p[i] / sum
                                        : method == "SIMPLE_MEAN" ? (mi + p[i]) / 2
                                                                  : mi + p[i] - sum;
                ASSERT_EQ(sharp.cells[k][i], std::clamp(std::nearbyint(expected), 0.0, 65535.0))
                    << method << " " << k << " " << i;
            }
        }
    }
    // The weights follow the method where they are not given.
    const ToolResult ihs =
        Run("CreatePansharpenedRasterDataset", {"ms.tif", "3", "2", "1", "4", "ihs.tif", "pan.tif", "IHS"});
    // No weights were given in this call, so these are the defaults of the method, shown in the
    // parameters after the run.
    EXPECT_EQ(std::tuple(ihs["red_weight"].text, ihs["infrared_weight"].text), std::tuple("0.334", "0"));
    const ToolResult mean =
        Run("CreatePansharpenedRasterDataset", {"ms.tif", "3", "2", "1", "4", "mean.tif", "pan.tif", "Simple Mean"});
    EXPECT_EQ(mean["pansharpening_type"].text, "SIMPLE_MEAN");
    // A simple mean uses no weights, so the parameter is switched off. The name of the method was
    // given as shown to the user and comes back as its keyword.
    EXPECT_FALSE(mean["red_weight"].enabled);
    // The image has four bands, so a blue band of 9 is refused.
    EXPECT_EQ(
        Try("CreatePansharpenedRasterDataset", {"ms.tif", "3", "2", "9", "", "bad.tif", "pan.tif", "IHS"}).ErrorId(),
        1543);
    EXPECT_EQ(Try("CreatePansharpenedRasterDataset",
                  {"ms.tif", "3", "2", "1", "4", "gs.tif", "pan.tif", "Gram-Schmidt", "0", "0", "0", "1"})
                  .ErrorId(),
              941);
}

// Sharpening has to happen on the values and not on the stored cells, and the result has to be
// stored by the scale of the multispectral image, so that its bands can be read like those of the
// input.
TEST_F(ImageryTools, CreatePansharpenedRasterDatasetSharpensTheValuesOfScaledImages) {
    // The same cells as stored, standing for 2 * m + 1 in each multispectral band and 0.5 * p + 10 in the
    // panchromatic image: the result is stored by the multispectral scale.
    fs::copy_file("ms.tif", "scaled_ms.tif");
    fs::copy_file("pan.tif", "scaled_pan.tif");
    ScaleWithGdal("scaled_ms.tif", {{2, 1}, {2, 1}, {2, 1}, {2, 1}});
    ScaleWithGdal("scaled_pan.tif", {{0.5, 10}});
    // The plain ms.tif is resampled here, since its cells are the stored cells of the scaled copy.
    // The scale is applied in the loop below.
    const std::vector<std::vector<double>> m = MsOnPanGrid();
    const std::vector<double> p = ReadWithGdal("pan.tif").cells[0];
    const int order[] = {2, 1, 0, 3};
    for (const StringView method : {"BROVEY", "IHS", "SIMPLE_MEAN", "Kavo"}) {
        const String output = Format("scaled_{}.tif", method);
        Run("CreatePansharpenedRasterDataset", {"scaled_ms.tif", "3", "2", "1", "4", output, "scaled_pan.tif",
                                                String(method), "0.25", "0.25", "0.25", "0.25"});
        const PeerRaster sharp = ReadWithGdal(output);
        const ValueScaling scaling = RasterDataset::Open(output).OpenStore()->GetScaling(0);
        EXPECT_EQ(std::pair(scaling.scale, scaling.offset), std::pair(2.0, 1.0)) << method;
        for (size_t i = 0; i < p.size(); ++i) {
            const double pan = 0.5 * p[i] + 10;
            double sum = 0, intensity = 0;
            for (size_t k = 0; k < 4; ++k) {
                sum += 0.25 * (2 * m[order[k]][i] + 1);
                // IHS leaves the infrared band out of the intensity. The weights of the other
                // three add up to 0.75, so the sum is divided by that further down to make it a
                // weighted mean.
                intensity += k < 3 ? 0.25 * (2 * m[order[k]][i] + 1) : 0;
            }
            for (size_t k = 0; k < 4; ++k) {
                const double mi = 2 * m[order[k]][i] + 1;
                const double value = method == "BROVEY"        ? mi * pan / sum
                                     : method == "IHS"         ? mi + pan - intensity / 0.75
                                     : method == "SIMPLE_MEAN" ? (mi + pan) / 2
                                                               : mi + pan - sum;
                // The value is brought back to a stored cell by taking off the offset 1 and
                // dividing by the scale 2. With stored cells of 40 and 50, the values are 81 and
                // 35, their mean is 58, and the cell is (58 - 1) / 2 = 28.5 before rounding. A
                // difference of one cell is allowed.
                ASSERT_NEAR(sharp.cells[k][i], std::clamp(std::nearbyint((value - 1) / 2), 0.0, 65535.0), 1)
                    << method << " " << k << " " << i;
            }
        }
    }
}

TEST_F(ImageryTools, GramSchmidtSharpensTheValuesOfBandsOfDifferentScales) {
    // The values of ms.tif, stored by another scale and offset in each band, and of pan.tif by its own: the sharpened
    // values are those of the images as they are, each band within the rounding of its cells.
    const std::vector<std::pair<double, double>> scalings{{0.5, 0}, {1, -100}, {0.25, 0}, {2, 1}};
    // The inverse of a scale: a value of 40 is stored as 80 at a scale of 0.5, and as 140 at a
    // scale of 1 and an offset of -100. The file holds reals, so nothing is rounded that would
    // blur the comparison.
    const auto stored = [&](int b, int c, int r) { return (Ms(b, c, r) - scalings[b].second) / scalings[b].first; };
    WriteWithGdal("scaled_ms.tif", "GTiff", c_columns, c_rows, 4, GDT_Float32, {500000, 20, 0, 4000000, 0, -20},
                  std::nullopt, stored);
    ScaleWithGdal("scaled_ms.tif", scalings);
    fs::copy_file("pan.tif", "scaled_pan.tif");
    // The scaled panchromatic image stands for 0.5 * p + 10 and not for p. Both runs can agree
    // only because Gram-Schmidt first fits the panchromatic image to the mean and deviation of the
    // simulated one, which takes out such a linear change.
    ScaleWithGdal("scaled_pan.tif", {{0.5, 10}});
    for (const auto& [ms, pan, output] :
         {std::tuple{"ms.tif", "pan.tif", "plain.tif"}, {"scaled_ms.tif", "scaled_pan.tif", "scaled.tif"}})
        Run("CreatePansharpenedRasterDataset",
            {ms, "1", "2", "3", "4", output, pan, "Gram-Schmidt", "0.1", "0.2", "0.3", "0.4"});
    const PeerRaster plain = ReadWithGdal("plain.tif"), scaled = ReadWithGdal("scaled.tif");
    ASSERT_EQ(plain.cells.size(), 4u);
    ASSERT_EQ(scaled.cells.size(), 4u);
    const RasterDataset kept = RasterDataset::Open("scaled.tif");
    for (int b = 0; b < 4; ++b) {
        const ValueScaling scaling = kept.OpenStore()->GetScaling(b);
        EXPECT_EQ(std::pair(scaling.scale, scaling.offset), scalings[b]) << b;
        double farthest = 0;
        for (size_t i = 0; i < plain.cells[b].size(); ++i)
            farthest =
                std::max(farthest, std::abs(scaled.cells[b][i] * scaling.scale + scaling.offset - plain.cells[b][i]));
        // The cells of plain.tif are whole numbers, at most 0.5 away from the real result, while
        // the scaled output is stored as reals. The small addition covers the arithmetic.
        EXPECT_LE(farthest, 0.5 + 1e-6) << "band " << b + 1;
    }
}

// The size of 600 by 520 output cells makes the tool work in several blocks, and a single cell
// without data is placed among them, once in either image.
TEST_F(ImageryTools, CreatePansharpenedRasterDatasetSharpensEveryBlockAlike) {
    // Images of several blocks, with cells at the edges whose kernels reach beyond the multispectral image, and a
    // block where a multispectral cell lacks data, as then do the 4 by 4 panchromatic cells whose centres fall on it,
    // or a panchromatic one: each cell as the formula has it from the bands resampled alone.
    constexpr int c_wide = 150, c_high = 130;
    const auto ms = [](int b, int c, int r) {
        return 300 + 40 * b + std::fmod(c * (b + 3) + r * 7 + (c * r) % 11, 90);
    };
    const auto pan = [](int, int c, int r) { return 250 + (c * 13 + r * 3) % 97; };
    for (const bool panHole : {false, true}) {
        SCOPED_TRACE(panHole);
        // Files of their own for each case, as the process keeps what it read of a file.
        const String msPath = Format("ms_{}.tif", panHole), panPath = Format("pan_{}.tif", panHole);
        // The cell at column 100 and row 90 lacks data in all four bands. The formulas start at
        // 300 and 250, so they cannot produce the NoData 0 by themselves.
        WriteWithGdal(msPath, "GTiff", c_wide, c_high, 4, GDT_UInt16, {500000, 20, 0, 4000000, 0, -20}, 0.0,
                      [&](int b, int c, int r) { return !panHole && c == 100 && r == 90 ? 0 : ms(b, c, r); });
        // Column 401 and row 362 lie within that same multispectral cell, as 401 / 4 and 362 / 4
        // are 100 and 90 in whole numbers. Both cases thus strike the same spot on the ground.
        WriteWithGdal(panPath, "GTiff", 4 * c_wide, 4 * c_high, 1, GDT_UInt16, {500000, 5, 0, 4000000, 0, -5}, 0.0,
                      [&](int, int c, int r) { return panHole && c == 401 && r == 362 ? 0 : pan(0, c, r); });
        Run("CreatePansharpenedRasterDataset", {msPath, "1", "2", "3", "4", Format("blocks_{}.tif", panHole), panPath,
                                                "BROVEY", "0.25", "0.25", "0.25", "0.25"});
        const PeerRaster sharp = ReadWithGdal(Format("blocks_{}.tif", panHole));
        ASSERT_EQ(std::tuple(sharp.columns, sharp.rows, sharp.bands), std::tuple(4 * c_wide, 4 * c_high, 4));
        Raster view(RasterDataset::Open(msPath));
        view.SetGrid(RasterDataset::Open(panPath).Grid());
        view.SetResampling(Resampling::Bilinear);
        view.SetPixelType(PixelType::F64);
        // With NaN for NoData, a cell that lacks one band makes the whole weighted sum NaN, so one
        // test finds it below. With 0, the cell would pass for a dark one.
        view.SetNoData(std::nan(""));
        RasterReader reader(view);
        const size_t count = sharp.cells[0].size();
        std::vector<std::vector<double>> m(4, std::vector<double>(count));
        for (int b = 0; b < 4; ++b)
            reader.Read(b, {0, 0, sharp.columns, sharp.rows}, m[b].data());
        const std::vector<double> p = ReadWithGdal(panPath).cells[0];
        int missing = 0;
        for (size_t i = 0; i < count; ++i) {
            const double sum = 0.25 * m[0][i] + 0.25 * m[1][i] + 0.25 * m[2][i] + 0.25 * m[3][i];
            const bool lacking = std::isnan(sum) || p[i] == 0;
            missing += lacking;
            for (size_t k = 0; k < 4; ++k) {
                const double expected = lacking ? 0 : std::nearbyint(m[k][i] * p[i] / sum);
                ASSERT_EQ(sharp.cells[k][i], expected) << k << " " << i % sharp.columns << " " << i / sharp.columns;
            }
        }
        // One multispectral cell covers 4 * 4 = 16 panchromatic cells, while a hole in the
        // panchromatic image costs only itself. The count also guards the loop, which would be
        // satisfied with a reference that lacks too many cells.
        EXPECT_EQ(missing, panHole ? 1 : 16);
    }
}

TEST_F(ImageryTools, CreatePansharpenedRasterDatasetTagsNoBandAsAlpha) {
    // Four bands of bytes, which the format library would make red, green, blue and alpha.
    WriteWithGdal("ms8.tif", "GTiff", c_columns, c_rows, 4, GDT_Byte, {500000, 20, 0, 4000000, 0, -20}, std::nullopt,
                  [](int band, int c, int r) { return 40 + 20 * band + (c + r) % 7; });
    WriteWithGdal("pan8.tif", "GTiff", 4 * c_columns, 4 * c_rows, 1, GDT_Byte, {500000, 5, 0, 4000000, 0, -5},
                  std::nullopt, [](int, int c, int r) { return 90 + (c * r) % 11; });
    Run("CreatePansharpenedRasterDataset", {"ms8.tif", "3", "2", "1", "4", "sharp8.tif", "pan8.tif", "Kavo"});
    // Opened with GDAL directly, since the tag of a band is what is asked for here and not its
    // cells. A band tagged as alpha would be shown as transparency by programs that read the file.
    GDALDatasetUniquePtr sharp(GDALDataset::Open("sharp8.tif", GDAL_OF_RASTER));
    ASSERT_TRUE(sharp);
    ASSERT_EQ(sharp->GetRasterCount(), 4);
    for (int band = 1; band <= 4; ++band)
        EXPECT_NE(sharp->GetRasterBand(band)->GetColorInterpretation(), GCI_AlphaBand) << band;
}

TEST_F(ImageryTools, CreatePansharpenedRasterDatasetKeepsEveryBand) {
    WriteWithGdal("ms5.tif", "GTiff", c_columns, c_rows, 5, GDT_UInt16, {500000, 20, 0, 4000000, 0, -20}, std::nullopt,
                  Ms);
    const std::vector<std::vector<double>> m = MsOnPanGrid("ms5.tif", 5);
    const std::vector<double> p = ReadWithGdal("pan.tif").cells[0];
    // The infrared band comes fourth only where the method weighs it in; the bands left over follow in their order.
    struct Case {
        const char* method;
        // The input bands, counted from zero, in the order of the output. The infrared band is
        // number 5 in the call, so index 4 moves up to the fourth place for the method that weighs
        // it in, and stays last for the simple mean.
        std::array<int, 5> order;
    };
    for (const Case& c : {Case{"SIMPLE_MEAN", {2, 1, 0, 3, 4}}, Case{"Kavo", {2, 1, 0, 4, 3}}}) {
        SCOPED_TRACE(c.method);
        const String output = Format("{}.tif", c.method);
        Run("CreatePansharpenedRasterDataset",
            {"ms5.tif", "3", "2", "1", "5", output, "pan.tif", c.method, "0.25", "0.25", "0.25", "0.25"});
        const PeerRaster sharp = ReadWithGdal(output);
        ASSERT_EQ(sharp.bands, 5);
        for (size_t i = 0; i < p.size(); ++i) {
            const double sum = 0.25 * (m[2][i] + m[1][i] + m[0][i] + m[4][i]);
            for (size_t k = 0; k < 5; ++k) {
                const double mi = m[static_cast<size_t>(c.order[k])][i];
                // The name is a plain character pointer, so one side is made a StringView;
                // comparing two pointers would compare addresses and not texts.
                const double expected = c.method == StringView("Kavo") ? mi + p[i] - sum : (mi + p[i]) / 2;
                ASSERT_EQ(sharp.cells[k][i], std::clamp(std::nearbyint(expected), 0.0, 65535.0)) << k << " " << i;
            }
        }
    }
    // Within the extent setting, at the panchromatic image's cells.
    environment.Set(GPEnvConstants::c_extent, "500000 3999800 500200 4000000");
    Run("CreatePansharpenedRasterDataset", {"ms5.tif", "3", "2", "1", "5", "clipped.tif", "pan.tif", "Kavo"});
    // The extent is 200 by 200 m, and at 5 m this makes 40 by 40 cells, not the 10 by 10 that the
    // multispectral cell size would give.
    const PeerRaster clipped = ReadWithGdal("clipped.tif");
    EXPECT_EQ(std::tuple(clipped.columns, clipped.rows, clipped.transform[1]), std::tuple(40, 40, 5.0));
}

// The target image is a known mixture of bands, so the fit has one right answer: half of band 1
// and a quarter of band 3, with nothing of the others.
TEST_F(ImageryTools, ComputePansharpenWeightsFitsThePanchromaticImage) {
    WriteWithGdal("exact.tif", "GTiff", c_columns, c_rows, 1, GDT_Float64, {500000, 20, 0, 4000000, 0, -20},
                  std::nullopt, [](int, int c, int r) { return 0.25 * Ms(2, c, r) + 0.5 * Ms(0, c, r); });
    // The weights come back in the order in which the bands were named, and the two blanks in the
    // list do no harm. Without a list, all four bands of the image are fitted in their own order.
    EXPECT_EQ(Run("ComputePansharpenWeights", {"ms.tif", "exact.tif", "3  2 1"}).Output("out_string"),
              "3 0.25;2 0;1 0.5");
    EXPECT_EQ(Run("ComputePansharpenWeights", {"ms.tif", "exact.tif"}).Output("out_string"), "1 0.5;2 0;3 0.25;4 0");
    // A band named twice, a band 0, a list of only two, a word in place of a number, and a band 5
    // of an image with four are refused alike.
    for (const StringView bad : {"3 3 1", "0 1 2", "1 2", "1 2 x", "1 2 5"})
        EXPECT_EQ(Try("ComputePansharpenWeights", {"ms.tif", "exact.tif", String(bad)}).ErrorId(), 1543) << bad;
    WriteWithGdal("two.tif", "GTiff", 4, 4, 2, GDT_Byte, {500000, 20, 0, 4000000, 0, -20}, std::nullopt,
                  [](int b, int c, int) { return b + c; });
    // An image of two bands is too small for the tool as a whole, so it is refused with another
    // number than a wrong list.
    EXPECT_EQ(Try("ComputePansharpenWeights", {"two.tif", "exact.tif"}).ErrorId(), 255);
}

// A package is a zip archive, and the raster may lie in a folder within it. The tools take it
// wherever a raster is expected, from disk or from a web address, and must clean up what they
// unpacked.
TEST_F(ImageryTools, ImagePackagesAreReadAsOneRaster) {
    ZipWriter package("images.ipk");
    package.AddFile("west/ms.tif", "ms.tif");
    package.Close();
    Run("CopyRaster", {"images.ipk", "copied.tif"});
    EXPECT_EQ(ReadWithGdal("copied.tif").cells, ReadWithGdal("ms.tif").cells);
    Run("GenerateRaster", {"slope.json", "from_package.tif", "Raster images.ipk"});
    EXPECT_EQ(ReadWithGdal("from_package.tif").columns, c_columns);
    // One on a web server, fetched for the run.
    {
        // The server lives only within this block and serves the same package under two addresses,
        // one of them without a file extension, so that the second cannot be told to be a package
        // by its name.
        const LoopbackServer server(
            {{"images.ipk", ReadFile("images.ipk")}, {"sharing/content/items/4f2e", ReadFile("images.ipk")}});
        Run("GenerateRaster", {"slope.json", "fetched.tif", "Raster " + server.Address("images.ipk")});
        EXPECT_EQ(ReadWithGdal("fetched.tif").cells, ReadWithGdal("from_package.tif").cells);
        // Copy Raster takes a package's address, and a shared item's, which it fetches as a package.
        for (const String& address : {server.Address("images.ipk"), server.Address("sharing/content/items/4f2e")}) {
            SCOPED_TRACE(address);
            fs::remove("web.tif");
            Run("CopyRaster", {address, "web.tif"});
            EXPECT_EQ(ReadWithGdal("web.tif").cells, ReadWithGdal("ms.tif").cells);
        }
        // An address that the server does not have fails when the run fetches it, and writes nothing.
        const ToolResult missing = Try("CopyRaster", {server.Address("gone.ipk"), "gone.tif"});
        // The address is well formed, so the failure comes from the fetch itself. No partial
        // output may be left behind.
        EXPECT_FALSE(missing.ok);
        EXPECT_FALSE(fs::exists("gone.tif"));
    }
    // What was unpacked goes with the run.
    for (const fs::directory_entry& entry : fs::directory_iterator("."))
        EXPECT_FALSE(entry.is_directory() && entry.path().filename().string().starts_with("s")) << entry.path();
}

}  // namespace
}  // namespace kessaline
