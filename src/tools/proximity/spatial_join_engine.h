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
/// written, in the order of their ids. Either the join features are held in memory, with their shapes and mapped
/// values, and the targets stream past them; or, where a target takes one row that merges no value of its own with
/// those of the join features, and the relation can be searched for from either side, the targets are held where
/// their shapes take less to hold (`TableSource::HoldsLessThan`), the join features stream past them, each giving its
/// values to the targets that it is related to at once, and the targets are then read again to be written. Rows are
/// filled on all threads.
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
        /// Of those, whether it keeps the first that is not null, or else the last.
        bool keepsFirst = false;
        std::vector<FieldMapInput> ofTarget, ofJoin;
        /// Its place among the columns that take values of the join features, or -1.
        int joined = -1;
    };
    /// What the join features related to one target have given it, as they streamed past. Each target of many has
    /// one, so it holds only what they gave.
    struct Gathered {
        static constexpr uint32_t c_none = ~uint32_t{0};

        int64_t count = 0;
        /// While every value that it keeps is one join feature's: that feature's place among those whose values are
        /// packed (`KeepJoinRow`), which most targets, related to one join feature, keep in place of values of their
        /// own.
        uint32_t first = c_none;
        /// By column that takes values of the join features, once they are not all the first's: the value kept by a
        /// rule that keeps one.
        std::unique_ptr<Variant[]> kept;
        /// By column, for the other rules; none while no column of the target merges.
        std::unique_ptr<std::optional<FieldMerger>[]> mergers;
    };
    /// Gives the value of each source of the join features, column by column, in the order of the mapping.
    using NextValue = std::function<void(const FieldMapInput& source, Variant& value)>;

    bool StreamsJoins(const RelationQuery& query, const FeatureSource& targets, const FeatureSource& joins) const;
    void RunHoldingJoins(const RelationQuery& query, FeatureSource targets, const FeatureSource& joins);
    void RunStreamingJoins(const RelationQuery& query, FeatureSource targets, const FeatureSource& joins);
    void KeepJoinRow(const Row& row);
    /// `packedAs` is the join feature's place among those packed, once it is packed; `Gathered::c_none` before.
    void Gather(Gathered& target, const Row& join, uint32_t& packedAs);
    /// Takes one join feature's values into `target.kept`, as its rules keep or merge them.
    void Take(Gathered& target, const NextValue& next) const;
    /// Its values once the first join feature's are taken into them, or itself where they are.
    const Gathered& Unfolded(const Gathered& target, Gathered& unfolded) const;
    /// Those of the related features that count for the target.
    std::span<const RelatedShape> Kept(const Row& target, std::span<const RelatedShape> related) const;
    /// The output rows that a target gives, fitted, all but the last with a copy of its shape; the last takes it.
    std::vector<FeatureOutput::PreparedRow> Rows(Row& target, std::span<const RelatedShape> related,
                                                 const SelectByLocation& search) const;
    /// The row of a target, with its count of join features, the distance to the closest and the merged values; -1
    /// for the id of one to one.
    Row Filled(const Row& target, int64_t count, double distance, ObjectId joinId, std::vector<Variant> merged) const;
    std::vector<Variant> MergedValues(const Row& target, std::span<const RelatedShape> related) const;
    std::vector<Variant> GatheredValues(const Row& target, const Gathered* gathered) const;
    /// Converts each column's value to its field, or throws naming the target.
    void Fit(const Row& target, std::vector<Variant>& values) const;

    Execution& m_run;
    const SpatialJoinRequest& m_request;
    FeatureOutput& m_output;
    std::vector<Column> m_columns;
    /// Whether any column takes values of the join features, and how many do.
    bool m_joinGivesValues = false;
    int m_joinedColumns = 0;
    /// Whether every column that takes values of the join features keeps one of them.
    bool m_keepsEveryJoinValue = true;
    /// The values that each join feature gives to the columns, packed in their order, and where each feature's begin.
    std::vector<uint8_t> m_joinValues;
    std::vector<size_t> m_joinOffsets;
    /// The targets within the extent, where it limits the search but all targets are kept.
    std::optional<IdSet> m_searched;
};

}  // namespace kessaline
