/*
 * Finds the operations that shift coordinates between two datums, resolves the names users pick
 * them by, and joins them into chains. PROJ operations become GeoTransformation values whose
 * pipelines take and give degrees from Greenwich, longitude first, so that steps from different
 * systems can follow one another without regard to axes or units. A name is sought among the
 * custom transformations, then in PROJ's database, then among the shifts that the two systems
 * carry, and last among what PROJ offers for the pair. Reversing a step only flips a flag and its
 * name, and Connect decides which steps need it.
 */
#include "host/geometry/geodesy/transformation.h"

#include <map>
#include <mutex>

#include "host/geometry/geodesy/custom_transformation.h"
#include "host/geometry/geodesy/detail/coordinate_system.h"
#include "host/geometry/geodesy/detail/operation.h"
#include "platform/error.h"

namespace kessaline {
namespace {

// IsUnknown is asked first, because GetSystem() is dereferenced right after it. Code below that
// uses the system's members relies on this check having passed.
bool HasDatum(const SpatialReference& reference) {
    return !reference.IsUnknown() && reference.GetSystem()->geodetic;
}

// A system without a datum matches nothing here, not even another one without a datum. The public
// method below differs on that point.
bool SameDatum(const SpatialReference& a, const SpatialReference& b) {
    return HasDatum(a) && HasDatum(b) && a.GetSystem()->SameDatumAs(*b.GetSystem());
}

}  // namespace

bool SpatialReference::SameDatum(const SpatialReference& other) const {
    // When either side lacks a datum, the two are the same only if both lack it.
    if (!HasDatum(*this) || !HasDatum(other))
        return HasDatum(*this) == HasDatum(other);
    // The qualification is needed: inside the class, the plain name would find this method and not
    // the free function.
    return kessaline::SameDatum(*this, other);
}

namespace {

/// The steps from degrees of longitude from Greenwich and latitude to what an operation takes in a system.
StringArray StepsInto(const SpatialReference& reference) {
    const CoordinateSystem& system = *reference.GetSystem();
    if (!reference.IsGeographic()) {
        // Geocentric operations take X, Y and Z in meters, so degrees become radians first, as
        // cart expects, and then go onto the system's own ellipsoid.
        return {"+proj=unitconvert +xy_in=deg +xy_out=rad",
                Format("+proj=cart +a={} +f={}", system.ellipsoid.semiMajorAxis, system.ellipsoid.flattening)};
    }
    // The scale is units per degree. With grads, a unit is 0.9 degrees, so the scale is 1.1111.
    const double scale = reference.Unit() == LinearUnit::DecimalDegrees ? 1 : 1 / Proj().todeg(system.unitSize);
    // The output is scale * (longitude - prime meridian). For a meridian at 2.5 degrees and a unit
    // of 0.9 degrees, longitude 7 gives 1.1111 * 4.5 = 5 grads, while latitude is only scaled.
    StringArray steps{Format("+proj=affine +xoff={} +s11={} +s22={}", -system.primeMeridian * scale, scale, scale)};

    const ProjDatabase proj;
    const char* direction = "";
    const ProjObject axes(Proj().crsGetCoordinateSystem(proj, system.geodetic.get()));
    Proj().csGetAxisInfo(proj, axes.get(), 0, nullptr, nullptr, &direction, nullptr, nullptr, nullptr, nullptr);
    // The first axis tells the order. The swap has to come last, since the affine step applies the
    // meridian's offset to x, which must still be the longitude there.
    if (EqualsNoCase(direction, "north"))
        steps.push_back("+proj=axisswap +order=2,1");
    return steps;
}

/// The names of an operation's steps, without the changes of axes between them, which each step here brings itself.
StringArray StepNames(StringView name) {
    // Split takes a single character, so the separator of three becomes a line break first.
    StringArray names = Split(ReplaceAll(name, " + ", "\n"), '\n');
    std::erase_if(names, [](const String& step) {
        return ContainsNoCase(step, "axis order change") || step.starts_with("Null geographic offset ") ||
               (ContainsNoCase(step, "Conversion from ") && ContainsNoCase(step, "(geo"));
    });
    // If every step was dropped, the whole name is kept, so the result is never empty and a
    // transformation never loses its name.
    return names.empty() ? StringArray{String(name)} : names;
}

/// None for an operation that cannot be run, that leads between other things than datums, or that is PROJ's guess.
std::optional<GeoTransformation> FromOperation(const ProjDatabase& proj, const PJ* operation) {
    const ProjObject source(Proj().getSourceCrs(proj, operation)), target(Proj().getTargetCrs(proj, operation));
    const String text = proj.PipelineText(operation);
    // PROJ offers a ballpark operation when it knows no real shift; it would leave the datum
    // difference in the data unnoticed.
    if (!source || !target || text.empty() || Proj().coordoperationHasBallparkTransformation(proj, operation))
        return std::nullopt;
    GeoTransformation result{Join(StepNames(NameOf(operation)), " + "),
                             CoordinateSystem::ReferenceTo(proj, source.get()),
                             CoordinateSystem::ReferenceTo(proj, target.get())};
    // StepsInto knows only geographic and geocentric systems, so projected ends are turned away
    // before it is called.
    if (!HasDatum(result.from) || !HasDatum(result.to) || result.from.IsProjected() || result.to.IsProjected())
        return std::nullopt;

    // Three parts in a row: from degrees into the source's axes and units, the operation itself,
    // and then the target's steps undone.
    result.pipeline = Format("+proj=pipeline +step {} {}", Join(StepsInto(result.from), " +step "), StepsOf(text));
    const StringArray intoTarget = StepsInto(result.to);
    // Undoing a sequence means undoing its last step first. If the way into the target is affine
    // and then axisswap, the pipeline ends with the inverse axisswap and then the inverse affine.
    for (const String& step : intoTarget | std::views::reverse)
        result.pipeline += " +step +inv " + step;

    // PROJ gives a negative number when the accuracy is not known; the field then keeps its
    // default.
    if (const double accuracy = Proj().coordoperationGetAccuracy(proj, operation); accuracy >= 0)
        result.accuracy = accuracy;
    for (int i = 0; i < Proj().coordoperationGetGridUsedCount(proj, operation); ++i) {
        const char* name = "";
        int isInstalled = false;
        Proj().coordoperationGetGridUsed(proj, operation, i, &name, nullptr, nullptr, nullptr, nullptr, nullptr,
                                         &isInstalled);
        // A missing grid is recorded and does not rule the operation out, so that callers can name
        // the file to the user or filter the candidate themselves.
        if (!isInstalled)
            result.missingGrids.push_back(name);
    }
    return result;
}

/// The shift into another datum that a system carries with it, as one with a TOWGS84 clause does.
std::optional<GeoTransformation> CarriedShift(const ProjDatabase& proj, const SpatialReference& reference) {
    const PJ* whole = reference.GetSystem()->whole.get();
    // PROJ represents a system with its own shift as a bound CRS; every other type carries none.
    // The reference must have passed HasDatum, as its system is dereferenced here.
    if (Proj().getType(whole) != PJ_TYPE_BOUND_CRS)
        return std::nullopt;
    const ProjObject operation(Proj().crsGetCoordoperation(proj, whole));
    std::optional<GeoTransformation> shift = operation ? FromOperation(proj, operation.get()) : std::nullopt;
    // The shift counts only if it starts at the datum of the system that carries it, which the
    // callers take for granted when they use it.
    return shift && SameDatum(shift->from, reference) ? std::move(shift) : std::nullopt;
}

/// The shift that either system carries, when it leads between the datums of `from` and `to`, either way.
std::optional<GeoTransformation> AttachedShift(const ProjDatabase& proj, const SpatialReference& from,
                                               const SpatialReference& to) {
    // The shift of `from` is tried first and used as it stands. That of `to` leads away from the
    // target, so it is turned round before it is returned.
    for (const auto& [own, other, isReversed] : {std::tuple(&from, &to, false), std::tuple(&to, &from, true)}) {
        std::optional<GeoTransformation> shift = CarriedShift(proj, *own);
        if (shift && SameDatum(shift->to, *other))
            return isReversed ? shift->Reversed() : std::move(shift);
    }
    return std::nullopt;
}

/// A pipeline that undoes another: its steps in the reverse order, each turned round.
String InversePipeline(StringView pipeline) {
    constexpr StringView c_step = " +step ", c_inverse = "+inv ";
    const StringArray parts = Split(ReplaceAll(pipeline, c_step, "\n"), '\n');
    // The first part is the head of the pipeline, before any step. It stays in front, and the loop
    // below stops before reaching it.
    String result = parts.front();
    for (size_t i = parts.size(); i-- > 1;) {
        const StringView step = parts[i];
        result += c_step;
        // "+proj=pipeline +step A +step +inv B" becomes "+proj=pipeline +step B +step +inv A". The
        // flag is recognised only at the start of a step.
        result +=
            step.starts_with(c_inverse) ? String(step.substr(c_inverse.size())) : String(c_inverse) + String(step);
    }
    return result;
}

/// The ways through the datum that one system's carried shift leads to, on to the other system's datum by what PROJ
/// has between the two, as PROJ itself goes from such a system: the flowlines' GRS 1980 through its zero shift to
/// WGS 84 and on to NAD83.
std::vector<GeoTransformation> ThroughCarriedShift(const ProjDatabase& proj, const SpatialReference& from,
                                                   const SpatialReference& to, std::span<const double> area,
                                                   bool installedGrids) {
    std::vector<GeoTransformation> ways;
    for (const bool fromCarries : {true, false}) {
        const std::optional<GeoTransformation> shift = CarriedShift(proj, fromCarries ? from : to);
        const SpatialReference& other = fromCarries ? to : from;
        // A shift that already ends at the other datum needs no second leg; AttachedShift covers
        // that case.
        if (!shift || !HasDatum(shift->to) || SameDatum(shift->to, other))
            continue;
        const PJ* hub = shift->to.GetSystem()->geodetic.get();
        const PJ* far = other.GetSystem()->geodetic.get();
        // PROJ is asked for the leg in the direction of travel: away from the hub when `from`
        // carries the shift, towards it when `to` does. No leg has to be turned round afterwards.
        for (const ProjObject& operation : fromCarries ? proj.Operations(hub, far, area, false, installedGrids)
                                                       : proj.Operations(far, hub, area, false, installedGrids)) {
            const std::optional<GeoTransformation> step = FromOperation(proj, operation.get());
            if (!step)
                continue;
            GeoTransformation way{
                .from = from.GeographicBase(), .to = to.GeographicBase(), .missingGrids = step->missingGrids};
            if (fromCarries) {
                way.name = shift->name + " + " + step->name;
                // The two pipelines fit together because the first ends in degrees from Greenwich
                // and the second begins with them.
                way.pipeline = shift->pipeline + " " + StepsOf(step->pipeline);
            } else {
                way.name = step->name + " + ~" + shift->name;
                // Here the shift runs backwards inside a longer pipeline, so the text itself is
                // inverted; the flag that Reversed() flips holds for a whole transformation only.
                // The "~" in the name says the same.
                way.pipeline = step->pipeline + " " + StepsOf(InversePipeline(shift->pipeline));
            }
            ways.push_back(std::move(way));
        }
    }
    return ways;
}

/// What PROJ has between two datums, best first, whether or not the grids are installed, and after them the shift
/// that either system carries.
std::vector<GeoTransformation> Candidates(const SpatialReference& from, const SpatialReference& to, bool vertical,
                                          std::span<const double> area = {}, bool installedGrids = false) {
    const auto end = [&](const SpatialReference& reference) {
        return (vertical ? reference.GetSystem()->withHeights : reference.GetSystem()->geodetic).get();
    };
    std::vector<GeoTransformation> candidates;
    // HasDatum comes before `end`, which dereferences the system. With `vertical`, both systems
    // need heights, or there are no candidates.
    if (!HasDatum(from) || !HasDatum(to) || !end(from) || !end(to))
        return candidates;
    const ProjDatabase proj;
    for (const ProjObject& operation : proj.Operations(end(from), end(to), area, false, installedGrids)) {
        if (auto candidate = FromOperation(proj, operation.get()))
            candidates.push_back(std::move(*candidate));
    }
    // The shifts that systems carry are considered only for horizontal requests.
    if (vertical)
        return candidates;
    if (auto attached = AttachedShift(proj, from, to)) {
        // Added behind PROJ's own operations, so a caller that takes the first candidate uses a
        // carried shift only when nothing else is left.
        candidates.push_back(std::move(*attached));
    } else {
        for (GeoTransformation& way : ThroughCarriedShift(proj, from, to, area, installedGrids))
            candidates.push_back(std::move(way));
    }
    return candidates;
}

/// West, south, east and north; nothing when the extent is nowhere on the earth.
std::vector<double> AreaOfInterest(const SpatialReference& reference, const WKSEnvelope& extent) {
    // PROJ finds no overlap with an area that has no size, as that of a single point.
    const WKSEnvelope area = Projector(reference, SpatialReference::FromEpsg(4326)).Project(extent).Expanded(1e-6);
    // An empty list means no restriction to Candidates, so an extent off the earth does not
    // exclude any operation.
    if (area.IsEmpty() || area.yMin > 90 || area.yMax < -90)
        return {};
    // Folding would collapse a full circle: 0 and 360 both become 0. Such an area is written as
    // -180 to 180 instead.
    const bool isAllRound = area.Width() >= 360;
    // Longitudes are folded into -180 to 180. An area from 170 to 190 becomes west 170 and east
    // -170, where west greater than east means that it crosses the antimeridian.
    return {isAllRound ? -180 : std::remainder(area.xMin, 360), std::max(area.yMin, -90.0),
            isAllRound ? 180 : std::remainder(area.xMax, 360), std::min(area.yMax, 90.0)};
}

std::optional<GeoTransformation> LookUpInDatabaseOnce(StringView name) {
    const ProjDatabase proj;
    std::vector<ProjObject> operations;
    // Text such as "EPSG:1234" is a code, with the authority in any case. Anything else is
    // searched for as a name.
    if (const StringArray code = Split(name, ':'); code.size() == 2 && ParseInteger(code[1]))
        operations.emplace_back(Proj().createFromDatabase(proj, ToUpper(code[0]).c_str(), code[1].c_str(),
                                                          PJ_CATEGORY_COORDINATE_OPERATION, true, nullptr));
    else
        operations = proj.FindByName(name, PJ_TYPE_OTHER_COORDINATE_OPERATION);
    for (const ProjObject& operation : operations) {
        // Several operations can share a name, and a code may yield a null object. The first one
        // that converts to a usable transformation wins.
        if (auto found = operation ? FromOperation(proj, operation.get()) : std::nullopt)
            return found;
    }
    return std::nullopt;
}

/// PROJ's database does not change while the process runs, and a search of it by name takes milliseconds, which every
/// projector that shifts a datum would spend again.
std::optional<GeoTransformation> LookUpInDatabase(StringView name) {
    static std::mutex guard;
    static std::map<String, std::optional<GeoTransformation>, std::less<>> found;
    {
        const std::lock_guard lock(guard);
        // An unknown name is stored as well, as an empty value, so repeated misses do not search
        // the database again.
        if (const auto known = found.find(name); known != found.end())
            return known->second;
    }
    // The search runs without the lock, so a slow one does not hold up other threads. Two threads
    // may look up the same name at once; emplace then keeps the first result and both return it.
    std::optional<GeoTransformation> looked = LookUpInDatabaseOnce(name);
    const std::lock_guard lock(guard);
    return found.emplace(String(name), std::move(looked)).first->second;
}

Error UnknownName(StringView name) {
    return Error(Format("There is no transformation called \"{}\".", name));
}

/// The shift that one of two systems carries, by its name with or without "~".
std::optional<GeoTransformation> CarriedShiftNamed(StringView name, const SpatialReference& from,
                                                   const SpatialReference& to) {
    const ProjDatabase proj;
    for (const SpatialReference* carrier : {&from, &to}) {
        // The shift comes back in its forward direction even for a name with "~", because Connect
        // turns each step as the chain requires.
        if (auto shift = HasDatum(*carrier) ? CarriedShift(proj, *carrier) : std::nullopt;
            shift && EqualsNoCase(shift->name, name.substr(name.starts_with('~'))))
            return shift;
    }
    return std::nullopt;
}

/// The transformations that a name stands for; none when it is unknown. A step may be the shift that one of the two
/// systems carries.
std::vector<GeoTransformation> LookUpSteps(StringView name, const SpatialReference& from, const SpatialReference& to) {
    // The whole name goes first, since a single transformation may itself have " + " in its name.
    if (auto whole = LookUpTransformation(name))
        return {std::move(*whole)};
    std::vector<GeoTransformation> steps;
    for (const String& piece : StepNames(name)) {
        // The whole name was looked up above; a name of one step may still be the shift that a system carries.
        auto step = piece == name ? std::nullopt : LookUpTransformation(piece);
        if (!step)
            step = CarriedShiftNamed(piece, from, to);
        // One unknown piece makes the whole name unknown; a partial chain is never returned.
        if (!step)
            return {};
        steps.push_back(std::move(*step));
    }
    return steps;
}

/// Turns each step the way that the one before asks for. False when they do not lead from `from` to `to`.
bool Connect(std::span<GeoTransformation> steps, SpatialReference from, const SpatialReference& to) {
    for (GeoTransformation& step : steps) {
        // From A to C with the steps B to A and B to C, the first does not start at A and is
        // turned to run from A to B; the second then fits as it is.
        if (!SameDatum(from, step.from))
            step = step.Reversed();
        if (!SameDatum(from, step.from))
            return false;
        // `from` is a copy that moves along the chain and holds the datum reached so far.
        from = step.to;
    }
    return SameDatum(from, to);
}

/// The same, or the steps in the other order: a chain named for the way there, on the way back.
bool ConnectEitherWay(std::vector<GeoTransformation>& steps, const SpatialReference& from, const SpatialReference& to) {
    if (Connect(steps, from, to))
        return true;
    // The failed attempt may have left some steps turned round. That does no harm, as Connect
    // checks the direction of each step anew.
    std::ranges::reverse(steps);
    return Connect(steps, from, to);
}

std::optional<GeoTransformation> FindCandidate(StringView name, const SpatialReference& from,
                                               const SpatialReference& to, bool vertical) {
    // The whole list is searched without an area, so a name chosen for one extent is still found
    // when the data lies elsewhere.
    for (GeoTransformation& candidate : Candidates(from, to, vertical)) {
        if (EqualsNoCase(candidate.name, name))
            return std::move(candidate);
    }
    // The name that was chosen for the way there, on the way back.
    for (const GeoTransformation& candidate : Candidates(to, from, vertical)) {
        if (EqualsNoCase(candidate.name, name))
            return candidate.Reversed();
    }
    return std::nullopt;
}

std::vector<GeoTransformation> ChainDatums(std::span<const String> names, const SpatialReference& from,
                                           const SpatialReference& to) {
    std::vector<GeoTransformation> steps;
    std::optional<String> unknown;
    for (const String& name : names) {
        const std::vector<GeoTransformation> found = LookUpSteps(name, from, to);
        // An unknown name is only noted at first, because the names joined together may still
        // match a candidate below.
        if (found.empty())
            unknown = name;
        steps.insert(steps.end(), found.begin(), found.end());
    }
    // An unknown name bars this way out even if the remaining steps happen to connect, so no named
    // step is silently dropped.
    if (!unknown && ConnectEitherWay(steps, from, to))
        return steps;
    // Some of what PROJ offers it has made up for this pair of systems, and its database does not list.
    const String joined = Join(names, " + ");
    if (auto candidate = FindCandidate(joined, from, to, false))
        return {std::move(*candidate)};
    // The unknown name is reported before the broken chain, since it is the more precise cause.
    if (unknown)
        throw UnknownName(*unknown);
    throw Error(Format("\"{}\" does not lead from {} to {}.", joined, from.GeographicBase().Name(),
                       to.GeographicBase().Name()));
}

StringView WithoutTilde(StringView name) {
    // The boolean serves as the offset: 1 skips the tilde, 0 keeps the whole name.
    return name.substr(name.starts_with('~'));
}

}  // namespace

// The pipeline text stays as it was; `isReversed` says that it must be run backwards. Reversing
// twice restores the original, name included: "A" becomes "~A" and then "A" again.
GeoTransformation GeoTransformation::Reversed() const {
    return {
        name.starts_with('~') ? name.substr(1) : "~" + name, to, from, missingGrids, pipeline, !isReversed, accuracy};
}

String GeographicName(const SpatialReference& reference) {
    const String name = reference.GeographicBase().Name();
    // A placeholder name tells the user nothing, so the name of the datum is tried in its place.
    // If that is missing or also unknown, the original name is returned.
    if (!HasDatum(reference) || !(name.empty() || EqualsNoCase(name, "unnamed") || EqualsNoCase(name, "unknown")))
        return name;
    const ProjDatabase proj;
    // The forced variant also yields a datum for systems that are defined on a datum ensemble, as
    // WGS 84 is.
    const ProjObject datum(Proj().crsGetDatumForced(proj, reference.GetSystem()->geodetic.get()));
    const String datumName = datum ? NameOf(datum.get()) : "";
    return datumName.empty() || EqualsNoCase(datumName, "unknown") ? name : datumName;
}

std::optional<String> UnknownDatumName(const SpatialReference& reference) {
    if (!HasDatum(reference))
        return std::nullopt;
    const ProjDatabase proj;
    const ProjObject datum(Proj().crsGetDatumForced(proj, reference.GetSystem()->geodetic.get()));
    const String name = datum ? NameOf(datum.get()) : "";
    // The prefix is removed for the comparison only. "D_Unknown" is compared as "unknown", but
    // returned as "D_Unknown".
    const String plain = ToLower(StartsWithNoCase(name, "D_") ? name.substr(2) : name);
    if (plain == "unknown" || plain.starts_with("unknown based on") || plain.starts_with("not specified"))
        return name;
    return std::nullopt;
}

bool HasVerticalSystem(const SpatialReference& reference) {
    return !reference.IsUnknown() && reference.GetSystem()->withHeights;
}

bool IsTransformationRequired(const SpatialReference& from, const SpatialReference& to, bool vertical) {
    if (!HasDatum(from) || !HasDatum(to) || from.SameCoordinateSystem(to))
        return false;
    // Heights count only when both systems have them; otherwise the question falls back to the
    // horizontal datums.
    if (vertical && HasVerticalSystem(from) && HasVerticalSystem(to)) {
        return !Proj().isEquivalentToWithCtx(ProjDatabase(), from.GetSystem()->withHeights.get(),
                                             to.GetSystem()->withHeights.get(),
                                             PJ_COMP_EQUIVALENT_EXCEPT_AXIS_ORDER_GEOGCRS);
    }
    return !SameDatum(from, to);
}

std::vector<GeoTransformation> CollectTransformationsBetween(const SpatialReference& from, const SpatialReference& to,
                                                             const WKSEnvelope& extent, bool vertical) {
    if (!IsTransformationRequired(from, to, vertical))
        return {};
    const std::vector<double> area = AreaOfInterest(from, extent);
    // Candidates also lists operations whose grids are not installed, so each round below is
    // filtered before its result is judged empty.
    const auto usable = [](const GeoTransformation& candidate) { return candidate.missingGrids.empty(); };
    std::vector<GeoTransformation> found = Candidates(from, to, vertical, area);
    std::erase_if(found, std::not_fn(usable));
    // Where each direct way needs a grid that is not installed, as from NAD27 to NAD83 without NADCON's, the ways
    // through a third datum serve, as PROJ itself takes them then.
    if (found.empty()) {
        found = Candidates(from, to, vertical, area, true);
        std::erase_if(found, std::not_fn(usable));
    }
    // Data beyond the area of every transformation between the datums, as a file whose coordinates lost a digit, is
    // better shifted by the best of them than not at all, as PROJ itself shifts it.
    if (found.empty() && !area.empty()) {
        // Without an area the round before was already unrestricted, so this one runs only when
        // there was an area to drop.
        found = Candidates(from, to, vertical, {}, true);
        std::erase_if(found, std::not_fn(usable));
    }
    for (const CustomTransformation& custom :
         vertical ? std::vector<CustomTransformation>() : CustomTransformation::LoadAll()) {
        // Custom transformations come after PROJ's, so the first entry stays PROJ's best if it has
        // one. Connect turns the step round where it is defined the other way.
        if (GeoTransformation step = custom.Transformation(); Connect({&step, 1}, from, to))
            found.push_back(std::move(step));
    }
    // The custom ones have not been filtered yet, and they may need grids too.
    std::erase_if(found, std::not_fn(usable));
    return found;
}

std::optional<GeoTransformation> BestWithMissingGrid(const SpatialReference& from, const SpatialReference& to,
                                                     const WKSEnvelope& extent, bool vertical) {
    if (!IsTransformationRequired(from, to, vertical))
        return std::nullopt;
    std::vector<GeoTransformation> found = Candidates(from, to, vertical, AreaOfInterest(from, extent));
    // Only the best candidate is looked at. If it can run, nothing better is missing, whatever the
    // later ones need.
    if (found.empty() || found.front().missingGrids.empty())
        return std::nullopt;
    return std::move(found.front());
}

std::optional<GeoTransformation> LookUpTransformation(StringView name) {
    name = Trim(name);
    if (name.empty())
        return std::nullopt;
    // Custom names come first, so a custom transformation hides one of the same name in the
    // database. This also precedes the prefixes, so a custom name that begins with "~" is found as
    // it stands.
    if (const auto custom = CustomTransformation::Load(name))
        return custom->Transformation();
    for (StringView prefix : {"~", "Inverse of "}) {
        if (StartsWithNoCase(name, prefix)) {
            // Each recursion drops a prefix, so it ends, and nested inversions cancel out. The
            // result is named with "~" even when the text said "Inverse of".
            const auto forward = LookUpTransformation(name.substr(prefix.size()));
            return forward ? std::optional(forward->Reversed()) : std::nullopt;
        }
    }
    return LookUpInDatabase(name);
}

std::optional<SpatialReference> TransformationMatchesSpatialReferences(const SpatialReference& reference,
                                                                       const GeoTransformation& transformation) {
    // The answer is the system at the other end, whichever end the reference matches.
    if (SameDatum(reference, transformation.from))
        return transformation.to;
    return SameDatum(reference, transformation.to) ? std::optional(transformation.from) : std::nullopt;
}

std::optional<DatumRouteEnds> RouteEndsBetween(const SpatialReference& from, const SpatialReference& to,
                                               bool vertical) {
    if (!HasDatum(from) || !HasDatum(to))
        return std::nullopt;
    const auto end = [&](const SpatialReference& reference) {
        const CoordinateSystem& system = *reference.GetSystem();
        // Unlike in Candidates, a system without heights falls back to its horizontal form here,
        // so each end is described as fully as it can be.
        return (vertical && system.withHeights ? system.withHeights : system.geodetic).get();
    };
    const ProjDatabase proj;
    const auto text = [&](const PJ* crs) {
        const char* const options[] = {"MULTILINE=NO", nullptr};
        const char* wkt = Proj().asWkt(proj, crs, PJ_WKT2_2019, options);
        return String(wkt ? wkt : "");
    };
    // The geographic base is used because StepsInto would treat a projected system as geocentric.
    // Both pipelines lead from degrees into the axes and units of their end.
    DatumRouteEnds ends{text(end(from)), text(end(to)),
                        "+proj=pipeline +step " + Join(StepsInto(from.GeographicBase()), " +step "),
                        "+proj=pipeline +step " + Join(StepsInto(to.GeographicBase()), " +step ")};
    if (ends.from.empty() || ends.to.empty())
        return std::nullopt;
    return ends;
}

TransformationChain ResolveTransformationChain(std::span<const String> names, const SpatialReference& from,
                                               const SpatialReference& to, bool vertical) {
    TransformationChain chain;
    if (names.empty())
        return chain;
    // An operation that includes heights is sought first, under the joined names. If there is
    // none, the names are resolved as horizontal steps and the flag keeps its default.
    if (auto withHeights = vertical ? FindCandidate(Join(names, " + "), from, to, true) : std::nullopt)
        chain = {{std::move(*withHeights)}, true};
    else
        chain.steps = ChainDatums(names, from, to);

    for (const GeoTransformation& step : chain.steps) {
        // Missing grids are tolerated during the lookup and refused here, so the user learns which
        // file is needed and not that the name is unknown.
        if (!step.missingGrids.empty())
            throw Error(Format("The transformation \"{}\" needs the grid file {}, which is not installed. Put it into "
                               "PROJ's data folder, or choose another transformation.",
                               WithoutTilde(step.name), Join(step.missingGrids, " and ")));
    }
    return chain;
}

StringArray ApplicableTransformations(std::span<const String> names, const SpatialReference& from,
                                      const SpatialReference& to) {
    if (names.empty() || !IsTransformationRequired(from, to))
        return {};
    std::vector<std::vector<GeoTransformation>> known;
    for (const String& name : names) {
        known.push_back(LookUpSteps(name, from, to));
        if (known.back().empty())
            throw UnknownName(name);
        // The check works on a copy, because connecting turns and reorders the steps, while
        // `known` must keep them as looked up for the pairs below.
        if (std::vector<GeoTransformation> steps = known.back(); ConnectEitherWay(steps, from, to))
            return {name};
    }
    for (size_t i = 0; i < names.size(); ++i) {
        for (size_t j = 0; j < names.size(); ++j) {
            std::vector<GeoTransformation> steps = known[i];
            steps.insert(steps.end(), known[j].begin(), known[j].end());
            // Both orders of a pair come up in the two loops, so a plain Connect is enough. With A
            // to B and C to B named, going from A to C uses the first as it is and the second
            // reversed.
            if (Connect(steps, from, to))
                return {names[i], names[j]};
        }
    }
    return {};
}

StringArray DefaultDatumShifts(std::span<const String> named, const SpatialReference& from, const SpatialReference& to,
                               const WKSEnvelope& extent) {
    if (from.IsUnknown() || to.IsUnknown() || !IsTransformationRequired(from, to))
        return {};
    // What the caller named takes precedence; PROJ's best for the extent is used only when none of
    // it connects the two datums.
    StringArray chosen = ApplicableTransformations(named, from, to);
    if (chosen.empty()) {
        const std::vector<GeoTransformation> offered = CollectTransformationsBetween(from, to, extent);
        if (!offered.empty())
            chosen.push_back(offered.front().name);
    }
    return chosen;
}

std::optional<String> CarriedShiftInto(const SpatialReference& from, const SpatialReference& to) {
    if (!HasDatum(from) || !HasDatum(to))
        return std::nullopt;
    const ProjDatabase proj;
    const std::optional<GeoTransformation> shift = CarriedShift(proj, from);
    // Only the shift of `from` counts, and only forwards; one carried by `to` is not considered.
    return shift && SameDatum(shift->to, to) ? std::optional(shift->name) : std::nullopt;
}

Projector ProjectorWith(std::span<const String> names, const SpatialReference& from, const SpatialReference& to) {
    // An unknown name throws here. Names that are known but do not connect the datums leave the
    // list empty.
    return Projector(from, to, {.transformations = ApplicableTransformations(names, from, to)});
}

bool TransformationNameLess(const GeoTransformation& a, const GeoTransformation& b) {
    const int order = CompareNoCase(WithoutTilde(a.name), WithoutTilde(b.name));
    // A transformation and its reverse sort next to each other, the plain name first, as false is
    // less than true.
    return order != 0 ? order < 0 : a.name.starts_with('~') < b.name.starts_with('~');
}

GPProjectBase::GPProjectBase() {
    const ProjDatabase proj;
    StringArray names;
    for (PJ_TYPE type : {PJ_TYPE_TRANSFORMATION, PJ_TYPE_CONCATENATED_OPERATION}) {
        const PROJ_STRING_LIST codes = Proj().getCodesFromDatabase(proj, "EPSG", type, false);
        // The codes are copied into strings because the list is destroyed right after the loop.
        for (char** code = codes; code && *code; ++code)
            names.push_back(Format("EPSG:{}", *code));
        Proj().stringListDestroy(codes);
    }

    for (const String& name : names) {
        // This goes through the shared cache, so the first object built pays for the database
        // lookups and later ones reuse them.
        if (auto found = LookUpInDatabase(name))
            m_transformations.push_back(std::move(*found));
    }
    for (const CustomTransformation& custom : CustomTransformation::LoadAll())
        m_transformations.push_back(custom.Transformation());
    std::erase_if(m_transformations, [](const GeoTransformation& found) { return !found.missingGrids.empty(); });
    // FindByName needs this very order for its binary search. The sort is stable, so a custom
    // transformation stays behind a database one of equal name.
    std::ranges::stable_sort(m_transformations, TransformationNameLess);
}

const GeoTransformation* GPProjectBase::FindByName(StringView name) const {
    // The comparison ignores case and reads nothing but the name, so a transformation with only
    // its name filled in serves as the key.
    const auto [first, last] =
        std::ranges::equal_range(m_transformations, GeoTransformation{String(name)}, TransformationNameLess);
    // Going backwards meets a custom transformation before a database one of the same name, the
    // same precedence as in LookUpTransformation. The pointer returned refers into this object's
    // own list.
    for (const GeoTransformation& found : std::span(first, last) | std::views::reverse) {
        if (found.name == name)
            return &found;
    }
    return nullptr;
}

std::vector<GeoTransformation> GPProjectBase::SelectMatching(const SpatialReference& reference) const {
    std::vector<GeoTransformation> matching;
    std::ranges::copy_if(m_transformations, std::back_inserter(matching), [&](const GeoTransformation& transformation) {
        // Either end may match, so transformations that would have to be run in reverse are
        // included.
        return TransformationMatchesSpatialReferences(reference, transformation).has_value();
    });
    return matching;
}

}  // namespace kessaline
