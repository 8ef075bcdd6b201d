#include "host/geometry/geodesy/detail/map_kernels.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <numbers>
#include <optional>
#include <ranges>
#include <type_traits>

#include "host/geometry/coordinate_library.h"

namespace kessaline {
namespace {

constexpr double c_pi = std::numbers::pi;
/// PROJ's factor from degrees to radians, by which it reads the angles of an operation's text.
constexpr double c_radiansPerDegree = 0.017453292519943296;

/// The words of an operation's text, "+key=value" or "+flag", by key. None where a word is of another form.
std::optional<std::map<String, String>> WordsOf(StringView operation) {
    std::map<String, String> words;
    for (StringView rest = operation; !rest.empty();) {
        const size_t end = rest.find(' ');
        const StringView word = rest.substr(0, end);
        rest = end == StringView::npos ? StringView() : rest.substr(end + 1);
        if (word.empty())
            continue;
        if (word.front() != '+')
            return std::nullopt;
        const size_t equals = word.find('=');
        words[String(word.substr(1, equals == StringView::npos ? StringView::npos : equals - 1))] =
            equals == StringView::npos ? String() : String(word.substr(equals + 1));
    }
    return words;
}

std::optional<double> NumberOf(const std::map<String, String>& words, StringView key, double otherwise) {
    const auto found = words.find(String(key));
    if (found == words.end())
        return otherwise;
    double value = 0;
    const String& text = found->second;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || !std::isfinite(value))
        return std::nullopt;
    return value;
}

/// The words that define the ellipsoid of PROJ's name `name` ("a=6378388.0", "rf=297."), as PROJ's own list of them
/// gives them; none for a name that it does not know.
std::optional<std::map<String, String>> NamedEllipsoid(StringView name) {
    for (const PJ_ELLPS* ellipsoid = Proj().listEllps(); ellipsoid && ellipsoid->id; ++ellipsoid) {
        if (name == ellipsoid->id && ellipsoid->major && ellipsoid->ell)
            return WordsOf(Format("+{} +{}", ellipsoid->major, ellipsoid->ell));
    }
    return std::nullopt;
}

/// The ellipsoid's semi-major axis and flattening, for the ellipsoids that the kernels are proven on: those near the
/// earth's shape, where the series are exact to the last digit, given by their axis and their inverse flattening or
/// their semi-minor axis, or by PROJ's name for them.
std::optional<std::pair<double, double>> EllipsoidOf(const std::map<String, String>& words) {
    const auto ellps = words.find("ellps");
    if (ellps != words.end() && !words.contains("a") && !words.contains("rf")) {
        if (ellps->second == "WGS84")
            return std::pair(6378137.0, 1 / 298.257223563);
        if (ellps->second == "GRS80")
            return std::pair(6378137.0, 1 / 298.257222101);
        const auto named = NamedEllipsoid(ellps->second);
        return named ? EllipsoidOf(*named) : std::nullopt;
    }
    if (ellps != words.end() || words.contains("b") == words.contains("rf"))
        return std::nullopt;
    const std::optional<double> a = NumberOf(words, "a", 0);
    if (!a || !(6.3e6 < *a && *a < 6.4e6))
        return std::nullopt;
    // PROJ's flattening of an ellipsoid given by its two axes.
    const std::optional<double> b = NumberOf(words, "b", 0);
    const std::optional<double> rf = words.contains("rf") ? NumberOf(words, "rf", 0) : b ? *a / (*a - *b) : b;
    if (!rf || !(290 < *rf && *rf < 310))
        return std::nullopt;
    return std::pair(*a, words.contains("rf") ? 1 / *rf : (*a - *b) / *a);
}

/// Whether the words are all among those that the kernel reads.
bool OnlyThese(const std::map<String, String>& words, std::initializer_list<StringView> known) {
    for (const auto& [key, value] : words) {
        if (std::ranges::find(known, StringView(key)) == known.end())
            return false;
    }
    return true;
}

/// sin and cos of a small angle, by their series: the angles here stay below 0.004, where the terms left out are
/// below 1e-20.
template <class Real>
void SmallSinCos(Real angle, Real& sine, Real& cosine) {
    const Real square = angle * angle;
    sine = angle * (1 - square / 6 * (1 - square / 20));
    cosine = 1 - square / 2 * (1 - square / 12 * (1 - square / 30));
}

/// sinh and cosh of a small value, as `SmallSinCos`.
template <class Real>
void SmallSinhCosh(Real value, Real& sine, Real& cosine) {
    const Real square = value * value;
    sine = value * (1 + square / 6 * (1 + square / 20));
    cosine = 1 + square / 2 * (1 + square / 12 * (1 + square / 30));
}

/// Σ c[k] sin(2(k + 1)θ) for the eight coefficients, by Clenshaw's recurrence, from sin 2θ and cos 2θ.
template <class Real>
Real SineSeries(const std::array<Real, 8>& c, Real sin2, Real cos2) {
    const Real twice = 2 * cos2;
    Real next = 0, current = 0;
    for (size_t k = c.size(); k-- > 0;) {
        const Real before = twice * current - next + c[k];
        next = current;
        current = before;
    }
    return current * sin2;
}

/// The polynomial Σ c[i] n^(i + 1) + ... of Krüger's coefficients, whose terms begin at the power `first`.
long double Polynomial(std::span<const long double> terms, long double n, int first) {
    long double sum = 0;
    for (size_t i = terms.size(); i-- > 0;)
        sum = sum * n + terms[i];
    return sum * std::pow(n, first);
}

/// The conformal latitude of the geodetic latitude, on an ellipsoid of eccentricity e.
long double Conformal(long double latitude, long double e) {
    return std::atan(std::sinh(std::asinh(std::tan(latitude)) - e * std::atanh(e * std::sin(latitude))));
}

/// The eight coefficients of the sine series in 2θ of an odd function of θ whose period is π, f(θ) - θ, from its
/// values at the middles of 32 equal steps of (0, π/2), in extended precision. The terms beyond the eighth are
/// below n^9 times a small number.
template <class Real, class Function>
std::array<Real, 8> SineCoefficients(Function difference) {
    constexpr int c_samples = 32;
    std::array<long double, c_samples> values;
    for (int j = 0; j < c_samples; ++j)
        values[j] = difference((j + 0.5L) * std::numbers::pi_v<long double> / (2 * c_samples));
    std::array<Real, 8> coefficients;
    for (int k = 1; k <= 8; ++k) {
        long double sum = 0;
        for (int j = 0; j < c_samples; ++j)
            sum += values[j] * std::sin(k * (j + 0.5L) * std::numbers::pi_v<long double> / c_samples);
        coefficients[k - 1] = static_cast<Real>(2 * sum / c_samples);
    }
    return coefficients;
}

inline void SinCos(double angle, double& sine, double& cosine) {
    sincos(angle, &sine, &cosine);
}

inline void SinCos(long double angle, long double& sine, long double& cosine) {
    sincosl(angle, &sine, &cosine);
}

/// `std::round` of a number below 2^51, without a call: the sum with 1.5 * 2^52 keeps no fraction, and rounds half to
/// even, which is put right at a half.
inline double Nearest(double value) {
    constexpr double c_shifter = 0x1.8p52;
    const double rounded = (value + c_shifter) - c_shifter;
    return std::abs(value - rounded) == 0.5 ? value + std::copysign(0.5, value) : rounded;
}

/// The vertices of a path lie close together: a function that the kernels take of every point is taken from its
/// value at the nearest multiple of c_cell, computed in full once for the points near it, and a series in the small
/// rest, at most half of 2^-11 (about 1.6 km on the earth), which is exact: the nearest multiple keeps the leading bits
/// of the value. The anchor's values are kept in extended precision, as the sum of a double and its small remainder,
/// so that only the last rounding of the sum is left: the values are libm's to the bit, or lie within a rounding of
/// the last digit of them. A point has one value whatever came before it, so that the ends of a ring meet and shared
/// vertices stay shared. Each serves one function of one quantity, and keeps the anchors that it last took, one for
/// each of c_kept cells in turn (the data of a region, some hundreds of kilometres, lie within them); the extended
/// arithmetic computes each in full.
template <class Real>
class NearbyAngles {
public:
    static constexpr double c_cell = 0x1p-11;

