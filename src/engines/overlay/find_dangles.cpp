/*
 * Finds the loose ends in a network of lines and later matches them with the ends of the original
 * features. The matching is by feature ID and distance, because integration may have moved an end
 * slightly.
 */
#include "engines/overlay/find_dangles.h"

#include <numbers>

#include "engines/overlay/overlay_base.h"

namespace kessaline {

Dangles::Dangles(std::vector<DangleRecord> records, double tolerance)
    : m_records(std::move(records)), m_reach(tolerance * std::numbers::sqrt2) {
    // The index is built in the order of the records, so an item number found by a search is a
    // position in `m_records`.
    std::vector<WKSEnvelope> places;
    for (const DangleRecord& record : m_records)
        places.push_back(EnvelopeOf(record.place));
    m_index = SpatialIndex(places);
}

const DangleRecord* Dangles::Nearest(ObjectId id, WKSPoint end) const {
    const DangleRecord* nearest = nullptr;
    m_index.Search(EnvelopeOf(end).Expanded(m_reach), [&](size_t item) {
        const DangleRecord& record = m_records[item];
        // The box also holds points farther away than the reach, in its corners, so the distance
        // is checked as well. With a tolerance of 0.001 the reach is about 0.00141.
        if (record.id == id && Distance(record.place, end) < (nearest ? Distance(nearest->place, end) : m_reach))
            nearest = &record;
    });
    return nearest;
}

std::vector<DanglingEnd> Dangles::EndsOf(ObjectId id, const Geometry& shape) const {
    std::vector<DanglingEnd> ends;
    for (size_t path = 0; path < shape.PathCount(); ++path) {
        const auto points = shape.PathXY(path);
        if (points.size() < 2)
            continue;
        for (bool atStart : {true, false}) {
            if (const DangleRecord* dangle = Nearest(id, atStart ? points.front() : points.back()))
                ends.push_back({path, atStart, dangle});
        }
    }
    return ends;
}

Dangles FindDangles(Execution& run, const FeatureSource& lines) {
    OverlayBase base(run, {{lines}}, lines.GetSpatialReference());
    std::vector<DangleRecord> records;
    TE_Graph_Integrate_And_Get_Arcs(base.ReadInputs(), [&](const TE_Feature& arc) {
        // An arc that several features share is no single line's end.
        if (arc.sources.size() != 1)
            return;
        if (arc.startDangles)
            records.push_back({arc.sources.front().id, arc.shape.XY().front(), arc.shape.Length()});
        if (arc.endDangles)
            records.push_back({arc.sources.front().id, arc.shape.XY().back(), arc.shape.Length()});
    });
    return Dangles(std::move(records), base.Context().tolerance);
}

}  // namespace kessaline
