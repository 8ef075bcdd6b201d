#pragma once

#include "host/framework/execution.h"
#include "host/framework/validation.h"
#include "host/geometry/shape_comparison.h"

/// What Find Identical and Delete Identical share. Both have the input first and, from the position `fields` on, the
/// fields to compare, the XY tolerance and the Z tolerance.
namespace kessaline {

void AddComparisonParameters(ParameterListBuilder& list);
/// The tolerances apply only when the shape is among the fields.
void EnableTolerances(Validation& validation, int fields);

/// Groups the records of a source that are identical in some fields. A group is headed by its reference record, the
/// one with the lowest id, and holds those that are identical to that. Identity within a tolerance is not transitive,
/// so a record can be a member of two groups; a reference record never is a member.
class DupFeatureFinder {
public:
    struct Entry {
        ObjectId reference = -1, record = -1;

        bool IsDuplicate() const { return record != reference; }
    };

    /// Throws when the input lacks one of the fields.
    DupFeatureFinder(Execution& run, int fields);

    const TableSource& Source() const { return m_source; }

    /// Gives the groups in the order of their reference records, each of which comes after its members. When shapes
    /// are compared, records without one and multipatches are in no group.
    std::vector<Entry> FindDuplicates(bool onlyDuplicates);

    /// How many groups have members, and how many members those have.
    int64_t GroupCount() const { return m_groupCount; }
    int64_t MemberCount() const { return m_memberCount; }

private:
    /// Groups the records of `rows` by the values of the attributes as they come, where few enough of those differ;
    /// false, with nothing grouped, where more do.
    bool GroupByValues(Cursor& rows);
    /// Takes features whose attributes are equal, in the order of their ids.
    void MatchShapes(std::span<const Feature> features);
    void AddGroup(ObjectId reference, std::span<const ObjectId> members);

    Execution& m_run;
    TableSource m_source;
    std::vector<int> m_attributes;
    bool m_comparesShapes = false, m_onlyDuplicates = true;
    VertexTolerances m_tolerances;
    std::vector<Entry> m_entries;
    int64_t m_groupCount = 0, m_memberCount = 0;
};

}  // namespace kessaline