    /// sin and cos of `angle`, by the sum of the angles, the small rest's cosine taken as 1 less a small number.
    void SinCos(Real angle, Real& sine, Real& cosine) {
        if constexpr (!std::is_same_v<Real, double>) {
            sincosl(angle, &sine, &cosine);
        } else {
            const double steps = Nearest(angle / c_cell), nearest = steps * c_cell;
            Anchor& anchor = AnchorOf(steps);
            if (anchor.at != nearest) {
                long double exactSine, exactCosine;
                sincosl(nearest, &exactSine, &exactCosine);
                Split(exactSine, anchor.first, anchor.firstRest);
                Split(exactCosine, anchor.second, anchor.secondRest);
                anchor.at = nearest;
            }
            const double d = angle - nearest, square = d * d;
            const double sd = d * (1 - square / 6 * (1 - square / 20));
            const double lessCd = square / 2 * (1 - square / 12 * (1 - square / 30));
            sine = anchor.first + (anchor.firstRest + (anchor.second * sd - anchor.first * lessCd));
            cosine = anchor.second + (anchor.secondRest - (anchor.first * sd + anchor.second * lessCd));
        }
    }

    /// exp(value) - 1, as exp(anchor) times exp of the rest, whose series to its sixth power leaves out terms below
    /// 1e-25.
    Real Expm1(Real value) {
        if constexpr (!std::is_same_v<Real, double>) {
            return std::expm1(value);
        } else {
            const double steps = Nearest(value / c_cell), nearest = steps * c_cell;
            Anchor& anchor = AnchorOf(steps);
            if (anchor.at != nearest) {
                Split(std::expm1(static_cast<long double>(nearest)), anchor.first, anchor.firstRest);
                anchor.at = nearest;
            }
            const double d = value - nearest;
            const double rest = d * (1 + d / 2 * (1 + d / 3 * (1 + d / 4 * (1 + d / 5 * (1 + d / 6)))));
            return anchor.first + (anchor.firstRest + (anchor.first + 1) * rest);
        }
    }

private:
    struct Anchor {
        double at = std::numeric_limits<double>::quiet_NaN();
        double first = 0, firstRest = 0, second = 1, secondRest = 0;
    };
    static constexpr size_t c_kept = 256;

    Anchor& AnchorOf(double steps) {
        return m_anchors[static_cast<size_t>(static_cast<int64_t>(steps)) % m_anchors.size()];
    }

    static void Split(long double value, double& high, double& low) {
        high = static_cast<double>(value);
        low = static_cast<double>(value - high);
    }

    /// The extended arithmetic keeps none.
    std::array<Anchor, std::is_same_v<Real, double> ? c_kept : 1> m_anchors{};
};

/// The kernels' series and steps are recurrences, each step waiting for the one before: blocks of this many points
/// take them side by side.
constexpr size_t c_block = 16;
/// The rest of a path, as the last 4 of 20 vertices, runs in blocks of this many, and what is left one at a time.
constexpr size_t c_smallBlock = 4;

/// Transverse Mercator by Krüger's series in n, the third flattening, to n^8: through the conformal sphere, on which
/// the map of the ellipsoid is a series in sines of the complex angle of the sphere's own transverse Mercator. Its
/// arithmetic is of `Real`.
template <class Real>
class TransverseMercator final : public MapKernel {
public:
    TransverseMercator(long double a, long double f, long double k0, long double lat0, long double lon0, long double x0,
                       long double y0)
        : m_a(a), m_reciprocalA(1 / m_a), m_lon0(lon0), m_x0(x0), m_y0(y0) {
        const long double n = f / (2 - f);
        // The rectifying radius, in units of a.
        m_scaledRadius = static_cast<Real>(
            k0 * (1 + n * n * (1.0L / 4 + n * n * (1.0L / 64 + n * n * (1.0L / 256 + n * n * 25.0L / 16384)))) /
            (1 + n));
        // Krüger's coefficients, from the conformal sphere to the ellipsoid's map (alpha) and back (beta), each row
        // a polynomial in n from its first power up to the eighth.
        static constexpr std::array<std::array<long double, 8>, 8> c_alpha{{
            {1.0L / 2, -2.0L / 3, 5.0L / 16, 41.0L / 180, -127.0L / 288, 7891.0L / 37800, 72161.0L / 387072,
             -18975107.0L / 50803200},
            {13.0L / 48, -3.0L / 5, 557.0L / 1440, 281.0L / 630, -1983433.0L / 1935360, 13769.0L / 28800,
             148003883.0L / 174182400},
            {61.0L / 240, -103.0L / 140, 15061.0L / 26880, 167603.0L / 181440, -67102379.0L / 29030400,
             79682431.0L / 79833600},
            {49561.0L / 161280, -179.0L / 168, 6601661.0L / 7257600, 97445.0L / 49896, -40176129013.0L / 7664025600},
            {34729.0L / 80640, -3418889.0L / 1995840, 14644087.0L / 9123840, 2605413599.0L / 622702080},
            {212378941.0L / 319334400, -30705481.0L / 10378368, 175214326799.0L / 58118860800},
            {1522256789.0L / 1383782400, -16759934899.0L / 3113510400},
            {1424729850961.0L / 743921418240},
        }};
        static constexpr std::array<std::array<long double, 8>, 8> c_beta{{
            {1.0L / 2, -2.0L / 3, 37.0L / 96, -1.0L / 360, -81.0L / 512, 96199.0L / 604800, -5406467.0L / 38707200,
             7944359.0L / 67737600},
            {1.0L / 48, 1.0L / 15, -437.0L / 1440, 46.0L / 105, -1118711.0L / 3870720, 51841.0L / 1209600,
             24749483.0L / 348364800},
            {17.0L / 480, -37.0L / 840, -209.0L / 4480, 5569.0L / 90720, 9261899.0L / 58060800, -6457463.0L / 17740800},
            {4397.0L / 161280, -11.0L / 504, -830251.0L / 7257600, 466511.0L / 2494800, 324154477.0L / 7664025600},
            {4583.0L / 161280, -108847.0L / 3991680, -8005831.0L / 63866880, 22894433.0L / 124540416},
            {20648693.0L / 638668800, -16363163.0L / 518918400, -2204645983.0L / 12915302400},
            {219941297.0L / 5535129600, -497323811.0L / 12454041600},
            {191773887257.0L / 3719607091200},
        }};
        for (size_t k = 0; k < 8; ++k) {
            m_alpha[k] = static_cast<Real>(Polynomial(std::span(c_alpha[k]).first(8 - k), n, static_cast<int>(k) + 1));
            m_beta[k] = static_cast<Real>(Polynomial(std::span(c_beta[k]).first(8 - k), n, static_cast<int>(k) + 1));
        }
        // Between geodetic and conformal latitude, the same kind of series, its coefficients computed for this
        // ellipsoid.
        const long double e = std::sqrt(f * (2 - f));
        m_toConformal = SineCoefficients<Real>([&](long double phi) { return Conformal(phi, e) - phi; });
        m_toGeodetic = SineCoefficients<Real>([&](long double chi) {
            long double phi = chi;
            for (int i = 0; i < 8; ++i) {
                const long double s = std::sin(phi), e2 = e * e;
                const long double slope = (1 - e2) / (1 - e2 * s * s) * std::cos(Conformal(phi, e)) / std::cos(phi);
                phi -= (Conformal(phi, e) - chi) / slope;
            }
            return phi - chi;
        });
        // The northing of the origin's latitude, on the central meridian.
        const Real phi0 = static_cast<Real>(lat0);
        const Real chi0 = phi0 + SineSeries(m_toConformal, std::sin(2 * phi0), std::cos(2 * phi0));
        m_originNorthing = -m_scaledRadius * (chi0 + SineSeries(m_alpha, std::sin(2 * chi0), std::cos(2 * chi0)));
    }

