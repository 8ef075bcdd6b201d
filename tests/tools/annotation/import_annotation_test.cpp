/*
 * Runs ImportCADAnnotation and ImportCoverageAnnotation on small inputs and reads back what they
 * make: the rows, the outlines, the symbols and classes of the annotation extension, and the
 * messages. The input is either a class written through TableWriter, which stands in for a drawing
 * without needing a DXF reader, or a DXF text that goes through the reader as well. Run is used
 * where the tool should succeed, Try where the status or the error is itself examined. Inputs have
 * to be committed before a tool is run on them, and expected sizes are worked out from text
 * height, font metrics and reference scale.
 */
#include "host/data/annotation/text_extent.h"
#include "host/data/gpkg/sqlite.h"
#include "host/data/table_writer.h"
#include "support/gdal_peer.h"
#include "tools/annotation/annotation_fixture.h"

namespace kessaline {
namespace {

using ImportAnnotation = ToolTest;

// An aggregate whose defaults describe a plain text at the origin, so that a test names just what
// matters to it: {"Roads", "Mill Lane"} is 2.5 high, unrotated, with justification 0.
// Initialisation goes by position, so a new member belongs at the end or the lists in the tests
// shift.
struct DrawingText {
    const char* layer;
    const char* text;
    double x = 0, y = 0, height = 2.5, angle = 0;
    int justification = 0, vertical = 0;
    const char* font = "DejaVu Sans";
};

/// The text of a drawing as its "Annotation" class holds it: points of the coverage-annotation type with a layer.
void MakeDrawingText(const String& path, const std::vector<DrawingText>& texts, int epsg = 32633) {
    // The order of these eight fields is the order of the values array below. TxtMemo has room for
    // 2049 characters where TxtValue stops at 255.
    TableSchema schema{.fields = {{.name = "Layer", .type = FieldType::Text, .length = 255},
                                  {.name = "TxtValue", .type = FieldType::Text, .length = 255},
                                  {.name = "TxtMemo", .type = FieldType::Text, .length = 2049},
                                  {.name = "TxtHt", .type = FieldType::Double},
                                  {.name = "TxtRotate", .type = FieldType::Double},
                                  {.name = "TxtFont", .type = FieldType::Text, .length = 255},
                                  {.name = "TxtJust", .type = FieldType::Integer},
                                  {.name = "VertAlign", .type = FieldType::Integer}},
                       .geometry = {.type = GeometryType::Point, .spatialReference = SpatialReference::FromEpsg(epsg)}};
    // Without this type the class would be ordinary points, which the import refuses, as
    // BadInputIsRefusedAndNothingIsMade shows with its parcels.
    schema.featureType = FeatureType::CoverageAnnotation;
    TableWriter writer(path, schema);
    for (const DrawingText& text : texts) {
        Row row = writer.NewRow();
        // TxtMemo is left null, so the text of these rows can come from TxtValue alone.
        const Variant values[] = {text.layer, text.text,          null,         text.height, text.angle,
                                  text.font,  text.justification, text.vertical};
        // PositionOf turns the index of a field in the schema into its place in the row, which
        // need not be the same number. The bound of 8 has to follow the number of fields and
        // values.
        for (int i = 0; i < 8; ++i)
            row[*writer.PositionOf(i)] = values[i];
        row.shape = Geometry::Point({text.x, text.y});
        writer.Insert(std::move(row));
    }
    // Rows are committed before the workspaces are closed, so the tool that runs next opens the
    // finished table instead of sharing the writer's connection.
    writer.Commit();
    CloseAllWorkspaces();
}

// Four texts on three layers: "Roads" comes back after "Water", so classes must be looked up and
// not merely started at each change of layer. "Mill Lane" alone is rotated, and "Avon" alone is
// centred and 5 high, which lets a mixed-up row show.
const std::vector<DrawingText> c_site = {{"Roads", "Mill Lane", 0, 0, 2.5, 30},
                                         {"roads", "Elm Row", 50, 0},
                                         {"Water", "Avon", 0, 50, 5, 0, 1, 0},
                                         {"Roads", "High Street", 100, 0}};

// Ids follow first appearance, not the alphabet: "High Street" comes last but returns to class 0,
// which "Mill Lane" opened.
TEST_F(ImportAnnotation, MakesAClassForEachLayerInTheOrderTheyAppear) {
    MakeDrawingText("site.gpkg/Annotation", c_site);
    const ToolResult result = Run("ImportCADAnnotation", {"site.gpkg/Annotation", "anno.gdb/labels", "1000"});
    const AnnotationExtension extension = ExtensionOfClass("anno.gdb/labels");
    StringArray classes;
    for (const AnnotationSubclass& own : extension.classes)
        classes.push_back(Format("{} {}", own.id, own.name));
    // Layers that differ in case are two.
    EXPECT_EQ(classes, (StringArray{"0 Roads", "1 roads", "2 Water"}));
    // 2.5 m at 1:1000 are 2.5 / (0.0254 / 72 x 1000) points.
    ASSERT_FALSE(extension.symbols.empty());
    // Worked out: 2.5 m on the ground is 2.5 mm on paper at 1:1000, and at 72 points to 25.4 mm
    // that makes about 7.087 points.
    EXPECT_NEAR(extension.symbols[0].size, 2.5 / 0.0254 * 72 / 1000, 1e-9);
    EXPECT_EQ(ReadGrid("anno.gdb/labels", "TextString, AnnotationClassID, Status, Angle, HorizontalAlignment, Layer"),
              (Grid{{"Mill Lane", 0, 0, 30, 0, "Roads"},
                    {"Elm Row", 1, 0, 0, 0, "roads"},
                    {"Avon", 2, 0, 0, 1, "Water"},
                    {"High Street", 0, 0, 0, 0, "Roads"}}));
    // Each annotation class is also a subtype of the table, hence three here as in the extension.
    EXPECT_EQ(OpenTable("anno.gdb/labels")->Schema().subtypes.subtypes.size(), 3);
    // The outline of the centred text on its baseline runs from the descender to the ascender of its font.
    const WKSEnvelope avon = ReadShapes("anno.gdb/labels")[2].Envelope();
    // Avon is the third row, 5 high with its baseline at y = 50. The descender reaches 5 x 483 /
    // 2048 = 1.18 below that, so yMin is about 48.82, and the whole height is about 5.82. The
    // tolerance is one hundredth of the text height.
    EXPECT_NEAR(avon.yMin, 50 - 5 * 483 / 2048.0, 0.01 * 5);
    EXPECT_NEAR(avon.Height(), 5 * (1901 + 483) / 2048.0, 0.01 * 5);
    // The text is placed at x = 0 with justification 1, so its outline extends equally to both
    // sides of 0.
    EXPECT_NEAR((avon.xMin + avon.xMax) / 2, 0, 1e-6);
}

TEST_F(ImportAnnotation, ATextInAnotherFontThanItsSymbolsKeepsItsOwn) {
    // Layers differ as well as fonts, so that it takes ONE_CLASS_ONLY to bring the three texts
    // together under one class and make their fonts compete.
    MakeDrawingText("fonts.gpkg/Annotation", {{"A", "one", 0, 0, 2.5, 0, 0, 0, "gothgbt.lff"},
                                              {"B", "two", 10, 0, 2.5, 0, 0, 0, "cursive.lff"},
                                              {"C", "three", 20, 0, 2.5, 0, 0, 0, "DejaVuSans.ttf"}});
    Run("ImportCADAnnotation", {"fonts.gpkg/Annotation", "anno.gpkg/fonts", "1000", "ONE_CLASS_ONLY"});
    // The first text brings the class's symbol; the others, which share the symbol for mismatches, override its font.
    EXPECT_EQ(ReadGrid("anno.gpkg/fonts", "TextString, FontName, Override"),
              (Grid{{"one", "gothgbt.lff", 0}, {"two", "cursive.lff", 0}, {"three", "DejaVuSans.ttf", 1}}));
}

TEST_F(ImportAnnotation, ProposesAFreeNameInTheScratchOrCurrentGeodatabase) {
    MakeDrawingText("site.gpkg/Annotation", c_site);
    // Runs the tool with "#" for the output and gives back the last two parts of the path it
    // chose, such as "anno.gpkg/Annotation_ImportCADAnnotati", so that the folder of the test run
    // does not enter the comparison. An empty proposal is returned as it is, since it has no parts
    // to take.
    const auto proposed = [&] {
        const String output =
            Try("ImportCADAnnotation", {"site.gpkg/Annotation", "#", "1000"})["output_featureclass"].value.Text();
        return output.empty()
                   ? output
                   : GPCatalogPath(GPCatalogPath(output).GetPath()).GetFile() + '/' + GPCatalogPath(output).GetFile();
    };
    EXPECT_EQ(proposed(), "");  // no geodatabase to propose one in
    // The scratch workspace is a plain folder, not a geodatabase, so the proposal has to pass it
    // over and fall to the current workspace set next.
    environment.Set(GPEnvConstants::c_scratchWorkspace, ".");
    environment.Set(GPEnvConstants::c_workspace, "anno.gpkg");
    // The input's name and the tool's, of at most 28 characters, numbered when taken.
    EXPECT_EQ(proposed(), "anno.gpkg/Annotation_ImportCADAnnotati");
    // The call before has taken the name. The limit of 28 applies ahead of the number:
    // "Annotation_" has 11 characters and "ImportCADAnnotati" 17, and the 1 is added after them.
    EXPECT_EQ(proposed(), "anno.gpkg/Annotation_ImportCADAnnotati1");
}

TEST_F(ImportAnnotation, OneClassOnlyAndMatchingSymbolsOfTheFirstInput) {
    MakeDrawingText("site.gpkg/Annotation", c_site);
    // A height of 4 against the 2.5 of the first input makes this text differ from the first
    // symbol, though its layer and wording are the same.
    MakeDrawingText("more.gpkg/Annotation", {{"Roads", "Mill Lane", 0, 0, 4}});
    Run("ImportCADAnnotation",
        {"site.gpkg/Annotation;more.gpkg/Annotation", "anno.gpkg/one", "1000", "ONE_CLASS_ONLY", "MATCH_FIRST_INPUT"});
    const AnnotationExtension extension = ExtensionOfClass("anno.gpkg/one");
    ASSERT_EQ(extension.classes.size(), 1);
    EXPECT_EQ(extension.classes[0].name, "Default");
    StringArray symbols;
    for (const AnnotationSymbol& symbol : extension.symbols)
        symbols.push_back(symbol.name);
    // The texts after the first of the class have no symbol of their own, so all share its mismatch symbol.
    EXPECT_EQ(symbols, (StringArray{"Default", "Default_Mismatch"}));
    // Five rows, four from the first input and one from the second: the very first text has symbol
    // 0, and the rest point to the mismatch symbol, 1.
    EXPECT_EQ(ReadColumn("anno.gpkg/one", "SymbolID"), (Values{0, 1, 1, 1, 1}));
    // With a single class there is nothing to tell apart, so no subtype field is set.
    EXPECT_FALSE(OpenTable("anno.gpkg/one")->Schema().subtypes.HasField());
}

TEST_F(ImportAnnotation, BadInputIsRefusedAndNothingIsMade) {
    MakeDrawingText("site.gpkg/Annotation", c_site);
    // The same texts in the neighbouring UTM zone, so that the spatial reference is the sole
    // difference between the two inputs of the first case.
    MakeDrawingText("far.gpkg/Annotation", c_site, 32634);
    // Both geodatabases must exist beforehand: anno.gpkg so that "gone" is a missing class in a
    // real geodatabase, other.gpkg so that its parcels can be found and are refused for lying
    // outside the output's geodatabase.
    MakeFeatures("anno.gpkg/parcels", "name TEXT", {{"POINT (0 0)", "a"}});
    MakeFeatures("other.gpkg/parcels", "name TEXT", {{"POINT (0 0)", "a"}});
    // Each case has one thing wrong: inputs in two spatial references, no reference scale, then a
    // linked class that is not given, does not exist, or is in another geodatabase. The "#"
    // entries keep the optional parameters between at their defaults, so that the later values
    // land in their places.
    const struct {
        StringArray values;
        int error;
    } cases[] = {
        {{"site.gpkg/Annotation;far.gpkg/Annotation", "anno.gpkg/out", "1000"}, 653},
        {{"site.gpkg/Annotation", "anno.gpkg/out", "#"}, 532},
        {{"site.gpkg/Annotation", "anno.gpkg/out", "1000", "#", "#", "#", "FEATURE_LINKED"}, 162},
        {{"site.gpkg/Annotation", "anno.gpkg/out", "1000", "#", "#", "#", "FEATURE_LINKED", "anno.gpkg/gone"}, 162},
        {{"site.gpkg/Annotation", "anno.gpkg/out", "1000", "#", "#", "#", "FEATURE_LINKED", "other.gpkg/parcels"}, 163},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Try("ImportCADAnnotation", c.values).ErrorId(), c.error) << Join(c.values, " ");
        EXPECT_FALSE(DatasetExists("anno.gpkg/out"));
        EXPECT_FALSE(DatasetExists("labels.shp"));
    }
    // A drawing's own texts are what it takes, which the refusal of other features says.
    EXPECT_THAT(Try("ImportCADAnnotation", {"anno.gpkg/parcels", "anno.gpkg/out", "1000"}).ErrorText(),
                testing::HasSubstr("but only the annotation of a drawing or a coverage can be given here"));
    // Stopping at 0 cancels the run as soon as it reports progress. The inputs are good, so
    // E_ABORT can come from nothing but the cancelling.
    ProgressLog cancel;
    cancel.stopAt = 0;
    EXPECT_EQ(Try("ImportCADAnnotation", {"site.gpkg/Annotation", "anno.gpkg/out", "1000"}, &cancel).status, E_ABORT);
    EXPECT_FALSE(DatasetExists("anno.gpkg/out"));
}

TEST_F(ImportAnnotation, ATextWithoutHeightIsLeftOutAndNamedByItsDrawing) {
    // Height 0 is given outright for "Flat", since leaving it out would give the default of 2.5.
    MakeDrawingText("site.gpkg/Annotation", {{"Roads", "Mill Lane"}, {"Roads", "Flat", 0, 0, 0}});
    const ToolResult result = Run("ImportCADAnnotation", {"site.gpkg/Annotation", "anno.gpkg/labels", "1000"});
    EXPECT_TRUE(result.Warned(278)) << result.Log();
    // Both the class and its table are called "Annotation" in any such input, so the message has
    // to name the file, "site", for the text to be found.
    EXPECT_NE(result.Log().find("of site "), String::npos) << result.Log();
    EXPECT_TRUE(result.Warned(16));
    EXPECT_EQ(ReadColumn("anno.gpkg/labels", "TextString"), (Values{"Mill Lane"}));
}

// In DXF a group code and its value take a line each: 8 is the layer, 10, 20 and 30 the insertion
// point, 40 the height, 1 the text and 50 the rotation. The centred text has 72 set to 1 and its
// alignment point in 11, 21 and 31.
TEST_F(ImportAnnotation, ReadsTheTextsOfADrawing) {
    // Two TEXT entities, the second centred, and an MTEXT.
    ReplaceFile("site.dxf",
                "0\nSECTION\n2\nENTITIES\n"
                "0\nTEXT\n8\nROADS\n10\n100.0\n20\n200.0\n30\n0.0\n40\n2.5\n1\nMill Lane\n50\n30.0\n"
                "0\nTEXT\n8\nWATER\n10\n150.0\n20\n250.0\n30\n0.0\n40\n4.0\n1\nAlder\n72\n1\n11\n150.0\n21\n"
                "250.0\n31\n0.0\n"
                "0\nMTEXT\n8\nROADS\n10\n120.0\n20\n220.0\n30\n0.0\n40\n2.5\n1\nHigh Street\n"
                "0\nENDSEC\n0\nEOF\n");
    DamagedOnPurpose("site.dxf");
    // The import takes no other feature type, so the checks after this one would say little if the
    // reader gave plain points.
    ASSERT_EQ(OpenTable("site.dxf/Annotation")->Schema().featureType, FeatureType::CoverageAnnotation);
    Run("ImportCADAnnotation", {"site.dxf/Annotation", "anno.gdb/site", "1000"});
    // Alder's alignment of 1 comes from group 72 and Mill Lane's angle from group 50. The MTEXT
    // shares class 0 with the TEXT on its layer, so the kind of entity does not matter.
    EXPECT_EQ(ReadGrid("anno.gdb/site", "TextString, AnnotationClassID, Angle, HorizontalAlignment, Layer"),
              (Grid{{"Mill Lane", 0, 30, 0, "ROADS"}, {"Alder", 1, 0, 1, "WATER"}, {"High Street", 0, 0, 0, "ROADS"}}));
    StringArray classes;
    for (const AnnotationSubclass& own : ExtensionOfClass("anno.gdb/site").classes)
        classes.push_back(own.name);
    EXPECT_EQ(classes, (StringArray{"ROADS", "WATER"}));
}

TEST_F(ImportAnnotation, ALongTextIsKeptWholeOrRefusedNeverLeftEmpty) {
    String text;
    // Each piece, such as "0 = C----", has 9 characters, so the loop ends after 36 of them at 324
    // and the resize cuts the text to 320: too long for the 255 of TxtValue, well within TxtMemo.
    for (int i = 0; text.size() < 320; ++i)
        text += Format("{} = C----", i % 10);
    text.resize(320);
    ReplaceFile("long.dxf", "0\nSECTION\n2\nENTITIES\n0\nTEXT\n8\nNOTES\n10\n1.0\n20\n2.0\n30\n0.0\n40\n2.5\n1\n" +
                                text + "\n0\nENDSEC\n0\nEOF\n");
    // The same text in a field of its own length, to append into the field of 255 that a drawing's TxtValue has.
    MakeFeatures("in_memory/notes", Format("TxtValue TEXT {}", text.size()),
                 {{"POLYGON ((0 0, 0 1, 1 1, 0 0))", text}});
    for (const char* store : {"anno.gdb", "anno.gpkg"}) {
        SCOPED_TRACE(store);
        const String path = Format("{}/notes", store);
        Run("ImportCADAnnotation", {"long.dxf/Annotation", path, "1000"});
        // TextString and TxtMemo hold the 320 characters, while TxtValue keeps the first 254, one
        // fewer than its length.
        EXPECT_EQ(ReadGrid(path, "TextString, TxtValue, TxtMemo"), (Grid{{text, text.substr(0, 254), text}}));
        // NO_TEST lets the append go ahead although the two schemas differ, so it is the value
        // that is refused. The row is not stored with the text cut or empty: the count stays at 1.
        const ToolResult appended = Try("Append", {"in_memory/notes", path, "NO_TEST"});
        EXPECT_NE(appended.Log().find("notes cannot hold a value: the text \"0 = C"), String::npos) << appended.Log();
        EXPECT_EQ(OpenTable(path)->Count(), 1);
    }
}

TEST_F(ImportAnnotation, ATextIsWhatTheDrawingShowsNotTheCodesItIsStoredWith) {
    // GDAL's writer stores the blank of a label as "\~".
    ReplaceFile("labels.geojson",
                R"json({"type": "FeatureCollection", "features": [{"type": "Feature", "properties": {"OGR_STYLE":
                    "LABEL(f:\"DejaVu Sans\",t:\"Main St\",s:2.5g)"}, "geometry": {"type": "Point",
                    "coordinates": [100, 200]}}]})json");
    TranslateWithGdal("labels.geojson", "gdal.dxf", "DXF");
    // Formatting groups round the same text, beside it as a TEXT.
    ReplaceFile("styled.dxf", "0\nSECTION\n2\nENTITIES\n"
                              "0\nMTEXT\n8\nROADS\n10\n100.0\n20\n200.0\n30\n0.0\n40\n2.5\n"
                              "1\n{\\fDejaVu Sans|b0|i0|c0|p34;\\H2.5;\\C1;\\LMain\\l\\~St}\n"
                              "0\nTEXT\n8\nROADS\n10\n100.0\n20\n300.0\n30\n0.0\n40\n2.5\n1\nMain St\n"
                              "0\nENDSEC\n0\nEOF\n");
    DamagedOnPurpose("styled.dxf");
    // The drawing's own class gives it as it shows, as other readers do.
    EXPECT_EQ(ReadColumn("gdal.dxf/Annotation", "TxtValue"), (Values{"Main St"}));
    // The first value comes from the MTEXT with its codes, the second from the plain TEXT, and
    // they have to be equal.
    EXPECT_EQ(ReadColumn("styled.dxf/Annotation", "TxtMemo"), (Values{"Main St", "Main St"}));
    // MeasureText gives the width at a height of 1, so it is multiplied by the 2.5 that both
    // drawings use. Had a code been counted as characters, the outline would come out wider than
    // this.
    const double width = MeasureText("Main St", "DejaVu Sans").width * 2.5;
    for (const char* drawing : {"gdal", "styled"}) {
        SCOPED_TRACE(drawing);
        Run("ImportCADAnnotation", {Format("{}.dxf/Annotation", drawing), Format("anno.gdb/{}", drawing), "1000"});
        const Values texts = ReadColumn(Format("anno.gdb/{}", drawing), "TextString");
        ASSERT_FALSE(texts.empty());
        EXPECT_EQ(texts.front(), Variant("Main St"));
        EXPECT_NEAR(ReadShapes(Format("anno.gdb/{}", drawing)).front().Envelope().Width(), width, 1e-6);
        // A coverage's text reaches as far as the text that is shown.
        Run("BuildCoverage", {Format("{}.dxf/Annotation", drawing), Format("cover_{}", drawing)});
        const String coverage = Format("cover_{}/annotation.annotation", drawing);
        EXPECT_EQ(ReadColumn(coverage, "$TEXT").front(), Variant("Main St"));
        const std::vector<Geometry> lines = ReadShapes(coverage);
        ASSERT_FALSE(lines.empty());
        // The first two points of the coverage's line are the ends of the baseline, so their
        // distance in x is the width of the unrotated text.
        EXPECT_NEAR(lines[0].XY()[1].x - lines[0].XY()[0].x, width, 1e-6);
    }
}

