#pragma once

#include "host/framework/execution.h"

namespace kessaline {

/// The id of the constraining feature that a point belongs to.
inline const Field c_constraintId{.name = "CID", .type = FieldType::Integer};

struct PointDemand {
    int64_t count = 0;
    /// The least distance between two points, in the output's unit.
    double distance = 0;
    /// Fields of the constraining features that take the place of those.
    std::optional<int> countField, distanceField;
};

/// Writes random points, singly or packed into multipoints. With a seed in the environment a run can be repeated.
class RandomPointPlacement {
public:
    /// A multipoint size of 0 writes single points.
    RandomPointPlacement(Execution& run, FeatureOutput& output, int multipointSize);

    void CreatePointsInExtent(const Extent& area, const PointDemand& demand);
    /// The demand holds for each polygon or line by itself.
    void CreatePointsInFeatures(const FeatureSource& features, const PointDemand& demand);
    /// Chooses among the points of the features, of which each is as likely as any other, and keeps their order.
    void CreatePointsFromPoints(const FeatureSource& points, const PointDemand& demand);

    /// Whether points were left out for lack of room.
    bool FellShort() const { return m_fellShort; }

private:
    struct Plan;

    Plan PlanFor(const Geometry& shape, int64_t count, double distance, uint64_t stream) const;
    void Place(Plan& plan, std::optional<ObjectId> constraint);
    void Write(WKSPoint point, std::optional<ObjectId> constraint);
    void FinishMultipoint();

    Execution& m_run;
    FeatureOutput& m_output;
    size_t m_multipointSize;
    uint64_t m_seed;
    Geometry m_multipoint{GeometryType::Multipoint};
    bool m_fellShort = false;
};

}  // namespace kessaline
