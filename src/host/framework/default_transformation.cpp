#include "host/framework/default_transformation.h"

#include "host/framework/messages.h"

namespace kessaline {

StringArray ChooseDatumShifts(std::span<const String> named, const SpatialReference& from, const SpatialReference& to,
                              std::span<const TablePtr> tables, WKSEnvelope extent) {
    if (from.IsUnknown() || to.IsUnknown() || !IsTransformationRequired(from, to))
        return {};
    for (const TablePtr& table : tables)
        extent.Include(table->Extent());
    return DatumShiftsFor(named, from, to, extent);
}

Message NoTransformationWarning(const SpatialReference& from, const SpatialReference& to, bool vertical) {
    for (const auto& [one, other] : {std::pair(&from, &to), std::pair(&to, &from)}) {
        if (const std::optional<String> datum = UnknownDatumName(*one))
            return msg::UnknownDatum(Format("\"{}\"", one->Name()), *datum, GeographicName(*other));
    }
    const auto nameOf = [&](const SpatialReference& system) {
        return vertical ? system.Name() : GeographicName(system);
    };
    return msg::NoTransformationOffered(nameOf(from), nameOf(to));
}

}  // namespace kessaline