TEST_F(ImportAnnotation, ATextOfSeveralLinesIsOutlinedLineByLine) {
    // Two lines from the top left of their box, as the drawing spaces them (5/3 of the height, times its factor),
    // and as wide as the longer.
    ReplaceFile("lines.dxf", "0\nSECTION\n2\nENTITIES\n"
                             "0\nMTEXT\n8\nNOTES\n10\n100.0\n20\n200.0\n30\n0.0\n40\n2.0\n71\n1\n"
                             "1\nLine one\\PLine two, longer\n7\nStandard\n"
                             "0\nMTEXT\n8\nNOTES\n10\n100.0\n20\n100.0\n30\n0.0\n40\n2.0\n71\n1\n44\n1.5\n"
                             "1\nLine one\\PLine two, longer\\PThree\n7\nStandard\n"
                             "0\nENDSEC\n0\nEOF\n");
    DamagedOnPurpose("lines.dxf");
    Run("ImportCADAnnotation", {"lines.dxf/Annotation", "anno.gpkg/notes", "1000"});
    // The drawing names just the style "Standard", so the font is read from the result and the
    // expected sizes follow whichever font was chosen.
    const String font = ReadColumn("anno.gpkg/notes", "FontName").front().ToText();
    const TextExtent line = MeasureText("Line two, longer", font);
    // The descender is negative, below the baseline, so subtracting it adds its depth. The factor
    // 2 is the text height in the drawing.
    const double oneLine = (line.ascender - line.descender) * 2;
    const std::vector<Geometry> outlines = ReadShapes("anno.gpkg/notes");
    ASSERT_EQ(outlines.size(), 2u);
    // Each entry holds the row, the number of lines and the spacing factor. The first box is one
    // line plus 2 x 5/3 = 3.33 high, the second one line plus 2 x 2 x 5/3 x 1.5 = 10. Both hang
    // from their insertion point, so yMax is its y.
    for (const auto& [at, lines, factor] : {std::tuple{0, 2, 1.0}, {1, 3, 1.5}}) {
        const WKSEnvelope box = outlines[at].Envelope();
        EXPECT_NEAR(box.Width(), line.width * 2, 1e-6) << at;
        EXPECT_NEAR(box.Height(), oneLine + (lines - 1) * 2 * 5 / 3.0 * factor, 1e-6) << at;
        EXPECT_NEAR(box.yMax, at == 0 ? 200 : 100, 1e-6) << at;
    }
    // A text that gives no spacing of its own takes the font's.
    MakeDrawingText("site.gpkg/Annotation", {{"NOTES", "Line one\nLine two, longer", 100, 200}});
    Run("ImportCADAnnotation", {"site.gpkg/Annotation", "anno.gpkg/site", "1000"});
    // Here the distance between the lines is the font's own lineSpacing, added once for two lines.
    // The measure uses the font of the first import, so it agrees only while that font has the
    // metrics of the "DejaVu Sans" these texts name.
    const TextExtent own = MeasureText("Line one\nLine two, longer", font);
    EXPECT_EQ(own.lines, 2);
    EXPECT_NEAR(ReadShapes("anno.gpkg/site").front().Envelope().Height(),
                (own.ascender - own.descender + own.lineSpacing) * 2.5, 1e-6);
    EXPECT_NEAR(ReadShapes("anno.gpkg/site").front().Envelope().Width(), line.width * 2.5, 1e-6);
}

