#pragma once

#include "host/compare/compare_results.h"
#include "host/data/table.h"
#include "platform/parallel.h"

namespace kessaline::compare {

/// The rows of one side of a comparison.
struct CompareInput {
    TablePtr table;
    QueryFilter filter;
};

struct TableCompareOptions {
    /// The fields that pair rows, in both tables; without them rows pair by object id.
    StringArray sortFields;
    /// Left out of the comparison of values and of the schema.
    StringArray omitFields;
    /// IGNORE_M, IGNORE_Z, IGNORE_FIELDALIAS, IGNORE_SUBTYPES, IGNORE_RELATIONSHIPCLASSES; the others name what no
    /// format here keeps.
    StringArray ignoreOptions;
    /// Of numeric fields, by name: values that differ by no more are the same.
    std::vector<std::pair<String, double>> attributeTolerances;
    /// In the base's units; a negative one is that of the base's coordinate system.
    double xyTolerance = -1, mTolerance = -1, zTolerance = -1;
    bool continueCompare = false;
    /// Whether all of a comparison takes in the coordinate systems and the shapes of feature classes.
    bool compareShapes = true;
    Poll poll;
};

/// Compares two tables or feature classes. It guarantees that
/// - rows pair in the order of the sort fields (of object ids without them), the n-th of equal keys with the n-th;
///   where one side's ids start at 0 (a shapefile's record numbers) and the other's do not, its ids count one higher;
/// - a field's length, precision or scale differs only where both sides give one (0 being none); a null text is the
///   empty text where either side is a shapefile, whose `.dbf` has no null texts;
/// - a paired row differs where a value differs by more than its field's tolerance (exactly without one), or where
///   its shape has another type, number of parts or vertices, or a vertex lies farther than the tolerance in x or y
///   (or in z or m, unless ignored) from its partner;
/// - a row without a partner, and a row count, field, relationship class or property that differs, is a difference;
/// - with `continueCompare` off a comparison records one difference at most;
/// - it reads each side once, and holds in memory no more than the sort's buffers, however large the tables are.
class TableComparer {
public:
    TableComparer(CompareInput base, CompareInput test, TableCompareOptions options);

    /// The schema, the coordinate system where both have shapes, the row count and every row's values and shape.
    void CompareAll(CompareResults& results) const;
    /// The row count and the shapes of the rows.
    void CompareFeatures(CompareResults& results) const;
    /// The row count and the values of the rows.
    void CompareAttributes(CompareResults& results) const;
    void CompareSchema(CompareResults& results) const;
    void CompareSpatialReference(CompareResults& results) const;

private:
    struct Pass;

    bool Ignores(StringView option) const;
    bool Omits(StringView field) const;
    bool SchemaInto(FindingSink& sink) const;
    bool RelationshipsInto(FindingSink& sink) const;
    bool ReferenceInto(FindingSink& sink) const;
    bool RowsInto(FindingSink& sink, bool values, bool shapes) const;

    CompareInput m_base, m_test;
    TableCompareOptions m_options;
};

/// Two systems that are not the same, as a finding names them: by their names, and where those are the same, the test
/// one with what differs, such as "NAD27 / Illinois East (its false_easting 500000 becomes 500001)".
std::pair<String, String> ReferenceNames(const SpatialReference& base, const SpatialReference& test);

/// "Spatial Reference", "XY Tolerance" and the others, as they differ between two references.
bool CompareSpatialReferences(const SpatialReference& base, const SpatialReference& test, bool withZ, bool withM,
                              FindingSink& sink);

}  // namespace kessaline::compare
