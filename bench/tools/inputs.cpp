#include "inputs.h"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <numbers>

#include "host/data/annotation/annotation_class.h"
#include "host/data/annotation/text_extent.h"
#include "host/data/map/map_document.h"
#include "host/data/mosaic/mosaic_dataset.h"
#include "host/data/raster/raster.h"
#include "host/data/raster/sensor_model.h"
#include "host/data/raster/tiling_scheme.h"
#include "host/data/table_writer.h"
#include "host/geometry/spatial_index.h"
#include "host/geometry/voronoi.h"
#include "host/geometry/wkt.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/random.h"

namespace kessaline::bench {
namespace {

constexpr WKSPoint c_center{500e3, 5000e3};
constexpr double c_sideAtScaleOne = 100e3;
constexpr double c_fullTurn = 2 * std::numbers::pi;

WKSPoint Heading(double angle) {
    return {std::cos(angle), std::sin(angle)};
}

/// A dataset in the making, in a square that grows with the scale so that the features stay equally dense.
class Maker {
public:
    /// The seed of "lines", its position among the inputs.
    static constexpr uint64_t c_pointsSeed = 0, c_linesSeed = 3;
    /// The links of the grid of `GridLines`, at scale 1.
    static constexpr int64_t c_gridLines = 99'904;
    /// Nodes on a side of a grid of that many links.
    static int64_t GridSide(int64_t links) {
        return std::llround(std::sqrt(static_cast<double>(links) / 2 + 0.25) + 0.5);
    }

    Maker(const String& path, GeometryType type, double scale, uint64_t seed)
        : m_scale(scale),
          m_writer(path, {{{"class"}, {"name", FieldType::Text, 40}, {"amount", FieldType::Double}},
                          {.type = type, .spatialReference = SpatialReference::FromEpsg(32633)}}),
          m_side(c_sideAtScaleOne * std::sqrt(scale)),
          m_random(seed) {}

    void Points(int64_t count) {
        for (int64_t i = 0; i < count; ++i)
            Add(Geometry::Point(Anywhere()));
    }

    /// The points of "points", with the amounts of 500 of them, evenly spread, raised by 1.
    void AlteredPoints(int64_t count) {
        m_random = RandomGenerator(c_pointsSeed);
        const int64_t every = std::max<int64_t>(1, count / 500);
        for (int64_t i = 0; i < count; ++i) {
            m_amountRaise = i % every == every / 2 ? 1 : 0;
            Add(Geometry::Point(Anywhere()));
        }
        m_amountRaise = 0;
    }

    void PointsOnCircle(int64_t count) {
        for (int64_t i = 0; i < count; ++i)
            Add(Geometry::Point(c_center + Heading(c_fullTurn * i / count) * (m_side / 2)));
    }

    void Lines(int64_t count) {
        for (int64_t i = 0; i < count; ++i)
            Add(Geometry::Line(Wander(20)));
    }

    /// Each five lines in a row are the pieces of one path.
    void LinkedLines(int64_t count) {
        constexpr size_t c_pieces = 5, c_segments = 4;
        for (int64_t i = 0; i < count; i += c_pieces) {
            const std::vector<WKSPoint> path = Wander(c_pieces * c_segments + 1);
            for (size_t piece = 0; piece < c_pieces; ++piece)
                Add(Geometry::Line(std::span(path).subspan(piece * c_segments, c_segments + 1)));
        }
    }

    /// The lines of "lines" as another survey has them: 5 % of them gone, the others moved by up to 2 m, and 5 % more
    /// new ones.
    void RevisedLines(int64_t count) {
        RandomGenerator own = m_random;
        m_random = RandomGenerator(c_linesSeed);
        for (int64_t i = 0; i < count; ++i) {
            std::vector<WKSPoint> path = Wander(20);
            if (own.Uniform01() < 0.05) {
                m_random.Next();  // what writing its row takes, so that the next line is that of "lines"
                continue;
            }
            const WKSPoint shift{own.Uniform(-1.4, 1.4), own.Uniform(-1.4, 1.4)};
            for (WKSPoint& point : path)
                point = point + shift;
            Add(Geometry::Line(path));
        }
        m_random = own;
        for (int64_t i = 0; i < count / 20; ++i)
            Add(Geometry::Line(Wander(20)));
    }

    /// Short lines from anywhere to a place a few metres off, such as the links of a survey.
    void Displacements(int64_t count) {
        for (int64_t i = 0; i < count; ++i) {
            const WKSPoint from = Anywhere();
            const WKSPoint to = from + WKSPoint{m_random.Uniform(-5, 5), m_random.Uniform(-5, 5)};
            Add(Geometry::Line(std::vector<WKSPoint>{from, to}));
        }
    }

    /// The ten links of a survey, whatever the scale.
    void SurveyLinks(int64_t) { Displacements(10); }

    void Cells(int64_t count) {
        Tessellate(count, [&](Geometry cell) { Add(std::move(cell)); });
    }

    /// Cells of some hundred vertices, as census tracts have: each edge of the tessellation becomes a zigzag of 16
    /// segments, which both cells beside it draw alike.
    void Tracts(int64_t count) { RedrawnCells(count, Zigzag); }

    /// Cells of some thousand vertices, as the boundaries of counties have: each edge of the tessellation becomes a
    /// winding border of 160 segments, which both cells beside it draw alike.
    void Counties(int64_t count) {
        RedrawnCells(count,
                     [](WKSPoint from, WKSPoint to, std::vector<WKSPoint>& ring) { Winding(from, to, 160, ring); });
    }

