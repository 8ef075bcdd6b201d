/*
 * Moves the vertices of features onto nearby places of other features, following a list of rows.
 * BuildSnapIndexes has to run first: it gives the rows their point or line index, one shared by
 * all rows of a dataset. Snapped then asks the rows in order through SnapClosest and takes the
 * first answer for a vertex.
 */
#include "engines/conflation/snapping.h"

namespace kessaline::conflation {

std::optional<WKSPoint> SnapRecord::SnapClosest(WKSPoint point, ObjectId feature) const {
    // A feature is excluded by its identifier only in a row of the input's own dataset; otherwise
    // -1 is passed in its place.
    const int64_t excluded = sameAsInput ? feature : -1;
    return lines    ? lines->SnapClosest(point, excluded, distance, code)
           : points ? points->SnapClosest(point, excluded, distance, code)
                    : std::nullopt;
}

void BuildSnapIndexes(Execution& run, std::vector<SnapRecord>& records, const SpatialReference& reference) {
    const double tolerance = 100 * reference.XYResolution();
    for (size_t i = 0; i < records.size(); ++i) {
        SnapRecord& record = records[i];
        const auto earlier = std::find_if(records.begin(), records.begin() + static_cast<ptrdiff_t>(i),
                                          [&](const SnapRecord& other) { return other.dataset == record.dataset; });
        if (earlier != records.begin() + static_cast<ptrdiff_t>(i)) {
            if (std::abs(earlier->distance - record.distance) < tolerance) {
                // Kinds are appended as decimal digits: a 1 followed by rows of 2 and 3 becomes 12
                // and then 123, which keeps their order.
                earlier->code = 10 * earlier->code + record.code;
                record.folded = true;
            }
            // A row with another distance shares the index too, but keeps its own distance and
            // code.
            record.points = earlier->points;
            record.lines = earlier->lines;
            continue;
        }
        const GeometryType type = record.features.GetGeometryDef().type;
        if (type == GeometryType::Point || type == GeometryType::Multipoint) {
            auto points = std::make_shared<PointIndex>();
            for (const Feature& feature : run.Read(record.features.OnlyShapes().Usable(), reference)) {
                for (const WKSPoint& point : feature.shape.XY())
                    points->AddFeature(feature.oid, point);
            }
            points->FinishAdding();
            record.points = std::move(points);
        } else {
            auto lines = std::make_shared<LineIndex>();
            for (const Feature& feature : run.Read(record.features.OnlyShapes().Usable(), reference))
                lines->AddFeature(feature.oid, feature.shape);
            lines->FinishAdding();
            record.lines = std::move(lines);
        }
    }
}

std::optional<Geometry> Snapped(const Feature& feature, std::span<const SnapRecord> records) {
    Geometry shape = feature.shape;
    bool moved = false;
    for (WKSPoint& vertex : shape.XY()) {
        for (const SnapRecord& record : records) {
            if (record.folded)
                continue;
            if (const auto place = record.SnapClosest(vertex, feature.oid)) {
                // A place equal to the vertex ends the search for it, yet does not count as a
                // move.
                moved |= *place != vertex;
                vertex = *place;
                break;
            }
        }
    }
    return moved ? std::optional(std::move(shape)) : std::nullopt;
}

}  // namespace kessaline::conflation
