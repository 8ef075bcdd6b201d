/*
 * Compares two tables in schema, relationship classes, coordinate system and rows, and hands what
 * differs to a FindingSink. The steps share one convention: true means go on, false means that the
 * sink wants no more findings, and the callers pass that false up until the comparison ends. A
 * full comparison runs schema, then coordinate system, then rows through one sink, so that a stop
 * in an early step keeps the later ones from running. The rows are merged from two cursors in key
 * order, with Pass holding what is settled before the walk begins.
 */
#include "host/compare/table_comparer.h"

#include <cmath>

#include "host/data/table_sort.h"
#include "host/data/workspace.h"
#include "host/geometry/system_differences.h"
#include "platform/error.h"

namespace kessaline::compare {

namespace {

// 64 shifted left by 20 is 67,108,864. Each side's sort is given this budget on its own, so a
// comparison with sort fields can use it twice.
constexpr size_t c_sortMemory = size_t{64} << 20;

/// A text in single quotes, with a quote inside doubled, so that the text "null" is told from a null and a blank
/// from nothing.
String ValueText(const Variant& value) {
    if (value.IsNull())
        return "null";
    // Numbers and other kinds stay unquoted, so that the number 5 and the text '5' read
    // differently in a finding.
    if (!value.IsText())
        return value.ToText();
    String quoted = "'";
    for (const char c : value.ToText()) {
        quoted += c;
        // The text O'Hara comes out as 'O''Hara'.
        if (c == '\'')
            quoted += c;
    }
    return quoted + "'";
}

String Vertices(const Geometry& shape) {
    return Format("{} vertices", shape.VertexCount());
}

bool Near(double a, double b, double tolerance) {
    // A NaN matches another NaN and no number. Left to the subtraction below, two NaNs would
    // differ, since a comparison with NaN is false.
    if (std::isnan(a) || std::isnan(b))
        return std::isnan(a) == std::isnan(b);
    // The bound itself still counts as near, so a tolerance of 0 asks for equal values.
    return std::abs(a - b) <= tolerance;
}

String FieldTypeText(const Field& field) {
    return String(GetFieldType(field.type));
}

}  // namespace

/// What one walk over the paired rows compares, and with which tolerances.
struct TableComparer::Pass {
    struct FieldPair {
        // Positions of the same field in each table's own order, which need not agree.
        int base, test;
        String name;
        // Without a value, `Compare` decides alone, apart from the rule for empty texts.
        std::optional<double> tolerance;
        /// Of a text that one side keeps in a .dbf, which has no null texts: a null is the empty text.
        bool nullIsEmpty = false;
    };

    // Filled in step: the k-th entry of both lists stands for the k-th sort field. Both empty
    // means that rows pair by object id.
    std::vector<int> baseKeys, testKeys;
    std::vector<FieldPair> fields;
    bool shapes = false;
    bool withZ = true, withM = true;
    double xy = 0, z = 0, m = 0;

