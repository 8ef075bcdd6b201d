/*
 * Applies the same random edits to a table in memory and to one of each other kind of workspace,
 * and expects equal content after every round. The table in memory is the model of what is right.
 * Edit draws its choices from a seed alone, and Content leaves the ids out, so the two may number
 * their rows differently. Rounds build on one another, so a difference is caught at the seed that
 * brings it in.
 */
#include <random>

#include "host/data/edit_session.h"
#include "host/data/workspace_kinds.h"

namespace kessaline {
namespace {

class RandomEdits : public testing::TestWithParam<WorkspaceKind> {
protected:
    // Runs before m_sandbox is destroyed, so the workspaces let go of their files while the folder
    // still exists.
    void TearDown() override { CloseAllWorkspaces(); }

    /// The same seed makes the same changes to the same rows, whatever their ids.
    static void Edit(const TablePtr& table, int seed) {
        std::mt19937 random(seed);
        // Makes 2 to 10 points with x = 1, 2, 3 and so on, and y from 0 to 999. As x always grows,
        // no two points coincide.
        const auto line = [&] {
            std::vector<WKSPoint> points(2 + random() % 9);
            for (double x = 0; WKSPoint & point : points)
                point = {++x, static_cast<double>(random() % 1000)};
            return Geometry::Line(points);
        };
        AutoEditSession edit(table);
        for (int step = 0; step < 6; ++step) {
            // One step in six adds a field, one in six tries to delete one, and the others go
            // through the rows. The first two take no rows, so last is not used once the fields
            // have changed.
            const unsigned kind = random() % 6;
            const int last = table->GetFields().Count() - 1, name = table->FieldIndex("name");
            if (kind == 0)
                edit.AddField(
                    {.name = Format("f{}_{}", seed, step), .defaultValue = seed % 2 ? Variant(seed) : Variant()});
            // Deletes the field right after n, if there is one, so name and n stay.
            if (kind == 1 && last > table->FieldIndex("n"))
                edit.DeleteField(table->FieldIndex("n") + 1);
            for (const ObjectId oid : kind < 2 ? IdSet() : table->SelectIds()) {
                // Draws 5 to 7 leave the row as it is.
                switch (random() % 8) {
                    case 0: edit.Delete(oid); break;
                    case 1: edit.Insert({.values = std::vector<Variant>(last + 1), .shape = line()}); break;
                    case 2: edit.SetShape(oid, random() % 5 ? line() : Geometry()); break;
                    case 3:
                        // Gives 0 to 20 characters. When kind is 3 or 5 they are é, two bytes each
                        // in UTF-8, so a store that counts bytes as characters shows up.
                        edit.SetValue(oid, name, ReplaceAll(String(random() % 21, 'x'), "x", kind % 2 ? "é" : "x"));
                        break;
                    case 4: edit.SetValue(oid, last, random() % 3 ? Variant(random() % 100'000) : Variant()); break;
                }
            }
        }
        // Seeds 4 and 8 drop their edit, which has to leave both tables as they were.
        if (seed % 4 != 0)
            edit.Commit();
    }

    static StringArray Content(const Table& table) {
        StringArray lines;
        for (const Row& row : ReadRows(table)) {
            // A kind that holds no shapes gets an empty text for the model too, so that the two
            // stay comparable.
            String& line = lines.emplace_back(row.shape.IsEmpty() || !GetParam().holdsShapes ? "" : ToWkt(row.shape));
            for (int field = table.FieldIndex("name"); field < table.GetFields().Count(); ++field)
                line += '|' + row[field].ToText();
        }
        return lines;
    }

    Sandbox m_sandbox;
};

TEST_P(RandomEdits, LeaveWhatTheyLeaveInMemory) {
    const StringArray wkts(150, "LINESTRING (0 0, 1 1)");
    const TablePtr model = MakeFeatures("in_memory/model", wkts);
    const TablePtr table = MakeFeatures(GetParam().prepare() + "/edited" + GetParam().featureExtension, wkts);
    for (int seed = 1; seed <= 10; ++seed) {
        Edit(model, seed);
        Edit(table, seed);
        ASSERT_EQ(Content(*table), Content(*model)) << seed;
        // Lines start at x = 1, so only those with five points or more reach this band. The count
        // tests the search by extent after the shapes have changed.
        const QueryFilter band{.extent = WKSEnvelope{5, 100, 7, 300}};
        if (GetParam().holdsShapes) {
            ASSERT_EQ(table->Count(band), model->Count(band)) << seed;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(, RandomEdits, testing::ValuesIn(WorkspaceKinds()), testing::PrintToStringParamName());

}  // namespace
}  // namespace kessaline