    /// A grid of map sheets over the square, as many as it takes for `count`, each side a gently winding line of 150
    /// segments, as a parallel or meridian drawn in another projection, shared with the sheet beside it.
    void Quadrangles(int64_t count) {
        const auto columns = static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(count))));
        const auto rows = (count + columns - 1) / columns;
        const WKSEnvelope square = Square();
        const auto corner = [&](int64_t column, int64_t row) {
            constexpr double c_tolerance = 0.001;
            const double x = square.Width() * static_cast<double>(column) / static_cast<double>(columns);
            const double y = square.Height() * static_cast<double>(row) / static_cast<double>(rows);
            return WKSPoint{square.xMin + std::round(x / c_tolerance) * c_tolerance,
                            square.yMin + std::round(y / c_tolerance) * c_tolerance};
        };
        for (int64_t i = 0; i < columns * rows; ++i) {
            const int64_t column = i % columns, row = i / columns;
            const WKSPoint corners[] = {corner(column, row), corner(column + 1, row), corner(column + 1, row + 1),
                                        corner(column, row + 1)};
            std::vector<WKSPoint> ring;
            for (size_t side = 0; side < 4; ++side) {
                const WKSPoint from = corners[side], to = corners[(side + 1) % 4];
                if (OnTheBorder(from, to))
                    ring.push_back(from);
                else
                    Winding(from, to, 150, ring);
            }
            ring.push_back(ring.front());
            Add(Geometry::Polygon(ring));
        }
    }

    void CellsOfScatteredClasses(int64_t count) {
        Tessellate(count, [&](Geometry cell) { Add(std::move(cell), m_random.Integer(0, 99)); });
    }

    /// One ring of `vertices` that swing between 500 and 1,500 m from the centre, every thousandth thrown to the far
    /// side, so that it crosses itself thousands of times, whatever the scale.
    void CrossingRing(int64_t vertices) {
        std::vector<WKSPoint> ring;
        for (int64_t i = 0; i < vertices; ++i) {
            const double reach = i % 2 != 0 ? 1500 : 500, turn = c_fullTurn / static_cast<double>(vertices);
            const double across = static_cast<double>(i % 1000 != 0 ? i : i + vertices / 2);
            ring.push_back(c_center +
                           WKSPoint{std::cos(turn * static_cast<double>(i)) * reach, std::sin(turn * across) * reach});
        }
        ring.push_back(ring.front());
        Add(Geometry::Polygon(ring));
    }

    /// Squares of 10 m in rows, every 50th shifted by 1 m to overlap its neighbour: east, leaving a gap, or west at
    /// the end of a row, which has no neighbour to the east. So one square in 50 overlaps another at every scale.
    void ShiftedSquares(int64_t count) {
        const auto perRow = static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(count))));
        const WKSPoint corner = c_center - WKSPoint{5.0 * perRow, 5.0 * perRow};
        for (int64_t i = 0; i < count; ++i) {
            const bool rowEnd = i % perRow == perRow - 1 || i == count - 1;
            const double shift = i % 50 != 49 ? 0 : rowEnd ? -1 : 1;
            const WKSPoint low = corner + WKSPoint{10.0 * (i % perRow) + shift, 10.0 * (i / perRow)};
            Add(Geometry::Rectangle({low.x, low.y, low.x + 10, low.y + 10}));
        }
    }

    /// The links of a square grid of 10 m, a line each, from its south-west corner at (0 0).
    void GridLines(int64_t count) {
        const int64_t side = GridSide(count);
        for (int64_t y = 0; y < side; ++y) {
            for (int64_t x = 0; x + 1 < side; ++x) {
                const WKSPoint along[] = {{10.0 * x, 10.0 * y}, {10.0 * (x + 1), 10.0 * y}};
                const WKSPoint across[] = {{10.0 * y, 10.0 * x}, {10.0 * y, 10.0 * (x + 1)}};
                Add(Geometry::Line(along));
                Add(Geometry::Line(across));
            }
        }
    }

    /// Points at every other node of that grid, both ways.
    void GridValves(int64_t count) {
        const auto side = static_cast<int64_t>(std::llround(std::sqrt(static_cast<double>(count))));
        for (int64_t y = 0; y < side; ++y) {
            for (int64_t x = 0; x < side; ++x)
                Add(Geometry::Point({20.0 * x, 20.0 * y}));
        }
    }

    /// The two far corners of that grid.
    void GridCorners(int64_t) {
        const double far = 10.0 * static_cast<double>(GridSideAt(m_scale) - 1);
        Add(Geometry::Point({0, 0}));
        Add(Geometry::Point({far, far}));
    }

    /// The corners of the south-west quarter of the square in which "points" lie, whatever the scale.
    void QuarterCorners(int64_t) {
        Add(Geometry::Point(c_center - WKSPoint{m_side / 2, m_side / 2}));
        Add(Geometry::Point(c_center));
    }

    void Coast(int64_t vertices) {
        std::vector<WKSPoint> ring;
        for (int64_t i = 0; i < vertices; ++i) {
            const double angle = c_fullTurn * i / vertices;
            ring.push_back(c_center + Heading(angle) * (m_side * (0.4 + 0.08 * std::sin(40 * angle))));
        }
        Add(Geometry::Polygon(ring));
    }

    /// Points in groups of fifty, each spread round its centre with a standard deviation of 15 m.
    void ClusteredPoints(int64_t count) {
        constexpr int64_t c_groupSize = 50;
        WKSPoint center;
        for (int64_t i = 0; i < count; ++i) {
            if (i % c_groupSize == 0)
                center = Anywhere();
            const double radius = 15 * std::sqrt(-2 * std::log(1 - m_random.Uniform(0, 1)));
            Add(Geometry::Point(center + Heading(m_random.Uniform(0, c_fullTurn)) * radius));
        }
    }

    /// Squares of 12 to 20 m, one in each cell of a 25 m grid, at random places in it.
    void Plots(int64_t count) {
        const int64_t columns = static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(count))));
        const WKSPoint corner = c_center - WKSPoint{1, 1} * (12.5 * static_cast<double>(columns));
        for (int64_t i = 0; i < count; ++i) {
            const double side = m_random.Uniform(12, 20), slack = 25 - side;
            const WKSPoint origin =
                corner + WKSPoint{25.0 * static_cast<double>(i % columns) + m_random.Uniform(0, slack),
                                  25.0 * static_cast<double>(i / columns) + m_random.Uniform(0, slack)};
            Add(Geometry::Rectangle(EnvelopeOf(origin, origin + WKSPoint{side, side})));
        }
    }

    /// Building outlines of 8 to 20 m, one in each cell of a 25 m grid, each with a jog in one wall and a notch in
    /// another, turned by up to 6 degrees.
    void Footprints(int64_t count) {
        const int64_t columns = static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(count))));
        const WKSPoint corner = c_center - WKSPoint{1, 1} * (12.5 * static_cast<double>(columns));
        for (int64_t i = 0; i < count; ++i) {
            const double w = m_random.Uniform(8, 20), h = m_random.Uniform(8, 20), d = m_random.Uniform(0.2, 2.5);
            const double e = m_random.Uniform(0.2, 2.5), s = m_random.Uniform(0.2, 0.8) * w;
            const double n = m_random.Uniform(0.2, 0.8) * h, angle = m_random.Uniform(-0.1, 0.1);
            const WKSPoint origin = corner + WKSPoint{25.0 * static_cast<double>(i % columns) + 2.5,
                                                      25.0 * static_cast<double>(i / columns) + 2};
            std::vector<WKSPoint> ring{{0, 0},     {0, n},     {-d, n}, {-d, h}, {w, h}, {w, 0},
                                       {s + 1, 0}, {s + 1, e}, {s, e},  {s, 0},  {0, 0}};
            for (WKSPoint& point : ring)
                point = origin + WKSPoint{point.x * std::cos(angle) - point.y * std::sin(angle),
                                          point.x * std::sin(angle) + point.y * std::cos(angle)};
            Add(Geometry::Polygon(ring));
        }
    }

    /// Pairs of lines 8 m apart and 300 m long, of 61 vertices each, in random places and directions.
    void Corridors(int64_t count) {
        for (int64_t i = 0; i + 1 < count; i += 2) {
            const WKSPoint start = Anywhere(), along = Heading(m_random.Uniform(0, c_fullTurn));
            const WKSPoint across{-along.y * 8, along.x * 8};
            for (WKSPoint offset : {WKSPoint{}, across}) {
                std::vector<WKSPoint> path;
                for (int vertex = 0; vertex <= 60; ++vertex)
                    path.push_back(start + offset + along * (5.0 * vertex));
                Add(Geometry::Line(path));
            }
        }
    }

    void Commit() { m_writer.Commit(); }