    void Forward(std::span<WKSPoint> points, std::vector<size_t>& others) const override {
        Nearby& nearby = ThisThreadsNearby();
        size_t first = 0;
        for (; first + c_block <= points.size(); first += c_block)
            ForwardBlock<c_block>(points.subspan(first, c_block), first, others, nearby);
        for (; first + c_smallBlock <= points.size(); first += c_smallBlock)
            ForwardBlock<c_smallBlock>(points.subspan(first, c_smallBlock), first, others, nearby);
        for (; first < points.size(); ++first)
            ForwardBlock<1>(points.subspan(first, 1), first, others, nearby);
    }

    void Inverse(std::span<WKSPoint> points, std::vector<size_t>& others) const override {
        Nearby& nearby = ThisThreadsNearby();
        size_t first = 0;
        for (; first + c_block <= points.size(); first += c_block)
            InverseBlock<c_block>(points.subspan(first, c_block), first, others, nearby);
        for (; first + c_smallBlock <= points.size(); first += c_smallBlock)
            InverseBlock<c_smallBlock>(points.subspan(first, c_smallBlock), first, others, nearby);
        for (; first < points.size(); ++first)
            InverseBlock<1>(points.subspan(first, 1), first, others, nearby);
    }

private:
    /// The functions of the points that are taken from nearby ones, with the anchors that they last took: one of
    /// them forwards, another backwards.
    struct Nearby {
        NearbyAngles<Real> latitude, longitude, northing, easting;
    };

    /// What an anchor gives is the same for every kernel, so that a thread keeps them from one run of points to the
    /// next. They are made on a thread's first use: kept among the thread's own variables, their 80 KB were copied
    /// into every thread of every run as it started.
    static Nearby& ThisThreadsNearby() {
        thread_local std::unique_ptr<Nearby> nearby;
        if (!nearby)
            nearby = std::make_unique<Nearby>();
        return *nearby;
    }

    /// The points that do not fill a block run one at a time, as a caller that maps a cell or a vertex at a time
    /// gives one, and a block of which most would be empty costs several times as much.
    template <size_t Lanes>
    using Block = std::array<Real, Lanes>;

    /// Σ c[k] sin(2(k + 1)θ) of each point of a block, as `SineSeries`.
    template <size_t Lanes>
    static void BlockSineSeries(const std::array<Real, 8>& c, const Block<Lanes>& sin2, const Block<Lanes>& cos2,
                                Block<Lanes>& sum) {
        Block<Lanes> next{}, current{};
        for (size_t k = c.size(); k-- > 0;) {
            for (size_t p = 0; p < Lanes; ++p) {
                const Real before = 2 * cos2[p] * current[p] - next[p] + c[k];
                next[p] = current[p];
                current[p] = before;
            }
        }
        for (size_t p = 0; p < Lanes; ++p)
            sum[p] = current[p] * sin2[p];
    }

    /// The same over the complex angle ζ = ξ + iη of each point, from sin 2ξ, cos 2ξ, sinh 2η and cosh 2η: the real
    /// and imaginary parts of Σ c[k] sin(2(k + 1)ζ).
    template <size_t Lanes>
    static void BlockComplexSineSeries(const std::array<Real, 8>& c, const Block<Lanes>& sin2, const Block<Lanes>& cos2,
                                       const Block<Lanes>& sinh2, const Block<Lanes>& cosh2, Block<Lanes>& sumRe,
                                       Block<Lanes>& sumIm) {
        // Twice cos 2ζ.
        Block<Lanes> twiceRe, twiceIm;
        for (size_t p = 0; p < Lanes; ++p) {
            twiceRe[p] = 2 * cos2[p] * cosh2[p];
            twiceIm[p] = -2 * sin2[p] * sinh2[p];
        }
        Block<Lanes> nextRe{}, nextIm{}, re{}, im{};
        for (size_t k = c.size(); k-- > 0;) {
            for (size_t p = 0; p < Lanes; ++p) {
                const Real beforeRe = twiceRe[p] * re[p] - twiceIm[p] * im[p] - nextRe[p] + c[k];
                const Real beforeIm = twiceRe[p] * im[p] + twiceIm[p] * re[p] - nextIm[p];
                nextRe[p] = re[p];
                nextIm[p] = im[p];
                re[p] = beforeRe;
                im[p] = beforeIm;
            }
        }
        // Times sin 2ζ.
        for (size_t p = 0; p < Lanes; ++p) {
            const Real sinRe = sin2[p] * cosh2[p], sinIm = cos2[p] * sinh2[p];
            sumRe[p] = re[p] * sinRe - im[p] * sinIm;
            sumIm[p] = re[p] * sinIm + im[p] * sinRe;
        }
    }

    /// `Lanes` points, the first at `offset` of the whole.
    template <size_t Lanes>
    void ForwardBlock(std::span<WKSPoint> points, size_t offset, std::vector<size_t>& others, Nearby& nearby) const {
        // A point beyond the reach is computed at the origin, and left as it was.
        std::array<bool, Lanes> within;
        Block<Lanes> s, c, sl, cl, sin2, cos2, delta;
        for (size_t i = 0; i < Lanes; ++i) {
            const Real lambda = points[i].x - m_lon0, phi = points[i].y;
            within[i] = std::abs(lambda) <= c_reach && std::abs(phi) <= c_reachOfLatitude;
            if (!within[i]) {
                others.push_back(offset + i);
                s[i] = sl[i] = sin2[i] = 0;
                cl[i] = c[i] = cos2[i] = 1;
                continue;
            }
            nearby.latitude.SinCos(phi, s[i], c[i]);
            nearby.longitude.SinCos(lambda, sl[i], cl[i]);
            sin2[i] = 2 * s[i] * c[i];
            cos2[i] = (c[i] - s[i]) * (c[i] + s[i]);
        }
        // The conformal latitude χ, as φ plus a small angle.
        BlockSineSeries<Lanes>(m_toConformal, sin2, cos2, delta);
        Block<Lanes> xi, eta, sinh2, cosh2;
        for (size_t i = 0; i < Lanes; ++i) {
            Real sd, cd;
            SmallSinCos(delta[i], sd, cd);
            const Real sChi = s[i] * cd + c[i] * sd, cChi = c[i] * cd - s[i] * sd;
            // The sphere's transverse Mercator: ξ' and tanh η'.
            const Real u = cChi * sl[i], east = cChi * cl[i];
            // 1 / cosh² η' = 1 - u², and the rest of the angles' functions follow from it.
            const Real q = 1 / (sChi * sChi + east * east);
            xi[i] = std::atan2(sChi, east);
            eta[i] = std::log1p(2 * u / (1 - u)) / 2;
            sin2[i] = 2 * sChi * east * q;
            cos2[i] = (east - sChi) * (east + sChi) * q;
            sinh2[i] = 2 * u * q;
            cosh2[i] = (1 + u * u) * q;
        }
        Block<Lanes> re, im;
        BlockComplexSineSeries<Lanes>(m_alpha, sin2, cos2, sinh2, cosh2, re, im);
        for (size_t i = 0; i < Lanes; ++i) {
            if (within[i])
                points[i] = {static_cast<double>(m_a * (m_scaledRadius * (eta[i] + im[i])) + m_x0),
                             static_cast<double>(m_a * (m_scaledRadius * (xi[i] + re[i]) + m_originNorthing) + m_y0)};
        }
    }

