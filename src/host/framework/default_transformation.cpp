#include "host/framework/default_transformation.h"

#include "host/framework/messages.h"

namespace kessaline {
namespace {

bool Reaches(const Projector& projector, Geometry shape) {
    const bool hadShape = IsGeometryValid(shape);
    projector.Project(shape);
    return !hadShape || IsGeometryValid(shape);
}

/// The corners of the extent spare reading the table, but may lie beyond a grid that all its shapes are on.
bool Reaches(const Projector& projector, const Table& table) {
    const WKSEnvelope box = table.Extent();
    const WKSPoint corners[] = {{box.xMin, box.yMin}, {box.xMin, box.yMax}, {box.xMax, box.yMin}, {box.xMax, box.yMax}};
    if (box.IsEmpty() ||
        std::ranges::all_of(corners, [&](WKSPoint corner) { return Reaches(projector, Geometry::Point(corner)); }))
        return true;
    const CursorPtr cursor = table.Search({.subFields = std::vector<int>()});
    for (Row row; cursor->Next(row);) {
        if (!Reaches(projector, std::move(row.shape)))
            return false;
    }
    return true;
}

}  // namespace

const GeoTransformation& DefaultTransformation(std::span<const GeoTransformation> offered,
                                               std::span<const TablePtr> tables, const SpatialReference& from,
                                               const SpatialReference& to) {
    for (const GeoTransformation& candidate : offered) {
        if (!ContainsNoCase(candidate.pipeline, "grids="))
            return candidate;
        const Projector projector(from, to.GeographicBase(), {.transformations = {candidate.name}});
        if (std::ranges::all_of(tables, [&](const TablePtr& table) { return Reaches(projector, *table); }))
            return candidate;
    }
    return offered.front();
}

StringArray ChooseDatumShifts(std::span<const String> named, const SpatialReference& from, const SpatialReference& to,
                              std::span<const TablePtr> tables, WKSEnvelope extent) {
    if (from.IsUnknown() || to.IsUnknown() || !IsTransformationRequired(from, to))
        return {};
    StringArray chosen = ApplicableTransformations(named, from, to);
    if (chosen.empty()) {
        for (const TablePtr& table : tables)
            extent.Include(table->Extent());
        const std::vector<GeoTransformation> offered = CollectTransformationsBetween(from, to, extent);
        if (!offered.empty())
            chosen.push_back(DefaultTransformation(offered, tables, from, to).name);
    }
    return chosen;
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
