#include "host/geometry/planar_fit.h"

#include <gtest/gtest.h>

namespace kessaline {
namespace {

// Twelve noisy links, and what numpy.linalg.lstsq makes of them for each kind. The projective system, made linear
// with h33 = 1, is badly scaled: there the reference is its exact solution in rational numbers, with which lstsq of
// the system with columns of one length agrees, while lstsq of the raw system loses digits in g and h.
const std::vector<WKSPoint> c_from = {{781.118, 992.742}, {605.847, 209.485}, {709.801, 853.86},  {89.098, 698.911},
                                      {630.714, 221.675}, {980.811, 184.772}, {423.405, 954.157}, {112.403, 340.438},
                                      {958.266, 441.394}, {675.982, 656.087}, {197.193, 440.302}, {672.059, 0.265}};
const std::vector<WKSPoint> c_to = {{1057.03, 899.838},  {917.936, 111.73},   {991.366, 757.415}, {366.727, 569.44},
                                    {941.857, 125.361},  {1301.424, 104.427}, {694.415, 839.92},  {407.197, 219.316},
                                    {1264.771, 358.839}, {967.204, 558.73},   {489.38, 320.438},  {995.406, -92.905}};

struct NumpyFit {
    PlanarFitKind kind;
    std::vector<double> parameters;
    double rmse;
};

const NumpyFit c_numpy[] = {
    {PlanarFitKind::Affine,
     {310.16228236365805, 1.0196213997676629, -0.049728491355362614, -126.63986619689634, 0.04995694269875084,
      0.9927593512282495},
     1.3699590060151687},
    {PlanarFitKind::Similarity,
     {319.24852427084306, -133.64093188178012, 1.0051344921757135, 0.05139551813458354},
     5.848215417176966},
    {PlanarFitKind::Projective,
     {1.0090245801112183, -0.04993882381352069, 311.5031673124983, 0.04673685166975361, 0.9871101204998869,
      -123.9151702362322, -7.712552956888711e-06, -7.875212295738342e-07},
     1.1433970163170855},
};

void ExpectRelativelyNear(double actual, double expected, double relative) {
    EXPECT_NEAR(actual, expected, relative * std::max(1.0, std::abs(expected)));
}

TEST(PlanarFit, LeastSquares) {
    for (const NumpyFit& expected : c_numpy) {
        SCOPED_TRACE(PlanarFitName(expected.kind));
        const auto fit = PlanarTransformation::Fit(expected.kind, c_from, c_to);
        ASSERT_TRUE(fit);
        ASSERT_EQ(fit->Parameters().size(), expected.parameters.size());
        for (size_t i = 0; i < expected.parameters.size(); ++i)
            EXPECT_NEAR(fit->Parameters()[i], expected.parameters[i], 1e-9 * std::abs(expected.parameters[i]));
        EXPECT_NEAR(fit->Rmse(), expected.rmse, 1e-9 * expected.rmse);
    }
}

TEST(PlanarFit, ExactWhereItCanBe) {
    // Map coordinates of a few hundred kilometres, where careless fits lose digits.
    const auto affine = [](WKSPoint p) {
        return WKSPoint{1250.5 + 0.9996 * p.x - 0.0123 * p.y, -830.25 + 0.0131 * p.x + 1.0004 * p.y};
    };
    const auto projective = [](WKSPoint p) {
        const double d = 1e-6 * p.x - 2e-6 * p.y + 1;
        return WKSPoint{(1.1 * p.x + 0.2 * p.y + 5) / d, (-0.1 * p.x + 0.9 * p.y - 3) / d};
    };
    const std::vector<WKSPoint> from = {{500100, 5760200}, {503900, 5760050}, {502000, 5764300}, {500900, 5763100}};
    const std::vector<WKSPoint> local = {{10, 20}, {390, 5}, {200, 430}, {90, 310}};
    std::vector<WKSPoint> movedFar, movedNear;
    for (size_t i = 0; i < from.size(); ++i) {
        movedFar.push_back(affine(from[i]));
        movedNear.push_back(projective(local[i]));
    }

    const auto fit = PlanarTransformation::Fit(PlanarFitKind::Affine, from, movedFar);
    ASSERT_TRUE(fit);
    const double expected[] = {1250.5, 0.9996, -0.0123, -830.25, 0.0131, 1.0004};
    for (size_t i = 0; i < 6; ++i)
        ExpectRelativelyNear(fit->Parameters()[i], expected[i], 1e-9);
    EXPECT_LT(fit->Rmse(), 1e-7);
    const WKSPoint elsewhere = fit->Apply({510000, 5750000});
    EXPECT_NEAR(elsewhere.x, affine({510000, 5750000}).x, 1e-6);
    EXPECT_NEAR(elsewhere.y, affine({510000, 5750000}).y, 1e-6);

    const auto exact = PlanarTransformation::Fit(PlanarFitKind::Projective, local, movedNear);
    ASSERT_TRUE(exact);
    EXPECT_LT(exact->Rmse(), 1e-9);
    EXPECT_NEAR(exact->Parameters()[6], 1e-6, 1e-12);
    EXPECT_NEAR(exact->Parameters()[7], -2e-6, 1e-12);
}

TEST(PlanarFit, Residuals) {
    for (const PlanarFitKind kind : {PlanarFitKind::Affine, PlanarFitKind::Similarity, PlanarFitKind::Projective}) {
        const auto fit = PlanarTransformation::Fit(kind, c_from, c_to);
        ASSERT_TRUE(fit);
        ASSERT_EQ(fit->Residuals().size(), c_from.size());
        double sum = 0;
        for (size_t i = 0; i < c_from.size(); ++i) {
            const WKSPoint moved = fit->Apply(c_from[i]);
            const double residual = std::hypot(moved.x - c_to[i].x, moved.y - c_to[i].y);
            EXPECT_DOUBLE_EQ(fit->Residuals()[i], residual);
            sum += residual * residual;
        }
        EXPECT_DOUBLE_EQ(fit->Rmse(), std::sqrt(sum / static_cast<double>(c_from.size())));
    }
}

TEST(PlanarFit, DegenerateLinksAreRefused) {
    const std::vector<WKSPoint> onALine = {{0, 0}, {1, 1}, {2, 2}, {5, 5}, {7, 7}};
    const std::vector<WKSPoint> atOnePlace = {{3, 4}, {3, 4}, {3, 4}};
    const std::vector<WKSPoint> somewhere = {{1, 2}, {5, 1}, {8, 9}, {0, 4}, {6, 6}};
    struct Case {
        PlanarFitKind kind;
        std::vector<WKSPoint> from;
    } cases[] = {
        {PlanarFitKind::Affine, {{0, 0}, {10, 0}}},
        {PlanarFitKind::Affine, onALine},
        {PlanarFitKind::Similarity, {{0, 0}}},
        {PlanarFitKind::Similarity, atOnePlace},
        {PlanarFitKind::Projective, {{0, 0}, {10, 0}, {0, 10}}},
        {PlanarFitKind::Projective, onALine},
        {PlanarFitKind::Affine, {{0, 0}, {c_nan, 1}, {1, 0}}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(::testing::Message() << PlanarFitName(test.kind) << " from " << test.from.size() << " links");
        const std::vector<WKSPoint> to(somewhere.begin(), somewhere.begin() + std::ssize(test.from));
        EXPECT_FALSE(PlanarTransformation::Fit(test.kind, test.from, to));
    }
    EXPECT_TRUE(PlanarTransformation::Fit(PlanarFitKind::Similarity, {{{0, 0}, {1, 0}}}, {{{5, 5}, {5, 6}}}));
}

TEST(PlanarFit, InvariantToWhereTheDataLie) {
    const WKSPoint far{6e6, -4e6};
    for (const PlanarFitKind kind : {PlanarFitKind::Affine, PlanarFitKind::Similarity}) {
        std::vector<WKSPoint> from, to;
        for (size_t i = 0; i < c_from.size(); ++i) {
            from.push_back(c_from[i] + far);
            to.push_back(c_to[i] + far);
        }
        const auto nearby = PlanarTransformation::Fit(kind, c_from, c_to);
        const auto distant = PlanarTransformation::Fit(kind, from, to);
        ASSERT_TRUE(nearby && distant);
        for (size_t i = 0; i < from.size(); ++i)
            EXPECT_NEAR(distant->Residuals()[i], nearby->Residuals()[i], 1e-6);
        EXPECT_NEAR(distant->Rmse(), nearby->Rmse(), 1e-8);
    }
}

TEST(PlanarFit, MovesShapesWithTheirArcs) {
    const auto fit = PlanarTransformation::Fit(PlanarFitKind::Similarity, {{{0, 0}, {1, 0}}}, {{{10, 0}, {10, 2}}});
    ASSERT_TRUE(fit);
    Geometry line(GeometryType::Polyline);
    line.BeginPath();
    line.AddPoint({0, 0});
    line.AddArc({1, 1}, {2, 0});
    fit->Apply(line);
    EXPECT_NEAR(line.XY()[1].x, 10, 1e-12);
    EXPECT_NEAR(line.XY()[1].y, 4, 1e-12);
    EXPECT_NEAR(line.Curves()[0].through.x, 8, 1e-12);
    EXPECT_NEAR(line.Curves()[0].through.y, 2, 1e-12);
}

}  // namespace
}  // namespace kessaline