TEST_F(ImportAnnotation, FeatureLinkedTextsTakeTheFeatureOfTheirId) {
    // Three texts, whose ids in the drawing's class are 1 to 3; the linked class has features 1 and 2 only.
    ReplaceFile("site.dxf", "0\nSECTION\n2\nENTITIES\n"
                            "0\nTEXT\n8\nROADS\n10\n100.0\n20\n200.0\n30\n0.0\n40\n2.5\n1\nMill Lane\n"
                            "0\nTEXT\n8\nROADS\n10\n150.0\n20\n250.0\n30\n0.0\n40\n2.5\n1\nAlder\n"
                            "0\nTEXT\n8\nROADS\n10\n180.0\n20\n260.0\n30\n0.0\n40\n2.5\n1\nElm Row\n"
                            "0\nENDSEC\n0\nEOF\n");
    DamagedOnPurpose("site.dxf");
    // The feature ids come from the order of insertion, 1 and 2. The link goes by these numbers,
    // so Elm Row, with id 3, finds no feature and gets null instead of a number that points
    // nowhere.
    MakeFeatures("anno.gpkg/roads", "name TEXT 10", {{"POINT (100 200)", "Mill Lane"}, {"POINT (150 250)", "Alder"}});
    const ToolResult linked = Run("ImportCADAnnotation", {"site.dxf/Annotation", "anno.gpkg/labels", "1000", "#", "#",
                                                          "#", "FEATURE_LINKED", "anno.gpkg/roads"});
    EXPECT_EQ(ReadGrid("anno.gpkg/labels", "TextString, FeatureID"),
              (Grid{{"Mill Lane", 1}, {"Alder", 2}, {"Elm Row", null}}));
    EXPECT_TRUE(linked.Warned(86320));
    EXPECT_THAT(linked.Log(), testing::HasSubstr("1 of the 3 annotations are linked to no feature"));
    // A standard class links none, and says nothing of it.
    const ToolResult standard = Run("ImportCADAnnotation", {"site.dxf/Annotation", "anno.gpkg/plain", "1000"});
    EXPECT_EQ(ReadColumn("anno.gpkg/plain", "FeatureID"), (Values{null, null, null}));
    EXPECT_FALSE(standard.Warned(86320));
}

