#include "support/postgres.h"
#include "support/tool_test.h"

namespace kessaline {
namespace {

/// An account that may only look at the roads of another, in the same database.
class ViewerAccess : public ToolTest {
protected:
    ViewerAccess() {
        MakeFeatures("db.brv/roads", "name TEXT 20, lanes LONG",
                     {{"LINESTRING (0 0, 100 0)", "high", 2}, {"LINESTRING (0 10, 100 10)", "low", 1}});
        owner.Sql(
            Format("GRANT USAGE ON SCHEMA {0} TO {1}; GRANT SELECT ON {0}.roads TO {1}", owner.User(), viewer.User()));
        roads = Format("viewer.brv/{}.roads", owner.User());
    }

    TestDatabase owner{"db.brv"}, viewer{"viewer.brv"};
    String roads;
};

TEST_F(ViewerAccess, CanReadButNoToolChangesWhatItMayOnlyView) {
    EXPECT_EQ(Run("GetCount", {roads}).Output("row_count"), "2");
    const Grid before = ReadGrid("db.brv/roads", "@wkt, name, lanes");
    const String fields = FieldNames("db.brv/roads");

    MakeFeatures("in_memory/more", "name TEXT 20, lanes LONG", {{"LINESTRING (0 20, 100 20)", "new", 3}});
    const StringArray calls[] = {
        {"CalculateField", roads, "lanes", "7"},
        {"AddField", roads, "width", "DOUBLE"},
        {"DeleteField", roads, "lanes"},
        {"DeleteFeatures", roads},
        {"DeleteRows", roads},
        {"TruncateTable", roads},
        {"Append", "in_memory/more", roads, "NO_TEST"},
        {"Densify", roads, "DISTANCE", "10"},
    };
    for (const StringArray& call : calls) {
        const StringArray values(call.begin() + 1, call.end());
        const ToolResult result = Try(call.front(), values);
        EXPECT_FALSE(result.ok) << call.front();
        EXPECT_FALSE(result.ErrorText().empty()) << call.front();
        EXPECT_EQ(ReadGrid("db.brv/roads", "@wkt, name, lanes"), before) << call.front();
        EXPECT_EQ(FieldNames("db.brv/roads"), fields) << call.front();
    }
}

}  // namespace
}  // namespace kessaline
