/*
 * Runs tools in a test's sandbox and checks what a run leaves behind when it succeeds, fails, is
 * cancelled or meets a rival run. Many tests hand a lambda to Probe, a tool with one input and one
 * output, and TryProbe carries it through the framework's own call path with the fixture's
 * environment and tracker. An output is created, filled and then committed, and several tests act
 * between the filling and the commit. The later tests run real tools to compare datum shifts,
 * extents and field layouts.
 */
#include "host/data/raster/raster_dataset.h"
#include "support/another_run.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

/// A tool with an input and an output whose work the test supplies.
class Probe final : public GPFunctionBase {
public:
    // These are the positions of the parameters, so they must follow the order in which
    // ParameterInfo lists them.
    enum Index { In, Out };

    explicit Probe(std::function<void(Execution&)> work) : m_work(std::move(work)) {}

    HRESULT QueryInterface(const Guid&, void**) override { return E_NOINTERFACE; }
    // The count is constant because a Probe lives on the stack of TryProbe: no Release may ever
    // lead to its deletion.
    uint32_t AddRef() override { return 1; }
    uint32_t Release() override { return 1; }

private:
    const ToolInfo& Info() const override { return m_info; }
    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in", {}, DataType::TableView);
        // Both kinds are allowed so that a test may create either a feature class or a plain table
        // at the same parameter.
        list.Output("out", {}, DataType::Composite({DataType::FeatureClass, DataType::Table}));
    }
    void Execute(Execution& run) override { m_work(run); }

    ToolInfo m_info{.title = "Probe"};
    std::function<void(Execution&)> m_work;
};

// The work of a running probe can set the flag itself, which places the cancellation at an exact
// point of the run.
struct CancelOnRequest final : ITrackCancel {
    bool Continue() override { return !cancelled; }
    bool cancelled = false;
};

// Returns the filled output before Commit, so that a test can put a mishap or a rival run between
// the two. The output has to exist before the input is read, because the shapes are asked for in
// its spatial reference. Whatever `like` the caller's spec holds is replaced by the input.
FeatureOutput CopyUncommitted(Execution& run, OutputSpec spec = {}) {
    const FeatureSource input = run.DecodeFeatureLayer(Probe::In);
    spec.like = {input};
    FeatureOutput output = run.CreateFeatureClass(Probe::Out, spec);
    for (Feature& feature : run.Read(input, output.GetSpatialReference())) {
        output.CopyAttributes(feature);
        output.Insert(feature.shape);
    }
    return output;
}

void Copy(Execution& run) {
    CopyUncommitted(run).Commit();
}

// Every test starts with in.shp, two points 9 units apart with the rows "a", 1 and "b", 2.
class Runs : public ToolTest {
protected:
    Runs() {
        MakeFeatures("in.shp", "name TEXT 20, size LONG", {{"POINT (500000 0)", "a", 1}, {"POINT (500000 9)", "b", 2}});
    }

    // The probe is a local that the Ref does not own, so nothing may keep the tool after Try
    // returns.
    ToolResult TryProbe(std::function<void(Execution&)> work, const StringArray& values) {
        Probe probe(std::move(work));
        return Try(ToolCall(Ref<IGPFunction2>(&probe), environment), values, &tracker);
    }

    CancelOnRequest tracker;
};

// Each mishap strikes when a scratch table and a filled but uncommitted output exist. Whatever
// went wrong, the status must tell its kind, the old out.shp must still hold its 7, and in_memory
// must be empty. The first mishap only sets the flag and returns, so the work goes on to Commit
// and the run must still end as aborted.
TEST_F(Runs, ThatAreCancelledOrFailLeaveTheOldOutputAndNoScratchData) {
    MakeFeatures("out.shp", "old LONG", {{"POINT (1 1)", 7}});
    environment.overwriteOutputs = true;
    const std::pair<std::function<void(Execution&)>, HRESULT> mishaps[] = {
        {[&](Execution&) { tracker.cancelled = true; }, E_ABORT},
        {[](Execution& run) {
             run.ReportError({1, "bad"});
         },
         E_FAIL},
        {[](Execution&) { throw std::bad_alloc(); }, E_OUTOFMEMORY},
        {[](Execution&) { throw 5; }, E_FAIL},
        {[](Execution& run) { run.RunTool("GetCount", {"missing.shp"}); }, E_INVALIDARG},
    };
    for (const auto& [mishap, status] : mishaps) {
        // The tracker is shared by all cases; left set, it would cancel each later run before its
        // own mishap.
        tracker.cancelled = false;
        const ToolResult result = TryProbe(
            [&](Execution& run) {
                // Made before the mishap so that the cleaning up has something to remove.
                MakeTable(run.ScratchPath("between"), "id LONG", {{1}});
                FeatureOutput output = CopyUncommitted(run);
                mishap(run);
                output.Commit();
            },
            {"in.shp", "out.shp"});
        EXPECT_EQ(result.status, status);
        EXPECT_NE(result.ErrorId(), -1);
        EXPECT_EQ(ReadColumn("out.shp", "old"), Values{7});
        EXPECT_THAT(ListChildren("in_memory"), testing::IsEmpty());
    }
}