    template <size_t Lanes>
    void InverseBlock(std::span<WKSPoint> points, size_t offset, std::vector<size_t>& others, Nearby& nearby) const {
        std::array<bool, Lanes> within;
        Block<Lanes> s, c, sh, ch, sin2, cos2, sinh2, cosh2;
        for (size_t i = 0; i < Lanes; ++i) {
            const Real eta = (points[i].x - m_x0) * m_reciprocalA / m_scaledRadius;
            const Real xi = ((points[i].y - m_y0) * m_reciprocalA - m_originNorthing) / m_scaledRadius;
            within[i] = std::abs(eta) <= c_reachOfEta && std::abs(xi) <= c_reachOfLatitude;
            if (!within[i]) {
                others.push_back(offset + i);
                s[i] = sh[i] = sin2[i] = sinh2[i] = 0;
                c[i] = ch[i] = cos2[i] = cosh2[i] = 1;
                continue;
            }
            nearby.northing.SinCos(xi, s[i], c[i]);
            const Real grown = nearby.easting.Expm1(eta), reciprocal = 1 / (grown + 1);
            sh[i] = grown * (grown + 2) / 2 * reciprocal;
            ch[i] = sh[i] + reciprocal;
            sin2[i] = 2 * s[i] * c[i];
            cos2[i] = (c[i] - s[i]) * (c[i] + s[i]);
            sinh2[i] = 2 * sh[i] * ch[i];
            cosh2[i] = 1 + 2 * sh[i] * sh[i];
        }
        Block<Lanes> re, im;
        BlockComplexSineSeries<Lanes>(m_beta, sin2, cos2, sinh2, cosh2, re, im);
        Block<Lanes> lambda, chi;
        for (size_t i = 0; i < Lanes; ++i) {
            // ξ' = ξ - re and η' = η - im on the conformal sphere, by their small differences.
            Real sd, cd, shd, chd;
            SmallSinCos(re[i], sd, cd);
            SmallSinhCosh(im[i], shd, chd);
            const Real sXi = s[i] * cd - c[i] * sd, cXi = c[i] * cd + s[i] * sd;
            const Real shEta = sh[i] * chd - ch[i] * shd;
            lambda[i] = std::atan2(shEta, cXi);
            const Real tau = sXi / std::sqrt(shEta * shEta + cXi * cXi), r = 1 / (1 + tau * tau);
            chi[i] = std::atan(tau);
            sin2[i] = 2 * tau * r;
            cos2[i] = (1 - tau) * (1 + tau) * r;
        }
        Block<Lanes> phi;
        BlockSineSeries<Lanes>(m_toGeodetic, sin2, cos2, phi);
        for (size_t i = 0; i < Lanes; ++i) {
            if (within[i])
                points[i] = {static_cast<double>(lambda[i] + m_lon0), static_cast<double>(chi[i] + phi[i])};
        }
    }

    /// Within this angle of longitude from the central meridian (about 3,200 km), and below this latitude, and on the
    /// map within their image, the series are exact to the last digit; beyond, PROJ serves.
    static constexpr double c_reach = 0.5, c_reachOfLatitude = 1.5, c_reachOfEta = 0.55;

    Real m_a, m_reciprocalA, m_lon0, m_x0, m_y0;
    Real m_scaledRadius, m_originNorthing;
    std::array<Real, 8> m_alpha, m_beta, m_toConformal, m_toGeodetic;
};

/// Web Mercator: the spherical Mercator of longitude and latitude on the ellipsoid, on a sphere of its major axis.
template <class Real>
class WebMercator final : public MapKernel {
public:
    WebMercator(double a, double x0, double y0) : m_a(a), m_reciprocalA(1 / a), m_x0(x0), m_y0(y0) {}

    void Forward(std::span<WKSPoint> points, std::vector<size_t>& others) const override {
        // The vertices of a path lie close together: the northing of one follows from that of the nearest multiple of
        // c_cell in latitude, computed in full once for the vertices near it, by the Taylor series of asinh(tan φ)
        // about it to the fifth power of the step, whose terms left out fall below 2e-18 of a radian. A latitude has
        // one northing whatever came before it, so that the ends of a ring meet and shared vertices stay shared.
        double anchor = c_nan, anchorY = 0;
        std::array<double, 5> terms{};
        for (size_t i = 0; i < points.size(); ++i) {
            const double lambda = points[i].x, phi = points[i].y;
            if (!(std::abs(lambda) <= c_largest && std::abs(phi) <= c_reachOfLatitude)) {
                others.push_back(i);
                continue;
            }
            double y = 0;
            if (std::is_same_v<Real, double> && std::abs(phi) <= c_seriesLatitude) {
                if (const double nearest = Nearest(phi / c_cell) * c_cell; nearest != anchor) {
                    // The derivatives of asinh(tan φ) are sec φ times polynomials in tan φ.
                    const double tan = std::tan(nearest), t2 = tan * tan, sec = std::sqrt(1 + t2);
                    terms = {sec, sec * tan / 2, sec * (1 + 2 * t2) / 6, sec * tan * (5 + 6 * t2) / 24,
                             sec * (5 + t2 * (28 + 24 * t2)) / 120};
                    anchor = nearest;
                    anchorY = std::asinh(tan);
                }
                const double d = phi - anchor;
                y = anchorY + d * (terms[0] + d * (terms[1] + d * (terms[2] + d * (terms[3] + d * terms[4]))));
            } else {
                y = static_cast<double>(std::asinh(std::tan(Real(phi))));
            }
            points[i] = {m_a * lambda + m_x0, m_a * y + m_y0};
        }
    }

    void Inverse(std::span<WKSPoint> points, std::vector<size_t>& others) const override {
        for (size_t i = 0; i < points.size(); ++i) {
            const double x = (points[i].x - m_x0) * m_reciprocalA, y = (points[i].y - m_y0) * m_reciprocalA;
            if (!(std::abs(x) <= c_largest && std::abs(y) <= c_largest)) {
                others.push_back(i);
                continue;
            }
            points[i] = {x, static_cast<double>(std::atan(std::sinh(Real(y))))};
        }
    }

private:
    static constexpr double c_largest = 100, c_reachOfLatitude = 1.55;
    /// Within 80 degrees of latitude and half of 2^-11 radians (about 1.6 km) of the latitude computed in full, the
    /// sixth term, the first left out, is below 2e-18 radians, a few thousandths of the last digit of the northing.
    static constexpr double c_seriesLatitude = 1.4, c_cell = 0x1p-11;

