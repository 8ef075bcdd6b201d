/*
 * Checks transformations fitted to pairs of points, called links, against references reached
 * another way: stored least-squares results, the normal equations, known maps that the fit must
 * recover, and a spline system solved here in long double. Fit returns an empty result for links
 * that cannot determine the kind asked for, whereas Require throws, so tests assert on the result
 * of Fit before they use it. The twelve links below serve most kinds; their order matters, since
 * the tests on least counts take only the first few.
 */
#include "host/geometry/planar_fit.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace kessaline {
namespace {

// Twelve noisy links, and what numpy.linalg.lstsq makes of them for each kind. The projective system, made linear
// with h33 = 1, is solved in both point sets' offsets from their centroids in units of their spread: there the
// reference is the exact solution of that system in rational numbers, taken back to map coordinates.
const std::vector<WKSPoint> c_from = {{781.118, 992.742}, {605.847, 209.485}, {709.801, 853.86},  {89.098, 698.911},
                                      {630.714, 221.675}, {980.811, 184.772}, {423.405, 954.157}, {112.403, 340.438},
                                      {958.266, 441.394}, {675.982, 656.087}, {197.193, 440.302}, {672.059, 0.265}};
// Paired with c_from by index. The affine reference below sends the first point to about (1057.24,
// 897.94), some 1.9 from its target here, so the links are noisy enough to tell a real
// least-squares fit from an interpolation.
const std::vector<WKSPoint> c_to = {{1057.03, 899.838},  {917.936, 111.73},   {991.366, 757.415}, {366.727, 569.44},
                                    {941.857, 125.361},  {1301.424, 104.427}, {694.415, 839.92},  {407.197, 219.316},
                                    {1264.771, 358.839}, {967.204, 558.73},   {489.38, 320.438},  {995.406, -92.905}};

// The parameters stand in the order in which Parameters() returns them, and that order differs
// between the kinds.
struct NumpyFit {
    PlanarFitKind kind;
    std::vector<double> parameters;
    double rmse;
};

// Affine is x' = p0 + p1 x + p2 y and y' = p3 + p4 x + p5 y. Similarity is x' = p0 + p2 x - p3 y
// and y' = p1 + p3 x + p2 y. Projective puts the constants last: x' = (p0 x + p1 y + p2) / (p6 x +
// p7 y + 1), with p3 to p5 over the same divisor for y'.
const NumpyFit c_numpy[] = {
    {PlanarFitKind::Affine,
     {310.16228236365805, 1.0196213997676629, -0.049728491355362614, -126.63986619689634, 0.04995694269875084,
      0.9927593512282495},
     1.3699590060151687},
    {PlanarFitKind::Similarity,
     {319.24852427084306, -133.64093188178012, 1.0051344921757135, 0.05139551813458354},
     5.848215417176966},
    {PlanarFitKind::Projective,
     {1.0091739752370321, -0.049876571408942444, 311.4674948230469, 0.046780107385473606, 0.9872358801147764,
      -123.96178888224813, -7.627309912346819e-06, -7.129371363803939e-07},
     1.1433494543752747},
};

// Relative for large values but absolute below 1: with 1e-9, the coefficient -0.0123 may be off by
// 1e-9, not by 1.2e-11.
void ExpectRelativelyNear(double actual, double expected, double relative) {
    EXPECT_NEAR(actual, expected, relative * std::max(1.0, std::abs(expected)));
}

TEST(PlanarFit, LeastSquares) {
    for (const NumpyFit& expected : c_numpy) {
        SCOPED_TRACE(PlanarFitName(expected.kind));
        const auto fit = PlanarTransformation::Fit(expected.kind, c_from, c_to);
        ASSERT_TRUE(fit);
        ASSERT_EQ(fit->Parameters().size(), expected.parameters.size());
        // Purely relative here, so that the projective terms near 1e-6 and below are really
        // tested; an absolute tolerance of 1e-9 would hide errors in their third or fourth digit.
        for (size_t i = 0; i < expected.parameters.size(); ++i)
            EXPECT_NEAR(fit->Parameters()[i], expected.parameters[i], 1e-9 * std::abs(expected.parameters[i]));
        EXPECT_NEAR(fit->Rmse(), expected.rmse, 1e-9 * expected.rmse);
    }
}

// The normal equations in the raw coordinates: at the least-squares solution the residuals are orthogonal to every
// term of the polynomial, which a solution found any other way must share.
TEST(PlanarFit, LeastSquaresOfPolynomials) {
    for (const PlanarFitKind kind : {PlanarFitKind::Shift, PlanarFitKind::Polynomial2, PlanarFitKind::Polynomial3}) {
        SCOPED_TRACE(PlanarFitName(kind));
        // The highest total degree of the terms to be checked: 0 leaves just the constant, 2 gives
        // 6 terms and 3 gives 10.
        const int order = kind == PlanarFitKind::Shift ? 0 : kind == PlanarFitKind::Polynomial2 ? 2 : 3;
        const auto fit = PlanarTransformation::Fit(kind, c_from, c_to);
        ASSERT_TRUE(fit);
        for (int degree = 0; degree <= order; ++degree)
            for (int power = degree; power >= 0; --power) {
                long double dotX = 0, dotY = 0, sizeX = 0, sizeY = 0;
                for (size_t i = 0; i < c_from.size(); ++i) {
                    const WKSPoint moved = fit->Apply(c_from[i]);
                    // Dividing by 1000 keeps even cubes near 1. It only scales the sum of each
                    // term, so a sum that vanishes still does.
                    const long double term =
                        std::pow(c_from[i].x / 1000, power) * std::pow(c_from[i].y / 1000, degree - power);
                    dotX += (moved.x - c_to[i].x) * term;
                    dotY += (moved.y - c_to[i].y) * term;
                    // The sum of the absolute products is the yardstick for how completely the
                    // signed products cancel. A fixed tolerance would mean something different for
                    // each term.
                    sizeX += std::abs((moved.x - c_to[i].x) * term);
                    sizeY += std::abs((moved.y - c_to[i].y) * term);
                }
                EXPECT_LT(std::abs(dotX), 1e-9 * sizeX + 1e-12) << "x^" << power << " y^" << degree - power;
                EXPECT_LT(std::abs(dotY), 1e-9 * sizeY + 1e-12) << "x^" << power << " y^" << degree - power;
            }
        // More terms fit at least as closely.
        if (kind != PlanarFitKind::Shift) {
            // An affine map is a polynomial whose higher terms are zero, so the best polynomial
            // cannot be worse. A shift is a special case of the affine map instead and is
            // therefore left out.
            EXPECT_LE(fit->Rmse(), PlanarTransformation::Fit(PlanarFitKind::Affine, c_from, c_to)->Rmse());
        }
    }
    const auto shift = PlanarTransformation::Fit(PlanarFitKind::Shift, c_from, c_to);
    WKSPoint mean;
    // The shift that minimises the squared residuals is the mean of the differences between
    // targets and sources.
    for (size_t i = 0; i < c_from.size(); ++i)
        mean = mean + (c_to[i] - c_from[i]) * (1.0 / static_cast<double>(c_from.size()));
    EXPECT_NEAR(shift->Parameters()[0], mean.x, 1e-9);
    EXPECT_NEAR(shift->Parameters()[1], mean.y, 1e-9);
}

TEST(PlanarFit, ExactWhereItCanBe) {
    // Map coordinates of a few hundred kilometres, where careless fits lose digits.
    const auto affine = [](WKSPoint p) {
        return WKSPoint{1250.5 + 0.9996 * p.x - 0.0123 * p.y, -830.25 + 0.0131 * p.x + 1.0004 * p.y};
    };
    const auto projective = [](WKSPoint p) {
        // Over these local points the divisor stays within 0.001 of 1, for example 0.99934 at
        // (200, 430), so the last two parameters show only in the far digits of the moved points.
        const double d = 1e-6 * p.x - 2e-6 * p.y + 1;
        return WKSPoint{(1.1 * p.x + 0.2 * p.y + 5) / d, (-0.1 * p.x + 0.9 * p.y - 3) / d};
    };
    // Four links are one more than an affine map needs, so a tiny Rmse says something about the
    // fit. For the projective map they are exactly enough.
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
    // About 6 km east of the links and 10 km south of them, where small errors in the coefficients
    // would have grown.
    const WKSPoint elsewhere = fit->Apply({510000, 5750000});
    EXPECT_NEAR(elsewhere.x, affine({510000, 5750000}).x, 1e-6);
    EXPECT_NEAR(elsewhere.y, affine({510000, 5750000}).y, 1e-6);

    const auto exact = PlanarTransformation::Fit(PlanarFitKind::Projective, local, movedNear);
    ASSERT_TRUE(exact);
    EXPECT_LT(exact->Rmse(), 1e-9);
    EXPECT_NEAR(exact->Parameters()[6], 1e-6, 1e-12);
    EXPECT_NEAR(exact->Parameters()[7], -2e-6, 1e-12);
    // The four corners of a rectangle in map coordinates fix a projective transformation, as they do near 0.
    const std::vector<WKSPoint> corners = {{500000, 5760000}, {504000, 5760000}, {504000, 5763000}, {500000, 5763000}};
    // The corners move by different offsets: (12, 3), (9, -5), (15, 11) and (-10, 4). Four links
    // give eight equations for the eight parameters, so nothing but rounding may remain in the
    // residuals.
    const std::vector<WKSPoint> placed = {{500012, 5760003}, {504009, 5759995}, {504015, 5763011}, {499990, 5763004}};
    const auto rectangle = PlanarTransformation::Fit(PlanarFitKind::Projective, corners, placed);
    ASSERT_TRUE(rectangle);
    EXPECT_LT(rectangle->Rmse(), 1e-6);

    // A quadratic map of map coordinates, which the cubic reproduces too, also between the links.
    const auto quadratic = [](WKSPoint p) {
        // Works in kilometres from a local origin, so the bend amounts to a few units. At (502500,
        // 5761500), u = 2.5 and v = 1.5, and the point moves by (5.1875, -4.84375).
        const double u = (p.x - 500000) / 1000, v = (p.y - 5760000) / 1000;
        return WKSPoint{p.x + 3 + 0.5 * u * u - 0.25 * u * v, p.y - 7 + 0.125 * v * v + 0.75 * u};
    };
    std::vector<WKSPoint> grid, bent;
    for (int i = 0; i < 5; ++i)
        for (int j = 0; j < 5; ++j) {
            // Rows and columns are slightly skewed: i = 1, j = 2 gives (501074, 5761989). The 25
            // links are more than the 10 that a cubic needs, so the fit is overdetermined.
            grid.push_back({500000.0 + 1000 * i + 37 * j, 5760000.0 + 1000 * j - 11 * i});
            bent.push_back(quadratic(grid.back()));
        }
    for (const PlanarFitKind kind : {PlanarFitKind::Polynomial2, PlanarFitKind::Polynomial3}) {
        SCOPED_TRACE(PlanarFitName(kind));
        const auto polynomial = PlanarTransformation::Fit(kind, grid, bent);
        ASSERT_TRUE(polynomial);
        EXPECT_LT(polynomial->Rmse(), 1e-7);
        const WKSPoint between = polynomial->Apply({502500, 5761500}), expected = quadratic({502500, 5761500});
        EXPECT_NEAR(between.x, expected.x, 1e-6);
        EXPECT_NEAR(between.y, expected.y, 1e-6);
    }
}

/// Solves a square system by Gaussian elimination with partial pivoting, in long double.
std::vector<long double> Solve(std::vector<std::vector<long double>> a, std::vector<long double> b) {
    const size_t n = b.size();
    for (size_t k = 0; k < n; ++k) {
        size_t pivot = k;
        for (size_t i = k + 1; i < n; ++i)
            if (std::abs(a[i][k]) > std::abs(a[pivot][k]))
                pivot = i;
        // The swap is essential for the spline system below: its diagonal is zero, since U(0) = 0
        // and the lower right 3 by 3 block is empty, so the first division would already be by
        // zero. The right side must follow its row.
        std::swap(a[k], a[pivot]);
        std::swap(b[k], b[pivot]);
        for (size_t i = k + 1; i < n; ++i) {
            const long double factor = a[i][k] / a[k][k];
            for (size_t j = k; j < n; ++j)
                a[i][j] -= factor * a[k][j];
            b[i] -= factor * b[k];
        }
    }
    std::vector<long double> x(n);
    // Back substitution from the last unknown to the first, each needing those after it. The
    // decrement inside the test lets the unsigned index reach 0 without wrapping round.
    for (size_t i = n; i-- > 0;) {
        long double sum = b[i];
        for (size_t j = i + 1; j < n; ++j)
            sum -= a[i][j] * x[j];
        x[i] = sum / a[i][i];
    }
    return x;
}

TEST(PlanarFit, Interpolating) {
    for (const PlanarFitKind kind : {PlanarFitKind::ThinPlateSpline, PlanarFitKind::Adjust}) {
        SCOPED_TRACE(PlanarFitName(kind));
        const auto fit = PlanarTransformation::Fit(kind, c_from, c_to);
        ASSERT_TRUE(fit);
        // Both kinds must pass through every link, so what is left is rounding, whatever the noise
        // in the links.
        for (const double residual : fit->Residuals())
            EXPECT_LT(residual, 1e-8);
        EXPECT_LT(fit->Rmse(), 1e-8);
    }

    // The spline's own system, U(r) = r^2 log r, solved in the raw coordinates.
    const size_t n = c_from.size();
    // One row per link, then three side conditions: the weights sum to zero, also when multiplied
    // by x and by y. They keep the radial part from taking over what belongs to the affine part.
    // With 12 links the system is 15 by 15.
    std::vector<std::vector<long double>> system(n + 3, std::vector<long double>(n + 3, 0));
    std::vector<long double> x(n + 3, 0), y(n + 3, 0);
    // Takes the squared distance and saves the root: r^2 log r = 0.5 r^2 log r^2, so for r = 2
    // both sides are 4 log 2. Zero is handled apart because 0 times log 0 would give NaN.
    const auto radial = [](long double squared) { return squared > 0 ? 0.5L * squared * std::log(squared) : 0.0L; };
    for (size_t i = 0; i < n; ++i) {
        for (size_t j = 0; j < n; ++j) {
            const long double dx = c_from[i].x - c_from[j].x, dy = c_from[i].y - c_from[j].y;
            system[i][j] = radial(dx * dx + dy * dy);
        }
        system[i][n] = system[n][i] = 1;
        system[i][n + 1] = system[n + 1][i] = c_from[i].x;
        system[i][n + 2] = system[n + 2][i] = c_from[i].y;
        x[i] = c_to[i].x;
        y[i] = c_to[i].y;
    }
    // The x and y targets are independent right sides of the same matrix.
    const auto wx = Solve(system, x), wy = Solve(system, y);
    const auto spline = PlanarTransformation::Fit(PlanarFitKind::ThinPlateSpline, c_from, c_to);
    // One place among the links, one a little outside them and one far away, where the radial
    // terms are large and must cancel.
    for (const WKSPoint at : {WKSPoint{500, 500}, WKSPoint{-250, 1200}, WKSPoint{3000, -4000}}) {
        long double ex = wx[n] + wx[n + 1] * at.x + wx[n + 2] * at.y, ey = wy[n] + wy[n + 1] * at.x + wy[n + 2] * at.y;
        for (size_t i = 0; i < n; ++i) {
            const long double dx = at.x - c_from[i].x, dy = at.y - c_from[i].y, u = radial(dx * dx + dy * dy);
            ex += wx[i] * u;
            ey += wy[i] * u;
        }
        const WKSPoint moved = spline->Apply(at);
        EXPECT_NEAR(moved.x, static_cast<double>(ex), 1e-6);
        EXPECT_NEAR(moved.y, static_cast<double>(ey), 1e-6);
    }

    // Links that an affine transformation maps exactly: the spline is that transformation everywhere, and so is the
    // adjustment, which then has nothing to spread.
    const auto affine = [](WKSPoint p) { return WKSPoint{12 + 1.5 * p.x - 0.25 * p.y, -40 + 0.5 * p.x + 0.75 * p.y}; };
    std::vector<WKSPoint> moved;
    for (const WKSPoint& p : c_from)
        moved.push_back(affine(p));
    for (const PlanarFitKind kind : {PlanarFitKind::ThinPlateSpline, PlanarFitKind::Adjust}) {
        const auto fit = PlanarTransformation::Fit(kind, c_from, moved);
        ASSERT_TRUE(fit);
        // The first place lies far outside the links and maps to (8262, 210). Any radial or spread
        // remainder that the affine part failed to absorb would show there.
        for (const WKSPoint at : {WKSPoint{5000, -3000}, WKSPoint{321, 654}}) {
            EXPECT_NEAR(fit->Apply(at).x, affine(at).x, 1e-6);
            EXPECT_NEAR(fit->Apply(at).y, affine(at).y, 1e-6);
        }
    }
}

TEST(PlanarFit, Keywords) {
    // Keywords are matched without regard to case, and one that names no kind, such as POLYORDER4,
    // falls back to Affine instead of failing.
    const std::pair<StringView, PlanarFitKind> cases[] = {
        {"POLYORDER0", PlanarFitKind::Shift},       {"polysimilarity", PlanarFitKind::Similarity},
        {"POLYORDER1", PlanarFitKind::Affine},      {"polyorder2", PlanarFitKind::Polynomial2},
        {"POLYORDER3", PlanarFitKind::Polynomial3}, {"Adjust", PlanarFitKind::Adjust},
        {"SPLINE", PlanarFitKind::ThinPlateSpline}, {"Projective", PlanarFitKind::Projective},
        {"POLYORDER4", PlanarFitKind::Affine},      {"", PlanarFitKind::Affine},
    };
    for (const auto& [keyword, kind] : cases)
        EXPECT_EQ(PlanarFitOfKeyword(keyword), kind) << keyword;
    EXPECT_EQ(KeywordOf(PlanarFitKind::Polynomial3), "POLYORDER3");
}

TEST(PlanarFit, Residuals) {
    for (const PlanarFitKind kind : {PlanarFitKind::Affine, PlanarFitKind::Similarity, PlanarFitKind::Projective,
                                     PlanarFitKind::Shift, PlanarFitKind::Polynomial2, PlanarFitKind::Polynomial3}) {
        const auto fit = PlanarTransformation::Fit(kind, c_from, c_to);
        ASSERT_TRUE(fit);
        ASSERT_EQ(fit->Residuals().size(), c_from.size());
        double sum = 0;
        for (size_t i = 0; i < c_from.size(); ++i) {
            const WKSPoint moved = fit->Apply(c_from[i]);
            const double residual = std::hypot(moved.x - c_to[i].x, moved.y - c_to[i].y);
            // EXPECT_DOUBLE_EQ allows four units in the last place, so Fit has to take its
            // residuals from the same evaluation as Apply; an equivalent formula with other
            // rounding could fail here.
            EXPECT_DOUBLE_EQ(fit->Residuals()[i], residual);
            sum += residual * residual;
        }
        // The squared residuals are divided by the number of links, not by that number less the
        // fitted parameters.
        EXPECT_DOUBLE_EQ(fit->Rmse(), std::sqrt(sum / static_cast<double>(c_from.size())));
    }
}

TEST(PlanarFit, DegenerateLinksAreRefused) {
    const std::vector<WKSPoint> onALine = {{0, 0}, {1, 1}, {2, 2}, {5, 5}, {7, 7}};
    const std::vector<WKSPoint> atOnePlace = {{3, 4}, {3, 4}, {3, 4}};
    const std::vector<WKSPoint> somewhere = {{1, 2}, {5, 1}, {8, 9}, {0, 4}, {6, 6}, {2, 7}};
    // Some cases have too few links. Others have enough that still determine nothing: points on
    // one line, at one place, or all six on the circle x^2 + y^2 = 25, where the quadratic terms
    // depend on each other. An interpolating kind also fails when one source point has two
    // different targets.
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
        {PlanarFitKind::Polynomial2, {{5, 0}, {-5, 0}, {0, 5}, {0, -5}, {3, 4}, {-4, 3}}},
        {PlanarFitKind::Polynomial3, {{1, 2}, {5, 1}, {8, 9}, {0, 4}, {6, 6}}},
        {PlanarFitKind::ThinPlateSpline, {{0, 0}, {10, 0}}},
        {PlanarFitKind::ThinPlateSpline, onALine},
        {PlanarFitKind::ThinPlateSpline, {{0, 0}, {10, 0}, {0, 10}, {10, 0}}},
        {PlanarFitKind::Adjust, {{0, 0}, {10, 0}, {0, 10}, {0, 10}}},
        {PlanarFitKind::Adjust, onALine},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(::testing::Message() << PlanarFitName(test.kind) << " from " << test.from.size() << " links");
        // Takes as many targets as the case has sources, so a case may have at most the six links
        // that somewhere provides.
        const std::vector<WKSPoint> to(somewhere.begin(), somewhere.begin() + std::ssize(test.from));
        EXPECT_FALSE(PlanarTransformation::Fit(test.kind, test.from, to));
    }
    // Two links fix a similarity, here a quarter turn and a shift by (5, 5).
    EXPECT_TRUE(PlanarTransformation::Fit(PlanarFitKind::Similarity, {{{0, 0}, {1, 0}}}, {{{5, 5}, {5, 6}}}));
    EXPECT_TRUE(PlanarTransformation::Fit(PlanarFitKind::Shift, {{{3, 4}}}, {{{5, 5}}}));