// Without leave to overwrite, "out" is refused because out.shp exists, even though the extension
// is left off. An output in a folder that does not exist has an error of its own.
TEST_F(Runs, RefuseOutputsThatWouldDestroyData) {
    MakeFeatures("out.shp", "", {{"POINT (1 1)"}});
    EXPECT_EQ(TryProbe(Copy, {"in.shp", "out"}).ErrorId(), 258);
    EXPECT_EQ(TryProbe(Copy, {"in.shp", "missing/out.shp"}).ErrorId(), 210);

    // From here an existing output is no reason to refuse, so the 670 below can come only from the
    // output being the input itself.
    environment.overwriteOutputs = true;
    MakeLayer("layer", "in.shp");
    // The link leads back to its own folder, which makes link/in.shp a second path to the same
    // file. The comparison must therefore see through links, "./", a missing extension, the .dbf
    // beside the .shp, and a layer that stands for the dataset.
    std::filesystem::create_directory_symlink(".", "link");
    for (const char* output : {"in.shp", "./in", "in.dbf", "link/in.shp"})
        EXPECT_EQ(TryProbe(Copy, {"layer", output}).ErrorId(), 670) << output;
    // Here the parameter names a harmless output, and it is the work that creates a table over the
    // input's .dbf. The refusal must then come from creating the output, as the parameter's value
    // gives no cause for it.
    const auto writeBesideTheParameter = [](Execution& run) { run.CreateTable("in.dbf", {}).Commit(); };
    EXPECT_EQ(TryProbe(writeBesideTheParameter, {"in.shp", "other"}).ErrorId(), 670);
}

// The rival's Run sits between filling and committing. Without overwriting, Commit must fail with
// 258 and keep the rival's row "other"; with it, Commit replaces that row by "a" and "b". The
// paths cover containers that are new and one that exists, as a rival may also create the
// container itself.
TEST_F(Runs, ThatMakeOneNewOutputAtOnceKeepTheFirstToCommitAndFailTheOther) {
    MakeFeatures("other.shp", "name TEXT 20", {{"POINT (1 1)", "other"}});
    MakeTable("old.gpkg/kept", "id LONG", {{1}});
    // Another run publishes the output after this one has found its name free.
    const auto copyWhileAnotherRunCommits = [&](Execution& run) {
        FeatureOutput output = CopyUncommitted(run);
        Run("CopyFeatures", {"other.shp", run.Path(Probe::Out)});
        output.Commit();
    };
    for (const char* output : {"new.gpkg/out", "old.gpkg/out", "new.gdb/out", "out.shp", "in_memory/out"}) {
        // The environment lasts for the whole test, so the setting from the end of the previous
        // round has to be undone.
        environment.overwriteOutputs = false;
        const ToolResult refused = TryProbe(copyWhileAnotherRunCommits, {"in.shp", output});
        EXPECT_EQ(refused.ErrorId(), 258) << output;
        EXPECT_EQ(ReadColumn(output, "name"), Values{"other"}) << output;

        environment.overwriteOutputs = true;
        // Frees the name, so that the second round too finds it unused at first and meets the
        // rival only later.
        DeleteDataset(output);
        EXPECT_TRUE(TryProbe(copyWhileAnotherRunCommits, {"in.shp", output}).ok) << output;
        EXPECT_EQ(ReadColumn(output, "name"), (Values{"a", "b"})) << output;
    }
    // Neither the refused nor the replacing commit may touch the other table in the same
    // container.
    EXPECT_EQ(ReadColumn("old.gpkg/kept", "id"), Values{1});
}