    // The counts are tested before the coordinates. That is cheaper, and it is also what allows
    // the loops below to read the second shape with the indexes of the first.
    bool SameShape(const Geometry& a, const Geometry& b) const {
        if (a.Type() != b.Type() || a.VertexCount() != b.VertexCount() || a.PathCount() != b.PathCount())
            return false;
        // Paths of 3 and 5 vertices and paths of 4 and 4 agree in path count and in their total of
        // 8, so the sizes have to be compared path by path.
        for (size_t path = 0; path < a.PathCount(); ++path) {
            if (a.Path(path).Size() != b.Path(path).Size())
                return false;
        }
        const auto ax = a.XY(), bx = b.XY();
        for (size_t i = 0; i < ax.size(); ++i) {
            // x and y are held to the tolerance separately, not as a distance: with a tolerance of
            // 1, a vertex moved by 0.9 in both is still the same, though it lies about 1.27 away.
            if (!Near(ax[i].x, bx[i].x, xy) || !Near(ax[i].y, bx[i].y, xy))
                return false;
        }
        // An axis that one shape has and the other lacks is a difference; one that both lack is
        // not. Past that test the two spans are read with one index, which rests on the equal
        // vertex counts checked above.
        const auto sameAxis = [](std::span<const double> p, std::span<const double> q, double tolerance) {
            if (p.empty() || q.empty())
                return p.empty() == q.empty();
            for (size_t i = 0; i < p.size(); ++i) {
                if (!Near(p[i], q[i], tolerance))
                    return false;
            }
            return true;
        };
        return (!withZ || sameAxis(a.Z(), b.Z(), z)) && (!withM || sameAxis(a.M(), b.M(), m));
    }
};

TableComparer::TableComparer(CompareInput base, CompareInput test, TableCompareOptions options)
    : m_base(std::move(base)), m_test(std::move(test)), m_options(std::move(options)) {}

// Blanks around a given option and its case do not matter: " ignore_z " switches on IGNORE_Z.
bool TableComparer::Ignores(StringView option) const {
    return std::ranges::any_of(m_options.ignoreOptions,
                               [&](const String& given) { return EqualsNoCase(Trim(given), option); });
}

bool TableComparer::Omits(StringView field) const {
    return std::ranges::any_of(m_options.omitFields,
                               [&](const String& name) { return EqualsNoCase(Trim(name), field); });
}

// One sink serves the three steps, so that the limit set by `continueCompare` holds for the
// comparison as a whole and not for each step.
void TableComparer::CompareAll(CompareResults& results) const {
    FindingSink sink(results, m_options.continueCompare);
    if (!SchemaInto(sink))
        return;
    // Decides both whether the coordinate systems are compared and whether the rows are read with
    // their shapes.
    const bool shapes =
        m_options.compareShapes && m_base.table->Schema().HasShapes() && m_test.table->Schema().HasShapes();
    if (shapes && !ReferenceInto(sink))
        return;
    RowsInto(sink, true, shapes);
}

void TableComparer::CompareFeatures(CompareResults& results) const {
    // Shapes are asked for whatever `compareShapes` says. `RowsInto` drops them again where either
    // table has none, which leaves the row count and the rows without a partner.
    FindingSink sink(results, m_options.continueCompare);
    RowsInto(sink, false, true);
}

void TableComparer::CompareAttributes(CompareResults& results) const {
    FindingSink sink(results, m_options.continueCompare);
    RowsInto(sink, true, false);
}

void TableComparer::CompareSchema(CompareResults& results) const {
    // The sink is opened with true rather than with the `continueCompare` option, which therefore
    // has no say here. No step follows, so the result of `SchemaInto` is not needed.
    FindingSink sink(results, true);
    SchemaInto(sink);
}

void TableComparer::CompareSpatialReference(CompareResults& results) const {
    FindingSink sink(results, true);
    ReferenceInto(sink);
}

bool TableComparer::SchemaInto(FindingSink& sink) const {
    const TableSchema& base = m_base.table->Schema();
    const TableSchema& test = m_test.table->Schema();
    // True where the texts are equal or the sink lets the comparison go on. Equal texts do not
    // reach the sink at all.
    const auto differ = [&](StringView property, const String& b, const String& t) {
        return b == t || sink.Differ(property, "Values are different", b, t);
    };
    const auto yesNo = [](bool value) { return String(value ? "true" : "false"); };
    if (!differ("Shape Type", String(GeometryTypeName(base.geometry.type)),
                String(GeometryTypeName(test.geometry.type))))
        return false;
    // Z and M flags mean something only between two tables with shapes; where just one has them,
    // the shape type above has already told the difference.
    if (base.HasShapes() && test.HasShapes()) {
        if (!Ignores("IGNORE_Z") && !differ("Has Z", yesNo(base.geometry.hasZ), yesNo(test.geometry.hasZ)))
            return false;
        if (!Ignores("IGNORE_M") && !differ("Has M", yesNo(base.geometry.hasM), yesNo(test.geometry.hasM)))
            return false;
    }
    // Each side's attribute fields, paired by name: an id field is no attribute, whatever its name, so that a field
    // that one side has beside its ids is missing on the other, whichever side is the base.
    const auto compared = [&](const Field& field) {
        return field.type != FieldType::Geometry && field.type != FieldType::Oid && !Omits(field.name);
    };
    // A field of the right name that is an id, a geometry or omitted counts as not found, so it is
    // reported as missing instead of being compared by type.
    const auto comparedIn = [&](const Fields& fields, StringView name) {
        const auto found = fields.Find(name);
        return found && compared(fields[*found]) ? found : std::nullopt;
    };
    // This loop covers the pairs and the fields that the base alone has; the later loop over the
    // test's fields adds those that only the test has, so no field is reported from both sides.
    for (const Field& field : base.fields) {
        if (!compared(field))
            continue;
        const auto other = comparedIn(test.fields, field.name);
        if (!other) {
            if (!sink.Differ(Format("Field {}", field.name), "Fields are different", FieldTypeText(field), "missing"))
                return false;
            // Without a partner there are no properties to compare.
            continue;
        }
        const Field& partner = test.fields[*other];
        const String name = Format("Field {} ", field.name);
        // A length, precision or scale of 0 is none: what a format keeps without one (a text of a .gpkg, a number
        // of a .gdb) is no different from what another keeps with one.
        const auto differIfBoth = [&](StringView property, int b, int t) {
            // Lengths 0 and 255 pass, 50 and 255 are a finding.
            return b == 0 || t == 0 || differ(name + String(property), Format("{}", b), Format("{}", t));
        };
        // The chain stops at the first property after which the sink wants no more, so its order
        // is also the order of the findings. The defaults go through `ValueText`, which keeps a
        // null default apart from the text 'null'.
        if (!differ(name + "Type", FieldTypeText(field), FieldTypeText(partner)) ||
            !differIfBoth("Length", field.length, partner.length) ||
            !differIfBoth("Precision", field.precision, partner.precision) ||
            !differIfBoth("Scale", field.scale, partner.scale) ||
            !differ(name + "Nullable", yesNo(field.nullable), yesNo(partner.nullable)) ||
            !differ(name + "Domain", field.domain, partner.domain) ||
            !differ(name + "Default", ValueText(field.defaultValue), ValueText(partner.defaultValue)))
            return false;
        if (!Ignores("IGNORE_FIELDALIAS") && !differ(name + "Alias", field.alias, partner.alias))
            return false;
    }
    for (const Field& field : test.fields) {
        if (compared(field) && !comparedIn(base.fields, field.name) &&
            !sink.Differ(Format("Field {}", field.name), "Fields are different", "missing", FieldTypeText(field)))
            return false;
    }
    if (!Ignores("IGNORE_RELATIONSHIPCLASSES") && !RelationshipsInto(sink))
        return false;
    // The subtypes are compared as a whole, but described only by count and field. The sink is
    // called directly because both descriptions can read the same, such as "3 subtypes on KIND",
    // and `differ` would then drop the finding.
    if (!Ignores("IGNORE_SUBTYPES") && base.subtypes != test.subtypes) {
        const auto describe = [](const Subtypes& subtypes) {
            return subtypes.field.empty() ? String("none")
                                          : Format("{} subtypes on {}", subtypes.subtypes.size(), subtypes.field);
        };
        if (!sink.Differ("Subtypes", "Values are different", describe(base.subtypes), describe(test.subtypes)))
            return false;
    }
    return true;
}

namespace {

/// The relationship classes that a table takes part in, by name.
std::map<String, RelationshipClass, LessNoCase> ClassesOf(const Table& table) {
    std::map<String, RelationshipClass, LessNoCase> classes;
    // Holds the workspace for as long as the pointer taken from it is in use.
    const std::shared_ptr<Workspace> workspace = table.GetWorkspace();
    if (RelationshipClasses* all = workspace ? workspace->Offers<RelationshipClasses>() : nullptr) {
        // A pair builds its first member before its second, so the name is copied before the class
        // is moved from. Of two names that differ only in case the first one stays.
        for (RelationshipClass& found : all->ClassesOf(table.Name()))
            classes.emplace(found.name, std::move(found));
    }
    return classes;
}

/// What a class is, apart from the names of its tables, which differ between two workspaces.
String Describe(const RelationshipClass& rc) {
    // Indexed by the number of the cardinality, so the enum has to stay within 0 to 3 and in this
    // order. A composite class can read "composite one to many plain ID/PARENT_ID /" where its
    // destination keys are empty.
    static constexpr StringView c_cardinalities[] = {"", "one to one", "one to many", "many to many"};
    return Format("{}{} {} {}/{} {}/{}", rc.composite ? "composite " : "",
                  c_cardinalities[static_cast<int>(rc.cardinality)], rc.attributed ? "attributed" : "plain",
                  rc.originPrimaryKey, rc.originForeignKey, rc.destinationPrimaryKey, rc.destinationForeignKey);
}

}  // namespace

// Two classes of the same name are equal when `Describe` gives the same text for both, so a
// property has to be printed there before it can count as a difference here.
bool TableComparer::RelationshipsInto(FindingSink& sink) const {
    const auto base = ClassesOf(*m_base.table), test = ClassesOf(*m_test.table);
    for (const auto& [name, rc] : base) {
        const auto other = test.find(name);
        const String b = Describe(rc), t = other == test.end() ? String("missing") : Describe(other->second);
        if (b != t && !sink.Differ(Format("Relationship Class {}", name), "Values are different", b, t))
            return false;
    }
    // Classes that both sides have were settled above; what is left is reported as missing from
    // the base.
    for (const auto& [name, rc] : test) {
        if (!base.contains(name) &&
            !sink.Differ(Format("Relationship Class {}", name), "Values are different", "missing", Describe(rc)))
            return false;
    }
    return true;
}

// Meant for systems already found to differ. Different names speak for themselves; equal names get
// the changes added to the test's name; and where no change can be put into words, both
// definitions are returned in full.
std::pair<String, String> ReferenceNames(const SpatialReference& base, const SpatialReference& test) {
    const auto name = [](const SpatialReference& reference) {
        return reference.IsUnknown() ? String("Unknown") : reference.Name();
    };
    std::pair<String, String> names{name(base), name(test)};
    if (names.first != names.second)
        return names;
    StringArray changes;
    // Taken by value because the elements of an initializer list are const, and the text is to be
    // moved into the array.
    for (String change : {SystemDifferences(base, test), LostDatumShift(base, test)}) {
        if (!change.empty())
            changes.push_back(std::move(change));
    }
    // What no word describes is seen in the definitions themselves.
    if (changes.empty())
        return {base.Wkt(SpatialReference::WktDialect::Version1), test.Wkt(SpatialReference::WktDialect::Version1)};
    names.second += Format(" ({})", Join(changes, ", and "));
    return names;
}

// Table and TIN comparisons share this. The caller decides whether z and m take part, since the
// references alone do not tell whether the data has them.
bool CompareSpatialReferences(const SpatialReference& base, const SpatialReference& test, bool withZ, bool withM,
                              FindingSink& sink) {
    // Compared exactly: tolerances of 0.001 and 0.0010001 are a finding.
    const auto differ = [&](StringView property, double b, double t) {
        return b == t || sink.Differ(property, "Values are different", NumberText(b), NumberText(t));
    };
    // A different system does not end the comparison by itself; the tolerances and resolutions
    // follow unless the sink stops it.
    if (!base.SameCoordinateSystem(test)) {
        const auto [baseName, testName] = ReferenceNames(base, test);
        if (!sink.Differ("Spatial Reference", "Values are different", baseName, testName))
            return false;
    }
    if (!differ("XY Tolerance", base.XY().tolerance, test.XY().tolerance) ||
        !differ("XY Resolution", base.XY().resolution, test.XY().resolution))
        return false;
    if (withZ && (!differ("Z Tolerance", base.Z().tolerance, test.Z().tolerance) ||
                  !differ("Z Resolution", base.Z().resolution, test.Z().resolution)))
        return false;
    if (withM && (!differ("M Tolerance", base.M().tolerance, test.M().tolerance) ||
                  !differ("M Resolution", base.M().resolution, test.M().resolution)))
        return false;
    return true;
}

// Z and M settings are compared where both tables have that axis. An axis on one side alone is a
// finding of `SchemaInto`.
bool TableComparer::ReferenceInto(FindingSink& sink) const {
    const GeometryDef& base = m_base.table->Schema().geometry;
    const GeometryDef& test = m_test.table->Schema().geometry;
    return CompareSpatialReferences(base.spatialReference, test.spatialReference,
                                    !Ignores("IGNORE_Z") && base.hasZ && test.hasZ,
                                    !Ignores("IGNORE_M") && base.hasM && test.hasM, sink);
}

// Merges two cursors that run in ascending key order: equal keys pair, and the lower key has no
// partner, so its side alone moves on. Ids 1, 2, 4 against 1, 3, 4 pair 1, report 2 as only in the
// base and 3 as only in the test, then pair 4. Without sort fields this rests on `Search` giving
// rows in ascending id order.
bool TableComparer::RowsInto(FindingSink& sink, bool values, bool shapes) const {
    const Table& baseTable = *m_base.table;
    const Table& testTable = *m_test.table;
    Pass pass;
    for (const String& name : m_options.sortFields) {
        pass.baseKeys.push_back(baseTable.FieldIndex(Trim(name)));
        pass.testKeys.push_back(testTable.FieldIndex(Trim(name)));
    }
    const Fields& baseFields = baseTable.GetFields();
    const Fields& testFields = testTable.GetFields();
    if (values) {
        // One shapefile is enough: its side cannot hold a null text, so a null on the other side
        // has nothing else to match.
        const bool dbf = baseTable.Format() == DataFormat::Shp || testTable.Format() == DataFormat::Shp;
        for (int i = 0; i < baseFields.Count(); ++i) {
            const Field& field = baseFields[i];
            if (!field.IsAttribute() || field.type == FieldType::Raster || Omits(field.name))
                continue;
            // Values of attributes only, on both sides, as the schema pairs them.
            const auto other = testFields.Find(field.name);
            if (!other || !testFields[*other].IsAttribute())
                continue;
            std::optional<double> tolerance;
            // The loop runs to its end, so of several tolerances for one field the last one
            // counts. A tolerance given for a field that is not numeric in the base has no effect.
            for (const auto& [name, given] : m_options.attributeTolerances) {
                if (EqualsNoCase(Trim(name), field.name) && IsNumericType(field.type))
                    tolerance = given;
            }
            pass.fields.push_back({i, *other, field.name, tolerance, dbf && field.type == FieldType::Text});
        }
    }
    pass.shapes = shapes && baseTable.Schema().HasShapes() && testTable.Schema().HasShapes();
    const SpatialReference& reference = baseTable.GetSpatialReference();
    // The default of -1 takes the base's own tolerance, whereas 0 is a real setting that asks for
    // equal coordinates.
    pass.xy = m_options.xyTolerance >= 0 ? m_options.xyTolerance : reference.XY().tolerance;
    pass.z = m_options.zTolerance >= 0 ? m_options.zTolerance : reference.Z().tolerance;
    pass.m = m_options.mTolerance >= 0 ? m_options.mTolerance : reference.M().tolerance;
    pass.withZ = !Ignores("IGNORE_Z");
    pass.withM = !Ignores("IGNORE_M");

    // Counted with the same filters as the walk. Unequal counts do not end it, since the walk then
    // tells which rows lack a partner.
    const int64_t baseCount = baseTable.Count(m_base.filter);
    const int64_t testCount = testTable.Count(m_test.filter);
    if (baseCount != testCount &&
        !sink.Differ("Row count", "Counts are different", Format("{}", baseCount), Format("{}", testCount)))
        return false;

    const auto open = [&](const CompareInput& input, const std::vector<int>& keys) {
        QueryFilter filter = input.filter;
        // Shapes are fetched only where they will be compared.
        filter.withShapes = pass.shapes;
        CursorPtr rows = input.table->Search(filter);
        if (keys.empty())
            return rows;
        // `rows` goes out of scope on return, so the sorted cursor must not depend on it any
        // longer.
        return SortRows(*rows, AscendingKeys(keys), {m_options.poll, c_sortMemory});
    };
    const CursorPtr baseRows = open(m_base, pass.baseKeys);
    const CursorPtr testRows = open(m_test, pass.testKeys);
    Row b, t;
    bool hasBase = baseRows->Next(b), hasTest = testRows->Next(t);
    // A shapefile numbers its rows by their records, from 0, where a geodatabase numbers them from 1: where one side
    // starts at 0 and the other does not, its ids are taken one higher, so that a copy pairs row by row.
    const bool recordNumbers = pass.baseKeys.empty() && hasBase && hasTest && (b.oid == 0) != (t.oid == 0);
    // Ids 0, 1, 2 against 1, 2, 3 give the first side a shift of 1. Where both start at 0, or
    // neither does, nothing shifts.
    const int64_t baseShift = recordNumbers && b.oid == 0 ? 1 : 0, testShift = recordNumbers && t.oid == 0 ? 1 : 0;
    const auto compareKeys = [&](const Row& baseRow, const Row& testRow) {
        if (pass.baseKeys.empty()) {
            // The shift serves this comparison alone; the findings show the ids as the tables hold
            // them. Comparing instead of subtracting keeps large ids from overflowing.
            const int64_t x = baseRow.oid + baseShift, y = testRow.oid + testShift;
            return x < y ? -1 : x > y ? 1 : 0;
        }
        // The first sort field that differs decides. `Compare` has to agree with the order in
        // which `SortRows` delivers rows, or the merge would report rows that do have a partner.
        for (size_t k = 0; k < pass.baseKeys.size(); ++k) {
            if (const int order = Compare(baseRow[pass.baseKeys[k]], testRow[pass.testKeys[k]]))
                return order;
        }
        return 0;
    };
    const auto keyText = [&](const Row& row, const std::vector<int>& keys) {
        if (keys.empty())
            return Format("{}", row.oid);
        StringArray parts;
        for (const int key : keys)
            parts.push_back(ValueText(row[key]));
        return Join(parts, " ");
    };

    while (hasBase || hasTest) {
        if (m_options.poll)
            m_options.poll();
        // Once one side has run out, the remaining rows of the other are reported one by one as
        // having no partner.
        const int order = !hasBase ? 1 : !hasTest ? -1 : compareKeys(b, t);
        // Duplicates end up here too: three base rows with one key against two test rows pair
        // twice, and the third is only in the base.
        if (order < 0) {
            if (!sink.Differ("Row", Format("ObjectID {} is only in the base", b.oid), keyText(b, pass.baseKeys),
                             "none"))
                return false;
            hasBase = baseRows->Next(b);
            continue;
        }
        if (order > 0) {
            if (!sink.Differ("Row", Format("ObjectID {} is only in the test", t.oid), "none",
                             keyText(t, pass.testKeys)))
                return false;
            hasTest = testRows->Next(t);
            continue;
        }
        for (const Pass::FieldPair& field : pass.fields) {
            const Variant& x = b[field.base];
            const Variant& y = t[field.test];
            bool same = Compare(x, y) == 0;
            // A second chance for unequal numbers: with a tolerance of 0.5, 10 and 10.5 are the
            // same. A null against a number remains a difference.
            if (!same && field.tolerance && x.IsNumber() && y.IsNumber())
                same = std::abs(*x.ToDouble() - *y.ToDouble()) <= *field.tolerance;
            // Null and '' are the same here, while a text of one blank still differs from both.
            if (!same && field.nullIsEmpty) {
                const auto empty = [](const Variant& value) { return value.IsNull() || value.ToText().empty(); };
                same = empty(x) && empty(y);
            }
            // A row can yield several findings, one per field, and is named by its id in the base
            // even where the test's id is another.
            if (!same && !sink.Differ(Format("Field {}", field.name),
                                      Format("ObjectID {} has a different value", b.oid), ValueText(x), ValueText(y)))
                return false;
        }
        if (pass.shapes && !pass.SameShape(b.shape, t.shape) &&
            !sink.Differ("Geometry", Format("ObjectID {} has a different shape", b.oid), Vertices(b.shape),
                         Vertices(t.shape)))
            return false;
        // Both sides move on only after a pair; the branches above advance just the side that they
        // reported.
        hasBase = baseRows->Next(b);
        hasTest = testRows->Next(t);
    }
    return true;
}

}  // namespace kessaline::compare
