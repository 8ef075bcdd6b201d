/*
 * Sets up a versioned table and a second PostgreSQL user, then runs tools as that user against the
 * versions of the first. InVersion writes a connection file that opens one version, and the
 * table's path is put behind it. Refusals are told apart by error number, and the text from
 * Everything is compared before and after them. The order in the constructor matters: the table is
 * registered before its versions are edited, and the grants follow both.
 */
#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

/// A geodatabase whose owner keeps a private, a protected and a public version of the parcels, and another user
/// who may read and write the tables themselves, so that only the versions' access stands in the way.
class VersionAccess : public ToolTest {
protected:
    VersionAccess() {
        // Roles belong to the whole server and outlast a single database, and CREATE ROLE has no
        // IF NOT EXISTS, so the block looks first.
        TestDatabase::AdminSql("DO $$ BEGIN IF NOT EXISTS (SELECT FROM pg_roles WHERE rolname = 'brv') THEN "
                               "CREATE ROLE brv LOGIN; END IF; END $$");
        const String server = Format("SERVER={},5432\nDATABASE={}\n", TestDatabase::ServerFolder(), owner.Database());
        ReplaceFile("admin.brv", server + "USER=admin\n");
        Run("EnableEnterpriseGeodatabase", {"admin.brv"});
        MakeFeatures("db.brv/parcels", "price LONG", {{"POINT (0 0)", 100}, {"POINT (1 1)", 200}});
        Run("RegisterAsVersioned", {"db.brv/parcels"});
        // Each version raises its own prices by 1 and so holds 101 and 201, while DEFAULT keeps
        // 100 and 200. A read from DEFAULT by mistake therefore shows.
        for (const char* access : {"PRIVATE", "PROTECTED", "PUBLIC"}) {
            Run("CreateVersion", {"db.brv", "DEFAULT", ToLower(access), access});
            Run("CalculateField",
                {InVersion("db.brv", ToLower(access)) + "/parcels", "price", "!price! + 1", "PYTHON"});
        }
        // Reconciled, so that only its access stands between it and a post.
        Run("ReconcileVersion", {"db.brv", "protected", "DEFAULT"});

        const String other = "other_" + owner.User();
        TestDatabase::AdminSql(Format("CREATE USER {}", other));
        // A grant on ALL TABLES reaches only the tables that exist at that moment, so it must come
        // after the registration and the edits. It runs in the owner's database because schemas
        // belong to one database, unlike the user created above.
        TestDatabase::AdminSql(Format("CREATE SCHEMA AUTHORIZATION {0}; GRANT USAGE ON SCHEMA {1} TO {0}; GRANT ALL "
                                      "ON ALL TABLES IN SCHEMA {1} TO {0}; GRANT ALL ON ALL SEQUENCES IN SCHEMA {1} "
                                      "TO {0}",
                                      other, owner.User()),
                               owner.Database());
        ReplaceFile("other.brv", server + Format("USER={}\n", other));
        parcels = Format("/{}.parcels", owner.User());
    }

    /// A copy of the connection file that opens the owner's version.
    String InVersion(StringView connection, StringView version) const {
        // For db.brv and private this gives db_private.brv. The version is written with its
        // owner's name, so that the same name also works from other.brv. Calling again with the
        // same arguments writes the file anew.
        const String file = Format("{}_{}.brv", connection.substr(0, connection.find('.')), version);
        ReplaceFile(file, ReadFile(connection) + Format("VERSION={}.{}\n", owner.User(), version));
        return file;
    }
    String Version(StringView own) const { return Format("{}.{}", owner.User(), own); }

    /// What every version holds, as the owner sees it.
    String Everything() {
        // State and access reveal a change to a version that leaves the prices alone, and the
        // order by id keeps two texts comparable.
        String seen = TestDatabase::AdminSql("SELECT owner, name, access, state_id FROM brv.versions ORDER BY id",
                                             owner.Database());
        for (const char* version : {"private", "protected", "public"}) {
            for (const Variant& price : ReadColumn(InVersion("db.brv", version) + "/parcels", "price"))
                seen += ' ' + price.ToText();
        }
        return seen;
    }

    // Initialised before the constructor's body runs, which already needs the database and the
    // user's name.
    const TestDatabase owner = TestDatabase::OwnDatabase();
    String parcels;
};

TEST_F(VersionAccess, AnotherUsersPrivateVersionIsNeitherReadNorEditedAndAProtectedOneOnlyRead) {
    // Made before the snapshot, because the row of this version is part of Everything too.
    Run("CreateVersion", {"other.brv", "DEFAULT", "mine", "PUBLIC"});
    const String before = Everything();

    // Reading.
    EXPECT_THAT(Try("GetCount", {InVersion("other.brv", "private") + parcels}).ErrorText(),
                testing::HasSubstr(Format("There is no version {} that this user may see.", Version("private"))));
    EXPECT_EQ(Run("GetCount", {InVersion("other.brv", "protected") + parcels}).Output("row_count"), "2");
    EXPECT_EQ(ReadColumn(InVersion("other.brv", "protected") + parcels, "price"), (Values{101, 201}));
    MakeLayer("lots", "other.brv" + parcels);
    EXPECT_EQ(Try("ChangeVersion", {"lots", "TRANSACTIONAL", Version("private")}).ErrorId(), 1095);
    Run("ChangeVersion", {"lots", "TRANSACTIONAL", Version("protected")});
    EXPECT_EQ(ReadColumn("lots", "price"), (Values{101, 201}));

    // Everything that would change a version that is not open to others, or read a private one.
    const std::pair<StringArray, int> refused[] = {
        {{"CalculateField", InVersion("other.brv", "protected") + parcels, "price", "0", "PYTHON"}, 1149},
        {{"DeleteRows", InVersion("other.brv", "protected") + parcels}, 1149},
        {{"CreateVersion", "other.brv", Version("private"), "spy"}, 1095},
        {{"ReconcileVersion", "other.brv", Version("protected"), "DEFAULT"}, 1149},
        {{"ReconcileVersion", "other.brv", Version("private"), "DEFAULT"}, 1095},
        {{"ReconcileVersion", "other.brv", "mine", Version("private")}, 1095},
        {{"ReconcileVersion", "other.brv", "mine", Version("protected"), "#", "#", "#", "#", "POST"}, 1149},
        {{"PostVersion", "other.brv", Version("protected")}, 1149},
        {{"AlterVersion", "other.brv", Version("protected"), "#", "#", "PUBLIC"}, 1149},
        {{"AlterVersion", "other.brv", Version("private"), "#", "#", "PUBLIC"}, 1095},
        {{"DeleteVersion", "other.brv", Version("protected")}, 1149},
        {{"DeleteVersion", "other.brv", Version("private")}, 1095},
    };
    // 1095 answers for a version that this user may not see, 1149 for one that is seen but not
    // open to changes. For `mine` the target decides: a post would write to protected, hence 1149
    // there.
    for (const auto& [call, id] : refused) {
        const StringArray values(call.begin() + 1, call.end());
        EXPECT_EQ(Try(call.front(), values).ErrorId(), id) << Join(call, " ");
    }
    EXPECT_EQ(Everything(), before);

    // A public version is open to all.
    Run("CalculateField", {InVersion("other.brv", "public") + parcels, "price", "!price! * 2", "PYTHON"});
    // The owner reads 101 * 2 and 201 * 2, so the other user's edit landed in the owner's version.
    EXPECT_EQ(ReadColumn(InVersion("db.brv", "public") + "/parcels", "price"), (Values{202, 402}));
}

}  // namespace
}  // namespace kessaline