TEST_F(Runs, ThatCannotPublishALaterOutputLeaveNoneOfTheirs) {
    // Create Fishnet publishes its cells and then their labels, whose name another run takes meanwhile.
    const struct {
        const char *net, *labels, *container;
    } cases[] = {
        {"new.gpkg/net", "new.gpkg/net_label", "new.gpkg"},
        {"new.gdb/net", "new.gdb/net_label", "new.gdb"},
        {"net.shp", "net_label.shp", nullptr},
    };
    for (const auto& [net, labels, container] : cases) {
        SCOPED_TRACE(net);
        const auto fishnet = [&](ITrackCancel* tracker) {
            return Try("CreateFishnet", {net, "0 0", "0 10", "10", "10", "2", "2"}, tracker);
        };
        // Whole containers are removed from disk, so that the next run has to create them again.
        // The shapefiles are deleted one by one, and only if present, because a failed run leaves
        // the labels without the net.
        const auto removeAll = [&] {
            if (container)
                std::filesystem::remove_all(sandbox / container);
            for (const char* path : {net, labels})
                if (!container && DatasetExists(path))
                    DeleteDataset(path);
        };
        // The rival enters as the run's own tracker, so its copy happens in the middle of the
        // tool's work. A run made beforehand through QuestionsAsked supplies the moment, and
        // removeAll lets both runs start from the same state.
        AnotherRunAt another(QuestionsAsked(fishnet, removeAll), [&] { Run("CopyFeatures", {"in.shp", labels}); });
        EXPECT_EQ(fishnet(&another).ErrorId(), 258);
        // The cells were ready before the labels failed, and must be withdrawn with them; the
        // labels that remain are the rival's, with its "a" and "b".
        EXPECT_FALSE(DatasetExists(net));
        EXPECT_EQ(ReadColumn(labels, "name"), (Values{"a", "b"}));
        // A run of its own that succeeds keeps what it made.
        removeAll();
        EXPECT_TRUE(fishnet(nullptr).ok);
        EXPECT_TRUE(DatasetExists(net));
        removeAll();
    }
}

// Shapefile field names hold ten characters, and both population fields shorten to "population".
// They need two different names, and each value must follow its own field: 1 and 2 in that order.
// The field that the layer hides is not copied.
TEST_F(Runs, KeepValuesWhoseFieldNamesTheFormatShortens) {
    MakeFeatures("in_memory/wide", "population_2020 LONG, population_2021 LONG, hidden LONG",
                 {{"POINT (0 0)", 1, 2, 3}});
    MakeLayer("wide", "in_memory/wide").fieldInfo.entries = {{.field = "hidden", .visible = false}};
    ASSERT_TRUE(TryProbe(Copy, {"wide", "out.shp"}).ok);
    EXPECT_EQ(ReadGrid("out.shp", FieldNames("out.shp")), (Grid{{1, 2}}));
}

// The extent is read in the output's system. The point at 500000 0 becomes 15 0 and lies inside;
// the other lies 9 m north, about 0.00008 degrees, and so beyond the upper edge of 0.00001. The Z
// of 7 comes from the setting, as the input has none.
TEST_F(Runs, FollowTheEnvironment) {
    for (const auto& [name, text] : {std::pair{"workspace", "in_memory"},
                                     {"outputCoordinateSystem", "4326"},
                                     {"extent", "14 -1 16 0.00001"},
                                     {"outputZFlag", "Enabled"},
                                     {"outputZValue", "7"}})
        environment.Set(name, text);
    EXPECT_EQ(TryProbe(Copy, {"in.shp", "out"}).Output("out"), "in_memory/out");
    EXPECT_EQ(ReadColumn("in_memory/out", "@wkt"), Values{"POINT Z (15 0 7)"});

    // No point lies in this extent, so the run succeeds with an empty output and must warn of it.
    environment.Set("extent", "0 0 1 1");
    EXPECT_TRUE(TryProbe(Copy, {"in.shp", "none"}).Warned(117));
}