    // The least count of each kind, and lists of unequal length, in the numbered error.
    const std::pair<PlanarFitKind, int> least[] = {
        {PlanarFitKind::Shift, 1},      {PlanarFitKind::Similarity, 2},      {PlanarFitKind::Affine, 3},
        {PlanarFitKind::Projective, 4}, {PlanarFitKind::Polynomial2, 6},     {PlanarFitKind::Polynomial3, 10},
        {PlanarFitKind::Adjust, 3},     {PlanarFitKind::ThinPlateSpline, 3},
    };
    // Each link gives two equations, one for x and one for y. Hence 4 similarity parameters need 2
    // links and 8 projective ones need 4, while a polynomial needs one link per term: 1, 3, 6 or
    // 10.
    for (const auto& [kind, count] : least) {
        EXPECT_EQ(LeastLinkCount(kind), count);
        // One link short of the least count; for Shift this is an empty span.
        const std::span<const WKSPoint> few(c_from.data(), static_cast<size_t>(count - 1));
        EXPECT_FALSE(PlanarTransformation::Fit(kind, few, std::span(c_to.data(), few.size())));
        EXPECT_TRUE(PlanarTransformation::Fit(kind, std::span(c_from.data(), static_cast<size_t>(count)),
                                              std::span(c_to.data(), static_cast<size_t>(count))))
            << PlanarFitName(kind);
        try {
            PlanarTransformation::Require(kind, few, std::span(c_to.data(), few.size()), KeywordOf(kind));
            // Reached only if Require returns; without it a missing error would let the test pass.
            ADD_FAILURE() << "no error";
        } catch (const Error& error) {
            EXPECT_EQ(error.GetMessage().id, 1598);
            // The text stops before the plural ending, so it matches both "1 link" and "3 links".
            EXPECT_NE(String(error.what()).find(Format("at least {} link", count)), String::npos) << error.what();
            EXPECT_NE(String(error.what()).find(KeywordOf(kind)), String::npos) << error.what();
        }
    }
    EXPECT_FALSE(PlanarTransformation::Fit(PlanarFitKind::Affine, c_from, std::span(c_to.data(), 5)));
    EXPECT_THROW(PlanarTransformation::Require(PlanarFitKind::Affine, c_from, std::span(c_to.data(), 5)), Error);
}

