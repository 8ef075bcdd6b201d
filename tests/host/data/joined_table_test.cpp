/*
 * Joins small in-memory tables on a key and reads the result through searches, to pin down which
 * rows match, how fields are named and how edits to either side show through. The fixture makes
 * its two tables anew for each test; Join wraps them without a further step, and Column collects
 * one field of the rows in the order of the search.
 */
#include "host/data/joined_table.h"

#include "host/data/catalog.h"
#include "host/data/edit_session.h"
#include "host/data/table_writer.h"
#include "support/printers.h"

namespace kessaline {
namespace {

using testing::ElementsAre;
using Values = std::vector<Variant>;

const Variant c_null;

class JoinedTableTest : public testing::Test {
protected:
    // Each test makes its tables again under the same in_memory names, so the earlier ones have to
    // be gone. The body runs before the members are destroyed, so lots and owners still hold their
    // tables here.
    ~JoinedTableTest() override { CloseAllWorkspaces(); }

    /// A table with the fields "key" and "value".
    static TablePtr MakeTable(const String& name, FieldType keyType,
                              const std::vector<std::pair<Variant, Variant>>& rows) {
        TableWriter writer("in_memory/" + name, {{{"key", keyType}, {"value", FieldType::Text}}});
        for (const auto& [key, value] : rows) {
            Row row = writer.NewRow();
            // A row also has an OBJECTID, so the index in the declared field list has to be turned
            // into a position in the row.
            row[*writer.PositionOf(0)] = key;
            row[*writer.PositionOf(1)] = value;
            writer.Insert(row);
        }
        writer.Commit();
        return OpenTable("in_memory/" + name);
    }

    static TablePtr Join(TablePtr source, String key, TablePtr destination, JoinType type = JoinType::KeepAll) {
        return std::make_shared<JoinedTable>(JoinDefinition{source, key, destination, "key", type});
    }

    static Values Column(const Table& table, StringView field, const QueryFilter& filter = {}) {
        Values values;
        const CursorPtr rows = table.Search(filter);
        for (Row row; rows->Next(row);)
            values.push_back(row[table.FieldIndex(field)]);
        return values;
    }

    // The keys cover the edge cases: 10 stands twice on both sides, each side has a null, and 7
    // has only 7.5 near it.
    TablePtr lots = MakeTable("lots", FieldType::Integer, {{10, "a"}, {2, "b"}, {c_null, "c"}, {10, "d"}, {7, "e"}});
    TablePtr owners = MakeTable("owners", FieldType::Double,
                                {{c_null, "nobody"}, {2.0, "Ada"}, {10.0, "Bo"}, {10.0, "Cy"}, {7.5, "Di"}});
};

TEST_F(JoinedTableTest, MatchesTheFirstRowOfAKeyAndNeverANull) {
    const TablePtr all = Join(lots, "key", owners), common = Join(lots, "key", owners, JoinType::KeepCommon);
    EXPECT_THAT(all->GetFields().Names(), ElementsAre("lots.OBJECTID", "lots.key", "lots.value", "owners.OBJECTID",
                                                      "owners.key", "owners.value"));
    // Lots 1 and 4 both take "Bo", the first owner with key 10; the null key does not find
    // "nobody", and 7 finds nothing.
    EXPECT_EQ(Column(*all, "owners.value"), (Values{"Bo", "Ada", c_null, "Bo", c_null}));
    EXPECT_EQ(Column(*common, "lots.value"), (Values{"a", "b", "d"}));
    EXPECT_EQ(common->Count(), 3);
    // The clause leaves rows 1 and 4 and the ids leave 2 and 4, so only row 4 passes both.
    EXPECT_EQ(Column(*all, "lots.value", {.whereClause = "owners.value = 'Bo'", .ids = IdSet({2, 4})}), Values{"d"});
}

TEST_F(JoinedTableTest, ComparesNumbersWithTextsAsTexts) {
    const TablePtr codes = MakeTable("codes", FieldType::Text, {{"10", "ten"}, {"2", "two"}, {"07", "seven"}});
    // As a text, 7 is not "07", so that lot stays without a match.
    EXPECT_EQ(Column(*Join(lots, "key", codes), "codes.value"), (Values{"ten", "two", c_null, "ten", c_null}));
}

TEST_F(JoinedTableTest, NestsAndKeepsARepeatedTableApart) {
    // The inner join yields the owner ids 3, 2, null, 3, null. Looked up among the owners' keys,
    // only 2 is found, which gives "Ada" in the second row.
    const TablePtr twice = Join(Join(lots, "key", owners), "owners.OBJECTID", owners);
    EXPECT_EQ(Column(*twice, "owners_1.value"), (Values{c_null, "Ada", c_null, c_null, c_null}));
    EXPECT_EQ(JoinChain(*twice).front()->JoinName(), "owners_1");
    EXPECT_EQ(BaseTable(twice), lots);
}

TEST_F(JoinedTableTest, FollowsChangesOfBothTables) {
    const TablePtr joined = Join(lots, "key", owners);
    AutoEditSession ofLots(lots), ofOwners(owners);
    ofLots.AddField({"added"});
    ofOwners.SetValue(2, owners->FieldIndex("value"), "Eve");
    ofLots.Commit();
    ofOwners.Commit();
    // The new field follows the three that lots had, ahead of those of owners, in a join made
    // before the edit.
    EXPECT_EQ(joined->FieldIndex("lots.added"), 3);
    EXPECT_EQ(Column(*joined, "owners.value")[1], "Eve");
}

}  // namespace
}  // namespace kessaline