    double m_a, m_reciprocalA, m_x0, m_y0;
};

/// e·atanh(e·s) scaled out of the exponent: exp(-e atanh(e s)), that is ((1 - e s) / (1 + e s))^(e/2), by the series
/// of atanh and exp, whose arguments stay below e and e², where the terms left out fall below 1e-19 of the whole.
template <class Real>
inline Real Shrink(Real e, Real s) {
    if constexpr (std::is_same_v<Real, long double>) {
        return std::exp(-e * std::atanh(e * s));
    } else {
        const Real w = e * s, w2 = w * w;
        const Real atanh =
            ((((((w2 / 15 + 1.0 / 13) * w2 + 1.0 / 11) * w2 + 1.0 / 9) * w2 + 1.0 / 7) * w2 + 1.0 / 5) * w2 + 1.0 / 3) *
                w2 +
            1;
        const Real z = -e * w * atanh;
        return ((((((z / 5040 + 1.0 / 720) * z + 1.0 / 120) * z + 1.0 / 24) * z + 1.0 / 6) * z + 1.0 / 2) * z + 1) * z +
               1;
    }
}

/// The polar stereographic projection on an ellipsoid, centred on the north or the south pole, given its scale at the
/// pole (EPSG's variant A) or the latitude of true scale (variant B). The inverse finds the latitude from the
/// conformal one by the fixed-point steps that PROJ takes, stopping where PROJ does, when a step moves it by less than
/// 1e-10 radians: its numbers are PROJ's, not those of an exact inverse, which lie up to a few micrometres away. A
/// point whose last step lies so near that bound that rounding could decide otherwise than in PROJ is left to PROJ. Its
/// arithmetic is of `Real`; the extended one takes the same steps, and measures what double precision loses on them.
template <class Real>
class PolarStereographic final : public MapKernel {
public:
    PolarStereographic(long double a, long double f, bool north, std::optional<long double> k0,
                       long double latitudeOfTrueScale, long double lon0, long double x0, long double y0)
        : m_a(a), m_reciprocalA(1 / m_a), m_lon0(lon0), m_x0(x0), m_y0(y0), m_north(north) {
        const long double e = std::sqrt(f * (2 - f));
        m_e = static_cast<Real>(e);
        if (k0) {
            m_scale = static_cast<Real>(2 * *k0 / std::sqrt(std::pow(1 + e, 1 + e) * std::pow(1 - e, 1 - e)));
        } else {
            const long double s = std::sin(latitudeOfTrueScale), c = std::cos(latitudeOfTrueScale);
            const long double ts = c / (1 + s) * std::exp(e * std::atanh(e * s));
            m_scale = static_cast<Real>(c / ts / std::sqrt(1 - e * e * s * s));
        }
        m_reciprocalScale = 1 / m_scale;
    }

    void Forward(std::span<WKSPoint> points, std::vector<size_t>& others) const override {
        for (size_t i = 0; i < points.size(); ++i) {
            const Real lambda = points[i].x - m_lon0, phi = m_north ? points[i].y : -points[i].y;
            if (!(std::abs(lambda) <= c_reachOfLongitude && phi >= 0 && phi <= c_pi / 2)) {
                others.push_back(i);
                continue;
            }
            Real s, c, sl, cl;
            SinCos(phi, s, c);
            SinCos(lambda, sl, cl);
            // tan(π/4 - φ/2) in the form that keeps its digits on either side of the equator.
            const Real tangent = s > 0 ? c / (1 + s) : (1 - s) / c;
            const Real rho = m_scale * tangent / Shrink(m_e, s);
            const Real x = rho * sl, y = m_north ? -rho * cl : rho * cl;
            points[i] = {static_cast<double>(m_a * x + m_x0), static_cast<double>(m_a * y + m_y0)};
        }
    }

    void Inverse(std::span<WKSPoint> points, std::vector<size_t>& others) const override {
        size_t first = 0;
        for (; first + c_block <= points.size(); first += c_block)
            InverseBlock<c_block>(points.subspan(first, c_block), first, others);
        // The points that do not fill a block take their steps side by side as well, in the least block that holds
        // them: each step of a point waits for the one before, so that a point alone takes nearly as long as several
        // together.
        const std::span<WKSPoint> rest = points.subspan(first);
        if (rest.size() > 8)
            InverseBlock<c_block>(rest, first, others);
        else if (rest.size() > 4)
            InverseBlock<8>(rest, first, others);
        else if (rest.size() > 2)
            InverseBlock<4>(rest, first, others);
        else if (!rest.empty())
            InverseBlock<2>(rest, first, others);
    }

private:
    template <size_t Lanes>
    using Block = std::array<Real, Lanes>;

    /// Up to `Lanes` points, the first at `offset` of the whole, take their steps side by side, each keeping the value
    /// at which it stopped. The lanes beyond the points step from the pole, and are then left.
    template <size_t Lanes>
    void InverseBlock(std::span<WKSPoint> points, size_t offset, std::vector<size_t>& others) const {
        const size_t count = points.size();
        Block<Lanes> x, y, t{};
        for (size_t i = 0; i < count; ++i) {
            x[i] = (points[i].x - m_x0) * m_reciprocalA;
            y[i] = m_north ? (m_y0 - points[i].y) * m_reciprocalA : (points[i].y - m_y0) * m_reciprocalA;
            t[i] = std::sqrt(x[i] * x[i] + y[i] * y[i]) * m_reciprocalScale;
        }
        // 1 while a point steps on, 0 once it stopped, -1 where PROJ serves.
        std::array<int, Lanes> stepping{};
        for (size_t i = 0; i < count; ++i)
            stepping[i] = t[i] <= c_reachOfDistance ? 1 : -1;
        // A point's `u` is read only once it stopped, as it took a value there.
        Block<Lanes> u, before, next;
        for (size_t i = 0; i < Lanes; ++i)
            before[i] = -t[i];
        for (int step = 0; step < c_steps; ++step) {
            for (size_t i = 0; i < Lanes; ++i) {
                const Real square = before[i] * before[i];
                next[i] = t[i] * Shrink(m_e, (1 - square) / (1 + square));
            }
            bool any = false;
            for (size_t i = 0; i < count; ++i) {
                if (stepping[i] != 1)
                    continue;
                const std::optional<bool> stops = Stops(step, t[i], before[i], next[i]);
                u[i] = next[i];
                stepping[i] = !stops ? -1 : *stops ? 0 : 1;
                any |= stepping[i] == 1;
            }
            if (!any)
                break;
            before = next;
        }
        for (size_t i = 0; i < count; ++i) {
            if (stepping[i] != 0) {
                others.push_back(offset + i);
                continue;
            }
            const Real phi = c_pi / 2 - 2 * std::atan(u[i]);
            const Real lambda = x[i] == 0 && y[i] == 0 ? 0 : std::atan2(x[i], y[i]);
            points[i] = {static_cast<double>(lambda + m_lon0), static_cast<double>(m_north ? phi : -phi)};
        }
    }