TEST(PlanarFit, InvariantToWhereTheDataLie) {
    // Cubes of such coordinates reach 2e20, beyond the 16 or so digits of a double, so a
    // polynomial fit in raw coordinates would lose the small terms.
    const WKSPoint far{6e6, -4e6};
    for (const PlanarFitKind kind :
         {PlanarFitKind::Affine, PlanarFitKind::Similarity, PlanarFitKind::Projective, PlanarFitKind::Polynomial2,
          PlanarFitKind::Polynomial3, PlanarFitKind::ThinPlateSpline, PlanarFitKind::Adjust}) {
        SCOPED_TRACE(PlanarFitName(kind));
        std::vector<WKSPoint> from, to;
        for (size_t i = 0; i < c_from.size(); ++i) {
            from.push_back(c_from[i] + far);
            to.push_back(c_to[i] + far);
        }
        const auto nearby = PlanarTransformation::Fit(kind, c_from, c_to);
        const auto distant = PlanarTransformation::Fit(kind, from, to);
        ASSERT_TRUE(nearby && distant);
        // Only the residuals are compared: moving both ends of every link by the same vector
        // leaves them alone but changes the parameters, such as the constants.
        for (size_t i = 0; i < from.size(); ++i)
            EXPECT_NEAR(distant->Residuals()[i], nearby->Residuals()[i], 1e-6);
        EXPECT_NEAR(distant->Rmse(), nearby->Rmse(), 1e-8);
    }
}

TEST(PlanarFit, MovesShapesWithTheirArcs) {
    // A quarter turn with scale 2 and a shift by 10: (x, y) goes to (10 - 2y, 2x).
    const auto fit = PlanarTransformation::Fit(PlanarFitKind::Similarity, {{{0, 0}, {1, 0}}}, {{{10, 0}, {10, 2}}});
    ASSERT_TRUE(fit);
    Geometry line(GeometryType::Polyline);
    line.BeginPath();
    line.AddPoint({0, 0});
    // The first point is the one the arc passes through, the second its end. Only the end becomes
    // a vertex, so Apply has to move the through point in Curves() as well: (2, 0) goes to (10, 4)
    // and (1, 1) to (8, 2).
    line.AddArc({1, 1}, {2, 0});
    fit->Apply(line);
    EXPECT_NEAR(line.XY()[1].x, 10, 1e-12);
    EXPECT_NEAR(line.XY()[1].y, 4, 1e-12);
    EXPECT_NEAR(line.Curves()[0].through.x, 8, 1e-12);
    EXPECT_NEAR(line.Curves()[0].through.y, 2, 1e-12);
}

}  // namespace
}  // namespace kessaline