TEST_F(ImportAnnotation, TheCoverageToolReadsTheTextsOfADrawingTooInOneClass) {
    MakeDrawingText("site.gpkg/Annotation", c_site);
    // The layers are the same that give ImportCADAnnotation three classes, but this tool puts the
    // texts in class 0, "Default", with their angles kept.
    Run("ImportCoverageAnnotation", {"site.gpkg/Annotation", "anno.gpkg/site", "1000"});
    EXPECT_EQ(ReadGrid("anno.gpkg/site", "TextString, AnnotationClassID, Angle"),
              (Grid{{"Mill Lane", 0, 30}, {"Elm Row", 0, 0}, {"Avon", 0, 0}, {"High Street", 0, 0}}));
    EXPECT_EQ(ExtensionOfClass("anno.gpkg/site").classes.front().name, "Default");
}

TEST_F(ImportAnnotation, AStoppedImportLeavesNoDomainsInTheTarget) {
    // The domains of the new class's fields go with it where the run stops before it takes effect, and with them the
    // tables, extensions and records that the file needed for them.
    MakeDrawingText("site.gpkg/Annotation", c_site);
    MakeFeatures("held.gpkg/parcels", "name TEXT", {{"POINT (1 2)", "a"}});
    // The workspace is opened again for each call, so the names reflect the file as it is at that
    // moment.
    const auto domains = [] {
        const WorkspacePtr workspace = OpenWorkspace("held.gpkg");
        return workspace->Offers<AttributeDomains>()->DomainNames();
    };
    // Describes the file as one string: the names in its sqlite_master, then the entries of two
    // bookkeeping tables. Sorting in the inner query keeps the string the same when rows are
    // merely stored in another order.
    const auto held = [] {
        gpkg::Database file("held.gpkg", "held.gpkg");
        String found =
            file.Value("SELECT group_concat(name) FROM (SELECT name FROM sqlite_master ORDER BY name)").ToText();
        for (const auto& [table, column] :
             {std::pair{"gpkg_extensions", "table_name"}, std::pair{"gpkgext_kessaline_datasets", "name"}}) {
            // Either table may not exist yet. It then adds nothing, and one that a stopped run
            // left behind would still show through its name in sqlite_master.
            if (file.Has(table))
                found += ";" + file.Value(Format("SELECT group_concat({}) FROM (SELECT {} FROM {} ORDER BY 1)", column,
                                                 column, table))
                                   .ToText();
        }
        return found;
    };
    for (const char* tool : {"ImportCADAnnotation", "ImportCoverageAnnotation"}) {
        // Taken anew for each tool, because the file may keep tables from the finished run of the
        // tool before, even after its class and domains are deleted.
        const String before = held();
        StopAtEachStage(tool, {"site.gpkg/Annotation", "held.gpkg/labels", "1000"}, [&] {
            EXPECT_EQ(domains(), StringArray());
            EXPECT_EQ(held(), before);
        });
        // Shows that a finished import does create domains; without this the checks for none after
        // a stop would pass for a tool that never makes any.
        EXPECT_NE(domains(), StringArray()) << tool;
        // Deleting the class leaves its domains, so they are removed one by one for the next tool
        // to start with none. The lambda returns its own list, which does not change while the
        // loop deletes.
        Run("Delete", {"held.gpkg/labels"});
        for (const String& name : domains())
            Run("DeleteDomain", {"held.gpkg", name});
    }
}