private:
    WKSEnvelope Square() const { return EnvelopeOf(c_center).Expanded(m_side / 2); }

    WKSPoint Anywhere() {
        return c_center + WKSPoint{m_random.Uniform(-0.5, 0.5), m_random.Uniform(-0.5, 0.5)} * m_side;
    }

    std::vector<WKSPoint> Wander(size_t vertices) {
        std::vector<WKSPoint> path{Anywhere()};
        for (double angle = m_random.Uniform(0, c_fullTurn); path.size() < vertices; angle += m_random.Uniform(-1, 1))
            path.push_back(path.back() + Heading(angle) * m_random.Uniform(10, 50));
        return path;
    }

    /// Cells whose edges, but for those along the border of the square, `draw(from, to, ring)` redraws: it adds the
    /// start of the edge and the vertices on the way to its end, and draws the edge alike for the cells on both sides.
    void RedrawnCells(int64_t count, void (*draw)(WKSPoint from, WKSPoint to, std::vector<WKSPoint>& ring)) {
        Tessellate(count, [&](Geometry cell) {
            if (cell.IsEmpty())
                return Add(std::move(cell));
            const std::span<const WKSPoint> path = cell.PathXY(0);
            std::vector<WKSPoint> ring;
            for (size_t i = 0; i < path.size(); ++i) {
                const WKSPoint from = path[i], to = path[(i + 1) % path.size()];
                if (OnTheBorder(from, to))
                    ring.push_back(from);
                else if (from != to)
                    draw(from, to, ring);
            }
            ring.push_back(ring.front());
            Add(Geometry::Polygon(ring));
        });
    }

    /// Whether an edge runs along the border of the square, which stays straight.
    bool OnTheBorder(WKSPoint from, WKSPoint to) const {
        constexpr double c_near = 0.01;
        const auto onSide = [&](double a, double b, double center) {
            return a == b && std::abs(std::abs(a - center) - m_side / 2) < c_near;
        };
        return onSide(from.x, to.x, c_center.x) || onSide(from.y, to.y, c_center.y);
    }

    /// The start of the edge and the vertices of its zigzag, on the grid of the tolerance; they are the same, in the
    /// other order, for the edge the other way.
    static void Zigzag(WKSPoint from, WKSPoint to, std::vector<WKSPoint>& ring) {
        constexpr int c_segments = 16;
        constexpr double c_tolerance = 0.001, c_swing = 0.02;
        const bool reversed = std::pair(to.x, to.y) < std::pair(from.x, from.y);
        const WKSPoint start = reversed ? to : from, way = (reversed ? from : to) - start;
        const WKSPoint across{-way.y * c_swing, way.x * c_swing};
        ring.push_back(from);
        for (int step = 1; step < c_segments; ++step) {
            const int k = reversed ? c_segments - step : step;
            const WKSPoint vertex = start + way * (static_cast<double>(k) / c_segments) + across * (k % 2 ? 1 : -1);
            ring.push_back(
                {std::round(vertex.x / c_tolerance) * c_tolerance, std::round(vertex.y / c_tolerance) * c_tolerance});
        }
    }

    /// The start of the edge and the vertices of a border that winds between its ends, away from the straight line by
    /// at most a fiftieth of its length and never steeply, so that it meets no other border; on the grid of the
    /// tolerance, and the same, in the other order, for the edge the other way, since the ends alone seed it.
    static void Winding(WKSPoint from, WKSPoint to, int segments, std::vector<WKSPoint>& ring) {
        constexpr double c_tolerance = 0.001;
        constexpr int c_waves = 6;
        const bool reversed = std::pair(to.x, to.y) < std::pair(from.x, from.y);
        const WKSPoint start = reversed ? to : from, way = (reversed ? from : to) - start;
        const WKSPoint across{-way.y, way.x};
        RandomGenerator random(std::hash<double>()(start.x) ^ std::hash<double>()(start.y) * 31 ^
                               std::hash<double>()(way.x) * 131 ^ std::hash<double>()(way.y) * 1031);
        double amplitude[c_waves];
        for (int wave = 0; wave < c_waves; ++wave)
            amplitude[wave] = random.Uniform(-0.008, 0.008) / (wave + 1);
        ring.push_back(from);
        for (int step = 1; step < segments; ++step) {
            const int k = reversed ? segments - step : step;
            const double t = static_cast<double>(k) / segments;
            double offset = 0;
            for (int wave = 0; wave < c_waves; ++wave)
                offset += amplitude[wave] * std::sin(std::numbers::pi * (wave + 1) * t);
            const WKSPoint vertex = start + way * t + across * offset;
            ring.push_back(
                {std::round(vertex.x / c_tolerance) * c_tolerance, std::round(vertex.y / c_tolerance) * c_tolerance});
        }
    }

    /// Cells whose vertices lie on a grid of the XY tolerance, so that no edge is shorter than it. Cells that meet
    /// share their vertices, so they still do after the rounding; an edge that it shrinks to nothing goes.
    void Tessellate(int64_t count, const std::function<void(Geometry)>& take) {
        constexpr double c_tolerance = 0.001;
        std::vector<WKSPoint> sites(count);
        std::ranges::generate(sites, [&] { return Anywhere(); });
        const VoronoiCells cells(std::move(sites), Square());
        std::vector<WKSPoint> ring;
        for (int64_t site = 0; site < count; ++site) {
            Geometry cell = cells.CellOf(site);
            if (cell.IsEmpty()) {
                take(std::move(cell));
                continue;
            }
            ring.clear();
            for (const WKSPoint& vertex : cell.PathXY(0)) {
                const WKSPoint rounded{std::round(vertex.x / c_tolerance) * c_tolerance,
                                       std::round(vertex.y / c_tolerance) * c_tolerance};
                if (ring.empty() || rounded != ring.back())
                    ring.push_back(rounded);
            }
            take(Geometry::Polygon(ring));
        }
    }

    /// The class is the shape's place in a grid of ten by ten.
    void Add(Geometry shape) {
        const WKSPoint place = (shape.Envelope().Center() - c_center) * (10 / m_side);
        const auto band = [](double offset) { return std::clamp(static_cast<int64_t>(offset + 5), 0L, 9L); };
        Add(std::move(shape), 10 * band(place.y) + band(place.x));
    }

    /// Names are unique and stand in no order.
    void Add(Geometry shape, int64_t group) {
        constexpr int64_t c_stride = 48'271'003, c_prime = 999'999'937;
        Row row = m_writer.NewRow();
        row[*m_writer.PositionOf(0)] = group;
        row[*m_writer.PositionOf(1)] = Format("feature {:09}", m_writer.RowCount() * c_stride % c_prime);
        row[*m_writer.PositionOf(2)] = m_random.Uniform(0, 1000) + m_amountRaise;
        row.shape = std::move(shape);
        m_writer.Insert(std::move(row));
    }

    double m_scale;
    TableWriter m_writer;
    double m_side;
    RandomGenerator m_random;
    double m_amountRaise = 0;
};

struct Input {
    StringView name;
    GeometryType type;
    void (Maker::*make)(int64_t);
    int64_t size;
};

