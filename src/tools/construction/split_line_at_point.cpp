/*
 * Cuts lines at the places nearest to given points and writes the pieces. LineSplitter keeps the
 * points in a spatial index and treats each part of a line by itself: without a radius NearestCut
 * looks for a single cut, with one CutsWithinRadius collects hits for each point and CutPieces
 * turns them into cuts. Cutting changes nothing in the splitter, so it serves all lines, and the
 * writing is left to a separate step.
 */
#include <map>
#include <set>

#include "host/geometry/geodesy/transformation.h"
#include "host/geometry/paths.h"
#include "host/geometry/projection.h"
#include "host/geometry/spatial_index.h"
#include "server/tool_component.h"
#include "tools/construction/pieces.h"

namespace kessaline {
namespace {

class LineSplitter {
public:
    /// A radius below -0.5 is none.
    LineSplitter(std::vector<WKSPoint> points, std::optional<double> radius, double tolerance)
        : m_points(std::move(points)), m_radius(radius >= -0.5 ? radius : std::nullopt), m_tolerance(tolerance) {
        // Envelopes follow the order of the points, so an item number from the index is also a
        // position in m_points.
        std::vector<WKSEnvelope> envelopes;
        for (WKSPoint point : m_points)
            envelopes.push_back(EnvelopeOf(point));
        m_index = SpatialIndex(envelopes);
    }

    // SplitPath gets its cuts in two forms: NearestCut gives one bare position or none, while
    // CutsWithinRadius gives none or a sorted list that includes both ends of the part.
    std::vector<Geometry> Split(const Geometry& line) const {
        std::vector<Geometry> pieces;
        for (const Geometry& part : line.Parts())
            std::ranges::move(SplitPath(part, 0, m_radius ? CutsWithinRadius(part) : NearestCut(part)),
                              std::back_inserter(pieces));
        return pieces;
    }

private:
    /// The nearest place on one segment. Within the tolerance of a vertex it is that vertex; the distance stays.
    Hit HitOn(const Segment& segment, size_t vertex, WKSPoint point) const {
        const double share = segment.NearestShare(point);
        const Vertex nearest = segment.At(share);
        // With a tolerance of 0.001, a place 0.0005 from the segment's start becomes share 0,
        // which avoids a sliver between cut and vertex. The distance is still measured to the
        // unsnapped place, so snapping cannot push a hit out of the radius.
        const double snapped = Distance(nearest.XY(), segment.from.XY()) < m_tolerance ? 0
                               : Distance(nearest.XY(), segment.to.XY()) < m_tolerance ? 1
                                                                                       : share;
        return {PathPosition::On(vertex, snapped), segment.At(snapped), Distance(point, nearest.XY())};
    }

    /// Points farther from a part than it is large have nothing to do with it.
    std::vector<PathPosition> NearestCut(const Geometry& part) const {
        const WKSEnvelope extent = part.Envelope();
        // The highest item number is a placeholder that loses every tie, so a point at just the
        // limiting distance still counts.
        std::pair<double, uint32_t> distanceAndPoint(std::max(extent.Width(), extent.Height()), UINT32_MAX);
        std::vector<PathPosition> cuts;
        SpatialIndex::NearestWalk walk(m_index);
        ForEachSegment(part, [&](size_t vertex) {
            const Segment segment = Segment::Of(part, vertex);
            walk.Start(segment.Envelope());
            // The limit shrinks with each better point and carries over to the next segments,
            // which ends their walks sooner.
            while (const auto near = walk.Next(distanceAndPoint.first)) {
                const Hit hit = HitOn(segment, vertex, m_points[near->item]);
                // Of two points at the same distance the lower number wins, whatever order the
                // index returns them in.
                if (std::pair(hit.distance, near->item) < distanceAndPoint) {
                    distanceAndPoint = {hit.distance, near->item};
                    cuts = {hit.position};
                }
            }
        });
        return cuts;
    }

    std::vector<PathPosition> CutsWithinRadius(const Geometry& part) const {
        // A point on a slanting line is never on it exactly, which a radius of 0 must not be fooled by.
        const double radius = *m_radius > 0 ? *m_radius : m_tolerance;
        // Sorted by point number, because cuts made for one point decide which pieces the next one
        // finds.
        std::map<uint32_t, std::vector<Hit>> hitsByPoint;
        ForEachSegment(part, [&](size_t vertex) {
            const Segment segment = Segment::Of(part, vertex);
            // The envelope search is only a coarse filter; the measured distance decides.
            m_index.Search(segment.Envelope().Expanded(radius), [&](uint32_t point) {
                if (const Hit hit = HitOn(segment, vertex, m_points[point]); hit.distance <= radius)
                    hitsByPoint[point].push_back(hit);
            });
        });
        if (hitsByPoint.empty())
            return {};
        // Both ends are in from the start, so every hit lies on some piece, at first the whole
        // part.
        std::set<PathPosition> cuts{{0}, {part.VertexCount() - 1}};
        for (const auto& [point, hits] : hitsByPoint)
            CutPieces(part, m_points[point], hits, cuts);
        return {cuts.begin(), cuts.end()};
    }

