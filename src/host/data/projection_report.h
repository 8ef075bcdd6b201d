#pragma once

#include <mutex>

#include "host/data/read_notices.h"
#include "host/data/row.h"
#include "host/geometry/projection.h"
#include "platform/message.h"

namespace kessaline {

/// The features that a projection cut at the edge of the target's reach, repaired where it folded them, shifted by
/// another way than the transformation taken, or left with no image at all, to be said once for all of them. Shapes may
/// be seen on any thread.
class ProjectionReport : public ProjectionWatch {
public:
    ProjectionReport() = default;
    ProjectionReport(const ProjectionReport& other);

    void Saw(int64_t id, const ProjectionChange& change) override;
    bool IsEmpty() const;

    /// A warning for the cut features, with each one's share left out, one for the repaired ones, and one for those
    /// without an image: `features` names the dataset, as in "3 of the features of roads". Shapes seen without an id
    /// are counted, as shapes made of those features.
    std::vector<Message> Messages(StringView features, const SpatialReference& target, bool ofAreas) const;

private:
    mutable std::mutex m_mutex;
    std::vector<std::pair<ObjectId, double>> m_cut;
    std::vector<ObjectId> m_repaired, m_withoutImage, m_anotherWay;
};

/// A report that is said to the run on whose thread it was made (`ReadNotices`) when it is let go of, as when the
/// last copy of the projector that it watches is gone.
class ReportedProjection final : public ProjectionReport {
public:
    ReportedProjection(String features, const SpatialReference& target, bool ofAreas);
    ~ReportedProjection() override;

    /// `projector`, telling such a report of what it does; a projector that changes nothing as it is.
    static Projector Watching(const Projector& projector, String features, const SpatialReference& target,
                              bool ofAreas);

private:
    std::shared_ptr<ReadNotices> m_notices;
    String m_features;
    SpatialReference m_target;
    bool m_ofAreas;
};

}  // namespace kessaline