/// An input's position is its seed, so new ones go at the end.
constexpr Input c_inputs[] = {
    {"points", GeometryType::Point, &Maker::Points, 500'000},
    {"sites", GeometryType::Point, &Maker::Points, 100'000},
    {"circle", GeometryType::Point, &Maker::PointsOnCircle, 100'000},
    {"lines", GeometryType::Polyline, &Maker::Lines, 100'000},
    {"links", GeometryType::Polyline, &Maker::LinkedLines, 100'000},
    {"parcels", GeometryType::Polygon, &Maker::Cells, 100'000},
    {"zones", GeometryType::Polygon, &Maker::Cells, 20'000},
    {"mosaic", GeometryType::Polygon, &Maker::CellsOfScatteredClasses, 100'000},
    {"coast", GeometryType::Polygon, &Maker::Coast, 1'000'000},
    {"squares", GeometryType::Polygon, &Maker::ShiftedSquares, 100'000},
    {"cpoints", GeometryType::Point, &Maker::ClusteredPoints, 100'000},
    {"plots", GeometryType::Polygon, &Maker::Plots, 100'000},
    {"corridors", GeometryType::Polyline, &Maker::Corridors, 10'000},
    {"controls", GeometryType::Polyline, &Maker::SurveyLinks, 10},
    {"shifts", GeometryType::Polyline, &Maker::Displacements, 1000},
    {"anchors", GeometryType::Point, &Maker::Points, 200},
    {"footprints", GeometryType::Polygon, &Maker::Footprints, 100'000},
    {"mains", GeometryType::Polyline, &Maker::GridLines, Maker::c_gridLines},
    {"valves", GeometryType::Point, &Maker::GridValves, 12'544},
    {"corners", GeometryType::Point, &Maker::GridCorners, 2},
    {"revised", GeometryType::Polyline, &Maker::RevisedLines, 100'000},
    {"altered", GeometryType::Point, &Maker::AlteredPoints, 500'000},
    {"quarter", GeometryType::Point, &Maker::QuarterCorners, 2},
    {"tracts", GeometryType::Polygon, &Maker::Tracts, 281},
    {"points1m", GeometryType::Point, &Maker::Points, 1'000'000},
    {"points5m", GeometryType::Point, &Maker::Points, 5'000'000},
    {"points20m", GeometryType::Point, &Maker::Points, 20'000'000},
    {"counties", GeometryType::Polygon, &Maker::Counties, 11'700},
    {"quadrangles", GeometryType::Polygon, &Maker::Quadrangles, 7'300},
    {"zigzag", GeometryType::Polygon, &Maker::CrossingRing, 20'000},
};

static_assert(c_inputs[Maker::c_linesSeed].name == "lines");
static_assert(c_inputs[Maker::c_pointsSeed].name == "points");

}  // namespace

/// Bytes of 10 m cells, 8192 on a side at scale 1, each block from a generator of its own.
static void MakeRaster(const String& path, double scale) {
    constexpr double c_sideAtScaleOne = 8192, c_cell = 10;
    const auto side = static_cast<int64_t>(std::llround(c_sideAtScaleOne * std::sqrt(scale)));
    const RasterShape shape{.grid = {side, side, c_center.x, c_center.y, c_cell, c_cell},
                            .bands = 1,
                            .pixelType = PixelType::U8,
                            .wkt = SpatialReference::FromEpsg(32633).Wkt(SpatialReference::WktDialect::Version1)};
    WriteRaster(path, shape, {}, {}, [](const CellWindow&, int64_t block, int, std::span<double> cells) {
        RandomGenerator random(std::size(c_inputs), static_cast<uint64_t>(block));
        for (double& cell : cells)
            cell = static_cast<double>(random.Integer(0, 255));
    });
}

/// A world in degrees of 32-bit reals: a smooth field of heights with a NoData value that no cell holds, from the
/// north pole to the south. "globe.tif" is 7200 by 3600 cells at scale 1 from 180 W, on whole degrees; "seam.tif"
/// 1440 by 720, whose first column is centred on 180 W, so that it also covers the strip east of its east edge.
static void MakeGlobe(const String& path, double scale) {
    const bool seam = path == "seam.tif";
    const auto columns = static_cast<int64_t>(std::llround((seam ? 1440 : 7200) * std::sqrt(scale)));
    const double cell = 360.0 / static_cast<double>(columns);
    const RasterShape shape{.grid = {columns, columns / 2, seam ? -180 - cell / 2 : -180, 90, cell, cell},
                            .bands = 1,
                            .pixelType = PixelType::F32,
                            .noData = {-9999},
                            .wkt = SpatialReference::FromEpsg(4326).Wkt(SpatialReference::WktDialect::Version1)};
    WriteRaster(path, shape, {}, {}, [cell, &shape](const CellWindow& window, int64_t, int, std::span<double> cells) {
        constexpr double c_radians = std::numbers::pi / 180;
        for (int64_t row = 0; row < window.rows; ++row) {
            const double latitude = 90 - (static_cast<double>(window.row + row) + 0.5) * cell;
            for (int64_t column = 0; column < window.columns; ++column) {
                const double longitude = shape.grid.left + (static_cast<double>(window.column + column) + 0.5) * cell;
                cells[static_cast<size_t>(row * window.columns + column)] =
                    100 + latitude + 20 * std::cos(latitude * c_radians) * std::sin(3 * longitude * c_radians);
            }
        }
    });
}

constexpr double c_webImageCell = 10;

static int64_t WebImageSideAt(double scale) {
    constexpr double c_sideAtScaleOne = 8192;
    return std::llround(c_sideAtScaleOne * std::sqrt(scale));
}

/// Red, green and blue bytes in 10 m cells of web mercator, 8192 on a side at scale 1, around Berlin.
static void MakeWebImage(const String& path, double scale) {
    const int64_t side = WebImageSideAt(scale);
    const WebImagePlace place = WebImagePlaceAt(scale);
    const RasterShape shape{.grid = {side, side, place.west, place.north, c_webImageCell, c_webImageCell},
                            .bands = 3,
                            .pixelType = PixelType::U8,
                            .wkt = SpatialReference::FromEpsg(3857).Wkt(SpatialReference::WktDialect::Version1)};
    WriteRaster(path, shape, {}, {}, [](const CellWindow& window, int64_t, int band, std::span<double> cells) {
        for (int64_t row = 0; row < window.rows; ++row) {
            for (int64_t column = 0; column < window.columns; ++column)
                cells[static_cast<size_t>(row * window.columns + column)] =
                    static_cast<double>(((window.column + column) / 16 * (band + 1) + (window.row + row) / 16) % 256);
        }
    });
}

/// The online scheme, exploded, in PNG: a cache of it is a tree of XYZ tiles.
static void MakeXyzScheme(const String& path) {
    TilingScheme scheme = *InstalledTilingScheme("Sylvar_Online_Bing_Maps_Google_Maps.xml");
    scheme.storageFormat = c_storageExploded;
    scheme.tileFormat = "PNG";
    WriteTilingScheme(scheme, path.c_str());
}

/// A map of the points, for the packaging tools.
static void MakePointMap(const String& path) {
    MapDocument document;
    document.maps.push_back({.name = "Layers",
                             .reference = SpatialReference::FromEpsg(32633),
                             .layers = {{.name = "Points", .source = "points.gpkg/points"}}});
    document.description.text = "500,000 random points.";
    document.Write(path.c_str());
}

/// The function template of a hillshade lit from the north-west at 45 degrees, for Generate Raster.
static void MakeHillshadeTemplate(const String& path) {
    std::ofstream(path.c_str())
        << R"({"version": 1, "function": "Hillshade", "arguments": {"Raster": {"variable": "Raster"},
        "Azimuth": {"variable": "Azimuth", "value": 315}, "Altitude": {"variable": "Altitude", "value": 45},
        "ZFactor": {"variable": "ZFactor", "value": 1}}})";
}

static void MakeSlopeTemplate(const String& path) {
    std::ofstream(path.c_str())
        << R"({"version": 1, "function": "Slope", "arguments": {"Raster": {"variable": "Raster"},
        "ZFactor": {"variable": "ZFactor", "value": 1}}})";
}

/// Rolling terrain of 32-bit reals in 25 m cells, 4096 on a side at scale 1.
static void MakeTerrain(const String& path, double scale) {
    constexpr double c_sideAtScaleOne = 4096, c_cell = 25;
    const auto side = static_cast<int64_t>(std::llround(c_sideAtScaleOne * std::sqrt(scale)));
    const RasterShape shape{.grid = {side, side, c_center.x, c_center.y, c_cell, c_cell},
                            .bands = 1,
                            .pixelType = PixelType::F32,
                            .wkt = SpatialReference::FromEpsg(32633).Wkt(SpatialReference::WktDialect::Version1)};
    WriteRaster(path, shape, {}, {}, [](const CellWindow& window, int64_t, int, std::span<double> cells) {
        for (int64_t row = 0; row < window.rows; ++row) {
            for (int64_t column = 0; column < window.columns; ++column) {
                const double x = static_cast<double>(window.column + column) * c_cell,
                             y = static_cast<double>(window.row + row) * c_cell;
                cells[static_cast<size_t>(row * window.columns + column)] =
                    500 + 200 * std::sin(x / 3100) * std::cos(y / 4300) + 60 * std::sin((x + 2 * y) / 1700) +
                    15 * std::cos((3 * x - y) / 700) + 0.002 * x;
            }
        }
    });
}

/// Four by four tiles of 2048 by 2048 16-bit cells of 10 m at scale 1, each overlapping its neighbours by 64 cells, a
/// thirty-second of its side at every scale.
static void MakeTiles(double scale) {
    constexpr double c_sideAtScaleOne = 2048, c_overlapAtScaleOne = 64, c_cell = 10;
    const int64_t side = TileSideAt(scale);
    const double overlap = std::round(c_overlapAtScaleOne * static_cast<double>(side) / c_sideAtScaleOne);
    const double step = (static_cast<double>(side) - overlap) * c_cell;
    std::filesystem::create_directory("tiles");
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            const RasterShape shape{
                .grid = {side, side, c_center.x + column * step, c_center.y - row * step, c_cell, c_cell},
                .bands = 1,
                .pixelType = PixelType::U16,
                .wkt = SpatialReference::FromEpsg(32633).Wkt(SpatialReference::WktDialect::Version1)};
            const uint64_t seed = static_cast<uint64_t>(row * 4 + column) << 32;
            WriteRaster(Format("tiles/tile_{}{}.tif", row, column), shape, {}, {},
                        [seed](const CellWindow&, int64_t block, int, std::span<double> cells) {
                            RandomGenerator random(std::size(c_inputs), seed + static_cast<uint64_t>(block));
                            for (double& cell : cells)
                                cell = static_cast<double>(random.Integer(0, 60000));
                        });
        }
    }
}

/// Tiles of 1000 by 1000 bytes of 10 m side by side in a square, `countAtScaleOne` of them at scale 1 (a square
/// number), each with a collar of NoData (0) 50 cells wide that its neighbours' data cover.
static void MakeMosaicTiles(const String& folder, int64_t countAtScaleOne, double scale) {
    constexpr int64_t c_side = 1000, c_collar = 50;
    constexpr double c_cell = 10;
    const auto across = std::max<int64_t>(1, std::llround(std::sqrt(static_cast<double>(countAtScaleOne) * scale)));
    const double step = static_cast<double>(c_side - 2 * c_collar) * c_cell;
    std::filesystem::create_directory(folder);
    for (int64_t row = 0; row < across; ++row) {
        for (int64_t column = 0; column < across; ++column) {
            const RasterShape shape{
                .grid = {c_side, c_side, c_center.x + static_cast<double>(column) * step,
                         c_center.y - static_cast<double>(row) * step, c_cell, c_cell},
                .bands = 1,
                .pixelType = PixelType::U8,
                .noData = {0.0},
                .wkt = SpatialReference::FromEpsg(32633).Wkt(SpatialReference::WktDialect::Version1)};
            WriteRaster(Format("{}/t{:03}_{:03}.tif", folder, row, column), shape, {}, {},
                        [](const CellWindow& window, int64_t, int, std::span<double> cells) {
                            for (int64_t r = 0; r < window.rows; ++r) {
                                for (int64_t c = 0; c < window.columns; ++c) {
                                    const int64_t x = window.column + c, y = window.row + r;
                                    const bool collar = x < c_collar || y < c_collar || x >= c_side - c_collar ||
                                                        y >= c_side - c_collar;
                                    cells[static_cast<size_t>(r * window.columns + c)] =
                                        collar ? 0.0 : static_cast<double>(1 + (x * 7 + y * 3) % 250);
                                }
                            }
                        });
        }
    }
}

/// A panchromatic image of 16-bit cells of 1 m, 4096 on a side at scale 1, and four multispectral bands of 4 m over
/// it, each a smooth surface with the panchromatic image's detail in part.
static void MakePansharpenInputs(double scale) {
    constexpr double c_sideAtScaleOne = 4096;
    const auto side = static_cast<int64_t>(std::llround(c_sideAtScaleOne * std::sqrt(scale)));
    const String wkt = SpatialReference::FromEpsg(32633).Wkt(SpatialReference::WktDialect::Version1);
    const auto ground = [](double x, double y, int band) {
        return 2000 + 300 * band + 700 * std::sin(x / 900 + band) * std::cos(y / 1300) + 150 * std::sin((x + y) / 37);
    };
    const RasterShape pan{
        .grid = {side, side, c_center.x, c_center.y, 1, 1}, .bands = 1, .pixelType = PixelType::U16, .wkt = wkt};
    WriteRaster("pan.tif", pan, {}, {}, [&](const CellWindow& window, int64_t, int, std::span<double> cells) {
        for (int64_t row = 0; row < window.rows; ++row) {
            for (int64_t column = 0; column < window.columns; ++column)
                cells[static_cast<size_t>(row * window.columns + column)] =
                    ground(static_cast<double>(window.column + column), static_cast<double>(window.row + row), 1) +
                    40 * std::sin(static_cast<double>((window.column + column) * (window.row + row) % 97));
        }
    });
    const RasterShape ms{.grid = {side / 4, side / 4, c_center.x, c_center.y, 4, 4},
                         .bands = 4,
                         .pixelType = PixelType::U16,
                         .wkt = wkt};
    WriteRaster("ms.tif", ms, {}, {}, [&](const CellWindow& window, int64_t, int band, std::span<double> cells) {
        for (int64_t row = 0; row < window.rows; ++row) {
            for (int64_t column = 0; column < window.columns; ++column)
                cells[static_cast<size_t>(row * window.columns + column)] =
                    ground(4 * static_cast<double>(window.column + column) + 2,
                           4 * static_cast<double>(window.row + row) + 2, band);
        }
    });
}

/// The countries of a world in degrees, as many as a map of the world at 1:50m has, and with about as many vertices,
/// 100,000 at scale 1: each a coast of 330 vertices round a centre from 56 degrees south to 72 north, some overlapping
/// their neighbours, with six islands of 12 vertices beside it; their "class" is 1 to 7, as the colours of such a map
/// are, and their "amount" a whole number of up to 21 million, as such a map's figures of an economy are.
static void MakeWorld(const String& path, double scale) {
    constexpr int c_countries = 241, c_islands = 6, c_islandVertices = 12;
    const auto coastVertices = static_cast<int>(std::lround(330 * scale));
    TableWriter writer(path, {{{"class"}, {"amount"}},
                              {.type = GeometryType::Polygon, .spatialReference = SpatialReference::FromEpsg(4326)}});
    RandomGenerator random(std::size(c_inputs) + 1);
    // Clockwise, as exterior rings go, its radius in degrees of latitude along the ground, its longitudes widened.
    const auto ring = [&](Geometry& shape, WKSPoint centre, double radius, int vertices, double wobble) {
        const double widen = 1 / std::cos(centre.y * std::numbers::pi / 180);
        const double k1 = static_cast<double>(random.Integer(2, 5)), k2 = static_cast<double>(random.Integer(7, 19));
        const double p1 = random.Uniform(0, c_fullTurn), p2 = random.Uniform(0, c_fullTurn);
        shape.BeginPath();
        for (int i = 0; i <= vertices; ++i) {
            const double angle = -c_fullTurn * (i % vertices) / vertices;
            const double r =
                radius * (1 + wobble * (0.25 * std::sin(k1 * angle + p1) + 0.1 * std::sin(k2 * angle + p2)));
            shape.AddPoint(centre + WKSPoint{std::cos(angle) * r * widen, std::sin(angle) * r});
        }
    };
    for (int country = 0; country < c_countries; ++country) {
        // Many small countries and a few large ones, all with their islands within 84 degrees of the equator and
        // 179 of the prime meridian.
        const double radius = 1.5 + 13 * std::pow(random.Uniform01(), 3), reach = 1.35 * 1.8 * radius;
        const double latitude = std::clamp(random.Uniform(-56, 72), reach - 84, 84 - reach);
        const double across = reach / std::cos(latitude * std::numbers::pi / 180);
        const WKSPoint centre{random.Uniform(across - 179, 179 - across), latitude};
        Geometry shape(GeometryType::Polygon);
        ring(shape, centre, radius, coastVertices, 1);
        for (int island = 0; island < c_islands; ++island) {
            const double angle = random.Uniform(0, c_fullTurn), away = radius * random.Uniform(1.45, 1.7);
            const WKSPoint at{centre.x + std::cos(angle) * away / std::cos(centre.y * std::numbers::pi / 180),
                              centre.y + std::sin(angle) * away};
            ring(shape, at, radius * random.Uniform(0.03, 0.1), c_islandVertices, 0.5);
        }
        Row row = writer.NewRow();
        row[*writer.PositionOf(0)] = static_cast<int64_t>(1 + country % 7);
        // Not drawn from the generator, whose draws place the countries.
        row[*writer.PositionOf(1)] = static_cast<int64_t>(16 + (uint64_t{2654435761} * (country + 1)) % 21'000'000);
        row.shape = std::move(shape);
        writer.Insert(std::move(row));
    }
    writer.Commit();
}

/// Points with heights on rolling ground over a square kilometre, 500,000 at scale 1, for surfaces.
static void MakeSurfacePoints(double scale) {
    const double side = 1000 * std::sqrt(scale);
    TableWriter writer(
        "pts.gpkg",
        {{}, {.type = GeometryType::Point, .hasZ = true, .spatialReference = SpatialReference::FromEpsg(32633)}});
    RandomGenerator random(17);
    const auto count = static_cast<int64_t>(std::llround(500'000 * scale));
    for (int64_t i = 0; i < count; ++i) {
        const double x = random.Uniform(0, side), y = random.Uniform(0, side);
        Geometry point(GeometryType::Point, true);
        point.AddVertex(
            {500'000 + x, 4'999'000 + y, 200 + 40 * std::sin(x / 90) * std::cos(y / 130) + random.Uniform(0, 2)});
        Row row = writer.NewRow();
        row.shape = std::move(point);
        writer.Insert(std::move(row));
    }
    writer.Commit();
}

/// The sidecar of a rational polynomial model for an image of `half` cells about its centre over `centre` (longitude,
/// latitude), spanning `span` degrees each way: the image leans with the height and its lines bend a little.
static void WriteRpcText(const String& path, double half, WKSPoint centre, WKSPoint span) {
    const String zeros(" 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0");
    StringArray lines{Format("LINE_OFF: {}", half),
                      Format("SAMP_OFF: {}", half),
                      Format("LAT_OFF: {:.17g}", centre.y),
                      Format("LONG_OFF: {:.17g}", centre.x),
                      "HEIGHT_OFF: 500",
                      Format("LINE_SCALE: {}", half),
                      Format("SAMP_SCALE: {}", half),
                      Format("LAT_SCALE: {}", span.y),
                      Format("LONG_SCALE: {}", span.x),
                      "HEIGHT_SCALE: 500"};
    const auto coefficients = [&](StringView name, StringView first) {
        const StringArray values = Split(String(first) + zeros, ' ');
        for (size_t i = 0; i < values.size(); ++i)
            lines.push_back(Format("{}_{}: {}", name, i + 1, values[i]));
    };
    coefficients("LINE_NUM_COEFF", "0 0.05 -1 -0.03");
    coefficients("LINE_DEN_COEFF", "1 0 0 0");
    coefficients("SAMP_NUM_COEFF", "0 1 0.04 0.02");
    coefficients("SAMP_DEN_COEFF", "1 0.001 0 0");
    ReplaceFile(std::filesystem::path(path), Join(lines, "\n") + "\n");
}

/// An image of bytes with a rational polynomial model over hills, and their DEM in degrees, for ortho-correction.
static void MakeOrthoInputs(double scale) {
    constexpr double c_sideAtScaleOne = 4096;
    const auto side = static_cast<int64_t>(std::llround(c_sideAtScaleOne * std::sqrt(scale)));
    const double half = static_cast<double>(side) / 2;
    // About half a metre a cell at 45 N.
    WriteRpcText("rpc_rpc.txt", half, {10, 45}, {0.014 * std::sqrt(scale), 0.01 * std::sqrt(scale)});
    const RasterShape image{.grid = {side, side, 0, static_cast<double>(side), 1, 1}, .bands = 1};
    WriteRaster("rpc.tif", image, {}, {}, [&](const CellWindow& window, int64_t, int, std::span<double> cells) {
        for (int64_t row = 0; row < window.rows; ++row) {
            for (int64_t column = 0; column < window.columns; ++column) {
                const auto c = static_cast<double>(window.column + column), r = static_cast<double>(window.row + row);
                cells[static_cast<size_t>(row * window.columns + column)] =
                    std::round(127 + 90 * std::sin(c / 70) * std::cos(r / 110) + 30 * std::sin((c + r) / 9));
            }
        }
    });
    constexpr int64_t c_demSide = 512;
    const double span = 0.03 * std::sqrt(scale), cell = span / c_demSide;
    const RasterShape dem{.grid = {c_demSide, c_demSide, 10 - span / 2 * 1.4, 45 + span / 2, cell * 1.4, cell},
                          .bands = 1,
                          .pixelType = PixelType::F32,
                          .wkt = SpatialReference::FromEpsg(4326).Wkt(SpatialReference::WktDialect::Version1)};
    WriteRaster("rpc_dem.tif", dem, {}, {}, [&](const CellWindow& window, int64_t, int, std::span<double> cells) {
        for (int64_t row = 0; row < window.rows; ++row) {
            for (int64_t column = 0; column < window.columns; ++column) {
                const auto c = static_cast<double>(window.column + column), r = static_cast<double>(window.row + row);
                cells[static_cast<size_t>(row * window.columns + column)] =
                    500 + 250 * std::sin(c / 60) * std::cos(r / 45);
            }
        }
    });
}

/// Sixteen images of bytes with rational polynomial models, 4 by 4 over hills at 45 N, each overlapping its
/// neighbours by a third, in the mosaic dataset "rpcblock.gpkg/images"; and their tie points and ground control in
/// "rpcblock.gpkg/ties": where the true models, each out by a shift of a few cells, see 2,500 places at scale 1.
static void MakeRpcBlock(double scale) {
    constexpr int64_t c_side = 1024;
    constexpr int c_across = 4;
    // About half a metre a cell; an image spans 0.007 degrees of longitude and 0.005 of latitude.
    const double longitudeScale = 0.0035, latitudeScale = 0.0025, step = 2.0 / 3;
    std::filesystem::create_directory("rpcblock");
    std::vector<std::array<double, 2>> offsets;
    for (int i = 0; i < c_across * c_across; ++i) {
        const double longitude = 10 + (i % c_across) * 2 * longitudeScale * step;
        const double latitude = 45 - (i / c_across) * 2 * latitudeScale * step;
        offsets.push_back({longitude, latitude});
        const String name = Format("rpcblock/img_{:02}", i);
        WriteRpcText(name + "_rpc.txt", 512, {longitude, latitude}, {longitudeScale, latitudeScale});
        const RasterShape image{.grid = {c_side, c_side, 0, static_cast<double>(c_side), 1, 1}, .bands = 1};
        WriteRaster(name + ".tif", image, {}, {}, [](const CellWindow& window, int64_t, int, std::span<double> cells) {
            for (int64_t k = 0; k < window.CellCount(); ++k)
                cells[static_cast<size_t>(k)] = static_cast<double>((window.column + k % window.columns) % 200);
        });
    }
    const String script = Format("{}/kessaline --quiet run - >/dev/null <<'END'\nCreateMosaicDataset rpcblock.gpkg "
                                 "images EPSG:4326\nAddRastersToMosaicDataset rpcblock.gpkg/images 'Raster Dataset' "
                                 "rpcblock\nEND",
                                 KESSALINE_COMMAND_FOLDER);
    if (std::system(script.c_str()) != 0)
        throw Error("The mosaic dataset of the RPC block could not be made.", E_FAIL);

    std::vector<std::shared_ptr<const RpcModel>> models;
    for (int i = 0; i < c_across * c_across; ++i)
        models.push_back(RasterDataset::Open(Format("rpcblock/img_{:02}.tif", i)).OpenStore()->Rpc());
    TableWriter writer(
        "rpcblock.gpkg/ties",
        {{{.name = "PointID", .type = FieldType::Integer},
          {.name = "ImageID", .type = FieldType::Integer},
          {.name = "Type", .type = FieldType::SmallInteger},
          {.name = "XImage", .type = FieldType::Double},
          {.name = "YImage", .type = FieldType::Double}},
         {.type = GeometryType::Point, .hasZ = true, .spatialReference = SpatialReference::FromEpsg(4326)}});
    RandomGenerator random(43);
    const auto places = static_cast<int64_t>(std::llround(2'500 * scale));
    const double west = 10 - longitudeScale, east = offsets.back()[0] + longitudeScale;
    const double north = 45 + latitudeScale, south = offsets.back()[1] - latitudeScale;
    for (int64_t id = 1; id <= places; ++id) {
        const WKSPoint place{random.Uniform(west, east), random.Uniform(south, north)};
        const double height = 500 + 200 * std::sin(place.x * 900) * std::cos(place.y * 700);
        const bool control = id % 50 == 0;
        for (int i = 0; i < c_across * c_across; ++i) {
            WKSPoint cell = place;
            if (!models[static_cast<size_t>(i)] || !models[static_cast<size_t>(i)]->ToImage(cell, height))
                continue;
            // Each image's model is out by its own shift.
            cell = {cell.x + 1.5 * (i % 3) - 1.5, cell.y + 1.2 * (i % 5) - 2.4};
            if (cell.x < 0 || cell.y < 0 || cell.x > c_side || cell.y > c_side)
                continue;
            Row row = writer.NewRow();
            const Variant values[] = {id, int64_t{i + 1}, int64_t{control ? 2 : 1}, cell.x, cell.y};
            for (int k = 0; k < 5; ++k)
                row[*writer.PositionOf(k)] = values[k];
            Geometry point(GeometryType::Point, true);
            point.AddVertex({place.x, place.y, control ? height : 0});
            row.shape = std::move(point);
            writer.Insert(std::move(row));
        }
    }
    writer.Commit();
}

/// Three bands of bytes of 10 m, 4096 on a side at scale 1: random colours, with white rows and black columns to leave
/// out.
static void MakeColours(const String& path, double scale) {
    constexpr double c_sideAtScaleOne = 4096, c_cell = 10;
    const auto side = static_cast<int64_t>(std::llround(c_sideAtScaleOne * std::sqrt(scale)));
    const RasterShape shape{.grid = {side, side, c_center.x, c_center.y, c_cell, c_cell},
                            .bands = 3,
                            .pixelType = PixelType::U8,
                            .wkt = SpatialReference::FromEpsg(32633).Wkt(SpatialReference::WktDialect::Version1)};
    WriteRaster(path, shape, {}, {}, [](const CellWindow& window, int64_t block, int band, std::span<double> cells) {
        RandomGenerator random(std::size(c_inputs), static_cast<uint64_t>(block * 3 + band));
        for (int64_t row = 0; row < window.rows; ++row) {
            for (int64_t column = 0; column < window.columns; ++column) {
                double& cell = cells[static_cast<size_t>(row * window.columns + column)];
                cell = static_cast<double>(random.Integer(0, 255));
                if ((window.row + row) % 97 == 0)
                    cell = 255;
                else if ((window.column + column) % 89 == 0)
                    cell = 0;
            }
        }
    });
}

/// A mosaic dataset of 100,000 items at scale 1, squares of 1 km whose rasters lie under /data/old.
static void MakeCatalog(const String& path, double scale) {
    const auto count = static_cast<int64_t>(std::llround(100'000 * scale));
    MosaicDataset::Create(path, {.reference = SpatialReference::FromEpsg(32633)});
    MosaicDataset mosaic = MosaicDataset::Open(path);
    const auto columns = static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(count))));
    for (int64_t i = 0; i < count; ++i) {
        const double left = c_center.x + static_cast<double>(i % columns) * 1000,
                     top = c_center.y - static_cast<double>(i / columns) * 1000;
        mosaic.AddItem({.shape = FromWkt(Format("POLYGON (({0} {1}, {2} {1}, {2} {3}, {0} {3}, {0} {1}))", left, top,
                                                left + 1000, top - 1000)),
                        .raster = Format("/data/old/{}/tile_{}.tif", i / 1000, i),
                        .name = Format("tile_{}", i),
                        .rasterType = "Raster Dataset",
                        .centerX = left + 500,
                        .centerY = top - 500,
                        .lowPS = 10,
                        .highPS = 80,
                        .bands = 1,
                        .pixelType = "U8"});
    }
    mosaic.Finish();
}

/// The mains and valves in a geometric network, built once, untimed, for the traces.
static void MakeNetwork(double scale) {
    MakeInputsOf("mains.gpkg valves.gpkg", scale);
    const String script = Format(
        "{}/kessaline --quiet run - >/dev/null <<'END'\nCreateFeatureDataset waternet.gpkg water EPSG:32633\n"
        "CopyFeatures mains.gpkg waternet.gpkg/water/mains\nCopyFeatures valves.gpkg waternet.gpkg/water/valves\n"
        "CreateGeometricNetwork waternet.gpkg/water net 'mains SIMPLE_EDGE NO;valves SIMPLE_JUNCTION NO' 0.01\nEND",
        KESSALINE_COMMAND_FOLDER);
    if (std::system(script.c_str()) != 0)
        throw Error("Cannot build the network waternet.gpkg to trace.");
}

/// Annotation classes of street names on a grid, `count` texts each, in a square that grows with the scale as the
/// other inputs' do. The second class's texts lie beside the first's.
void MakeAnnotation(const String& file, const StringArray& classes, int64_t count, double scale) {
    const SpatialReference utm = SpatialReference::FromEpsg(32633);
    const int64_t perRow = std::max<int64_t>(1, std::llround(std::sqrt(static_cast<double>(count))));
    const double step = c_sideAtScaleOne * std::sqrt(scale) / static_cast<double>(perRow);
    static const char* const c_names[] = {"High Street", "Mill Lane", "Station Road", "Bridge Street", "Church Walk"};
    for (size_t made = 0; made < classes.size(); ++made) {
        const AnnotationExtension extension{
            .referenceScale = 1000,
            .classes = {{.id = 0, .name = "Streets", .symbolId = 0}, {.id = 1, .name = "Lanes", .symbolId = 1}},
            .symbols = {{.id = 0, .name = "Street names", .size = 10}, {.id = 1, .name = "Lane names", .size = 8}}};
        TableSchema schema{.fields = AnnotationFields(),
                           .geometry = {.type = GeometryType::Polygon, .spatialReference = utm}};
        schema.featureType = FeatureType::Annotation;
        schema.annotation = extension.ToJson();
        TableWriter writer(Format("{}/{}", file, classes[made]), schema);
        const auto at = [&](StringView name) { return *writer.PositionOf(*schema.fields.Find(name)); };
        const int element = at("Element"), text = at("TextString"), classId = at("AnnotationClassID"),
                  symbol = at("SymbolID"), status = at("Status"), size = at("FontSize");
        std::vector<TextExtent> extents;
        for (const char* name : c_names)
            extents.push_back(MeasureText(name, "DejaVu Sans"));
        for (int64_t i = 0; i < count; ++i) {
            const int kind = static_cast<int>(i % 5), cls = kind < 3 ? 0 : 1;
            const WKSPoint anchor{c_center.x - c_sideAtScaleOne * std::sqrt(scale) / 2 + step * (i % perRow) +
                                      step * 0.5 * static_cast<double>(made),
                                  c_center.y - c_sideAtScaleOne * std::sqrt(scale) / 2 + step * (i / perRow)};
            Row row = writer.NewRow();
            row[element] = ElementValue({.text = c_names[kind], .anchor = anchor, .symbolId = cls});
            row[text] = c_names[kind];
            row[classId] = cls;
            row[symbol] = cls;
            // Every tenth text has no status yet, as older annotation may.
            row[status] = i % 10 == 0 ? Variant() : Variant(i % 7 == 0 ? 1 : 0);
            row[size] = cls == 0 ? 10.0 : 8.0;
            row.shape = TextOutline(extents[kind], EmInMapUnits(cls == 0 ? 10 : 8, 1000, 1), anchor, 0,
                                    HorizontalAlignment::Left, VerticalAlignment::Baseline);
            writer.Insert(std::move(row));
        }
        writer.Commit();
    }
}

/// A drawing of `count` MTEXT entities on 50 layers, spread over the square of the other inputs.
void MakeDrawingTexts(const String& file, int64_t count, double scale) {
    const double side = c_sideAtScaleOne * std::sqrt(scale);
    const int64_t perRow = std::max<int64_t>(1, std::llround(std::sqrt(static_cast<double>(count))));
    String text = "0\nSECTION\n2\nENTITIES\n";
    text.reserve(static_cast<size_t>(count) * 90);
    for (int64_t i = 0; i < count; ++i) {
        const double x = c_center.x - side / 2 + side * static_cast<double>(i % perRow) / static_cast<double>(perRow);
        const double y = c_center.y - side / 2 + side * static_cast<double>(i / perRow) / static_cast<double>(perRow);
        text +=
            Format("0\nMTEXT\n8\nLAYER_{}\n10\n{:.2f}\n20\n{:.2f}\n30\n0.0\n40\n2.5\n1\nParcel {}\n", i % 50, x, y, i);
    }
    text += "0\nENDSEC\n0\nEOF\n";
    ReplaceFile(file, text);
}

int64_t TileSideAt(double scale) {
    constexpr double c_sideAtScaleOne = 2048;
    return std::llround(c_sideAtScaleOne * std::sqrt(scale));
}

WebImagePlace WebImagePlaceAt(double scale) {
    return {.west = 1'450'000, .north = 6'930'000, .side = static_cast<double>(WebImageSideAt(scale)) * c_webImageCell};
}

/// The same in a .gpkg and in a .gdb, for reading many tables of one geodatabase.
static void MakeClasses(const String& file, double scale) {
    for (int i = 0; i < c_classCount; ++i) {
        Maker maker(Format("{}/c{:02}", file, i), GeometryType::Point, scale, std::size(c_inputs) + 2 + i);
        maker.Points(std::llround(1000 * scale));
        maker.Commit();
    }
}

int64_t GridSideAt(double scale) {
    return Maker::GridSide(std::llround(static_cast<double>(Maker::c_gridLines) * scale));
}

static void MakeFreshInputsOf(StringView command, double scale) {
    if (ContainsNoCase(command, "waternet.gpkg") && !std::filesystem::exists("waternet.gpkg"))
        MakeNetwork(scale);
    if (ContainsNoCase(command, "tiles/") && !std::filesystem::exists("tiles/tile_33.tif"))
        MakeTiles(scale);
    for (const int64_t count : {400, 100}) {
        if (const String folder = Format("mosaic{}", count);
            ContainsNoCase(command, folder) && !std::filesystem::exists(folder))
            MakeMosaicTiles(folder, count, scale);
    }
    if (ContainsNoCase(command, "big.tif") && !std::filesystem::exists("big.tif"))
        MakeRaster("big.tif", scale);
    for (const StringView globe : {"globe.tif", "seam.tif"}) {
        if (ContainsNoCase(command, globe) && !std::filesystem::exists(String(globe)))
            MakeGlobe(String(globe), scale);
    }
    if (ContainsNoCase(command, "texts.dxf") && !std::filesystem::exists("texts.dxf"))
        MakeDrawingTexts("texts.dxf", std::llround(200'000 * scale), scale);
    if (ContainsNoCase(command, "annos.gpkg") && !std::filesystem::exists("annos.gpkg"))
        MakeAnnotation("annos.gpkg", {"a", "b"}, std::llround(250'000 * scale), scale);
    if (ContainsNoCase(command, "anno.gpkg") && !std::filesystem::exists("anno.gpkg"))
        MakeAnnotation("anno.gpkg", {"anno"}, std::llround(500'000 * scale), scale);
    if (ContainsNoCase(command, "web.tif") && !std::filesystem::exists("web.tif"))
        MakeWebImage("web.tif", scale);
    if (ContainsNoCase(command, "points.kmap") && !std::filesystem::exists("points.kmap"))
        MakePointMap("points.kmap");
    if (ContainsNoCase(command, "xyz.xml") && !std::filesystem::exists("xyz.xml"))
        MakeXyzScheme("xyz.xml");
    if (ContainsNoCase(command, "dem.tif") && !std::filesystem::exists("dem.tif"))
        MakeTerrain("dem.tif", scale);
    if (ContainsNoCase(command, "hillshade.json") && !std::filesystem::exists("hillshade.json"))
        MakeHillshadeTemplate("hillshade.json");
    if (ContainsNoCase(command, "slope.json") && !std::filesystem::exists("slope.json"))
        MakeSlopeTemplate("slope.json");
    if (ContainsNoCase(command, "pts.gpkg") && !std::filesystem::exists("pts.gpkg"))
        MakeSurfacePoints(scale);
    if (ContainsNoCase(command, "rpc.tif") && !std::filesystem::exists("rpc.tif"))
        MakeOrthoInputs(scale);
    if (ContainsNoCase(command, "rpcblock.gpkg") && !std::filesystem::exists("rpcblock.gpkg"))
        MakeRpcBlock(scale);
    if (ContainsNoCase(command, "pan.tif") && !std::filesystem::exists("pan.tif"))
        MakePansharpenInputs(scale);
    if (ContainsNoCase(command, "rgb.tif") && !std::filesystem::exists("rgb.tif"))
        MakeColours("rgb.tif", scale);
    if (ContainsNoCase(command, "cat.gpkg") && !std::filesystem::exists("cat.gpkg"))
        MakeCatalog("cat.gpkg/cat", scale);
    for (const char* classes : {"classes.gpkg", "classes.gdb"}) {
        if (ContainsNoCase(command, classes) && !std::filesystem::exists(classes))
            MakeClasses(classes, scale);
    }
    if (ContainsNoCase(command, "world.gpkg") && !std::filesystem::exists("world.gpkg"))
        MakeWorld("world.gpkg", scale);
    for (const Input& input : c_inputs) {
        const String file = Format("{}.gpkg", input.name);
        if (!ContainsNoCase(command, file) || std::filesystem::exists(file))
            continue;
        Maker maker(file, input.type, scale, &input - c_inputs);
        (maker.*input.make)(std::llround(input.size * scale));
        maker.Commit();
    }
}

void MakeInputsOf(StringView command, double scale) {
    namespace fs = std::filesystem;
    const fs::file_time_type start = fs::file_time_type::clock::now() - std::chrono::seconds(1);
    MakeFreshInputsOf(command, scale);
    // Inputs are dated an hour back, as users' files have stood a while: a raster that is still being written may
    // not be read through the tiles that the threads of a run share, so a row would race another route than theirs
    // depending on how long ago the bench made its input.
    const fs::file_time_type standing = start - std::chrono::hours(1);
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(".")) {
        std::error_code error;
        if (entry.is_regular_file(error) && entry.last_write_time(error) >= start)
            fs::last_write_time(entry.path(), standing, error);
    }
}

}  // namespace kessaline::bench