// Each tool runs twice, once choosing the transformation itself and once with it given by name,
// and both outputs must be equal. The first run may add messages about a grid file that is
// missing; the second must say the name and nothing else.
TEST_F(Runs, ShiftTheDatumIntoTheOutputSystemAsProjectDoesAndSayHow) {
    environment.overwriteOutputs = true;
    // A county of North Carolina, on NAD27.
    MakeFeatures("in.gpkg/county", "id LONG", {{"POLYGON ((-79.5 35.5, -79.5 36, -79 36, -79 35.5, -79.5 35.5))", 1}},
                 "4267");
    MakeFeatures("in.gpkg/wells", "id LONG", {{"POINT (-79.4 35.6)", 1}, {"POINT (-79.1 35.9)", 2}}, "4267");
    const StringArray named{"Geographic transformation: NAD_1927_To_WGS_1984_4"};
    const auto messagesOf = [](const ToolResult& result) {
        StringArray texts;
        for (const GPMessage& message : result.messages)
            texts.push_back(message.text);
        return texts;
    };
    const struct {
        StringView tool;
        StringArray values;
        StringView columns;
    } cases[] = {
        {"CopyFeatures", {"in.gpkg/county", "{}.gpkg/out"}, "@wkt"},
        {"Buffer", {"in.gpkg/county", "{}.gpkg/out", "100 Meters"}, "@wkt"},
        {"PolygonToRaster", {"in.gpkg/county", "id", "{}.tif", "CELL_CENTER", "#", "500"}, ""},
        {"PointToRaster", {"in.gpkg/wells", "id", "{}.tif", "#", "#", "500"}, ""},
    };
    for (const auto& [tool, pattern, columns] : cases) {
        const auto run = [&](StringView output) {
            StringArray values = pattern;
            for (String& value : values) {
                // Only the first {} of a value is filled in, which is enough as no pattern holds
                // more than one.
                if (const size_t at = value.find("{}"); at != String::npos)
                    value.replace(at, 2, output);
            }
            return Run(String(tool), values);
        };
        environment.Set("outputCoordinateSystem", "EPSG:32617");
        environment.Set("geographicTransformations", "");
        // The two runs write to different names, so that both results are there to be compared.
        const String chosen = Format("{}_chosen", tool), byName = Format("{}_named", tool);
        // NADCON's grid, which the best way needs, is not among PROJ's data here, and is named.
        const StringArray said = messagesOf(run(chosen));
        // Stops the test here, because the lines below read the first message and start a range
        // after it.
        ASSERT_FALSE(said.empty()) << tool;
        EXPECT_EQ(said[0], "Geographic transformation: NAD27 to WGS 84 (4)") << tool;
        EXPECT_THAT(std::vector(said.begin() + 1, said.end()),
                    testing::Each(testing::HasSubstr("needs the grid file us_noaa_conus.tif, which is not installed")))
            << tool;
        environment.Set("geographicTransformations", "NAD_1927_To_WGS_1984_4");
        EXPECT_EQ(messagesOf(run(byName)), named) << tool;
        // Rasters have no columns to read and are compared byte by byte; the others are compared
        // by the text of their shapes.
        if (columns.empty())
            EXPECT_EQ(ReadFile(chosen + ".tif"), ReadFile(byName + ".tif")) << tool;
        else
            EXPECT_EQ(ReadGrid(chosen + ".gpkg/out", columns), ReadGrid(byName + ".gpkg/out", columns)) << tool;
    }

    // Where no transformation leads to the output's datum, the run says that the datum is not shifted.
    MakeFeatures("in.gpkg/island", "id LONG", {{"POINT (10 10)", 1}},
                 R"(GEOGCS["Island",DATUM["Island datum",SPHEROID["International 1924",6378388,297]],)"
                 R"(PRIMEM["Greenwich",0],UNIT["degree",0.0174532925199433]])");
    environment.Set("geographicTransformations", "");
    EXPECT_TRUE(Run("CopyFeatures", {"in.gpkg/island", "island.gpkg/out"}).Warned(1839));
}

