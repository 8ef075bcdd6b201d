#include "host/geometry/spatial_reference.h"

#include <future>
#include <mutex>

#include "host/geometry/coordinate_library.h"
#include "host/geometry/geodesy/detail/coordinate_system.h"
#include "host/geometry/registers.h"
#include "host/geometry/system_differences.h"
#include "platform/error.h"
#include "platform/parallel.h"

namespace kessaline {
namespace {

constexpr StringView c_unknownName = "Unknown";

/// Whether a reader of `text` finds the system `meant`: one that places points where it does, and that carries the
/// shift to WGS 84 that it carries, which a reader needs to shift it onto another datum without naming a
/// transformation.
bool ReadsBackAs(const String& text, const SpatialReference& meant) {
    try {
        const SpatialReference read = SpatialReference::Parse(text);
        return ComparePlaces(meant, read).Same() && LostDatumShift(meant, read).empty();
    } catch (const Error&) {
        return false;
    }
}

/// The numbers that follow the system in the text form, as ";XYTolerance=0.01".
struct Setting {
    StringView key;
    std::vector<double*> numbers;
    bool isPrecision = false;
};

std::vector<Setting> SettingsOf(SpatialReference& reference) {
    WKSEnvelope& domain = reference.XYDomain();
    return {
        {"XYResolution", {&reference.XY().resolution}, true},
        {"XYTolerance", {&reference.XY().tolerance}, true},
        {"XYDomain", {&domain.xMin, &domain.yMin, &domain.xMax, &domain.yMax}},
        {"ZResolution", {&reference.Z().resolution}, true},
        {"ZTolerance", {&reference.Z().tolerance}, true},
        {"ZDomain", {&reference.ZDomain().min, &reference.ZDomain().max}},
        {"MResolution", {&reference.M().resolution}, true},
        {"MTolerance", {&reference.M().tolerance}, true},
        {"MDomain", {&reference.MDomain().min, &reference.MDomain().max}},
    };
}

/// Empty for a setting that cannot be stored, such as an empty domain.
String NumbersText(const Setting& setting) {
    StringArray texts;
    for (const double* number : setting.numbers) {
        if (!std::isfinite(*number) || (setting.isPrecision && *number <= 0))
            return {};
        texts.push_back(NumberText(*number));
    }
    return Join(texts, ",");
}

void ApplySetting(SpatialReference& reference, StringView text) {
    const StringArray sides = Split(text, '=');
    for (const Setting& setting : SettingsOf(reference)) {
        if (sides.size() != 2 || !EqualsNoCase(Trim(sides[0]), setting.key))
            continue;
        const StringArray numbers = Split(sides[1], ',');
        if (numbers.size() != setting.numbers.size())
            break;
        for (size_t i = 0; i < numbers.size(); ++i)
            *setting.numbers[i] = ParseDouble(numbers[i]).value_or(c_nan);
        if (NumbersText(setting).empty())
            break;
        return;
    }
    throw Error(Format("\"{}\" is not a valid domain, resolution or tolerance of a spatial reference.", text),
                E_INVALIDARG);
}

/// Each domain is as wide as whole numbers of its resolution can be counted in a double.
void SetDefaultPrecision(SpatialReference& reference) {
    constexpr AxisPrecision c_inMeters;
    constexpr double c_steps = 9e15;
    const double metersPerUnit = reference.MetersPerUnit();
    reference.XY() = {c_inMeters.resolution / metersPerUnit, c_inMeters.tolerance / metersPerUnit};
    const double reach = reference.IsGeographic() ? 400 : std::round(reference.XY().resolution * c_steps / 2);
    reference.XYDomain() = {-reach, -reach, reach, reach};
    reference.ZDomain() = reference.MDomain() = {-100'000, c_inMeters.resolution * c_steps - 100'000};
}

/// Where the settings that may follow the system begin.
size_t SettingsStart(StringView text) {
    // Well-known text may hold semicolons of its own, but none after its last bracket.
    return std::min(text.find(';', text.find_last_of("]}") + 1), text.size());
}

/// The text of the system itself.
StringView SystemPart(StringView text) {
    return Trim(text.substr(0, SettingsStart(text)));
}

bool NamesUnknownSystem(StringView system) {
    return system.empty() || EqualsNoCase(system, c_unknownName);
}

}  // namespace

/// Parsed once for all copies, on whichever thread first asks; a failure is kept and thrown to every one that asks.
class SpatialReference::Unread {
public:
    explicit Unread(StringView text) : text(text), m_texts{String(text)}, m_textIsKnown(true) {}
    /// The first of `texts` that parses, else the unknown system; never a failure.
    Unread(StringArray texts, std::function<void()> whenNoneReads)
        : m_texts(std::move(texts)), m_textIsKnown(false), m_whenNoneReads(std::move(whenNoneReads)) {}