    /// Cuts each piece that a point's hits lie on at its nearest place, unless that is one of the piece's ends.
    void CutPieces(const Geometry& part, WKSPoint point, std::span<const Hit> hits,
                   std::set<PathPosition>& cuts) const {
        // A piece is known by the cut that ends it. With cuts at vertices 0, 4 and 9, a hit on
        // segment 2 belongs to 4 and one on segment 6 to 9, so a point near a winding line can cut
        // several pieces.
        std::map<PathPosition, const Hit*> nearestByPieceEnd;
        for (const Hit& hit : hits) {
            // This also catches a hit on the last vertex, beyond which upper_bound would find no
            // cut.
            if (cuts.contains(hit.position))
                continue;
            const Hit*& nearest = nearestByPieceEnd[*cuts.upper_bound(hit.position)];
            // At equal distance the earlier hit along the part stays.
            nearest = nearest && nearest->distance <= hit.distance ? nearest : &hit;
        }
        for (const auto& [pieceEnd, hit] : nearestByPieceEnd) {
            // An end takes the place of the new cut if it is as near to the point, or so near to
            // the hit that the piece between would be shorter than the tolerance.
            const auto givesWayTo = [&](PathPosition cut) {
                const WKSPoint place = VertexAt(part, cut).XY();
                return Distance(place, point) <= hit->distance || Distance(place, hit->point.XY()) < m_tolerance;
            };
            // Pieces are visited in order and a new cut falls before its own piece's end. The cut
            // before a later end is therefore still that piece's start: adding one between 0 and 4
            // leaves 4 in front of 9.
            if (!givesWayTo(pieceEnd) && !givesWayTo(*std::prev(cuts.find(pieceEnd))))
                cuts.insert(hit->position);
        }
    }

    std::vector<WKSPoint> m_points;
    std::optional<double> m_radius;
    double m_tolerance;
    SpatialIndex m_index;
};

}  // namespace

class GPSplitLineAtPointFeatures final : public ToolComponent<GPSplitLineAtPointFeatures> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPSplitLineAtPointFeatures",
        .classId = "E8177A94-347C-48F5-BA50-08B619391CFB"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Split Line At Point",
        .summary = "Cuts lines where points lie within a search radius of them; without a radius, each part once, by "
                   "the nearest of the points around it.",
    };

private:
    enum Index { InFeatures, PointFeatures, OutFeatureClass, SearchRadius };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_features", {2632, "Input Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Polyline});
        list.Input("point_features", {2202, "Point Features"}, DataType::FeatureLayer)
            .ShapeTypes({GeometryType::Multipoint, GeometryType::Point});
        list.Output("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureClass);
        list.Input("search_radius", {2869, "Search Radius"}, DataType::LinearUnit).Optional().DependsOn(InFeatures);
    }

    void Validate(Validation& validation) override {
        validation.GenerateDefaultOutputPath(OutFeatureClass, InFeatures);
        if (validation.InternalValidate())
            validation.PopulateOutputDataElement(OutFeatureClass, InFeatures);
    }

    void Execute(Execution& run) override {
        const FeatureSource lines = run.DecodeFeatureLayer(InFeatures);
        FeatureOutput output = run.CreateFeatureClass(OutFeatureClass, {.like = {lines}});

        // The radius and the tolerance are in the lines' own unit, so the pieces are projected only after the cutting.
        const SpatialReference reference = lines.GetSpatialReference();
        const Projector toOutput = run.ProjectorBetween(reference, output.GetSpatialReference(), {&lines.table, 1});
        std::vector<WKSPoint> points;
        // Points are brought into the lines' reference, and a multipoint adds each of its points.
        for (const Feature& feature : run.Read(run.DecodeFeatureLayer(PointFeatures).OnlyShapes().Usable(), reference))
            points.insert(points.end(), feature.shape.XY().begin(), feature.shape.XY().end());
        const LineSplitter splitter(std::move(points), run.Distance(SearchRadius, reference),
                                    run.XYToleranceOf(reference));

        run.TransformReadingAhead(
            lines.Usable(),
            [&](const Feature& line) {
                std::vector<Geometry> pieces = splitter.Split(line.shape);
                // Each piece is projected before InsertPieces measures it, so values are shared
                // out by sizes in the output's reference.
                for (Geometry& piece : pieces)
                    toOutput.Project(piece, line.oid);
                return pieces;
            },
            [&](const Feature& line, std::vector<Geometry>& pieces) { InsertPieces(line, pieces, output); });
        output.Commit();
    }
};

template struct ClassRecordOf<GPSplitLineAtPointFeatures>;

}  // namespace kessaline
