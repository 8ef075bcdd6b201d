#pragma once

#include <random>

#include <geos_c.h>

#include "host/geometry/geos/bridge.h"
#include "support/tool_test.h"

namespace kessaline {

/// Tool tests of the generalisation tools, with tessellations to work on and GEOS to judge the results.
class GeneralizationTest : public ToolTest {
protected:
    /// The Thiessen polygons of `cells` random points in a square of 1 km.
    void MakeTessellation(StringView path, int cells, unsigned seed) {
        Grid points;
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> place(0, 1000);
        for (int i = 0; i < cells; ++i)
            points.push_back({Format("POINT ({} {})", place(random), place(random))});
        MakeFeatures("in_memory/seeds", "", points);
        Run("CreateThiessenPolygons", {"in_memory/seeds", String(path), "ONLY_FID"});
    }

    struct Coverage {
        /// The polygons' total area over the area of their union: 1 when none overlaps another.
        double ratio = 0;
        /// The area that two of them cover.
        double overlap = 0;
        /// Whether the union has holes: gaps between them.
        bool gaps = false;
    };

    static Coverage CoverageOf(const std::vector<Geometry>& shapes) {
        std::vector<geos::Shape> members;
        Coverage coverage;
        double total = 0;
        for (const Geometry& shape : shapes) {
            total += shape.Area();
            members.push_back(geos::ToGeos(shape));
        }
        for (size_t a = 0; a < shapes.size(); ++a) {
            for (size_t b = a + 1; b < shapes.size(); ++b) {
                if (!shapes[a].Envelope().Intersects(shapes[b].Envelope()))
                    continue;
                const geos::Shape common =
                    geos::Own(GEOSIntersection_r(geos::Context(), members[a].get(), members[b].get()));
                double area = 0;
                GEOSArea_r(geos::Context(), common.get(), &area);
                coverage.overlap += area;
            }
        }
        const geos::Shape all = geos::Collect(std::move(members));
        const geos::Shape merged = geos::Own(GEOSUnaryUnion_r(geos::Context(), all.get()));
        double area = 0;
        GEOSArea_r(geos::Context(), merged.get(), &area);
        for (int i = 0; i < GEOSGetNumGeometries_r(geos::Context(), merged.get()); ++i) {
            const GEOSGeometry* member = GEOSGetGeometryN_r(geos::Context(), merged.get(), i);
            coverage.gaps = coverage.gaps || GEOSGetNumInteriorRings_r(geos::Context(), member) > 0;
        }
        coverage.ratio = total / area;
        return coverage;
    }
};

}  // namespace kessaline
