/*
 * Checks projection and datum shifts from three sides: known coordinates, shapes that must stay
 * valid when a map cuts or bends them, and comparison with PROJ itself. The tests of shapes go
 * through Projector by way of three small helpers. Those of the kernels run the same places
 * through our projection or shift, through PROJ's whole pipeline and, for accuracy, through an
 * extended-precision kernel, and compare the largest distances. The runs overwrite their input, so
 * places are copied before each of them. The rest cover threads, the choice of transformations by
 * name, and custom transformations that are saved and loaded.
 */
#include "host/geometry/projection.h"

#include <functional>
#include <mutex>
#include <numbers>
#include <thread>

#include <gmock/gmock.h>

#include "host/geometry/densify.h"
#include "host/geometry/geodesy/custom_transformation.h"
#include "host/geometry/geodesy/detail/map_kernels.h"
#include "host/geometry/geodesy/detail/operation.h"
#include "host/geometry/geodesy/geodetic_frame.h"
#include "host/geometry/segment.h"
#include "host/geometry/shape_check.h"
#include "host/geometry/wkt.h"
#include "platform/random.h"
#include "support/isolation.h"

namespace kessaline {
namespace {

using testing::HasSubstr;
using testing::IsEmpty;
using testing::ThrowsMessage;

// The text may be a bare EPSG code, a PROJ string, a compound code such as EPSG:4326+5773, or WKT;
// the tests below pass each of these forms.
SpatialReference System(StringView text) {
    return SpatialReference::Parse(text);
}

// Project works in place, so the shape is taken by value and the caller's copy stays as it was.
// Tests can therefore compare the image with the shape that it came from.
Geometry Projected(Geometry shape, StringView from, StringView to, const ProjectionOptions& options = {}) {
    Projector(System(from), System(to), options).Project(shape);
    return shape;
}

// The names are the datum shifts to apply, in order; with none, the datums are taken to coincide.
// A point without an image makes value() throw, so a test that uses this fails instead of
// comparing nothing.
WKSPoint Shifted(WKSPoint point, StringView from, StringView to, StringArray names) {
    return Projector(System(from), System(to), {.transformations = std::move(names)}).Project(point).value();
}

TEST(Projector, MatchesPublishedCoordinates) {
    const std::tuple<StringView, StringView, WKSPoint, WKSPoint> cases[] = {
        {"4277", "27700", {0.5, 50.5}, {577274.99, 69740.50}}, {"4267", "32040", {-96, 28.5}, {2963503.91, 254759.80}},
        {"4289", "28992", {6, 53}, {196105.283, 557057.739}},  {"4258", "3035", {5, 50}, {3962799.45, 2999718.85}},
        {"4326", "5041", {44, 73}, {3320416.75, 632668.43}},   {"4807", "27572", {0, 52}, {600000, 2200000}},
    };
    // Each pair is checked both ways. The way back starts from the published map coordinates, not
    // from the image just computed, so an error forward cannot cancel itself. The first bound is
    // in units of the map, the second in those of the geographic system, where 2e-7 of a degree of
    // latitude is about 2 cm.
    for (const auto& [from, to, place, expected] : cases) {
        EXPECT_LT(Distance(Shifted(place, from, to, {}), expected), 0.010) << to;
        EXPECT_LT(Distance(Shifted(expected, to, from, {}), place), 2e-7) << to;
    }
}

TEST(Projector, CutsAtTheEdgeOfTheMapAndKeepsZAndM) {
    // The radius is 180 / pi, so that one unit of the map is one degree and the results can be
    // read off: x is the longitude less 150, turned into -180 to 180. Longitude -40 gives -190,
    // hence 170, and the map's edge falls at longitude -30, halfway along the line, where z is 4
    // and m is 15.
    const StringView pacific = "+proj=eqc +lon_0=150 +R=57.29577951308232";
    EXPECT_EQ(ToWkt(Projected(FromWkt("LINESTRING ZM (-40 0 0 10, -20 4 8 20)"), "4326", pacific), 6),
              "MULTILINESTRING ZM ((170 0 0 10, 180 2 4 15), (-180 2 4 15, -170 4 8 20))");
    // The halves meet at the antimeridian, which on this map is x = 30, well inside it. They
    // become one square from x = 20 to 40.
    const Geometry halves =
        FromWkt("MULTIPOLYGON (((170 0, 170 1, 180 1, 180 0, 170 0)), ((-180 0, -180 1, -170 1, -170 0, -180 0)))");
    EXPECT_EQ(Projected(halves, "4326", pacific).PathCount(), 1) << "the old cut is closed";
    // Web Mercator has no image of the pole, so that point is dropped and the other one stays.
    EXPECT_EQ(Projected(FromWkt("MULTIPOINT (0 90, 0 0)"), "4326", "3857").VertexCount(), 1);
    // Map coordinates passed off as degrees have no image at all. The result is an empty shape,
    // not an exception.
    EXPECT_TRUE(Projected(FromWkt("LINESTRING (500000 5000000, 500001 5000000)"), "4326", "3857").IsEmpty());
}

TEST(Projector, APointJustBeyondTheOutlineOfTheWorldIsTakenFromJustWithin) {
    // Rounding can leave a point of a map's outline a hair outside it, where PROJ finds no place. Shapes go to PROJ
    // in batches, so the point comes last in a line longer than one.
    const StringView globe = "+proj=ortho +lon_0=0 +lat_0=0 +R=6370997";
    // A billionth of the radius is some 6 mm outside the outline. On this globe the outline at y =
    // 0 is the meridian 90 degrees east, which is the longitude expected of the point.
    const WKSPoint beyond{6370997 * (1 + 1e-9), 0};
    const std::optional<WKSPoint> place = Projector(System(globe), System("4326")).Project(beyond);
    ASSERT_TRUE(place);
    EXPECT_NEAR(place->x, 90, 0.01);
    const WKSPoint ends[] = {{0, 0}, beyond};
    // The line is as long as beyond.x, so pieces of a 300th of that give at least 301 vertices.
    // The assertion after it keeps the line longer than that if Densify changes, since a short
    // line would not put the end point where this test needs it.
    const Geometry line = Projected(Densify(Geometry::Line(ends), {.length = beyond.x / 300}), globe, "4326");
    ASSERT_GT(line.VertexCount(), 300);
    EXPECT_NEAR(line.XY().back().x, 90, 0.01);
}

TEST(Projector, WorldwideShapesStayValidOnEveryKindOfMap) {
    // In turn: a cap whose ring runs along the pole and both sides of the antimeridian; a notched
    // polygon with a hole; two parts that meet at the antimeridian; and a rectangle that stops one
    // degree short of it, close to a cut but not on it.
    const StringView shapes[] = {
        "POLYGON ((-180 -90, -180 -70, 0 -65, 180 -70, 180 -90, -180 -90))",
        "POLYGON ((-60 -50, -60 60, 10 60, -40 10, 10 -50, -60 -50), (-35 -40, -20 -40, -35 -30, -35 -40))",
        "MULTIPOLYGON (((40 45, 40 75, 180 70, 180 62, 40 45)), ((-180 62, -180 70, -170 66, -180 62)))",
        "POLYGON ((150 -60, 150 -30, 179 -30, 179 -60, 150 -60))",
    };
    const std::pair<StringView, bool> maps[] = {
        {"3857", false},
        {"3832", false},
        {"32633", false},
        {"3031", false},
        {"2154", false},
        {"3413", false},
        {"+proj=robin +lon_0=150 +datum=WGS84", false},
        {"+proj=ortho +lat_0=40 +lon_0=100 +datum=WGS84", false},
        {"8859", true},
        {"6933", true},
        {"+proj=aeqd +lat_0=45 +lon_0=-15 +datum=WGS84", false},
    };
    // Gives areas on the ellipsoid, in the same unit as the equal-area maps, so the ratio of the
    // two should be 1. Planar area in degrees could not serve for that.
    const GeodeticFrame earth(System("4326"));
    for (StringView text : shapes) {
        const Geometry shape = Densify(FromWkt(text), {.length = 0.25});
        for (const auto& [map, isEqualArea] : maps) {
            const Geometry image = Projected(shape, "4326", map);
            // A map may show nothing of a shape, and an empty image passes. Whatever it does show
            // has to be valid, for CheckShape returns a value only when it finds something wrong.
            EXPECT_FALSE(!image.IsEmpty() && CheckShape(image, {})) << map << " " << text;
            if (isEqualArea) {
                EXPECT_NEAR(image.Area() / earth.Area(shape), 1, 1e-3) << map << " " << text;
                // Here both areas are in square degrees. A part lost or doubled at a cut on the
                // way there or back would show as a ratio away from 1.
                EXPECT_NEAR(Projected(image, map, "4326").Area() / shape.Area(), 1, 1e-6) << map << " " << text;
            }
        }
    }
}

TEST(Projector, HalvesOfAnOldCutThatDoNotQuiteMeetStaySimpleWhereMeridiansBend) {
    // As world data often have them: one half ends on the antimeridian with a long edge, the other a few meters short
    // of it with more vertices, so that on a map whose meridians bend the straight edges cross.
    const Geometry halves = FromWkt("MULTIPOLYGON (((179 65, 179 69.3, 180 68.98, 180 65, 179 65)), "
                                    "((-180 65, -180 65.5, -180 66, -180 66.5, -180 67, -180 67.5, -180 68, "
                                    "-180 68.74, -179.99995 68.98, -179 68.9, -179 65, -180 65)), "
                                    "((178.6 70.8, 178.6 71.5, 180 71.54, 180 70.99, 178.6 70.8)), "
                                    "((-179.99995 70.99, -179.99995 71.18, -179.99995 71.4, -179.99995 71.54, "
                                    "-177.5 71.6, -177.5 70.9, -179.99995 70.99)))");
    for (StringView map : {"+proj=moll +lon_0=-100 +datum=WGS84", "+proj=robin +lon_0=-30 +datum=WGS84",
                           "+proj=robin +lon_0=150 +datum=WGS84", "+proj=laea +lat_0=90 +datum=WGS84"}) {
        // The first half has one edge from latitude 68.98 down to 65, while its neighbour has a
        // vertex every half degree. On a curved meridian the long edge is a chord and the short
        // ones follow the arc, so the two cross although the halves are about 2 m apart on the
        // ground.
        const Geometry image = Projected(halves, "4326", map);
        EXPECT_EQ(CheckShape(image, System(map)), std::nullopt) << map;
        // Each half is some 8 percent of the whole, and its edges are too long to follow the map's curves.
        EXPECT_NEAR(image.Area() / Projected(Densify(halves, {.length = 0.01}), "4326", map).Area(), 1, 0.03) << map;
    }
}

TEST(Projector, RingsRoundAPoleAreClosedOverIt) {
    // A square of 4000 km with a square hole of 2000 km, both centred on the pole. The short
    // pieces matter because the area is compared to one part in ten thousand, and long straight
    // edges would stray from their true images.
    const Geometry ring = Densify(FromWkt("POLYGON ((-2e6 -2e6, -2e6 2e6, 2e6 2e6, 2e6 -2e6, -2e6 -2e6), "
                                          "(-1e6 -1e6, 1e6 -1e6, 1e6 1e6, -1e6 1e6, -1e6 -1e6))"),
                                  {.length = 1e4});
    // Both maps are equal-area, so the 12 million square kilometres must survive. On the
    // cylindrical map the outer ring and the hole each run from one side to the other, and
    // together they bound one band: hence a single path and no hole.
    const Geometry band = Projected(ring, "6931", "6933");
    EXPECT_EQ(band.PathCount(), 1);
    EXPECT_NEAR(band.Area() / ring.Area(), 1, 1e-4);
    // The rectangle holds the pole at (0, 0), though no corner or edge touches it. Projecting the
    // outline alone would miss latitude -90, and the longitudes must span the whole circle.
    const WKSEnvelope cap = Projector(System("3031"), System("4326")).Project(WKSEnvelope{-1e6, -1e6, 2e6, 1e6});
    EXPECT_EQ(std::tuple(cap.xMin, cap.yMin, cap.xMax), std::tuple(-180, -90, 180));
}

TEST(Projector, LeavesOutASliverThatAPoleDrawnAsALineFlattens) {
    // As a time zone ends at the South Pole; on an equal-area map the pole is a line.
    const char* sliver = "(179.98851099549847 -89.99999861202656, 179.98851099549847 -89.99999999999858, "
                         "179.9884556688421 -89.99999999999858, 179.98851099549847 -89.99999861202656)";
    // Northings on this map go with the sine of the latitude, which is flat at the pole. The
    // sliver is about 1.4e-6 degrees high, or 15 cm on the ground, but its height on the map is of
    // the order of nanometres, too little for a valid ring.
    const Projector projector(SpatialReference::FromEpsg(4326), SpatialReference::FromEpsg(6933));
    Geometry zone = FromWkt(Format("MULTIPOLYGON (((170 -80, 175 -80, 175 -85, 170 -80)), ({}))", sliver));
    projector.Project(zone);
    // The triangle beside the sliver must come through; only the flattened part goes.
    EXPECT_EQ(zone.PathCount(), 1u);
    EXPECT_EQ(CheckShape(zone, SpatialReference::FromEpsg(6933)), std::nullopt);
    Geometry alone = FromWkt(Format("POLYGON ({})", sliver));
    projector.Project(alone);
    // When nothing else is left the shape ends up empty, rather than keeping a ring without area.
    EXPECT_TRUE(alone.IsEmpty());
}

TEST(Projector, RingsStayClockwiseOnAMirroredMap) {
    // On a map whose axes are mirrored, a clockwise ring comes out anticlockwise unless its
    // vertices are reversed. A positive ring area stands for clockwise, and both directions are
    // checked because each of them mirrors.
    const Geometry image = Projected(Geometry::Rectangle({15, 49, 16, 50}), "4156", "5513");
    EXPECT_GT(image.RingArea(0), 0);
    EXPECT_GT(Projected(image, "5513", "4156").RingArea(0), 0);
}

TEST(Projector, PreservesShapeWithinTheDeviation) {
    const Geometry line = FromWkt("LINESTRING (-20 -40, 20 40)");
    // The line is straight in degrees but curved in Mercator, so two projected ends would not be
    // enough. The deviation is in units of the target map, here metres, and Projector adds
    // vertices until it is met.
    const Geometry image = Projected(line, "4326", "3857", {.maxDeviation = 50});
    // Keeps the deviation from being met by sheer number of vertices.
    EXPECT_LT(image.VertexCount(), 300);
    // The line is some 89 degrees long, so pieces of 0.3 give about 300 points of the true curve,
    // computed without any maxDeviation.
    const Geometry truth = Projected(Densify(line, {.length = 0.3}), "4326", "3857");
    for (WKSPoint point : truth.XY()) {
        double nearest = c_infinity;
        for (size_t i = 1; i < image.VertexCount(); ++i)
            nearest = std::min(nearest, SquaredDistanceToSegment(image.XY()[i - 1], image.XY()[i], point));
        // Each true point is measured to the nearest segment of the image, not to its nearest
        // vertex. The half metre above 50 leaves some room over the limit asked for.
        EXPECT_LT(std::sqrt(nearest), 50.5);
    }
}

TEST(Projector, GivesManyPointsAtOnceTheImagesThatItGivesEachByItself) {
    // From a polar map and onto one, onto a map that has no image of the poles, with a shift of datum, and with one
    // by a grid and by the next best way beyond it, over points near and beyond the maps' edges, NaN among them.
    const std::tuple<StringView, StringView, StringArray> cases[] = {
        {"3413", "4326", {}},  {"4326", "3031", {}},
        {"4326", "3857", {}},  {"4267", "32615", {"NAD_1927_To_WGS_1984_4"}},
        {"27572", "2154", {}},
    };
    for (const auto& [from, to, names] : cases) {
        SCOPED_TRACE(Format("{} to {}", from, to));
        const Projector projector(System(from), System(to), {.transformations = names});
        // Chooses the unit of the grid: 9000 km either way for a projected source, and 200 by 95
        // degrees for a geographic one, which runs past both the antimeridian and the poles.
        const bool projected = System(from).IsProjected();
        std::vector<WKSPoint> points;
        // The step 0.0625 is a power of two, so the sums are exact and the loops reach 1 itself:
        // 33 by 33 points, plus the NaN.
        for (double x = -1; x <= 1; x += 0.0625) {
            for (double y = -1; y <= 1; y += 0.0625)
                points.push_back(projected ? WKSPoint{x * 9e6, y * 9e6} : WKSPoint{x * 200, y * 95});
        }
        points.push_back({c_nan, 0});
        std::vector<WKSPoint> each = points;
        // ProjectEach removes nothing: a point without an image becomes NaN in both coordinates.
        // Index i therefore still belongs to points[i] in the loop below.
        projector.ProjectEach(each);
        size_t none = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            const std::optional<WKSPoint> image = projector.Project(points[i]);
            none += !image;
            // The comparison is exact on purpose. A vertex projected in bulk and the same point
            // projected alone must coincide, or shared corners would come apart.
            if (image)
                EXPECT_TRUE(each[i].x == image->x && each[i].y == image->y) << points[i].x << " " << points[i].y;
            else
                EXPECT_TRUE(std::isnan(each[i].x) && std::isnan(each[i].y)) << points[i].x << " " << points[i].y;
        }
        // If no point had an image, the loop would have compared only NaN with NaN.
        EXPECT_LT(none, points.size());
    }
}

TEST(MapProjection, GivesTheNumbersOfItsWholePipelineOnEveryKindOfMap) {
    // Pipelines from degrees as PROJ writes them for the maps of common systems: one projection, a projection with a
    // change of unit after it, and one that does not start from degrees.
    const StringView pipelines[] = {
        "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=utm +zone=33 +ellps=WGS84",
        "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=utm +zone=56 +south +ellps=WGS84",
        "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=tmerc +lat_0=49 +lon_0=-2 "
        "+k=0.9996012717 +x_0=400000 +y_0=-100000 +ellps=airy",
        "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=tmerc +lat_0=0 +lon_0=173 "
        "+k=0.9996 +x_0=1600000 +y_0=10000000 +ellps=GRS80",
        "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=lcc +lat_0=40.1666666666667 "
        "+lon_0=-74 +lat_1=41.0333333333333 +lat_2=40.6666666666667 +x_0=300000 +y_0=0 +ellps=GRS80 +step "
        "+proj=unitconvert +xy_in=m +xy_out=us-ft",
        "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=webmerc +lat_0=0 +lon_0=0 +x_0=0 "
        "+y_0=0 +ellps=WGS84",
        "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=laea +lat_0=52 +lon_0=10 "
        "+x_0=4321000 +y_0=3210000 +ellps=GRS80",
        "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=stere +lat_0=-90 +lat_ts=-71 "
        "+lon_0=0 +x_0=0 +y_0=0 +ellps=WGS84",
        "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=sterea +lat_0=52.1561605555556 "
        "+lon_0=5.38763888888889 +k=0.9999079 +x_0=155000 +y_0=463000 +ellps=bessel",
        "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=somerc +lat_0=46.9524055555556 "
        "+lon_0=7.43958333333333 +k_0=1 +x_0=2600000 +y_0=1200000 +ellps=bessel",
        "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=lcc +lat_0=46.5 +lon_0=3 +lat_1=49 "
        "+lat_2=44 +x_0=700000 +y_0=6600000 +ellps=GRS80",
        "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=merc +lon_0=0 +k=1 +x_0=0 +y_0=0 "
        "+ellps=WGS84",
        "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=cea +lat_ts=30 +lon_0=0 +x_0=0 "
        "+y_0=0 +ellps=WGS84",
        "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=aea +lat_0=50 +lon_0=-154 "
        "+lat_1=55 +lat_2=65 +x_0=0 +y_0=0 +ellps=GRS80",
        "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=ortho +lat_0=40 +lon_0=-100 "
        "+R=6370997",
        "+proj=pipeline +step +proj=unitconvert +xy_in=grad +xy_out=rad +step +inv +proj=longlat +ellps=clrk80ign "
        "+pm=paris +step +proj=lcc +lat_1=46.8 +lat_0=46.8 +lon_0=0 +k_0=0.99987742 +x_0=600000 +y_0=2200000 "
        "+ellps=clrk80ign +pm=paris",
    };
    // The whole world, somewhat finer where the maps are used, and longitudes past the antimeridian.
    std::vector<WKSPoint> places;
    // The two grids give 109 by 79 and 277 by 189 places, some 61,000 in all. The odd steps keep
    // most of them off round degrees.
    for (double x = -200; x <= 200; x += 3.7) {
        for (double y = -90; y <= 90; y += 2.3)
            places.push_back({x, y});
    }
    for (double x = -180; x <= 180; x += 1.3) {
        for (double y = -60; y <= 72; y += 0.7)
            places.push_back({x, y});
    }
    // Our own kernels round otherwise than PROJ, within 1e-8 m on the map, and as much on the ground in degrees.
    double tolerance = 0;
    bool inDegrees = false;
    // Reads tolerance and inDegrees by reference, so the assignments in the loop below take effect
    // at each call. A tolerance of 0 demands equal numbers. Where ours is not finite PROJ's must
    // not be either, and a finite number against NaN fails because the comparison with NaN is
    // false. In degrees, a difference of longitude is shrunk by the cosine of the latitude.
    const auto sameNumbers = [&](std::span<const WKSPoint> got, std::span<const WKSPoint> expected) {
        return std::ranges::equal(got, expected, [&](WKSPoint a, WKSPoint b) {
            const WKSPoint apart = a - b;
            const double shrink = inDegrees ? std::cos(b.y * std::numbers::pi / 180) : 1;
            return IsFinite(a) ? std::hypot(apart.x * shrink, apart.y) <= tolerance : !IsFinite(b);
        });
    };
    for (const StringView pipeline : pipelines) {
        // The space after "+proj=stere" matters: without it "+proj=sterea", which has no kernel
        // here, would match and be granted a tolerance. Kinds that are not in this list must give
        // PROJ's numbers exactly.
        const bool hasKernel =
            std::ranges::any_of(std::array{"+proj=utm", "+proj=tmerc", "+proj=webmerc", "+proj=stere "},
                                [&](StringView kind) { return pipeline.find(kind) != StringView::npos; });
        tolerance = hasKernel ? 1e-8 : 0;
        inDegrees = false;
        const MapProjection projection(pipeline);
        // With +over PROJ does not wrap longitudes, so 200 degrees stays 50 degrees beyond 150
        // instead of turning into -160. Only the steps of the pipeline are reused, for the option
        // belongs at its head.
        const Operation whole("+proj=pipeline +over " + StepsOf(pipeline));
        std::vector<WKSPoint> points = places, expected = places;
        projection.Forward(points);
        whole.Run(PJ_FWD, expected);
        EXPECT_TRUE(sameNumbers(points, expected)) << pipeline;
        // Two results full of NaN would count as the same, so a fair number of places must really
        // have images.
        EXPECT_GT(std::ranges::count_if(expected, [](WKSPoint point) { return IsFinite(point); }), 1000);

        // The finite images now become the input of the inverse. In the loop below, count is fixed
        // before the first point is added; with expected.size() as the limit, the loop would go on
        // to the points that it has just added.
        std::erase_if(expected, [](WKSPoint point) { return !IsFinite(point); });
        // Beyond the map too, where some points stand for no place.
        for (size_t i = 0, count = expected.size(); i < count; i += 7)
            expected.push_back(expected[i] * 3);
        points = expected;
        projection.Inverse(points);
        whole.Run(PJ_INV, expected);
        // 1e-13 degrees is about 1.1e-8 m on the ground, so this is the same allowance as on the
        // way forward.
        tolerance = hasKernel ? 1e-13 : 0;
        inDegrees = true;
        EXPECT_TRUE(sameNumbers(points, expected)) << pipeline;
    }
}

/// The places through our projection, through PROJ's whole pipeline, and through the kernel in extended precision.
struct Images {
    // The three run in parallel: index i is the same place in each of them.
    std::vector<WKSPoint> ours, theirs, exact;
};
// Projection and pipeline take degrees, while the kernel takes radians and is handed a converted
// copy. Indices of places that the kernel does not serve are put into others, and the callers must
// check that list before they trust the exact numbers.
Images ForwardEachWay(const MapProjection& projection, const Operation& whole, const MapKernel& exact,
                      const std::vector<WKSPoint>& places, std::vector<size_t>& others) {
    constexpr double c_radiansPerDegree = std::numbers::pi / 180;
    Images images{places, places, places};
    projection.Forward(images.ours);
    whole.Run(PJ_FWD, images.theirs);
    for (WKSPoint& place : images.exact)
        place = place * c_radiansPerDegree;
    exact.Forward(images.exact, others);
    return images;
}

TEST(MapProjection, OurKernelsGivePROJsNumbersToTheirLastDigitsOverTheirReach) {
    // A million places for each kind of operation that has a kernel, over all of the kernel's reach, and their images.
    struct Case {
        StringView operation;
        // Longitudes are drawn within reach degrees on either side of the central meridian: 15 and
        // 28 give -13 to 43. The latitudes default to 85 degrees either way, and the polar maps
        // replace them with one hemisphere, its pole included.
        double centralMeridian, reach;
        double southmost = -85, northmost = 85;
    };
    const Case cases[] = {
        {"+proj=utm +zone=33 +ellps=WGS84", 15, 28},
        {"+proj=utm +zone=56 +south +ellps=WGS84", 153, 28},
        {"+proj=tmerc +lat_0=0 +lon_0=173 +k=0.9996 +x_0=1600000 +y_0=10000000 +ellps=GRS80", 173, 28},
        {"+proj=tmerc +lat_0=49 +lon_0=-2 +k=0.9996012717 +x_0=400000 +y_0=-100000 +a=6377563.396 +rf=299.3249646", -2,
         28},
        {"+proj=webmerc +lat_0=0 +lon_0=0 +x_0=0 +y_0=0 +ellps=WGS84", 0, 180},
        // Ellipsoids by PROJ's names for them, one of them given by its two axes.
        {"+proj=utm +zone=31 +ellps=intl", 3, 28},
        {"+proj=tmerc +lat_0=0 +lon_0=9 +k=1 +x_0=3500000 +y_0=0 +ellps=bessel", 9, 28},
        {"+proj=utm +zone=17 +ellps=clrk66", -81, 28},
        // The polar stereographic maps from the pole to the equator, by the latitude of true scale (EPSG's
        // variant B, as the Arctic's and the Antarctic's maps and those of sea ice on Hughes' ellipsoid) or by the
        // scale at the pole (variant A, as UPS).
        {"+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45 +x_0=0 +y_0=0 +ellps=WGS84", -45, 180, 0, 90},
        {"+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=0 +x_0=0 +y_0=0 +ellps=WGS84", 0, 180, -90, 0},
        {"+proj=stere +lat_0=90 +lat_ts=70 +lon_0=-45 +x_0=0 +y_0=0 +a=6378273 +b=6356889.449", -45, 180, 0, 90},
        {"+proj=stere +lat_0=90 +lon_0=0 +k=0.994 +x_0=2000000 +y_0=2000000 +ellps=WGS84", 0, 180, 0, 90},
        {"+proj=stere +lat_0=-90 +lon_0=0 +k=0.994 +x_0=2000000 +y_0=2000000 +ellps=WGS84", 0, 180, -90, 0},
        {"+proj=stere +lat_0=-90 +lat_ts=-71 +lon_0=70 +x_0=6000000 +y_0=6000000 +ellps=intl", 70, 180, -90, 0},
    };
    constexpr size_t c_places = 1'000'000;
    // Turns degrees into metres for the bounds below. One radius serves all the ellipsoids, which
    // is close enough for measuring an error of a few nanometres.
    constexpr double c_radiansPerDegree = std::numbers::pi / 180, c_metresPerDegree = 6378137 * c_radiansPerDegree;
    // The seed is fixed, so each run draws the same places and a failure can be repeated. The
    // cases share the generator, so adding or moving a case changes the places of those after it.
    RandomGenerator random(7);
    for (const auto& [operation, centralMeridian, reach, southmost, northmost] : cases) {
        // The kernel gets the bare operation, but MapProjection and PROJ get it behind a step from
        // degrees to radians, as in pipelines that start from degrees.
        const String pipeline =
            Format("+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step {}", operation);
        const MapProjection projection(pipeline);
        const Operation whole("+proj=pipeline +over " + StepsOf(pipeline));
        std::vector<WKSPoint> places(c_places);
        for (WKSPoint& place : places)
            place = {centralMeridian + random.Uniform(-reach, reach), random.Uniform(southmost, northmost)};
        // For returns null for an operation that it does not serve, and it is dereferenced just
        // below, hence the ASSERT.
        const auto exact = MapKernel::For(operation, MapKernel::Precision::Extended);
        ASSERT_TRUE(exact) << operation;
        std::vector<size_t> others;
        auto [points, expected, reference] = ForwardEachWay(projection, whole, *exact, places, others);
        double farthest = 0, ours = 0, theirs = 0;
        for (size_t i = 0; i < c_places; ++i) {
            farthest = std::max(farthest, Distance(points[i], expected[i]));
            ours = std::max(ours, Distance(points[i], reference[i]));
            theirs = std::max(theirs, Distance(expected[i], reference[i]));
        }
        // A nanometre is below the last digit of a northing of 10,000 km, so each arithmetic rounds otherwise: ours
        // keeps as near to PROJ as that allows, and no farther from the exact numbers than PROJ's own are.
        EXPECT_LE(farthest, 1e-8) << operation;
        // Being near PROJ is not enough, as both could drift the same way. Against the
        // extended-precision numbers our largest error may exceed PROJ's by a nanometre at most.
        EXPECT_LE(ours, theirs + 1e-9) << operation;

        // All three inverses start from PROJ's map coordinates, so errors made on the way forward
        // do not count here. The copies have to be taken first, because whole.Run overwrites
        // expected.
        std::vector<WKSPoint> back = expected;
        reference = expected;
        projection.Inverse(back);
        whole.Run(PJ_INV, expected);
        exact->Inverse(reference, others);
        // Distance on the ground: at latitude 60 a difference of longitude counts half. At a pole,
        // where the longitude means nothing, it counts for next to nothing.
        const auto apart = [&](WKSPoint a, WKSPoint b) {
            const WKSPoint d = a - b;
            return std::hypot(d.x * std::cos(b.y * c_radiansPerDegree), d.y) * c_metresPerDegree;
        };
        farthest = ours = theirs = 0;
        for (size_t i = 0; i < c_places; ++i) {
            // The kernel returns radians, while the other two return degrees.
            reference[i] = {reference[i].x / c_radiansPerDegree, reference[i].y / c_radiansPerDegree};
            farthest = std::max(farthest, apart(back[i], expected[i]));
            ours = std::max(ours, apart(back[i], reference[i]));
            theirs = std::max(theirs, apart(expected[i], reference[i]));
        }
        EXPECT_LE(farthest, 1e-8) << operation;
        EXPECT_LE(ours, theirs + 1e-9) << operation;
        // Both directions have added to this list. A place left out by the kernel would have been
        // compared with a number that is not its image.
        EXPECT_THAT(others, IsEmpty());
    }
}

/// Paths of small steps, as the vertices of lines and rings come, between the meridians `west` and `east` and up to
/// 80 degrees, crossing the equator; some steps are long. Then a path along the equator at `alongMeridian`.
std::vector<WKSPoint> PathsOfSmallSteps(uint64_t seed, double west, double east, int vertices, double alongMeridian) {
    // With 50 vertices a path this gives a million places, with 37 it gives 740,000, and 1000 more
    // follow. The same seed gives the same paths.
    RandomGenerator random(seed);
    std::vector<WKSPoint> places;
    for (int path = 0; path < 20'000; ++path) {
        WKSPoint place{random.Uniform(west, east), random.Uniform(-80, 80)};
        // Of each five paths, one takes steps of up to 0.05 degrees, one of up to 0.0114 and three
        // of up to 0.001. Both short and long gaps between neighbours are thus tried in one run.
        const double step = path % 5 == 0 ? 0.05 : path % 5 == 1 ? 0.0114 : 0.001;
        for (int vertex = 0; vertex < vertices; ++vertex) {
            places.push_back(place);
            place = place + WKSPoint{random.Uniform(-step, step), random.Uniform(-step, step)};
            // Only the latitude is held back. The longitude may drift a little past west or east.
            place.y = std::clamp(place.y, -80.0, 80.0);
        }
    }
    // The steps are 1e-7 degrees, some 1 cm, in longitude and latitude alike. At i = 500 the place
    // is exactly the crossing of the meridian and the equator, so both coordinates change sign
    // there.
    for (int i = 0; i < 1000; ++i)
        places.push_back({alongMeridian + 1e-7 * (i - 500), 1e-7 * (i - 500)});
    return places;
}

/// How far ours lie from PROJ's at most, and ours and PROJ's from the exact ones.
struct Apart {
    double fromPROJ = 0, oursFromExact = 0, theirsFromExact = 0;
};
// The three spans must be of the same length and in the same order, as only the length of ours is
// looked at. The distance is passed in because map coordinates and degrees are measured
// differently.
Apart ApartOf(std::span<const WKSPoint> ours, std::span<const WKSPoint> theirs, std::span<const WKSPoint> exact,
              const std::function<double(WKSPoint, WKSPoint)>& distance) {
    Apart apart;
    for (size_t i = 0; i < ours.size(); ++i) {
        apart.fromPROJ = std::max(apart.fromPROJ, distance(ours[i], theirs[i]));
        apart.oursFromExact = std::max(apart.oursFromExact, distance(ours[i], exact[i]));
        apart.theirsFromExact = std::max(apart.theirsFromExact, distance(theirs[i], exact[i]));
    }
    return apart;
}

TEST(MapProjection, AlongPathsOurKernelsGivePROJsNumbersToTheirLastDigits) {
    // Where a function of a vertex is taken from a nearby one: Web Mercator's northing, and transverse Mercator's sines
    // of angles both ways, the paths within a zone and beyond it, crossing its central meridian.
    struct Case {
        StringView operation;
        double west, east, centralMeridian;
        // Whether the way back is tested as well. It also picks the seed and the number of
        // vertices of the paths.
        bool inverse;
    };
    const Case cases[] = {
        {"+proj=webmerc +lat_0=0 +lon_0=0 +x_0=0 +y_0=0 +ellps=WGS84", -180, 180, 0, false},
        {"+proj=utm +zone=33 +ellps=WGS84", -10, 40, 15, true},
    };
    constexpr double c_radiansPerDegree = std::numbers::pi / 180, c_metresPerDegree = 6378137 * c_radiansPerDegree;
    const auto onTheGround = [&](WKSPoint a, WKSPoint b) {
        const WKSPoint d = a - b;
        return std::hypot(d.x * std::cos(b.y * c_radiansPerDegree), d.y) * c_metresPerDegree;
    };
    for (const auto& [operation, west, east, centralMeridian, inverse] : cases) {
        SCOPED_TRACE(operation);
        const String pipeline =
            Format("+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step {}", operation);
        const MapProjection projection(pipeline);
        const Operation whole("+proj=pipeline +over " + StepsOf(pipeline));
        const auto exact = MapKernel::For(operation, MapKernel::Precision::Extended);
        const std::vector<WKSPoint> places =
            PathsOfSmallSteps(inverse ? 13 : 11, west, east, inverse ? 37 : 50, centralMeridian);
        std::vector<size_t> others;
        // The places go through in a single call, in the order of the paths. That order is what
        // this test is about: consecutive places are neighbours, unlike the scattered ones of the
        // test before.
        auto [points, expected, reference] = ForwardEachWay(projection, whole, *exact, places, others);
        Apart apart = ApartOf(points, expected, reference, Distance);
        EXPECT_LE(apart.fromPROJ, 1e-8);
        EXPECT_LE(apart.oursFromExact, apart.theirsFromExact + 1e-9)
            << apart.oursFromExact << " " << apart.theirsFromExact;

        // Kept because the inverse run overwrites expected. Besides feeding the three inverses,
        // these map coordinates are needed again below to take single points back.
        const std::vector<WKSPoint> map = expected;
        std::vector<WKSPoint> back = map;
        if (inverse) {
            reference = map;
            projection.Inverse(back);
            whole.Run(PJ_INV, expected);
            exact->Inverse(reference, others);
            for (WKSPoint& place : reference)
                place = {place.x / c_radiansPerDegree, place.y / c_radiansPerDegree};
            apart = ApartOf(back, expected, reference, onTheGround);
            EXPECT_LE(apart.fromPROJ, 1e-8);
            EXPECT_LE(apart.oursFromExact, apart.theirsFromExact + 1e-9)
                << apart.oursFromExact << " " << apart.theirsFromExact;
        }
        EXPECT_THAT(others, IsEmpty());

        // A point has one image whatever comes before it, so that the ends of a ring meet and shared vertices stay
        // shared.
        size_t moved = 0;
        // Neither 50 nor 37 is a multiple of 7, so the sample falls on different positions within
        // the paths, first vertices and later ones alike.
        for (size_t i = 0; i < places.size(); i += 7) {
            WKSPoint alone = places[i], mapped = map[i];
            // A span of one point has no neighbour to start from. The result must equal the one
            // from the long run bit for bit, because the comparison allows no tolerance.
            projection.Forward({&alone, 1});
            moved += alone != points[i];
            if (inverse) {
                projection.Inverse({&mapped, 1});
                moved += mapped != back[i];
            }
        }
        EXPECT_EQ(moved, 0u);
    }
}

TEST(GeographicShift, OurKernelGivesPROJsNumbersToTheirLastDigitsOverTheWorld) {
    // A million places over the world for each shift by parameters: three of them, seven turning the position, seven
    // turning the frame, and two of them one after the other; some of them with heights, and some within a degree of
    // a pole, where PROJ serves.
    struct Case {
        StringArray names;
        bool withHeights;
    };
    const Case cases[] = {
        {{"ED50 to WGS 84 (1)"}, false},
        {{"OSGB36 to WGS 84 (6)"}, true},
        {{"Amersfoort to WGS 84 (3)"}, false},
        {{"OSGB36 to WGS 84 (6)", "ED50 to WGS 84 (18)"}, true},
    };
    constexpr size_t c_places = 1'000'000;
    constexpr double c_radiansPerDegree = std::numbers::pi / 180, c_metresPerDegree = 6378137 * c_radiansPerDegree;
    const auto apart = [&](WKSPoint a, WKSPoint b) {
        const WKSPoint d = a - b;
        // Longitudes can come out on different sides of the antimeridian: 179.9999 and -179.9999
        // are 0.0002 degrees apart, not 359.9998. The remainder brings the difference into -180 to
        // 180 first.
        return std::hypot(std::remainder(d.x, 360) * std::cos(b.y * c_radiansPerDegree), d.y) * c_metresPerDegree;
    };
    RandomGenerator random(11);
    for (const auto& [names, withHeights] : cases) {
        String pipeline;
        for (const String& name : names) {
            const std::optional<GeoTransformation> shift = LookUpTransformation(name);
            ASSERT_TRUE(shift) << name;
            // The first pipeline keeps its head and the next ones add only their steps. The result
            // is one pipeline that runs the shifts in the order of the names.
            pipeline += pipeline.empty() ? shift->pipeline : " " + StepsOf(shift->pipeline);
        }
        SCOPED_TRACE(Join(names, " + "));
        const GeographicShift shift(pipeline);
        const Operation whole(pipeline);
        const auto exact = ShiftKernel::For(pipeline, MapKernel::Precision::Extended);
        ASSERT_TRUE(exact);
        std::vector<WKSPoint> places(c_places);
        // An empty list stands for places without heights; otherwise there is one height for each
        // place.
        std::vector<double> heights(withHeights ? c_places : 0);
        for (WKSPoint& place : places)
            place = {random.Uniform(-180, 180), random.Uniform(-89.9, 89.9)};
        for (double& height : heights)
            height = random.Uniform(-500, 9000);
        // Both directions start from the same places, so the inverse is tested by itself and not
        // as the way back from the forward images.
        for (const PJ_DIRECTION direction : {PJ_FWD, PJ_INV}) {
            std::vector<WKSPoint> points = places, expected = places, reference = places;
            std::vector<double> ourHeights = heights, theirHeights = heights;
            std::vector<size_t> others;
            // Points and heights are changed in place, hence separate copies for ours and for
            // PROJ's. The exact kernel gets the original heights.
            shift.Run(direction, points, ourHeights);
            whole.Run(direction, expected, theirHeights);
            if (direction == PJ_FWD)
                exact->Forward(reference, heights, others);
            else
                exact->Inverse(reference, heights, others);
            double farthest = 0, ours = 0, theirs = 0;
            for (size_t i = 0; i < c_places; ++i) {
                farthest = std::max(farthest, apart(points[i], expected[i]));
                // The search needs the indices in ascending order. Places that the kernel leaves
                // to PROJ have no exact number to compare with, but they were already measured
                // against PROJ's own result in the line above.
                if (std::ranges::binary_search(others, i))
                    continue;
                ours = std::max(ours, apart(points[i], reference[i]));
                theirs = std::max(theirs, apart(expected[i], reference[i]));
            }
            EXPECT_LE(farthest, 1e-8) << direction;
            EXPECT_LE(ours, theirs + 1e-9) << direction;
            EXPECT_EQ(ourHeights, theirHeights) << "PROJ keeps them";
            // Those within a degree of a pole.
            EXPECT_GT(others.size(), 1000);
            EXPECT_LT(others.size(), 20000);
        }
    }
}

TEST(Operation, EachThreadRunsItsOwnAndAnyThreadLetsThemGoWhileTheOthersRun) {
    const String map = "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=robin +ellps=WGS84",
                 shift = "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=molodensky "
                         "+ellps=intl +da=-251 +df=-1.41927e-05 +dx=-87 +dy=-98 +dz=-121 +step +proj=unitconvert "
                         "+xy_in=rad +xy_out=deg";
    // A diagonal over the world, from (-179.5, -89) to about (176.3, 87.4).
    std::vector<WKSPoint> points;
    for (int i = 0; i < 300; ++i)
        points.push_back({-179.5 + 1.19 * i, -89.0 + 0.59 * i});
    const auto run = [&](const Operation& operation) {
        std::vector<WKSPoint> images = points;
        operation.Run(PJ_FWD, images);
        return images;
    };
    const auto same = [](std::span<const WKSPoint> a, std::span<const WKSPoint> b) {
        return std::ranges::equal(a, b, [](WKSPoint p, WKSPoint q) { return p.x == q.x && p.y == q.y; });
    };
    const Operation madeHere(map);
    const std::vector<WKSPoint> mapped = run(madeHere), shifted = run(Operation(shift));
    // If an operation left the points as they are, a run that did nothing would pass the
    // comparisons below. These two lines make sure that each changes them.
    ASSERT_FALSE(same(mapped, points));
    ASSERT_FALSE(same(shifted, points));
    // One made on a thread that has ended still runs, here and on the other threads.
    std::unique_ptr<Operation> orphan;
    // The join comes first, so the thread that made the operation has ended before it is used.
    std::thread([&] { orphan = std::make_unique<Operation>(map); }).join();
    EXPECT_TRUE(same(run(*orphan), mapped));

    // Each thread makes its own, runs those made elsewhere, and lets go of one that another thread made while that
    // thread runs others in the same context.
    constexpr int c_threads = 8, c_rounds = 150;
    std::mutex mutex;
    std::vector<std::unique_ptr<Operation>> handed;
    // Counted from several threads at once, hence atomic. The threads only count, and the one
    // expectation is checked after they have been joined.
    std::atomic<int> wrong = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < c_threads; ++t) {
        // The thread's number is copied because the loop goes on to change it. The rest is
        // captured by reference, which holds because the threads are joined before those variables
        // go away.
        threads.emplace_back([&, t] {
            for (int round = 0; round < c_rounds; ++round) {
                // The kind alternates by round and by thread, so in the same round neighbouring
                // threads work with different pipelines.
                const bool isMap = (round + t) % 2 == 0;
                auto mine = std::make_unique<Operation>(isMap ? map : shift);
                if (!same(run(*mine), isMap ? mapped : shifted))
                    ++wrong;
                if (!same(run(madeHere), mapped) || !same(run(*orphan), mapped))
                    ++wrong;
                // Declared outside the locked block, so that the operation taken over is run and
                // destroyed without the lock. Destroying it inside would keep the threads from
                // letting go while others run.
                std::unique_ptr<Operation> other;
                {
                    const std::lock_guard lock(mutex);
                    // Taking comes before giving, so a thread cannot get back the one that it has
                    // just made. One comes out for each that goes in, so after the first round the
                    // list holds exactly one operation whenever the lock is free.
                    if (!handed.empty()) {
                        other = std::move(handed.back());
                        handed.pop_back();
                    }
                    handed.push_back(std::move(mine));
                }
                // The list does not record which kind an operation is, so either of the two
                // results is right.
                if (other && !same(run(*other), mapped) && !same(run(*other), shifted))
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong, 0);
    // Those whose threads have all ended are let go here.
    EXPECT_TRUE(same(run(*orphan), mapped));
    // By now the worker threads have ended too. After these are gone, the operation made on this
    // thread must still give its old result.
    orphan.reset();
    handed.clear();
    EXPECT_TRUE(same(run(madeHere), mapped));
}

TEST(GeographicShift, OurKernelTakesOnlyPipelinesOfItsOwnSteps) {
    // The fixed parts before and after the step under test. The push and pop of v_3 save the
    // height and put it back, so the shift in geocentric coordinates changes only the horizontal
    // position.
    constexpr StringView c_into = "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=push +v_3 "
                                  "+step +proj=cart +ellps=intl +step ",
                         c_outOf = " +step +inv +proj=cart +ellps=WGS84 +step +proj=pop +v_3 +step +proj=unitconvert "
                                   "+xy_in=rad +xy_out=deg";
    // The flag says whether a kernel is expected. Where it is false For must return null, so that
    // a caller can leave the pipeline to PROJ.
    const std::pair<StringView, bool> steps[] = {
        {"+proj=helmert +x=-87 +y=-98 +z=-121", true},
        {"+proj=helmert +x=-87 +y=-98 +z=-121 +rx=0.1 +ry=0 +rz=0 +s=1 +convention=coordinate_frame", true},
        {"+inv +proj=helmert +x=-87 +y=-98 +z=-121 +rx=0.1 +ry=0 +rz=0 +s=1 +convention=position_vector", true},
        // Turns whose convention is not said, the exact form of the rotation, and a shift that changes with time.
        {"+proj=helmert +x=-87 +y=-98 +z=-121 +rx=0.1", false},
        {"+proj=helmert +x=-87 +rx=0.1 +convention=position_vector +exact", false},
        {"+proj=helmert +x=-87 +dx=0.1 +t_epoch=2010", false},
        {"+proj=molodensky +da=0 +df=0 +dx=1", false},
    };
    for (const auto& [step, ours] : steps) {
        const String pipeline = Format("{}{}{}", c_into, step, c_outOf);
        EXPECT_EQ(ShiftKernel::For(pipeline) != nullptr, ours) << step;
    }
    // A grid, heights that the pipeline changes, and geocentric coordinates out of a pipeline.
    for (const StringView pipeline :
         {"+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=hgridshift +grids=ntf_r93.gsb "
          "+step +proj=unitconvert +xy_in=rad +xy_out=deg",
          "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=cart +ellps=intl +step "
          "+proj=helmert +x=-87 +step +inv +proj=cart +ellps=WGS84 +step +proj=unitconvert +xy_in=rad +xy_out=deg",
          "+proj=pipeline +step +proj=unitconvert +xy_in=deg +xy_out=rad +step +proj=push +v_3 +step +proj=cart "
          "+ellps=intl +step +proj=helmert +x=-87 +step +proj=pop +v_3"})
        EXPECT_FALSE(ShiftKernel::For(pipeline)) << pipeline;
}

TEST(MapProjection, OurKernelsTakeOnlyEllipsoidsNearTheEarthsShape) {
    const std::pair<StringView, bool> cases[] = {
        {"+proj=utm +zone=30 +ellps=airy", true},
        {"+proj=utm +zone=30 +ellps=mod_airy", true},
        {"+proj=utm +zone=30 +ellps=krass", true},
        {"+proj=utm +zone=30 +ellps=evrst30", true},
        // A sphere, an ellipsoid far flatter and one far rounder than the earth, and a name that PROJ does not know.
        {"+proj=utm +zone=30 +ellps=sphere", false},
        {"+proj=utm +zone=30 +ellps=mprts", false},
        {"+proj=utm +zone=30 +ellps=delmbr", false},
        {"+proj=utm +zone=30 +ellps=airy1830", false},
        // A name beside the numbers that it would stand for leaves the ellipsoid in doubt.
        {"+proj=utm +zone=30 +ellps=airy +a=6377563.396 +rf=299.3249646", false},
        {"+proj=utm +zone=30 +a=6377563.396 +b=6356256.909", false},
        // The polar stereographic on a sphere, away from a pole, or with a scale that PROJ would not read.
        {"+proj=stere +lat_0=90 +lat_ts=70 +ellps=sphere", false},
        {"+proj=stere +lat_0=60 +lon_0=10 +ellps=WGS84", false},
        {"+proj=stere +lat_0=-90 +lat_ts=-71 +k=0.99 +ellps=WGS84", false},
        {"+proj=stere +lat_0=-90 +lat_ts=-90 +k=0.99 +ellps=WGS84", true},
    };
    // In the last two cases only lat_ts and the expected answer differ. With true scale at 71
    // degrees south the latitude alone fixes the scale and +k would go unread; with true scale at
    // the pole itself, +k counts.
    for (const auto& [operation, ours] : cases)
        EXPECT_EQ(MapKernel::For(operation) != nullptr, ours) << operation;
}

TEST(Transformations, OnlyAShiftThatGivesEveryPointBackToTheBitIsLeftOut) {
    // The steps undo one another from the inside out: offset, swap, nothing, swap undone, offset
    // undone. A swap of axes is its own inverse, but an affine step is not in general, so the
    // order matters.
    constexpr StringView c_null = "+proj=pipeline +step +proj=affine +xoff=-0 +s11=1 +s22=1 +step +proj=axisswap "
                                  "+order=2,1 +step +proj=noop +step +inv +proj=axisswap +order=2,1 +step +inv "
                                  "+proj=affine +xoff=-0 +s11=1 +s22=1";
    // The texts to be replaced run on into the swap that follows, so they match the opening affine
    // step only. The closing one keeps its zero offset and unit scale and no longer undoes the
    // opening one.
    const std::pair<String, bool> cases[] = {
        {String(c_null), true},
        {"+proj=noop", true},
        {"+proj=pipeline +step +proj=axisswap +order=2,1 +step +inv +proj=axisswap +order=2,1", true},
        // A turn of the axes left standing, an axis turned back that was never turned, an offset, a scale, a prime
        // meridian, a shift that does something, and steps undone in the wrong order.
        {"+proj=pipeline +step +proj=axisswap +order=2,1 +step +proj=noop", false},
        {"+proj=pipeline +step +proj=noop +step +inv +proj=axisswap +order=2,1", false},
        {ReplaceAll(c_null, "+xoff=-0 +s11=1 +s22=1 +step +proj=axisswap",
                    "+xoff=2.3 +s11=1 +s22=1 +step "
                    "+proj=axisswap"),
         false},
        {ReplaceAll(c_null, "+s11=1 +s22=1 +step +proj=axisswap", "+s11=0.9 +s22=0.9 +step +proj=axisswap"), false},
        {"+proj=pipeline +step +proj=affine +s12=1", false},
        {ReplaceAll(c_null, "+proj=noop", "+proj=helmert +x=-87 +y=-98 +z=-121"), false},
        {"+proj=pipeline +step +proj=axisswap +order=2,1 +step +proj=axisswap +order=-1,2 +step +inv +proj=axisswap "
         "+order=2,1 +step +inv +proj=axisswap +order=-1,2",
         false},
    };
    for (const auto& [pipeline, nothing] : cases)
        EXPECT_EQ(LeavesPointsAsTheyAre(pipeline), nothing) << pipeline;

    // ETRS89 and WGS 84 lie together, by the null shift that PROJ names first between them.
    const WKSPoint place{14.2, 49.1};
    // Equality is exact here: a null shift that was run all the same could change the last digits.
    EXPECT_EQ(Shifted(place, "4326", "4258", {"ETRS89 to WGS 84 (1)"}), place);
}

TEST(Transformations, DatumsAreShiftedOnlyByName) {
    const WKSPoint place{-2, 52};
    // Two different datums and no name given: the coordinates pass through unchanged, and no shift
    // is chosen silently.
    EXPECT_EQ(Shifted(place, "4277", "4326", {}), place);
    const WKSPoint shifted = Shifted(place, "4277", "4326", {"OSGB36 to WGS 84 (6)"});
    // The shift moves the place by about -0.0014 and 0.0004 degrees. The bound of 3e-5 degrees,
    // some 3 m, is well below that, so an unshifted point would fail.
    EXPECT_LT(Distance(shifted, {-2.00142, 52.00042}), 3e-5);
    // A name in lower case with underscores, a code and a name marked with a tilde all find the
    // same transformation. It is used backwards here, since the way is from 4326 to 4277, and
    // brings the shifted place back.
    for (StringView name : {"osgb36_to_wgs_84_6", "EPSG:1314", "~OSGB36 to WGS 84 (6)"})
        EXPECT_LT(Distance(Shifted(shifted, "4326", "4277", {String(name)}), place), 1e-7) << name;
    // The second shift is named towards WGS 84 but used away from it. The chain leads from OSGB36
    // to WGS 84 and on to ED50, and must agree with the two legs taken one by one.
    const WKSPoint chained = Shifted(place, "4277", "4230", {"OSGB36 to WGS 84 (6)", "ED50 to WGS 84 (1)"});
    EXPECT_LT(Distance(chained, Shifted(shifted, "4326", "4230", {"ED50 to WGS 84 (1)"})), 1e-9);

    // A name can fail in three ways: it is unknown, it does not connect the two datums, or it
    // needs a grid that is not there. In the last case the message names the grid.
    for (auto [name, complaint] : {std::pair("Nonsense", "no transformation"),
                                   {"ED50 to WGS 84 (1)", "does not lead"},
                                   {"OSGB36 to WGS 84 (9)", "OSTN15"}})
        EXPECT_THAT([&] { Shifted(place, "4277", "4326", {name}); }, ThrowsMessage<Error>(HasSubstr(complaint)));
    // From a list that serves several maps, those that link the two datums are picked and put in
    // the order of use: first OSGB36 to WGS 84, then on to ED50. The one for NAD27 is left out,
    // and the names stay as they were given.
    const StringArray session{"ED50 to WGS 84 (1)", "NAD27 to WGS 84 (4)", "EPSG:1314"};
    EXPECT_EQ(ApplicableTransformations(session, System("27700"), System("4230")),
              (StringArray{session[2], session[0]}));
}

TEST(Transformations, TheBestForTheExtentComesFirstAndAllCanBeUsed) {
    // The text of a system as a .prj file holds it. The searches below have to recognise the datum
    // from that text, without being given a code.
    const auto prj = [](int code) {
        return SpatialReference::FromEpsg(code).Wkt(SpatialReference::WktDialect::PrjFile);
    };
    EXPECT_FALSE(IsTransformationRequired(System(prj(4326)), System("3857")));
    // The extent is a single point, in the coordinates of the first system: metres here, degrees
    // in the cases below. If nothing is offered, at(0) throws and the test fails.
    EXPECT_EQ(CollectTransformationsBetween(System(prj(27700)), System(prj(4326)), {4e5, 3e5, 4e5, 3e5}).at(0).name,
              "OSGB36 to WGS 84 (6)");
    const std::tuple<StringView, StringView, WKSPoint> cases[] = {
        {"4807", "4326", {0, 54}},    {"4314", "4258", {10, 50}},   {"4326", "4267", {-100, 40}},
        {"4283", "7844", {140, -30}}, {"9000", "6318", {-100, 40}}, {"4230", "4277", {-1, 52}}};
    for (const auto& [from, to, place] : cases) {
        const auto offered =
            CollectTransformationsBetween(System(from), System(to), {place.x, place.y, place.x, place.y});
        EXPECT_THAT(offered, testing::Not(IsEmpty())) << from;
        // Not only the best one must work: each name offered is handed back to Projector, which
        // throws if it cannot use it. The bound of 0.003 degrees, some 330 m, only catches shifts
        // that go far astray.
        for (const GeoTransformation& transformation : offered) {
            const WKSPoint shifted = Shifted(place, from, to, {transformation.name});
            EXPECT_LT(Distance(shifted, Shifted(place, from, to, {})), 0.003) << transformation.name;
        }
    }
}

TEST(Transformations, HeightsAreShiftedOnRequest) {
    const StringView geoid = "EPSG:4326+5773", ellipsoid = "4979";
    // The last argument asks for transformations of height as well. The empty extent leaves the
    // choice open to any place.
    const auto offered = CollectTransformationsBetween(System(geoid), System(ellipsoid), {}, true);
    ASSERT_THAT(offered, testing::Not(IsEmpty()));
    const Geometry point = FromWkt("POINT Z (0 0 100)");
    // At this place the geoid lies 17.16 m above the ellipsoid, so 100 m above the one is 117.16 m
    // above the other.
    EXPECT_NEAR(Projected(point, geoid, ellipsoid, {.transformations = {offered[0].name}, .vertical = true}).Z()[0],
                117.16, 0.01);
    // Without vertical in the options the height stays at 100, although the two systems measure it
    // differently.
    EXPECT_EQ(Projected(point, geoid, ellipsoid), point);
}

TEST(Transformations, TheWholeListIsSearchedByNameAndDatum) {
    const GPProjectBase all;
    ASSERT_TRUE(all.FindByName("OSGB36 to WGS 84 (6)"));
    EXPECT_FALSE(all.FindByName("OSGB36 to ETRS89 (2)")) << "its grid is not installed";
    const auto matching = all.SelectMatching(System("27700"));
    // The system asked for is a projected one, so the match must go by the datum beneath it. The
    // bounds are loose, so the list can gain or lose a few entries without breaking the test.
    EXPECT_TRUE(matching.size() > 5 && matching.size() < 30 &&
                std::ranges::is_sorted(matching, TransformationNameLess));
}

TEST(CustomTransformation, EachMethodDoesWhatItsPublishedTwinDoes) {
    // Declared first and so destroyed last, after all that the test saves and loads.
    const Sandbox sandbox;
    // Values are matched to names by position: three give the translations, seven add the
    // rotations and the scale, and ten add the origin of the rotation. More than ten would run
    // past the names.
    const auto parameters = [](std::initializer_list<double> values) {
        const StringView names[] = {"X_Axis_Translation",
                                    "Y_Axis_Translation",
                                    "Z_Axis_Translation",
                                    "X_Axis_Rotation",
                                    "Y_Axis_Rotation",
                                    "Z_Axis_Rotation",
                                    "Scale_Difference",
                                    "X_Coordinate_of_Rotation_Origin",
                                    "Y_Coordinate_of_Rotation_Origin",
                                    "Z_Coordinate_of_Rotation_Origin"};
        String text;
        for (size_t i = 0; i < values.size(); ++i)
            text += Format(",PARAMETER['{}',{}]", names[i], NumberText(values.begin()[i]));
        return text;
    };
    struct Case {
        StringView method;
        String parameters;
        StringView from, to, twin;
        WKSPoint place;
        // In degrees. The Molodensky methods approximate the shift through geocentric coordinates
        // that their twin makes, so they are allowed 1e-7, about 1 cm, and the abridged one 5e-6,
        // about half a metre.
        double precision = 1e-9;
    };
    // Position_Vector and Coordinate_Frame have the same twin but rotations of opposite sign: one
    // turns the position, the other the axes. A mix-up of the two conventions would make one of
    // them miss it.
    const Case cases[] = {
        {"Geocentric_Translation", parameters({-87, -98, -121}), "4230", "4326", "EPSG:1133", {5, 50}},
        {"Molodensky", parameters({-87, -98, -121}), "4230", "4326", "EPSG:1133", {5, 50}, 1e-7},
        {"Molodensky_Abridged", parameters({-87, -98, -121}), "4230", "4326", "EPSG:1133", {5, 50}, 5e-6},
        {"Position_Vector",
         parameters({446.448, -125.157, 542.06, 0.15, 0.247, 0.842, -20.489}),
         "4277",
         "4326",
         "EPSG:1314",
         {-2, 52}},
        {"Coordinate_Frame",
         parameters({446.448, -125.157, 542.06, -0.15, -0.247, -0.842, -20.489}),
         "4277",
         "4326",
         "EPSG:1314",
         {-2, 52}},
        {"Molodensky_Badekas",
         parameters({-270.933, 115.599, -360.226, -5.266, -1.238, 2.381, -5.109, 2464351.59, -5783466.61, 974809.81}),
         "4247",
         "4189",
         "EPSG:1771",
         {-66, 9}},
        {"NTv2", ",PARAMETER['Dataset_BETA2007',0]", "4314", "4258", "EPSG:15948", {10, 50}},
        {"Geographic_2D_Offset",
         ",PARAMETER['Longitude_Offset',0.28],PARAMETER['Latitude_Offset',-5.86]",
         "4120",
         "4121",
         "EPSG:1891",
         {23, 38}},
        {"Longitude_Rotation", "", "4807", "4275", "EPSG:1763", {1, 54}, 1e-8},
    };
    for (const Case& test : cases) {
        const String text = Format("GEOGTRAN[METHOD['{}']{}]", test.method, test.parameters);
        // Each round saves under the same name and so replaces the method of the round before.
        // Load then finds it by the name in another case, and the text must come back just as it
        // was written.
        CustomTransformation{"Mine", System(test.from), System(test.to), TransformationMethod::Parse(text)}.Save();
        EXPECT_EQ(CustomTransformation::Load("mine")->method.Text(), text);
        const WKSPoint shifted = Shifted(test.place, test.from, test.to, {"Mine"});
        EXPECT_LT(Distance(shifted, Shifted(test.place, test.from, test.to, {String(test.twin)})), test.precision)
            << text;
        // The saved transformation is also used backwards, by swapping the two systems and giving
        // the same name.
        EXPECT_LT(Distance(Shifted(shifted, test.to, test.from, {"Mine"}), test.place), 2e-7) << text;
    }
    // What is left saved is the last case, from 4807 to 4275. Asked for the opposite way it is
    // still offered, marked with a tilde as inverted, and it comes last, after the published ones.
    EXPECT_EQ(CollectTransformationsBetween(System("4275"), System("4807")).back().name, "~Mine");
}

}  // namespace
}  // namespace kessaline