    /// Whether PROJ stops at the step from `before` to `u`, by how much the latitude moved, 2 (atan u - atan before);
    /// none where that lies within rounding of PROJ's bound. PROJ begins at the latitude of the other sign,
    /// π/2 + 2 atan t, whose sine is that of π/2 - 2 atan t.
    static std::optional<bool> Stops(int step, Real t, Real before, Real u) {
        constexpr Real c_bound = 1e-10, c_doubt = std::is_same_v<Real, long double> ? 0 : 1e-13;
        const Real moved = step > 0   ? 2 * std::abs(u - before) / (1 + u * before)
                           : t < 1e-9 ? 2 * (std::atan(u) + std::atan(t))
                                      : 1;
        if (moved < c_bound - c_doubt)
            return true;
        if (moved <= c_bound + c_doubt)
            return std::nullopt;
        return false;
    }

    /// PROJ's limit of steps.
    static constexpr int c_steps = 8;
    /// From the pole to the equator, where the map's coordinates reach 12,700 km and their last digits 2 nm, and
    /// within a turn of longitude either side of the central meridian; beyond, PROJ serves.
    static constexpr double c_reachOfLongitude = 7, c_reachOfDistance = 1;

    Real m_a, m_reciprocalA, m_lon0, m_x0, m_y0;
    Real m_e, m_scale, m_reciprocalScale;
    bool m_north;
};

std::unique_ptr<const MapKernel> TransverseMercatorIn(MapKernel::Precision precision, double a, double f, double k0,
                                                      double lat0, double lon0, double x0, double y0) {
    if (precision == MapKernel::Precision::Extended)
        return std::make_unique<TransverseMercator<long double>>(a, f, k0, lat0, lon0, x0, y0);
    return std::make_unique<TransverseMercator<double>>(a, f, k0, lat0, lon0, x0, y0);
}

/// One step of a shift's pipeline, as we run it: forwards, or its inverse as a step of its own kind.
struct ShiftStep {
    enum class Kind {
        Affine,
        AffineInverse,
        SwapAxes,
        ToRadians,
        ToDegrees,
        KeepHeight,
        RestoreHeight,
        ToGeocentric,
        ToGeodetic,
        Helmert,
        HelmertInverse
    };
    Kind kind;
    /// Of an affine step: the offsets and scales of x and y.
    double xOffset = 0, yOffset = 0, xScale = 1, yScale = 1;
    /// Of the steps between geodetic and geocentric coordinates: the ellipsoid's semi-major axis and flattening.
    double a = 0, f = 0;
    /// Whether the geodetic height that this step gives is read again before the heights are restored: otherwise it
    /// is not computed.
    bool heightRead = true;
    /// Of a Helmert step: the translation, the rotation as a matrix of small angles whose diagonal is 1, and the
    /// scale.
    std::array<double, 3> translation{};
    std::array<std::array<double, 3>, 3> rotation{{{1, 0, 0}, {0, 1, 0}, {0, 0, 1}}};
    double scale = 1;

    ShiftStep Inverted() const {
        using enum Kind;
        static constexpr std::pair<Kind, Kind> c_inverses[] = {{Affine, AffineInverse},    {SwapAxes, SwapAxes},
                                                               {ToRadians, ToDegrees},     {KeepHeight, RestoreHeight},
                                                               {ToGeocentric, ToGeodetic}, {Helmert, HelmertInverse}};
        ShiftStep inverse = *this;
        for (const auto& [one, other] : c_inverses) {
            if (kind == one)
                inverse.kind = other;
            else if (kind == other)
                inverse.kind = one;
        }
        inverse.heightRead = true;
        return inverse;
    }
};

/// The step of PROJ's text `text` ("+proj=helmert +x=-87 ..." with "+inv" where it runs backwards), where it is one
/// that a shift kernel computes; none otherwise.
std::optional<ShiftStep> ShiftStepOf(StringView text) {
    auto words = WordsOf(text);
    if (!words || !words->contains("proj"))
        return std::nullopt;
    const bool inverse = words->erase("inv") == 1;
    const String& operation = words->at("proj");
    std::optional<ShiftStep> step;
    if (operation == "affine" && OnlyThese(*words, {"proj", "xoff", "yoff", "s11", "s22"})) {
        const auto xOffset = NumberOf(*words, "xoff", 0), yOffset = NumberOf(*words, "yoff", 0);
        const auto xScale = NumberOf(*words, "s11", 1), yScale = NumberOf(*words, "s22", 1);
        if (xOffset && yOffset && xScale && yScale && *xScale != 0 && *yScale != 0)
            step = ShiftStep{.kind = ShiftStep::Kind::Affine,
                             .xOffset = *xOffset,
                             .yOffset = *yOffset,
                             .xScale = *xScale,
                             .yScale = *yScale};
    } else if (operation == "axisswap" && OnlyThese(*words, {"proj", "order"}) && words->contains("order")) {
        if (words->at("order") == "2,1")
            step = ShiftStep{.kind = ShiftStep::Kind::SwapAxes};
    } else if (operation == "unitconvert" && OnlyThese(*words, {"proj", "xy_in", "xy_out"}) &&
               words->contains("xy_in") && words->contains("xy_out")) {
        const String &from = words->at("xy_in"), &to = words->at("xy_out");
        if (from == "deg" && to == "rad")
            step = ShiftStep{.kind = ShiftStep::Kind::ToRadians};
        else if (from == "rad" && to == "deg")
            step = ShiftStep{.kind = ShiftStep::Kind::ToDegrees};
    } else if ((operation == "push" || operation == "pop") && words->size() == 2 && words->contains("v_3") &&
               words->at("v_3").empty()) {
        step = ShiftStep{.kind = operation == "push" ? ShiftStep::Kind::KeepHeight : ShiftStep::Kind::RestoreHeight};
    } else if (operation == "cart" && OnlyThese(*words, {"proj", "ellps", "a", "rf", "b"})) {
        if (const auto ellipsoid = EllipsoidOf(*words))
            step = ShiftStep{.kind = ShiftStep::Kind::ToGeocentric, .a = ellipsoid->first, .f = ellipsoid->second};
    } else if (operation == "helmert" &&
               OnlyThese(*words, {"proj", "x", "y", "z", "rx", "ry", "rz", "s", "convention"})) {
        step = ShiftStep{.kind = ShiftStep::Kind::Helmert};
        for (size_t i = 0; i < 3; ++i) {
            const auto shift = NumberOf(*words, std::array{"x", "y", "z"}[i], 0);
            if (!shift)
                return std::nullopt;
            step->translation[i] = *shift;
        }
        const auto rx = NumberOf(*words, "rx", 0), ry = NumberOf(*words, "ry", 0), rz = NumberOf(*words, "rz", 0);
        const auto s = NumberOf(*words, "s", 0);
        if (!rx || !ry || !rz || !s)
            return std::nullopt;
        const auto convention = words->find("convention");
        const bool rotates = *rx != 0 || *ry != 0 || *rz != 0;
        if (convention == words->end()
                ? rotates
                : convention->second != "position_vector" && convention->second != "coordinate_frame")
            return std::nullopt;
        // Seconds of arc, turning the position about the axes, or the frame the other way round; parts per million.
        const double sign = convention != words->end() && convention->second == "coordinate_frame" ? -1 : 1;
        const double x = sign * *rx * c_radiansPerDegree / 3600, y = sign * *ry * c_radiansPerDegree / 3600,
                     z = sign * *rz * c_radiansPerDegree / 3600;
        step->rotation = {{{1, -z, y}, {z, 1, -x}, {-y, x, 1}}};
        step->scale = 1 + *s * 1e-6;
    }
    if (step && inverse)
        return step->Inverted();
    return step;
}

/// A pipeline of `ShiftStep`s. The heights, once kept, come back as they were; between, each point is in longitude and
/// latitude, in degrees or radians, or geocentric.
template <class Real>
class ShiftPipeline final : public ShiftKernel {
public:
    ShiftPipeline(std::vector<ShiftStep> forward, std::vector<ShiftStep> inverse)
        : m_forward(std::move(forward)), m_inverse(std::move(inverse)) {}