    /// As `Text` wrote it, and so as `Text` would write it again once it is read; empty where the text is to be chosen.
    const String text;

    /// Whether `text` is the text, so that it is given back unread, and the reference is known to be of a system.
    bool TextIsKnown() const { return m_textIsKnown; }

    const SpatialReference& Parsed() {
        std::call_once(m_once, [this] {
            if (!m_textIsKnown)
                return ParseFirst();
            try {
                m_parsed = Parse(text);
            } catch (...) {
                m_failure = std::current_exception();
            }
        });
        if (m_failure)
            std::rethrow_exception(m_failure);
        return m_parsed;
    }

private:
    void ParseFirst() {
        for (const String& each : m_texts) {
            try {
                if (!each.empty()) {
                    m_parsed = Parse(each);
                    return;
                }
            } catch (const Error&) {
            }
        }
        if (m_whenNoneReads)
            m_whenNoneReads();
    }

    const StringArray m_texts;
    const bool m_textIsKnown;
    const std::function<void()> m_whenNoneReads;
    std::once_flag m_once;
    SpatialReference m_parsed;
    std::exception_ptr m_failure;
};

SpatialReference::SpatialReference() {
    SetDefaultPrecision(*this);
}

SpatialReference SpatialReference::ParseWhenUsed(StringView text) {
    // The unknown system costs nothing to read.
    if (NamesUnknownSystem(SystemPart(text)))
        return Parse(text);
    SpatialReference reference;
    reference.m_unread = std::make_shared<Unread>(text);
    return reference;
}

SpatialReference SpatialReference::ParseFirstWhenUsed(StringArray texts, std::function<void()> whenNoneReads) {
    std::erase_if(texts, [](const String& text) { return Trim(text).empty(); });
    if (texts.empty())
        return {};
    SpatialReference reference;
    reference.m_unread = std::make_shared<Unread>(std::move(texts), std::move(whenNoneReads));
    return reference;
}

const SpatialReference& SpatialReference::Parsed() const {
    return m_unread->Parsed();
}

SpatialReference& SpatialReference::ReadHere() {
    if (m_unread) {
        SpatialReference parsed = m_unread->Parsed();
        *this = std::move(parsed);
    }
    return *this;
}

SpatialReference SpatialReference::Parse(StringView text) {
    const StringView system = SystemPart(text);
    const size_t settingsStart = SettingsStart(text);

    SpatialReference reference;
    if (!NamesUnknownSystem(system))
        reference.m_system = System::Find(StartsWithNoCase(system, "EPSG:") ? ToUpper(system) : String(system));
    SetDefaultPrecision(reference);
    for (const String& setting : Split(text.substr(settingsStart), ';')) {
        if (!Trim(setting).empty())
            ApplySetting(reference, setting);
    }
    return reference;
}

SpatialReference SpatialReference::FromEpsg(int code) {
    return Parse(Format("EPSG:{}", code));
}

StringArray SystemRegisters() {
    StringArray registers = {"EPSG"};
    const ProjDatabase proj;
    PROJ_STRING_LIST listed = Proj().getAuthoritiesFromDatabase(proj);
    for (PROJ_STRING_LIST name = listed; name && *name; ++name) {
        if (!EqualsNoCase(*name, "EPSG"))
            registers.emplace_back(*name);
    }
    Proj().stringListDestroy(listed);
    return registers;
}

SpatialReference SpatialReference::FromAnyAuthority(int code) {
    const StringArray authorities = SystemRegisters();
    {
        const ProjDatabase proj;
        const String text = std::to_string(code);
        for (const String& authority : authorities) {
            const ProjObject found(
                Proj().createFromDatabase(proj, authority.c_str(), text.c_str(), PJ_CATEGORY_CRS, false, nullptr));
            if (found)
                return Parse(Format("{}:{}", authority, code));
        }
    }
    throw Error(Format("No authority of PROJ's database has a coordinate system of the code {}.", code));
}

SpatialReference SpatialReference::Projected(StringView name, const SpatialReference& geographic,
                                             StringView projection) {
    if (!geographic.GetSystem() || !geographic.GetSystem()->geodetic)
        throw Error(Format("A projected system needs a datum; {} has none.", geographic.Name()));
    ProjDatabase proj;
    // PROJ reads a projection only as the conversion of a projected system, which is then put on the datum.
    const ProjObject parsed(Proj().create(proj, Format("{} +type=crs", projection).c_str()));
    const ProjObject conversion(parsed && Proj().getType(parsed.get()) == PJ_TYPE_PROJECTED_CRS
                                    ? Proj().crsGetCoordoperation(proj, parsed.get())
                                    : nullptr);
    if (!conversion || Proj().getType(conversion.get()) != PJ_TYPE_CONVERSION)
        throw Error(Format("{} names no projection of a projected coordinate system.", projection));
    const ProjObject axes(Proj().createCartesian2DCs(proj, PJ_CART2D_EASTING_NORTHING, "metre", 1.0));
    const ProjObject crs(Proj().createProjectedCrs(proj, String(name).c_str(), geographic.GetSystem()->geodetic.get(),
                                                   conversion.get(), axes.get()));
    if (!crs)
        throw Error(Format("The projected system {} cannot be made from {}.", name, projection));
    return System::ReferenceTo(proj, crs.get());
}

String SpatialReference::Text() const {
    if (m_unread)
        return m_unread->TextIsKnown() ? m_unread->text : Parsed().Text();
    SpatialReference actual = *this, plain = *this;
    SetDefaultPrecision(plain);
    const std::vector<Setting> settings = SettingsOf(actual), defaults = SettingsOf(plain);

    String text(m_system ? m_system->text : c_unknownName);
    for (size_t i = 0; i < settings.size(); ++i) {
        const String numbers = NumbersText(settings[i]);
        if (!numbers.empty() && numbers != NumbersText(defaults[i]))
            text += Format(";{}={}", settings[i].key, numbers);
    }
    return text;
}

String SpatialReference::Name() const {
    if (m_unread)
        return Parsed().Name();
    return m_system ? m_system->name : String(c_unknownName);
}

std::optional<int> SpatialReference::EpsgCode() const {
    if (m_unread)
        return Parsed().EpsgCode();
    return m_system ? m_system->Identify() : std::nullopt;
}

std::optional<std::pair<String, int>> SpatialReference::RegisterCode() const {
    if (m_unread)
        return Parsed().RegisterCode();
    return m_system ? m_system->IdentifyInAnyRegister() : std::nullopt;
}

String SpatialReference::Wkt(WktDialect dialect) const {
    if (m_unread)
        return Parsed().Wkt(dialect);
    if (!m_system)
        return {};
    String text, instead;
    {
        const ProjDatabase proj;
        const std::optional<String>& written = m_system->wkt.at(static_cast<size_t>(dialect));
        if (written)
            return *written;
        const auto write = [&](PJ_WKT_TYPE type) {
            const char* const options[] = {"MULTILINE=NO", nullptr};
            const char* wkt = Proj().asWkt(proj, m_system->whole.get(), type, options);
            return String(wkt ? wkt : "");
        };
        // PROJ lists the dialect of .prj files right after GDAL's. A system that a dialect cannot express is written
        // in the next one that can.
        if (dialect == WktDialect::PrjFile) {
            text = write(static_cast<PJ_WKT_TYPE>(PJ_WKT1_GDAL + 1));
            instead = write(PJ_WKT1_GDAL);
        }
        if (text.empty() && dialect != WktDialect::Version2)
            text = write(PJ_WKT1_GDAL);
        if (dialect == WktDialect::Version1Parts)
            return *(m_system->wkt.at(static_cast<size_t>(dialect)) = text.empty() ? write(PJ_WKT2_2019) : text);
        if (text.empty())
            text = write(PJ_WKT2_2019);
        else if (dialect == WktDialect::Version1) {
            instead = write(PJ_WKT2_2019);
            // Held while it is weighed, as weighing it asks for it.
            m_system->wkt.at(static_cast<size_t>(dialect)) = text;
        }
    }
    // The first version has no words for all that the second has, as the axes of a map that runs south and west:
    // a system that a reader of it would place otherwise is written in the second.
    if (dialect == WktDialect::Version1 && !instead.empty() && !ReadsBackAs(text, *this)) {
        const ProjDatabase proj;
        return *(m_system->wkt.at(static_cast<size_t>(dialect)) = std::move(instead));
    }
    // The dialect of .prj files has no words for a shift to WGS 84, for the spheres that PROJ takes the place of an
    // ellipsoid, nor for a projection that PROJ alone names, which it writes as "PROJ_airy" where no reader takes it
    // back. Where what a reader makes of it is not the system, by where the two place points, GDAL's dialect, which
    // keeps them (the last in the PROJ string that it adds), is written where that is.
    if (dialect == WktDialect::PrjFile && !instead.empty() && instead != text && !ReadsBackAs(text, *this) &&
        ReadsBackAs(instead, *this))
        text = std::move(instead);
    const ProjDatabase proj;
    std::optional<String>& written = m_system->wkt.at(static_cast<size_t>(dialect));
    if (!written || dialect == WktDialect::Version1)
        written = std::move(text);
    return *written;
}

bool SpatialReference::IsUnknown() const {
    if (m_unread)
        return m_unread->TextIsKnown() ? false : Parsed().IsUnknown();
    return !m_system;
}

bool SpatialReference::IsGeographic() const {
    if (m_unread)
        return Parsed().IsGeographic();
    return m_system && m_system->kind == System::Kind::Geographic;
}

bool SpatialReference::IsProjected() const {
    if (m_unread)
        return Parsed().IsProjected();
    return m_system && m_system->kind == System::Kind::Projected;
}

bool SpatialReference::SameCoordinateSystem(const SpatialReference& other) const {
    if (m_unread || other.m_unread)
        return Read().SameCoordinateSystem(other.Read());
    return m_system && other.m_system ? m_system->IsEquivalentTo(*other.m_system) : m_system == other.m_system;
}

SpatialReference SpatialReference::GeographicBase() const {
    if (m_unread)
        return Parsed().GeographicBase();
    return IsProjected() || (m_system && m_system->isDerived)
               ? System::ReferenceTo(ProjDatabase(), m_system->geodetic.get())
               : *this;
}

Ellipsoid SpatialReference::GetEllipsoid() const {
    if (m_unread)
        return Parsed().GetEllipsoid();
    return m_system ? m_system->ellipsoid : c_wgs84Ellipsoid;
}

LinearUnit SpatialReference::Unit() const {
    if (m_unread)
        return Parsed().Unit();
    if (!m_system)
        return LinearUnit::Unknown;
    if (IsGeographic())
        return std::abs(Proj().todeg(m_system->unitSize) - 1) < 1e-9 ? LinearUnit::DecimalDegrees : LinearUnit::Unknown;
    // Loose enough for the survey foot and its kin to count as the unit that they are named after.
    for (int i = static_cast<int>(LinearUnit::Inches); i <= static_cast<int>(LinearUnit::Decimeters); ++i) {
        if (std::abs(kessaline::MetersPerUnit(static_cast<LinearUnit>(i)) / m_system->unitSize - 1) < 2e-5)
            return static_cast<LinearUnit>(i);
    }
    return LinearUnit::Unknown;
}

double SpatialReference::MetersPerUnit() const {
    if (m_unread)
        return Parsed().MetersPerUnit();
    if (!m_system)
        return 1;
    return IsGeographic() ? m_system->unitSize * m_system->ellipsoid.semiMajorAxis : m_system->unitSize;
}

double SpatialReference::ToUnits(LinearDistance distance) const {
    if (m_unread)
        return Parsed().ToUnits(distance);
    if (!m_system || distance.unit == LinearUnit::Unknown)
        return distance.value;
    if (IsGeographic() && distance.unit == LinearUnit::DecimalDegrees)
        return Unit() == distance.unit ? distance.value : Proj().torad(distance.value) / m_system->unitSize;
    return distance.value * (kessaline::MetersPerUnit(distance.unit) / MetersPerUnit());
}

double SpatialReference::ToUnits(ArealMeasure area) const {
    if (m_unread)
        return Parsed().ToUnits(area);
    if (!m_system || area.unit == ArealUnit::Unknown)
        return area.value;
    return area.value * (SquareMetersPerUnit(area.unit) / (MetersPerUnit() * MetersPerUnit()));
}

bool SpatialReference::TakesAsDegrees(LinearUnit unit) const {
    return IsGeographic() && unit != LinearUnit::Unknown && unit != LinearUnit::DecimalDegrees;
}

bool SpatialReference::TakesAsDegrees(ArealUnit unit) const {
    return IsGeographic() && unit != ArealUnit::Unknown;
}

bool SpatialReference::operator==(const SpatialReference& other) const {
    const auto close = [](AxisPrecision a, AxisPrecision b) {
        // The defaults of one system differ in their last digits where two texts round its unit differently.
        return std::abs(a.resolution / b.resolution - 1) < 1e-9 && std::abs(a.tolerance / b.tolerance - 1) < 1e-9;
    };
    // Copies of one unread text are equal without reading it.
    if (m_unread && m_unread == other.m_unread)
        return true;
    const SpatialReference &a = Read(), &b = other.Read();
    return close(a.m_xy, b.m_xy) && a.m_z == b.m_z && a.m_m == b.m_m && a.m_xyDomain == b.m_xyDomain &&
           a.m_zDomain == b.m_zDomain && a.m_mDomain == b.m_mDomain && a.SameCoordinateSystem(b);
}

namespace {

/// What `PrepareCoordinateSystemsAhead` started, if anything.
std::future<void>& PreparingAhead() {
    static std::future<void> preparing;
    return preparing;
}

}  // namespace

void PrepareCoordinateSystemsAhead() {
    static std::once_flag started;
    std::call_once(started, [] {
        // On one core the thread would only take turns with the work that it was to run beside, and prepare what the
        // run may never ask for.
        if (ThreadCount() < 2)
            return;
        PreparingAhead() = std::async(std::launch::async, [] {
            // What fails here fails again, and is reported, where the run asks about a system.
            try {
                const ProjDatabase proj;
                const ProjObject stored(
                    Proj().createFromDatabase(proj, "EPSG", "4326", PJ_CATEGORY_CRS, false, nullptr));
                const char* wkt = stored ? Proj().asWkt(proj, stored.get(), PJ_WKT2_2019, nullptr) : nullptr;
                const ProjObject read(wkt ? Proj().createFromWkt(proj, wkt, nullptr, nullptr, nullptr) : nullptr);
                if (read)
                    Proj().asWkt(proj, read.get(), PJ_WKT1_GDAL, nullptr);
            } catch (...) {
            }
        });
    });
}

void AwaitCoordinateSystemsAhead() {
    if (std::future<void>& preparing = PreparingAhead(); preparing.valid())
        preparing.wait();
}

}  // namespace kessaline
