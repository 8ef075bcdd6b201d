/*
 * Checks how datasets are found and named, and what edits do to them. Paths are first taken apart
 * as text alone; then files, geopackages and symbolic links are made in a Sandbox and compared,
 * copied, renamed and deleted. The last tests fit field names to a format and let a hook take part
 * in an edit session.
 */
#include "host/data/dataset_kinds.h"
#include "host/data/edit_session.h"
#include "host/data/field_checker.h"
#include "host/data/workspace_kinds.h"

namespace kessaline {
namespace {

namespace fs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;

// The workspace ends at a container such as city.GDB, which leaves transport/roads together as one
// name, while v1.2 is a plain folder despite its dot. Extensions come out in lower case, but names
// keep theirs. In a database the dot of owner.roads parts owner and table, so no extension is
// found.
TEST(CatalogPath, IsTakenApartByItsText) {
    const struct {
        StringView text, workspace, name, baseName, extension;
        DataFormat format;
    } cases[] = {
        {"v1.2\\data//Roads.SHP", "v1.2/data", "Roads.SHP", "Roads", "shp", DataFormat::Shp},
        {"table.csv", ".", "table.csv", "table", "csv", DataFormat::Text},
        {"/x/city.GDB/transport/roads/", "/x/city.GDB", "transport/roads", "roads", "", DataFormat::Gdb},
        {"city.gpkg", "city.gpkg", "", "city", "gpkg", DataFormat::Gpkg},
        {"db.brv/owner.roads", "db.brv", "owner.roads", "owner.roads", "", DataFormat::Database},
        {"IN_MEMORY\\x", "IN_MEMORY", "x", "x", "", DataFormat::Memory},
    };
    for (const auto& c : cases) {
        const GPCatalogPath path(c.text);
        EXPECT_EQ(std::tuple(path.WorkspacePath(), path.NameInWorkspace(), path.GetBaseName(), path.GetExtension(),
                             path.Format()),
                  std::tuple(c.workspace, c.name, c.baseName, c.extension, c.format));
    }
    for (StringView name : {"", "..", "a/b", "a\\b"})
        FailureOf([&] { GPCatalogPath("data").AppendFile(name); });
    // The flag chooses between .shp and .dbf, and without it even a given .shp is turned into
    // .dbf.
    EXPECT_EQ(QualifyOutputPath("out", true), "out.shp");
    // Another extension is kept, for the check of formats to refuse.
    EXPECT_EQ(QualifyOutputPath("out.v2", true), "out.v2");
    EXPECT_EQ(QualifyOutputPath("out.shp", false), "out.dbf");
    // A geopackage alone names no table, so one is added from its file name, with the blank made
    // an underscore.
    EXPECT_EQ(QualifyOutputPath("my out.gpkg", true), "my out.gpkg/my_out");
}

TEST(DatasetNames, AreComparedWithoutWhatQualifiesThem) {
    const std::pair<StringView, StringView> cases[] = {
        {"roads", "roads"},       {"owner.roads", "roads"}, {"city.owner.roads", "roads"},
        {"parcels.NAME", "NAME"}, {"owner.", ""},           {"", ""},
    };
    for (const auto& [name, unqualified] : cases)
        EXPECT_EQ(UnqualifiedName(name), unqualified) << name;
    // A composite may list "roads" for a database's "owner.roads", never the other way round.
    EXPECT_TRUE(NamesTable({"ROADS"}, "db.brv/transport/owner.roads"));
    EXPECT_TRUE(NamesTable({"owner.roads"}, "transport/owner.roads"));
    EXPECT_FALSE(NamesTable({"owner.roads"}, "roads"));
    EXPECT_FALSE(NamesTable({"roads"}, "owner.roads_1"));
}

TEST(Catalog, KnowsWhatAnOutputWouldTouch) {
    const Sandbox sandbox;
    fs::create_directory("data");
    MakeFeatures("data/roads.shp", Diagonal(1));
    MakeFeatures("data/city.gpkg/roads", Diagonal(1));
    fs::create_directory_symlink("data", "link");
    fs::create_symlink("data/city.gpkg", "alias.gpkg");

    // The .shp and .dbf of a shapefile count as one dataset, and links and letter case are seen
    // through. Writing a table touches the geopackage that holds it, but a new file in a folder
    // does not count as touching the folder.
    for (const auto& [output, input, touches] : {std::tuple("link/../link/ROADS.shp", "data/roads.shp", true),
                                                 {"data/roads.dbf", "data/roads.shp", true},
                                                 {"data/roads.shp", "data/roads.dbf", true},
                                                 {"data", "link/city.gpkg/roads", true},
                                                 {"alias.gpkg/Roads", "data/city.gpkg/roads", true},
                                                 {"data/city.gpkg/roads", "data/city.gpkg", true},
                                                 {"data/city.gpkg", "alias.gpkg/roads", true},
                                                 {"data/city.gpkg/roads2", "data/city.gpkg/roads", false},
                                                 {"data/roads.csv", "data/roads.shp", false},
                                                 {"data/new.shp", "data", false},
                                                 {"in_memory/b", "in_memory/a", false}}) {
        EXPECT_EQ(WouldOverwrite(output, input), touches) << output << " on " << input;
    }
    EXPECT_EQ(OpenTable("alias.gpkg"), OpenTable("link/city.gpkg/ROADS"));
    EXPECT_FALSE(DatasetExists(""));
}

TEST(Catalog, CopiesAndDeletesFoldersWithoutFollowingLinks) {
    const Sandbox sandbox;
    fs::create_directories("data/inner");
    fs::create_directory("outside");
    MakeFeatures("outside/city.gpkg/roads", Diagonal(2));
    MakeFeatures("data/roads.shp", Diagonal(1));
    // A link's relative target is read from the folder that holds the link, so this one needs the
    // ".." and the next does not.
    fs::create_directory_symlink("../outside", "data/link");
    fs::create_symlink("outside/city.gpkg", "alias.gpkg");

    EXPECT_THAT(FailureOf([] { CopyDataset("data", "data/inner/copy"); }).text, HasSubstr("lies in"));
    // A cancelled copy leaves nothing behind, so the next one can use the same name.
    FailureOf([] { CopyDataset("data", "copy", [] { throw Error::Cancelled(); }); });
    EXPECT_FALSE(DatasetExists("copy"));
    CopyDataset("data", "copy");
    CopyDataset("alias.gpkg", "copy/inner/town.gpkg");
    RenameDataset("copy/inner/town.gpkg", "copy/town.gpkg");
    EXPECT_THAT(ListChildren("copy"), ElementsAre(sandbox / "copy/inner", sandbox / "copy/link",
                                                  sandbox / "copy/roads.shp", sandbox / "copy/town.gpkg"));
    EXPECT_EQ(OpenTable("copy/town.gpkg")->Count(), 2);
    for (StringView path : {"data", "copy/link", "alias.gpkg"})
        DeleteDataset(path);
    // Both rows are still there: the links were removed, not what they lead to.
    EXPECT_EQ(OpenTable("outside/city.gpkg")->Count(), 2);
}

TEST(FieldChecker, GivesValidAndDistinctNames) {
    const Fields fields = {{"population_2020"}, {"population"}, {"2 é-x"}, {"fid"}, {"ääääää"}, {"order"}, {""}};
    // Names here have at most 10 bytes, so population_2020 is cut to population, which the second
    // field already has, and then cut further to make room for _1. Six ä take 12 bytes in UTF-8,
    // so five are kept.
    EXPECT_THAT(FieldChecker(DataFormat::Shp).Validate(fields).Names(),
                ElementsAre("populati_1", "population", "F2_é_x", "fid_1", "äääää", "order", "Field_1"));
    // Order gets an underscore, which makes it the same as order_ but for case; hence the further
    // _1.
    EXPECT_THAT(FieldChecker(DataFormat::Gpkg).Validate({{"Order"}, {"order_"}, {"shape"}}).Names(),
                ElementsAre("Order__1", "order_", "shape_1"));
}

TEST(WriteHook, SeesAndMayChangeEveryEdit) {
    // Refuses every deletion by throwing before the write, and stamps the other rows. The index
    // added to fields reports the column changed beside the caller's own.
    struct Stamp : WriteHook {
        void BeforeWrite(RowChange change, Row& row, std::vector<int>& fields) override {
            if (change == RowChange::Delete)
                throw Error("Rows are never deleted.");
            row[field] = "stamped";
            fields.push_back(field);
        }
        void AfterWrite(RowChange, const Row& row) override { written.push_back(row.oid); }

        int field = 0;
        std::vector<ObjectId> written;
    };
    const TablePtr table = MakeFeatures("in_memory/hooked", Diagonal(2));
    const auto stamp = std::make_shared<Stamp>();
    stamp->field = table->FieldIndex("name");
    table->AddWriteHook(stamp);

    AutoEditSession edit(table);
    edit.SetValue(2, table->FieldIndex("n"), 9);
    edit.Insert({});
    FailureOf([&] { edit.Delete(1); });
    edit.Commit();
    // Row 1 keeps r1, since its refused deletion changed nothing and did not stop the commit of
    // the other two.
    EXPECT_EQ(Column(*table, "name"), "r1 stamped stamped");
    EXPECT_THAT(stamp->written, ElementsAre(2, 3));
    CloseAllWorkspaces();
}

}  // namespace
}  // namespace kessaline