    void Forward(std::span<WKSPoint> points, std::span<const double> heights,
                 std::vector<size_t>& others) const override {
        Run(m_forward, points, heights, others);
    }

    void Inverse(std::span<WKSPoint> points, std::span<const double> heights,
                 std::vector<size_t>& others) const override {
        Run(m_inverse, points, heights, others);
    }

private:
    /// Within a degree of a pole, geocentric coordinates are read back otherwise; there, and beyond two turns of
    /// longitude, PROJ serves.
    static constexpr double c_reachOfLatitude = 89 * c_radiansPerDegree, c_reachOfLongitude = 4 * c_pi;

    static void Run(const std::vector<ShiftStep>& steps, std::span<WKSPoint> points, std::span<const double> heights,
                    std::vector<size_t>& others) {
        for (size_t i = 0; i < points.size(); ++i) {
            const double height = heights.empty() || std::isnan(heights[i]) ? 0 : heights[i];
            if (!RunPoint(steps, points[i], height))
                others.push_back(i);
        }
    }

    /// Turns a position by a rotation whose diagonal is 1, or by its transpose.
    static void Turn(const std::array<std::array<double, 3>, 3>& r, bool transposed, Real& x, Real& y, Real& z) {
        const auto at = [&](size_t row, size_t column) { return transposed ? r[column][row] : r[row][column]; };
        const Real u = x + at(0, 1) * y + at(0, 2) * z, v = at(1, 0) * x + y + at(1, 2) * z,
                   w = at(2, 0) * x + at(2, 1) * y + z;
        x = u;
        y = v;
        z = w;
    }

    /// False where the point lies beyond the reach, which leaves it as it was.
    static bool RunPoint(const std::vector<ShiftStep>& steps, WKSPoint& point, double height) {
        using enum ShiftStep::Kind;
        if (!IsFinite(point))
            return false;
        Real x = point.x, y = point.y, z = height, kept = height;
        for (const ShiftStep& step : steps) {
            switch (step.kind) {
                case Affine:
                    x = step.xOffset + step.xScale * x;
                    y = step.yOffset + step.yScale * y;
                    break;
                case AffineInverse:
                    x = (x - step.xOffset) / step.xScale;
                    y = (y - step.yOffset) / step.yScale;
                    break;
                case SwapAxes: std::swap(x, y); break;
                case ToRadians:
                    x *= c_radiansPerDegree;
                    y *= c_radiansPerDegree;
                    break;
                case ToDegrees:
                    x /= c_radiansPerDegree;
                    y /= c_radiansPerDegree;
                    break;
                case KeepHeight: kept = z; break;
                case RestoreHeight: z = kept; break;
                case ToGeocentric: {
                    if (!(std::abs(y) <= c_reachOfLatitude && std::abs(x) <= c_reachOfLongitude))
                        return false;
                    const Real a = step.a, es = step.f * (2 - step.f);
                    Real sinPhi, cosPhi, sinLambda, cosLambda;
                    SinCos(y, sinPhi, cosPhi);
                    SinCos(x, sinLambda, cosLambda);
                    // The radius of curvature in the prime vertical.
                    const Real n = a / std::sqrt(1 - es * sinPhi * sinPhi);
                    x = (n + z) * cosPhi * cosLambda;
                    y = (n + z) * cosPhi * sinLambda;
                    z = (n * (1 - es) + z) * sinPhi;
                    break;
                }
                case ToGeodetic: {
                    // Bowring's closed form, from the parametric latitude of the point's direction.
                    const Real a = step.a, f = step.f, b = a * (1 - f), es = f * (2 - f), secondEs = es / (1 - es);
                    const Real p = std::hypot(x, y);
                    const Real t = z * a / (p * b), c = 1 / std::sqrt(1 + t * t), s = t * c;
                    const Real phi = std::atan2(z + secondEs * b * s * s * s, p - es * a * c * c * c);
                    const Real lambda = std::atan2(y, x);
                    if (step.heightRead) {
                        const Real sinPhi = std::sin(phi);
                        z = p / std::cos(phi) - a / std::sqrt(1 - es * sinPhi * sinPhi);
                    }
                    x = lambda;
                    y = phi;
                    break;
                }
                case Helmert:
                    Turn(step.rotation, false, x, y, z);
                    x = step.scale * x + step.translation[0];
                    y = step.scale * y + step.translation[1];
                    z = step.scale * z + step.translation[2];
                    break;
                case HelmertInverse:
                    // As PROJ undoes it: by the transposed rotation, which undoes it to the first order of the
                    // angles, as the transformations' parameters are published.
                    x = (x - step.translation[0]) / step.scale;
                    y = (y - step.translation[1]) / step.scale;
                    z = (z - step.translation[2]) / step.scale;
                    Turn(step.rotation, true, x, y, z);
                    break;
            }
        }
        point = {static_cast<double>(x), static_cast<double>(y)};
        return true;
    }

    std::vector<ShiftStep> m_forward, m_inverse;
};

/// Whether the steps lead from degrees back to degrees, each in the coordinates that it takes, every geocentric part
/// among heights that are kept and restored: then the heights come out as they went in.
bool LeadsBackToDegrees(std::span<const ShiftStep> steps) {
    using enum ShiftStep::Kind;
    enum class State { Degrees, Radians, Geocentric } state = State::Degrees;
    bool swapped = false, kept = false;
    for (const ShiftStep& step : steps) {
        const bool angles = state != State::Geocentric;
        switch (step.kind) {
            case Affine:
            case AffineInverse:
                if (state != State::Degrees)
                    return false;
                break;
            case SwapAxes:
                if (!angles)
                    return false;
                swapped = !swapped;
                break;
            case ToRadians:
            case ToDegrees:
                if (state != (step.kind == ToRadians ? State::Degrees : State::Radians))
                    return false;
                state = step.kind == ToRadians ? State::Radians : State::Degrees;
                break;
            case KeepHeight:
            case RestoreHeight:
                if (!angles || kept != (step.kind == RestoreHeight))
                    return false;
                kept = !kept;
                break;
            case ToGeocentric:
                if (state != State::Radians || swapped || !kept)
                    return false;
                state = State::Geocentric;
                break;
            case ToGeodetic:
                if (state != State::Geocentric)
                    return false;
                state = State::Radians;
                break;
            case Helmert:
            case HelmertInverse:
                if (state != State::Geocentric)
                    return false;
                break;
        }
    }
    return state == State::Degrees && !swapped && !kept;
}

/// The steps as PROJ runs them: without the affine steps that change nothing, nor the pairs of steps of which the
/// second undoes the first. A pair of them that restores the heights and keeps them again goes too, as in PROJ, so
/// that a second shift takes the heights that the first one gave. It marks the geodetic heights that nothing reads.
std::vector<ShiftStep> Simplified(std::vector<ShiftStep> steps) {
    using enum ShiftStep::Kind;
    std::erase_if(steps, [](const ShiftStep& step) {
        return (step.kind == Affine || step.kind == AffineInverse) && step.xOffset == 0 && step.yOffset == 0 &&
               step.xScale == 1 && step.yScale == 1;
    });
    static constexpr std::pair<ShiftStep::Kind, ShiftStep::Kind> c_undone[] = {
        {SwapAxes, SwapAxes}, {ToDegrees, ToRadians}, {ToRadians, ToDegrees}, {RestoreHeight, KeepHeight}};
    std::vector<ShiftStep> result;
    for (const ShiftStep& step : steps) {
        if (!result.empty() &&
            std::ranges::find(c_undone, std::pair(result.back().kind, step.kind)) != std::end(c_undone))
            result.pop_back();
        else
            result.push_back(step);
    }
    for (size_t i = 0; i < result.size(); ++i) {
        if (result[i].kind != ToGeodetic)
            continue;
        const auto next = std::find_if(
            result.begin() + static_cast<ptrdiff_t>(i) + 1, result.end(),
            [](const ShiftStep& later) { return later.kind == ToGeocentric || later.kind == RestoreHeight; });
        result[i].heightRead = next != result.end() && next->kind == ToGeocentric;
    }
    return result;
}

}  // namespace

