#pragma once

#include "host/framework/select_by_location.h"
#include "server/field_mapping.h"

namespace kessaline {

struct SpatialJoinRequest {
    FeatureSource target, join;
    /// Bound to the two, in that order.
    FieldMapping mapping;
    bool oneToOne = true;
    bool keepAll = true;
    /// Empty for none.
    String distanceField;

    /// "Join_Count", the distance, "TARGET_FID", "JOIN_FID" and those of the mapping, as far as they apply.
    Fields OutputFields() const;
};

/// Writes the rows of a spatial join, in the order of the targets. The join features of a target are merged, or
/// written, in the order of their ids. Their shapes and mapped values are held in memory; the targets stream, and
/// their rows are filled on all threads.
class SpatialJoin {
public:
    /// The extra fields of `output` are the request's.
    SpatialJoin(Execution& run, const SpatialJoinRequest& request, FeatureOutput& output);

    void Run(const RelationQuery& query);

private:
    /// One field of the mapping.
    struct Column {
        int position;
        /// Empty: each merge starts from a copy.
        FieldMerger merger;
        /// Whether its rule keeps one of the values, which a single value passes as it is.
        bool keepsOne = false;
        std::vector<FieldMapInput> ofTarget, ofJoin;
    };
    void KeepJoinRow(const Row& row);
    /// Those of the related features that count for the target.
    std::span<const RelatedShape> Kept(const Row& target, std::span<const RelatedShape> related) const;
    /// The output rows that a target gives, fitted, all but the last with a copy of its shape; the last takes it.
    std::vector<FeatureOutput::PreparedRow> Rows(Row& target, std::span<const RelatedShape> related,
                                                 const SelectByLocation& search) const;
    /// The row of a target and the join features that it is merged with; -1 for the id of one to one.
    Row Filled(const Row& target, std::span<const RelatedShape> related, ObjectId joinId) const;
    std::vector<Variant> MergedValues(const Row& target, std::span<const RelatedShape> related) const;

    Execution& m_run;
    const SpatialJoinRequest& m_request;
    FeatureOutput& m_output;
    std::vector<Column> m_columns;
    /// The values that each join feature gives to the columns, packed in their order, and where each feature's begin.
    std::vector<uint8_t> m_joinValues;
    std::vector<size_t> m_joinOffsets;
    /// The targets within the extent, where it limits the search but all targets are kept.
    std::optional<IdSet> m_searched;
};

}  // namespace kessaline
