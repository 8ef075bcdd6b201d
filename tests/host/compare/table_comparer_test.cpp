/*
 * Checks table comparison on point tables written to GeoPackages. MakePair derives test rows from
 * base rows with small, large, missing and added changes, and Write stores both. ModelFindings
 * then works out the expected texts straight from the samples, so TableComparer is held against an
 * independent result, text by text and in order. The model relies on Write inserting rows in the
 * order of the vector, since it derives ObjectIDs from positions. The remaining tests cover early
 * stopping, filters, pairing by ObjectID and schema differences.
 */
#include "host/compare/table_comparer.h"

#include <random>

#include "host/compare/findings.h"
#include "host/data/catalog.h"
#include "host/data/table_writer.h"
#include "support/isolation.h"
#include "support/printers.h"

namespace kessaline::compare {
namespace {

struct Sample {
    int64_t id;
    double v;
    String name;
    WKSPoint point;
};

TableSchema PointSchema() {
    TableSchema schema;
    schema.fields = {{.name = "id", .type = FieldType::Integer},
                     {.name = "v", .type = FieldType::Double},
                     {.name = "name", .type = FieldType::Text, .length = 20}};
    schema.geometry = {GeometryType::Point, false, false, SpatialReference::FromEpsg(32633)};
    return schema;
}

// Writes the samples in their given order and opens the result again. The first three fields of
// the schema must be id, v and name, since they are filled by index; further fields are left as
// NewRow made them.
TablePtr Write(StringView path, const std::vector<Sample>& samples, const TableSchema& schema = PointSchema()) {
    TableWriter writer(path, schema);
    for (const Sample& sample : samples) {
        Row row = writer.NewRow();
        // PositionOf turns the index of a schema field into its place in the row, so the code does
        // not assume that the two are equal.
        row[*writer.PositionOf(0)] = sample.id;
        row[*writer.PositionOf(1)] = sample.v;
        row[*writer.PositionOf(2)] = sample.name;
        row.shape = Geometry::Point(sample.point);
        writer.Insert(std::move(row));
    }
    // Committing comes before the table is opened for reading, so that the reader finds the rows.
    writer.Commit();
    return OpenTable(path);
}

/// Base rows, and test rows made from them with changes of every kind, in another order so that their ids differ.
struct Pair {
    std::vector<Sample> base, test;
};

Pair MakePair() {
    // The fixed seed keeps the data the same from run to run, and the draws inside the braces
    // happen from left to right. The result of std::shuffle may vary between libraries, which does
    // no harm because the model reads the order it produced.
    std::mt19937 random(7);
    Pair pair;
    for (int64_t id = 0; id < 300; ++id)
        pair.base.push_back({id,
                             static_cast<double>(random() % 1000) / 10,
                             Format("n{}", random() % 50),
                             {static_cast<double>(random() % 10000), static_cast<double>(random() % 10000)}});
    for (const Sample& sample : pair.base) {
        Sample changed = sample;
        // The remainder spreads the changes over the ids: 13 of the 300 rows, 6, 29 and so on up
        // to 282, fall under case 6. With the one row added below, the test side has 300 - 13 + 1
        // = 288 rows.
        switch (sample.id % 23) {
            case 1: changed.v += 0.05; break;  // within the tolerance of 0.1
            case 2: changed.v += 0.5; break;
            case 3: changed.name += "x"; break;
            case 4: changed.point.x += 0.0005; break;  // within the tolerance of 0.001
            case 5: changed.point.y += 0.5; break;
            // This continues the loop over the samples, not just the switch, so the row never
            // reaches push_back.
            case 6: continue;  // gone from the test
            default: break;
        }
        pair.test.push_back(changed);
    }
    // Id 1000 does not occur in the base, which makes this row one that only the test has.
    pair.test.push_back({1000, 1, "new", {1, 1}});
    std::shuffle(pair.test.begin(), pair.test.end(), random);
    return pair;
}

/// What a plain reading of the rules finds, pairing by id through a map.
std::vector<String> ModelFindings(const Pair& pair, double valueTolerance, double xyTolerance) {
    // The map runs through ids in ascending order, the order expected from a comparison sorted by
    // id. A side without the row stays null. The pointers lead into the vectors of pair, which
    // must not change meanwhile.
    std::map<int64_t, std::pair<const Sample*, const Sample*>> byId;
    for (const Sample& sample : pair.base)
        byId[sample.id].first = &sample;
    for (const Sample& sample : pair.test)
        byId[sample.id].second = &sample;
    // ObjectIDs are taken as position + 1, so the first row written has 1. After shuffling, the
    // same id usually has another ObjectID in the test.
    std::map<int64_t, int64_t> baseOid, testOid;
    for (size_t i = 0; i < pair.base.size(); ++i)
        baseOid[pair.base[i].id] = static_cast<int64_t>(i) + 1;
    for (size_t i = 0; i < pair.test.size(); ++i)
        testOid[pair.test[i].id] = static_cast<int64_t>(i) + 1;
    std::vector<String> findings;
    if (pair.base.size() != pair.test.size())
        findings.push_back(
            Format("Row count: Counts are different (Base: {}, Test: {})", pair.base.size(), pair.test.size()));
    for (const auto& [id, sides] : byId) {
        const auto [b, t] = sides;
        if (!t) {
            findings.push_back(Format("Row: ObjectID {} is only in the base (Base: {}, Test: none)", baseOid[id], id));
            continue;
        }
        if (!b) {
            findings.push_back(Format("Row: ObjectID {} is only in the test (Base: none, Test: {})", testOid[id], id));
            continue;
        }
        // Rows found on both sides are named by the ObjectID of the base.
        const int64_t oid = baseOid[id];
        // A difference equal to the tolerance still passes, here and for the coordinates.
        if (std::abs(b->v - t->v) > valueTolerance)
            findings.push_back(Format("Field v: ObjectID {} has a different value (Base: {}, Test: {})", oid,
                                      NumberText(b->v), NumberText(t->v)));
        if (b->name != t->name)
            findings.push_back(Format("Field name: ObjectID {} has a different value (Base: '{}', Test: '{}')", oid,
                                      b->name, t->name));
        // Each axis is checked by itself, not the distance between the points.
        if (std::abs(b->point.x - t->point.x) > xyTolerance || std::abs(b->point.y - t->point.y) > xyTolerance)
            findings.push_back(
                Format("Geometry: ObjectID {} has a different shape (Base: 1 vertices, Test: 1 vertices)", oid));
    }
    return findings;
}

TEST(TableComparer, RowsPairBySortFieldsAndDifferBeyondTolerances) {
    Sandbox sandbox;
    const Pair pair = MakePair();
    const TablePtr base = Write(sandbox / "a.gpkg/pts", pair.base);
    const TablePtr test = Write(sandbox / "b.gpkg/pts", pair.test);
    CompareResults results;
    // The changes of 0.05 in v and 0.0005 in x stay under these tolerances, while those of 0.5
    // exceed them.
    TableComparer(
        {base, {}}, {test, {}},
        {.sortFields = {"id"}, .attributeTolerances = {{"v", 0.1}}, .xyTolerance = 0.001, .continueCompare = true})
        .CompareAll(results);
    EXPECT_EQ(Texts(results), ModelFindings(pair, 0.1, 0.001));
    // Exactly, the small changes differ too.
    CompareResults exact;
    // The sort field is written in capitals to check that case does not matter.
    TableComparer({base, {}}, {test, {}}, {.sortFields = {"ID"}, .xyTolerance = 0, .continueCompare = true})
        .CompareAttributes(exact);
    // Attributes alone are compared, so the model's coordinate tolerance is set to 1e9, far above
    // any shift in the data, which keeps geometry findings out of the list.
    EXPECT_EQ(Texts(exact), ModelFindings(pair, 0, 1e9));
}

TEST(TableComparer, StopsAtTheFirstDifferenceWithoutContinue) {
    Sandbox sandbox;
    const Pair pair = MakePair();
    const TablePtr base = Write(sandbox / "a.gpkg/pts", pair.base);
    const TablePtr test = Write(sandbox / "b.gpkg/pts", pair.test);
    CompareResults results;
    TableComparer({base, {}}, {test, {}}, {.sortFields = {"id"}}).CompareAll(results);
    ASSERT_EQ(results.Count(), 1u);
    // The first expected finding is the row count, 300 against 288, which comes before any row is
    // compared.
    EXPECT_EQ(results.Findings()[0].text, ModelFindings(pair, 0, 0)[0]);
}

TEST(TableComparer, PairsByObjectIdWithoutSortFieldsAndHonoursFilters) {
    Sandbox sandbox;
    std::vector<Sample> samples;
    for (int64_t id = 0; id < 10; ++id)
        samples.push_back({id, 1.0 * id, "a", {1.0 * id, 0}});
    const TablePtr base = Write(sandbox / "a.gpkg/pts", samples);
    // The vector is changed only after the base is written, so the two tables differ in just these
    // two rows.
    samples[3].v = 99;
    samples[8].v = 99;
    const TablePtr test = Write(sandbox / "b.gpkg/pts", samples);
    CompareResults results;
    // The filter goes to both sides. It keeps ids 0 to 4, so the change in id 8 stays unseen; id 3
    // is the fourth row and is reported as ObjectID 4.
    QueryFilter filter{.whereClause = "id < 5"};
    TableComparer({base, filter}, {test, filter}, {.continueCompare = true}).CompareAll(results);
    EXPECT_EQ(Texts(results), std::vector<String>{"Field v: ObjectID 4 has a different value (Base: 3, Test: 99)"});
}

TEST(TableComparer, SchemaAndReferenceDifferencesAreNamed) {
    Sandbox sandbox;
    // Both tables stay empty, as only their definitions are compared.
    const TablePtr base = Write(sandbox / "a.gpkg/pts", {});
    TableSchema other = PointSchema();
    other.fields[2].length = 30;
    other.fields[2].alias = "Name";
    other.fields.push_back({.name = "extra", .type = FieldType::Integer});
    other.geometry.spatialReference = SpatialReference::FromEpsg(4326);
    const TablePtr test = Write(sandbox / "b.gpkg/pts", {}, other);
    CompareResults results;
    // The alias was changed above, but this option is to keep it out of the findings.
    TableComparer comparer({base, {}}, {test, {}}, {.ignoreOptions = {"IGNORE_FIELDALIAS"}, .continueCompare = true});
    comparer.CompareSchema(results);
    comparer.CompareSpatialReference(results);
    const std::vector<String> texts = Texts(results);
    EXPECT_THAT(texts, testing::Contains("Field name Length: Values are different (Base: 20, Test: 30)"));
    EXPECT_THAT(texts, testing::Contains("Field extra: Fields are different (Base: missing, Test: LONG)"));
    // The closing parenthesis after WGS 84 matters: without it, a projected reference whose name
    // begins the same way would pass too.
    EXPECT_THAT(texts, testing::Contains(testing::StartsWith("Spatial Reference: Values are different (Base: WGS 84 / "
                                                             "UTM zone 33N, Test: WGS 84)")));
    EXPECT_THAT(texts, testing::Not(testing::Contains(testing::HasSubstr("Alias"))));
}

}  // namespace
}  // namespace kessaline::compare
