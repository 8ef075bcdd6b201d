#include "engines/overlay/tabulation.h"

#include <map>

#include "engines/overlay/overlay_runner.h"
#include "engines/overlay/summary_table.h"

namespace kessaline {
namespace {

enum Input { Classes, Zones };

/// By the dimension of the classes.
const Field c_measureFields[] = {
    {"PNT_COUNT", FieldType::Integer}, {"LENGTH", FieldType::Double}, {"AREA", FieldType::Double}};

/// Sums up the pieces that zones and classes have in common, once the inputs have been read.
class Tabulation {
public:
    Tabulation(const OverlayBase& base, const TabulationRequest& request)
        : m_base(base),
          m_request(request),
          m_zones(base, Zones, request.zoneFields),
          m_classes(base, Classes, request.classFields),
          m_isShareOfZone(Dimension(request.zones.ShapeType()) == Dimension(request.classes.ShapeType())) {}

    void Add(const TE_Feature& piece) {
        const auto firstZone = std::ranges::find(piece.sources, int{Zones}, &Source::classNumber);
        std::vector<uint32_t> zones;
        for (const Source& zone : std::span(firstZone, piece.sources.end()))
            zones.push_back(m_zones.GroupOf(zone));
        // A road along the border of two zones of one group is still just one road in that group.
        if (!m_isShareOfZone) {
            std::ranges::sort(zones);
            zones.erase(std::ranges::unique(zones).begin(), zones.end());
        }

        const double measure = MeasureOf(piece.shape);
        for (const Source& feature : std::span(piece.sources.begin(), firstZone)) {
            for (uint32_t zone : zones)
                Accumulate(m_cells[{zone, m_classes.GroupOf(feature)}], m_base.RowOf(feature), measure);
        }
    }

    void Write(double unitFactor, TableOutput& output) const {
        for (const auto& [groups, cell] : m_cells) {
            const auto [zone, ofClass] = groups;
            int column = 0;
            const auto put = [&](Variant value) {
                output.SetOrDefault(output.ExtraPosition(column++), std::move(value));
            };
            for (size_t field = 0; field < m_request.zoneFields.size(); ++field)
                put(m_zones.ValueOf(zone, field));
            for (size_t field = 0; field < m_request.classFields.size(); ++field)
                put(m_classes.ValueOf(ofClass, field));
            for (const std::optional<double>& sum : cell.sums)
                put(sum ? Variant(*sum) : Variant());
            const double total = m_isShareOfZone ? m_zones.TotalOf(zone) : m_classes.TotalOf(ofClass);
            put(cell.measure * unitFactor);
            put(total > 0 ? 100 * cell.measure / total : 0);
            output.Insert();
        }
    }

private:
    struct Cell {
        double measure = 0;
        /// None while all values have been null.
        std::vector<std::optional<double>> sums;
    };

    void Accumulate(Cell& cell, const OverlayBase::KeptRow& feature, double measure) const {
        const double share = feature.measure > 0 ? measure / feature.measure : 1;
        cell.measure += measure;
        cell.sums.resize(m_request.sumFields.size());
        for (size_t i = 0; i < cell.sums.size(); ++i) {
            if (const auto value = feature.row[m_request.sumFields[i]].ToDouble())
                cell.sums[i] = cell.sums[i].value_or(0) + *value * share;
        }
    }

    const OverlayBase& m_base;
    const TabulationRequest& m_request;
    const FeatureGroups m_zones, m_classes;
    const bool m_isShareOfZone;
    /// By the group of zones and the group of classes.
    std::map<std::pair<uint32_t, uint32_t>, Cell> m_cells;
};

}  // namespace

/// The fields of the table, and the input fields that it renames as they have the name of the measure or the share.
std::pair<Fields, std::vector<std::pair<String, String>>> TabulationFields(const TabulationRequest& request) {
    Fields fields;
    for (int field : request.zoneFields)
        fields.push_back(SummaryField(request.zones, field));
    for (int field : request.classFields)
        fields.push_back(SummaryField(request.classes, field));
    // A sum outgrows the width, the decimals and the domain of the values that it is made of.
    for (int field : request.sumFields) {
        const Field summed = SummaryField(request.classes, field);
        fields.push_back({.name = summed.name, .type = summed.type, .alias = summed.alias});
    }
    const Field own[] = {c_measureFields[Dimension(request.classes.ShapeType())], {"PERCENTAGE", FieldType::Double}};
    // The measure and the share keep their names, by which the table is read; an input field of one of them yields.
    std::vector<std::pair<String, String>> renamed;
    const auto taken = [&](StringView name) {
        return std::ranges::any_of(fields, [&](const Field& field) { return EqualsNoCase(field.name, name); }) ||
               std::ranges::any_of(own, [&](const Field& field) { return EqualsNoCase(field.name, name); });
    };
    for (Field& field : fields) {
        if (std::ranges::none_of(own, [&](const Field& mine) { return EqualsNoCase(mine.name, field.name); }))
            continue;
        String name;
        for (int n = 1; name.empty() || taken(name); ++n)
            name = Format("{}_{}", field.name, n);
        renamed.emplace_back(field.name, name);
        field.name = std::move(name);
    }
    std::ranges::copy(own, std::back_inserter(fields));
    return {std::move(fields), std::move(renamed)};
}

OutputSpec TabulationTable(const TabulationRequest& request) {
    return {.extraFields = TabulationFields(request).first};
}

void WriteTabulation(Execution& run, const TabulationRequest& request, int outputParameter) {
    const std::vector<InputObject> inputs{{request.classes, 1}, {request.zones, 2}};
    const SpatialReference reference = WorkingReference(run, inputs, run.Path(outputParameter));
    OverlayBase base(run, inputs, reference);
    base.SetTolerance(SettleTolerance(run, request.clusterTolerance, reference));
    base.KeepRows(Zones, request.zoneFields);
    base.KeepRows(Classes, request.classFields);
    base.KeepRows(Classes, request.sumFields);
    base.MeasureKeptRows(Zones);
    base.MeasureKeptRows(Classes);
    const int dimension = Dimension(request.classes.ShapeType());
    const double unitFactor = dimension == 2   ? UnitFactor(run, reference, request.arealUnit)
                              : dimension == 1 ? UnitFactor(run, reference, request.linearUnit)
                                               : 1;
    auto [fields, renamed] = TabulationFields(request);
    for (const auto& [from, to] : renamed)
        run.Warn(Format("The field {} is named {} in {}, as {} holds what the table measures.", from, to,
                        run.Path(outputParameter), from));
    TableOutput output = run.CreateTable(outputParameter, {.extraFields = std::move(fields)});

    // The groups are known only when the engine has read its inputs, which it has by its first result.
    std::optional<Tabulation> tabulation;
    RunOverlayEngine(
        base, {.operation = OverlayOperation::Intersect}, request.classes.ShapeType(),
        [&](const TE_Feature& piece) { (tabulation ? *tabulation : tabulation.emplace(base, request)).Add(piece); });
    if (tabulation)
        tabulation->Write(unitFactor, output);
    output.Commit();
}

}  // namespace kessaline
