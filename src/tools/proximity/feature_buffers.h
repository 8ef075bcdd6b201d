#pragma once

#include "host/geometry/buffer/geodesic_buffer.h"
#include "host/geometry/projection.h"
#include "tools/proximity/buffer_parameters.h"

namespace kessaline {

/// The Buffer tool's work on single features: it settles what each one's distance means, and draws its buffer.
class FeatureBuffers {
public:
    struct Options {
        BufferStyle style;
        bool geodesic = false;
        /// That of the output.
        SpatialReference reference;
    };

    /// A feature that has got a buffer.
    struct Result {
        /// Its shape is in the output's reference.
        Feature feature;
        Geometry buffer;
        /// What BUFF_DIST tells.
        double recordedDistance = 0;
        /// Counts the runs of rows that are equal in the group fields.
        int64_t group = 0;
    };

    /// Throws when the distance or the coordinate system does not allow the run.
    FeatureBuffers(Execution& run, const FeatureSource& input, Options options);

    /// Buffers on all threads, and calls `take` on this one in the order of the rows, which are those of the input in
    /// its own reference. Each feature that gets no buffer is warned of.
    void ForEach(Cursor& rows, std::span<const int> groupFields, const std::function<void(Result&)>& take);

    const BufferDistances& Distances() const { return m_distances; }
    const BufferStyle& Style() const { return m_options.style; }

private:
    struct Job : Result {
        /// In meters on the ellipsoid, else in the output's unit.
        double distance = 0;
        bool onEllipsoid = false;
        std::optional<Message> refusal;
    };

    bool IsOnEllipsoid(LinearDistance distance) const;
    std::optional<Message> SettleDistance(Job& job);
    std::optional<Message> Densify(Feature& feature) const;
    Geometry Draw(Feature& feature, double distance, bool onEllipsoid) const;

    Execution& m_run;
    Options m_options;
    SpatialReference m_inputReference;
    String m_inputText;
    bool m_isArea;
    BufferDistances m_distances;
    Projector m_projector;
    std::optional<GeodesicBuffer> m_geodesicBuffer;
    /// The kind of the group's first usable distance, which the others must share.
    std::optional<bool> m_groupIsOnEllipsoid;
};

}  // namespace kessaline