TEST_F(ImportAnnotation, CoverageTextGoesByLevelAlongItsBaseline) {
    // A geodatabase spells the coverage's "$" items with "_".
    TableSchema schema{
        .fields = {{.name = "$TEXT", .type = FieldType::Text, .length = 100},
                   {.name = "$SIZE", .type = FieldType::Double},
                   {.name = "$SYMBOL", .type = FieldType::Integer},
                   {.name = "$LEVEL", .type = FieldType::Integer},
                   {.name = "SURVEYOR", .type = FieldType::Text, .length = 20}},
        .geometry = {.type = GeometryType::Polyline, .spatialReference = SpatialReference::FromEpsg(32633)}};
    schema.featureType = FeatureType::CoverageAnnotation;
    TableWriter writer("cover.gpkg/text", schema);
    // The levels 1, 2, 1 make two classes, with symbol 3 as a second symbol within level 1. The
    // offsets give baselines at 0, 90 and 45 degrees, and there is no angle field, so the angle
    // must come from the line.
    const struct {
        const char* text;
        int symbol, level;
        double dx, dy;
    } texts[] = {{"Spot 41", 1, 1, 10, 0}, {"Stone", 2, 2, 0, 10}, {"Spot 44", 3, 1, 10, 10}};
    for (const auto& t : texts) {
        Row row = writer.NewRow();
        const Variant values[] = {t.text, 2.0, t.symbol, t.level, "Ames"};
        for (int i = 0; i < 5; ++i)
            row[*writer.PositionOf(i)] = values[i];
        const std::vector<WKSPoint> line{{0, 0}, {t.dx, t.dy}};
        row.shape = Geometry::Line(line);
        writer.Insert(std::move(row));
    }
    writer.Commit();
    CloseAllWorkspaces();
    Run("ImportCoverageAnnotation", {"cover.gpkg/text", "anno.gpkg/survey", "500"});
    // What follows "Override" are the fields carried over from the source. The items $TEXT and
    // $SIZE are not among them.
    EXPECT_EQ(FieldNames("anno.gpkg/survey").substr(FieldNames("anno.gpkg/survey").find("Override")),
              "Override,SYMBOL,LEVEL,SURVEYOR");
    EXPECT_EQ(ReadGrid("anno.gpkg/survey", "TextString, AnnotationClassID, Angle, LEVEL, SURVEYOR"),
              (Grid{{"Spot 41", 0, 0, 1, "Ames"}, {"Stone", 1, 90, 2, "Ames"}, {"Spot 44", 0, 45, 1, "Ames"}}));
    // A symbol is named by level and source symbol, so "1_3" is symbol 3 in level 1. It comes last
    // because its text is the third.
    StringArray symbols;
    for (const AnnotationSymbol& symbol : ExtensionOfClass("anno.gpkg/survey").symbols)
        symbols.push_back(symbol.name);
    // Each class's first text brings its symbol; another source symbol in the class gets one of its own.
    EXPECT_EQ(symbols, (StringArray{"1_1", "2_2", "1_3"}));
}

}  // namespace
}  // namespace kessaline