std::unique_ptr<const MapKernel> MapKernel::For(StringView operation, Precision precision) {
    const auto words = WordsOf(operation);
    if (!words || !words->contains("proj"))
        return nullptr;
    const auto ellipsoid = EllipsoidOf(*words);
    if (!ellipsoid)
        return nullptr;
    const auto [a, f] = *ellipsoid;
    const String& projection = words->at("proj");
    if (projection == "utm" && OnlyThese(*words, {"proj", "zone", "south", "ellps", "a", "rf", "over"})) {
        const std::optional<double> zone = NumberOf(*words, "zone", 0);
        if (!zone || *zone != std::floor(*zone) || !(1 <= *zone && *zone <= 60))
            return nullptr;
        // The central meridian as PROJ computes it from the zone.
        const double lon0 = (*zone - 1 + 0.5) * c_pi / 30 - c_pi;
        return TransverseMercatorIn(precision, a, f, 0.9996, 0, lon0, 500000, words->contains("south") ? 1e7 : 0);
    }
    if (projection == "tmerc" &&
        OnlyThese(*words, {"proj", "lat_0", "lon_0", "k", "k_0", "x_0", "y_0", "ellps", "a", "rf", "over"})) {
        const auto lat0 = NumberOf(*words, "lat_0", 0), lon0 = NumberOf(*words, "lon_0", 0);
        const auto k0 = NumberOf(*words, "k", NumberOf(*words, "k_0", 1).value_or(c_nan));
        const auto x0 = NumberOf(*words, "x_0", 0), y0 = NumberOf(*words, "y_0", 0);
        if (!lat0 || !lon0 || !k0 || !x0 || !y0 || !(0.5 < *k0 && *k0 <= 1.5) || std::abs(*lat0) > 80)
            return nullptr;
        return TransverseMercatorIn(precision, a, f, *k0, *lat0 * c_radiansPerDegree, *lon0 * c_radiansPerDegree, *x0,
                                    *y0);
    }
    if (projection == "webmerc" &&
        OnlyThese(*words, {"proj", "lat_0", "lon_0", "x_0", "y_0", "k", "k_0", "ellps", "a", "rf", "over"})) {
        const auto lat0 = NumberOf(*words, "lat_0", 0), lon0 = NumberOf(*words, "lon_0", 0);
        const auto k0 = NumberOf(*words, "k", NumberOf(*words, "k_0", 1).value_or(c_nan));
        const auto x0 = NumberOf(*words, "x_0", 0), y0 = NumberOf(*words, "y_0", 0);
        if (!lat0 || !lon0 || !k0 || !x0 || !y0 || *lat0 != 0 || *lon0 != 0 || *k0 != 1)
            return nullptr;
        if (precision == Precision::Extended)
            return std::make_unique<WebMercator<long double>>(a, *x0, *y0);
        return std::make_unique<WebMercator<double>>(a, *x0, *y0);
    }
    if (projection == "stere" && OnlyThese(*words, {"proj", "lat_0", "lat_ts", "lon_0", "k", "k_0", "x_0", "y_0",
                                                    "ellps", "a", "rf", "b", "over"})) {
        const auto lat0 = NumberOf(*words, "lat_0", 0), lon0 = NumberOf(*words, "lon_0", 0);
        const auto latTs = NumberOf(*words, "lat_ts", 90);
        const auto k0 = NumberOf(*words, "k", NumberOf(*words, "k_0", 1).value_or(c_nan));
        const auto x0 = NumberOf(*words, "x_0", 0), y0 = NumberOf(*words, "y_0", 0);
        if (!lat0 || !lon0 || !latTs || !k0 || !x0 || !y0 || std::abs(*lat0) != 90 || !(0 < std::abs(*latTs)) ||
            std::abs(*latTs) > 90 || !(0.5 < *k0 && *k0 <= 1.5))
            return nullptr;
        // PROJ reads the latitude of true scale without its sign, and a scale beside it not at all.
        const bool atPole = std::abs(*latTs) == 90;
        if (!atPole && *k0 != 1)
            return nullptr;
        const std::optional<long double> scale = atPole ? std::optional<long double>(*k0) : std::nullopt;
        const long double trueScale = std::abs(*latTs) * c_radiansPerDegree;
        if (precision == Precision::Extended)
            return std::make_unique<PolarStereographic<long double>>(a, f, *lat0 > 0, scale, trueScale,
                                                                     *lon0 * c_radiansPerDegree, *x0, *y0);
        return std::make_unique<PolarStereographic<double>>(a, f, *lat0 > 0, scale, trueScale,
                                                            *lon0 * c_radiansPerDegree, *x0, *y0);
    }
    return nullptr;
}

std::unique_ptr<const ShiftKernel> ShiftKernel::For(StringView pipeline, MapKernel::Precision precision) {
    constexpr StringView c_pipeline = "+proj=pipeline", c_step = " +step ";
    if (!pipeline.starts_with(c_pipeline))
        return nullptr;
    const StringArray parts = Split(ReplaceAll(pipeline.substr(c_pipeline.size()), c_step, "\n"), '\n');
    if (parts.size() < 2 || !Trim(parts.front()).empty())
        return nullptr;
    std::vector<ShiftStep> steps;
    for (size_t i = 1; i < parts.size(); ++i) {
        std::optional<ShiftStep> step = ShiftStepOf(parts[i]);
        if (!step)
            return nullptr;
        steps.push_back(*step);
    }
    if (!LeadsBackToDegrees(steps))
        return nullptr;
    std::vector<ShiftStep> inverse;
    for (const ShiftStep& step : steps | std::views::reverse)
        inverse.push_back(step.Inverted());
    if (precision == MapKernel::Precision::Extended)
        return std::make_unique<ShiftPipeline<long double>>(Simplified(std::move(steps)),
                                                            Simplified(std::move(inverse)));
    return std::make_unique<ShiftPipeline<double>>(Simplified(std::move(steps)), Simplified(std::move(inverse)));
}

}  // namespace kessaline