// The count expected comes from Project, not from fixed numbers: the wells are projected to WGS 84
// and those at latitude 35 or above are counted. The wells run from 34.999 to 35.001 while the box
// is much wider and higher, so only its southern edge can divide them.
TEST_F(Runs, ShiftAProcessingExtentOnAnotherDatumOntoTheDataAsProjectDoes) {
    environment.overwriteOutputs = true;
    // Wells 2 m apart on NAD27, across the southern edge of a rectangle on WGS 84 (as a feature class) and of the same
    // rectangle in WGS 84 / UTM 17N: the wells within it are those that Project takes into it.
    Grid wells;
    for (int i = 0; i <= 100; ++i)
        wells.push_back({Format("POINT (-78.5 {})", 34.999 + i * 0.00002), i});
    MakeFeatures("in.gpkg/wells", "id LONG", wells, "4267");
    MakeFeatures("area.gpkg/box", "id LONG",
                 {{"POLYGON ((-78.501 35, -78.499 35, -78.499 35.01, -78.501 35.01, -78.501 35))", 1}}, "4326");
    Run("Project", {"area.gpkg/box", "area.gpkg/utm", "EPSG:32617"});
    Run("Project", {"in.gpkg/wells", "wgs84.gpkg/wells", "EPSG:4326"});
    size_t inside = 0;
    for (const Geometry& well : ReadShapes("wgs84.gpkg/wells"))
        inside += well.Envelope().yMin >= 35;
    // If all wells or none were inside, the counts below would agree even with no shift at all;
    // the edge has to fall among them.
    ASSERT_GT(inside, 0u);
    ASSERT_LT(inside, wells.size());
    for (const char* area : {"area.gpkg/box", "area.gpkg/utm"}) {
        environment.Set("extent", area);
        const ToolResult copied = Run("CopyFeatures", {"in.gpkg/wells", "copied.gpkg/wells"});
        EXPECT_THAT(copied.Log(),
                    testing::HasSubstr("Geographic transformation of the extent: Inverse of NAD27 to WGS 84 (4)"));
        // The envelope of the rectangle in UTM is a little larger, as the grid turns against the meridians.
        if (String(area) == "area.gpkg/box")
            EXPECT_EQ(ReadShapes("copied.gpkg/wells").size(), inside) << area;
        else
            EXPECT_GE(ReadShapes("copied.gpkg/wells").size(), inside) << area;
    }

    // A raster cut by a rectangle in another system on another datum is cut where Project takes the rectangle, to
    // two cells, whose edges it keeps; the datum's shift is five of them to the north and twelve to the east.
    environment.Set("extent", "");
    Run("PointToRaster", {"in.gpkg/wells", "id", "wells.tif", "#", "#", "0.00002"});
    const WKSEnvelope utm = ReadShapes("area.gpkg/utm").front().Envelope();
    // The setting takes the envelope of the shape, and in UTM the projected box is slightly
    // turned. The expected cut is therefore made from a rectangle drawn round that envelope, then
    // projected to the raster's system.
    MakeFeatures(
        "area.gpkg/rectangle", "id LONG",
        {{Format("POLYGON (({0} {1}, {2} {1}, {2} {3}, {0} {3}, {0} {1}))", utm.xMin, utm.yMin, utm.xMax, utm.yMax),
          1}},
        "32617");
    Run("Project", {"area.gpkg/rectangle", "area.gpkg/nad27", "EPSG:4267"});
    environment.Set("extent", "area.gpkg/utm");
    Run("CopyRaster", {"wells.tif", "cut.tif"});
    const WKSEnvelope cut = RasterDataset::Open("cut.tif").Grid().Extent();
    const WKSEnvelope expected = ReadShapes("area.gpkg/nad27").front().Envelope();
    // The tolerance of 0.00004 degrees is two cells of 0.00002, since the cut keeps whole cells
    // and need not meet the rectangle exactly.
    for (const auto& [ours, theirs] : {std::pair(cut.xMin, expected.xMin), std::pair(cut.yMin, expected.yMin),
                                       std::pair(cut.xMax, expected.xMax), std::pair(cut.yMax, expected.yMax)})
        EXPECT_NEAR(ours, theirs, 0.00004);
}

// The second input also has a field "name", so the modes that keep both must rename one: it
// becomes name_1, or LEFT_name and RIGHT_name where the second input is laid out once for each
// side. The extra field comes last in every mode, and a FID_ field takes the name of its dataset.
TEST_F(Runs, LayOutFieldsByAttributeMode) {
    MakeFeatures("in_memory/zones", "name TEXT", {{"POINT (0 0)", "z"}});
    const std::pair<AttributeMode, const char*> cases[] = {
        {AttributeMode::FirstInput, "name,size,extra"},
        {AttributeMode::FirstInputAndIds, "FID_in,name,size,FID_zones,extra"},
        {AttributeMode::All, "FID_in,name,size,FID_zones,name_1,extra"},
        {AttributeMode::WithoutIds, "name,size,name_1,extra"},
        {AttributeMode::OnlyIds, "FID_in,FID_zones,extra"},
        {AttributeMode::Listed, "size,extra"},
        {AttributeMode::None, "extra"},
        {AttributeMode::AllBothSides, "FID_in,name,size,LEFT_zones,RIGHT_zones,LEFT_name,RIGHT_name,extra"},
    };
    // All modes write to the same in_memory/out, which would be refused from the second one on.
    environment.overwriteOutputs = true;
    for (const auto& [mode, names] : cases) {
        const auto create = [&](Execution& run) {
            // The listed field is given as SIZE and must find "size", so the list ignores case.
            // The order of `like` decides which input counts as the first.
            run.CreateTable(Probe::Out, {.like = {OpenTable("in.shp"), OpenTable("in_memory/zones")},
                                         .attributes = mode,
                                         .listedFields = {"SIZE"},
                                         .extraFields = {{"extra"}}})
                .Commit();
        };
        ASSERT_TRUE(TryProbe(create, {"in.shp", "in_memory/out"}).ok);
        EXPECT_EQ(FieldNames("in_memory/out"), names);
    }
}

}  // namespace
}  // namespace kessaline
