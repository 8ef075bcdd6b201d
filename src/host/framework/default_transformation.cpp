/*
 * Chooses the datum transformations that lead from one spatial reference to another, and words the
 * warnings for when there is none or when the best one lacks its grid file. Both warnings draw on
 * BestWithMissingGrid, the first through MissingShiftSize and the second directly. The functions
 * share no state, so they can be called in any order.
 */
#include "host/framework/default_transformation.h"

#include "host/framework/messages.h"
#include "platform/error.h"

namespace kessaline {

StringArray ChooseDatumShifts(std::span<const String> named, const SpatialReference& from, const SpatialReference& to,
                              std::span<const TablePtr> tables, WKSEnvelope extent) {
    if (from.IsUnknown() || to.IsUnknown() || !IsTransformationRequired(from, to))
        return {};
    // The envelope is a parameter taken by value, so growing it to cover the tables leaves the
    // caller's own as it was.
    for (const TablePtr& table : tables)
        extent.Include(table->Extent());
    return DefaultDatumShifts(named, from, to, extent);
}

Message NoTransformationWarning(const SpatialReference& from, const SpatialReference& to, bool vertical) {
    // Looks at the pair both ways round, so that an unknown datum on either side is named beside
    // the other system. Where both are unknown, only that of `from` is reported.
    for (const auto& [one, other] : {std::pair(&from, &to), std::pair(&to, &from)}) {
        if (const std::optional<String> datum = UnknownDatumName(*one))
            return msg::UnknownDatum(Format("\"{}\"", one->Name()), *datum, GeographicName(*other));
    }
    const auto nameOf = [&](const SpatialReference& system) {
        return vertical ? system.Name() : GeographicName(system);
    };
    return msg::NoTransformationOffered(nameOf(from), nameOf(to), MissingShiftSize(from, to, {}, vertical));
}

StringArray SessionDatumShifts(const Environment& environment, const SpatialReference& from,
                               const SpatialReference& to) {
    try {
        return ApplicableTransformations(environment.GeographicTransformations(), from, to);
    } catch (const Error&) {
        // A name that no transformation has leads nowhere, and the best is proposed instead.
        return {};
    }
}

String AccuracyText(const GeoTransformation& transformation) {
    // Asks whether an accuracy is present, not how large it is, so one of 0 is still stated.
    return transformation.accuracy ? Format("comes to within {} m of the truth", NumberText(*transformation.accuracy))
                                   : String("has no stated accuracy");
}

String MissingShiftSize(const SpatialReference& from, const SpatialReference& to, const WKSEnvelope& extent,
                        bool vertical) {
    const std::optional<GeoTransformation> best = BestWithMissingGrid(from, to, extent, vertical);
    if (!best)
        return {};
    return Format("; \"{}\", which needs the grid file {} that is not installed, {}", best->name,
                  Join(best->missingGrids, " and "), AccuracyText(*best));
}

std::optional<Message> MissingGridWarning(const SpatialReference& from, const SpatialReference& to,
                                          std::span<const String> chosen, const WKSEnvelope& extent, bool vertical) {
    // With nothing chosen there is nothing to compare with the best, so the search is skipped.
    const std::optional<GeoTransformation> best =
        chosen.empty() ? std::nullopt : BestWithMissingGrid(from, to, extent, vertical);
    if (!best)
        return std::nullopt;
    const String names = Join(chosen, " + ");
    // Only a single name is looked up for its accuracy. A chain is quoted as "A + B" without one.
    const std::optional<GeoTransformation> taken = chosen.size() == 1 ? LookUpTransformation(names) : std::nullopt;
    const auto nameOf = [&](const SpatialReference& system) {
        return vertical ? system.Name() : GeographicName(system);
    };
    return msg::BestTransformationMissing(
        nameOf(from), nameOf(to), Format("\"{}\", which {}", best->name, AccuracyText(*best)),
        Join(best->missingGrids, " and "),
        taken ? Format("\"{}\", which {},", names, AccuracyText(*taken)) : Format("\"{}\"", names));
}

}  // namespace kessaline
