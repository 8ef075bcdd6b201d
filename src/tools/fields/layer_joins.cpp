#include "tools/fields/layer_joins.h"

#include "host/data/dataset_kinds.h"
#include "host/data/where_clause.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

/// What the fields of one table are called in another.
class Renaming {
public:
    /// `positionOf` gives the place in `to` of a field of `from`, or none if it has none there.
    Renaming(const Table& from, const Table& to, std::function<std::optional<int>(int)> positionOf)
        : m_from(from), m_to(to), m_positionOf(std::move(positionOf)) {}

    /// Also takes a name that is qualified by its table.
    std::optional<String> NewName(const String& name) const {
        auto field = m_from.GetFields().Find(name);
        const String table = m_from.Name();
        if (!field && (StartsWithNoCase(name, table + ".") || StartsWithNoCase(name, table + ":")))
            field = m_from.GetFields().Find(name.substr(table.size() + 1));
        return field ? NameAt(*field) : std::nullopt;
    }

    String QualifyWhereClauseFields(StringView clause) const {
        return RenameFieldsInClause(Trim(clause), [&](const String& name) {
            // The clause itself knows best which field one of its names means.
            const WhereClause mention(QuoteIdentifier(name) + " IS NULL", m_from.GetFields(), m_from.Name());
            return NameAt(mention.FieldsUsed().front());
        });
    }

    /// A field that is shown under another name keeps it, behind its table's name if it has that now.
    void CarryOver(const FieldInfo& info, FieldInfo& target) const {
        for (const FieldInfo::Entry& given : info.entries) {
            const FieldInfo::Entry entry = info.Of(given.field);
            const auto name = NewName(entry.field);
            if (!name)
                continue;
            const String qualifier = m_to.IsJoin() ? name->substr(0, name->rfind('.') + 1) : "";
            const String shown = entry.newName == entry.field ? *name : qualifier + UnqualifiedName(entry.newName);
            target.entries.push_back({*name, shown, entry.visible, entry.ratio});
        }
    }

private:
    std::optional<String> NameAt(int field) const {
        const auto position = m_positionOf(field);
        return position ? std::optional(m_to.GetFields()[*position].name) : std::nullopt;
    }

    const Table &m_from, &m_to;
    std::function<std::optional<int>(int)> m_positionOf;
};

/// Between a join and its source, whose fields have the same positions in both.
Renaming ByPosition(const Table& from, const Table& to) {
    return {from, to, [count = to.GetFields().Count()](int field) {
                return field < count ? std::optional(field) : std::nullopt;
            }};
}

String CombineWhereClauses(const String& first, const String& second) {
    if (first.empty() || second.empty())
        return first + second;
    return Format("( {} )\r\n AND \r\n( {} )", first, second);
}

/// A renderer that has lost one of its fields becomes a simple one, so that the layer still draws.
Renderer UpdateRendererFields(Renderer renderer, const std::function<std::optional<String>(const String&)>& resolve) {
    for (String& field : renderer.fields) {
        const auto name = resolve(field);
        if (!name)
            return {};
        field = *name;
    }
    renderer.normalizationField = resolve(renderer.normalizationField).value_or("");
    return renderer;
}

}  // namespace

Layer& RequireLayer(const TableSource& input) {
    if (!input.layer)
        throw Error(msg::CannotOpen(input.text)
                        .With("Only a layer or a table view can have a join. Make one with MakeFeatureLayer or "
                              "MakeTableView, in the same script."));
    return *input.layer;
}

Layer WithJoin(Layer layer, JoinDefinition join, const Layer* destinationLayer) {
    join.sourceQuery = layer.definitionQuery;
    const auto joined = std::make_shared<JoinedTable>(join);
    const Renaming ofSource = ByPosition(*join.source, *joined);
    const Renaming ofDestination(*join.destination, *joined,
                                 [&](int field) { return joined->PositionOfDestinationField(field); });

    layer.table = joined;
    layer.definitionQuery = ofSource.QualifyWhereClauseFields(layer.definitionQuery);
    ofSource.CarryOver(std::exchange(layer.fieldInfo, {}), layer.fieldInfo);
    if (destinationLayer) {
        layer.definitionQuery = CombineWhereClauses(
            layer.definitionQuery, ofDestination.QualifyWhereClauseFields(destinationLayer->definitionQuery));
        ofDestination.CarryOver(destinationLayer->fieldInfo, layer.fieldInfo);
    }
    layer.renderer = UpdateRendererFields(layer.renderer, [&](const String& field) {
        const auto name = ofSource.NewName(field);
        return name ? name : ofDestination.NewName(field);
    });
    return layer;
}

Layer WithoutJoin(Layer layer, const JoinedTable& join) {
    const TablePtr joined = std::exchange(layer.table, join.Definition().source);
    const Renaming renaming = ByPosition(*joined, *layer.table);
    layer.definitionQuery = join.Definition().sourceQuery;
    renaming.CarryOver(std::exchange(layer.fieldInfo, {}), layer.fieldInfo);
    layer.renderer = UpdateRendererFields(layer.renderer, [&](const String& field) { return renaming.NewName(field); });
    return layer;
}

}  // namespace kessaline
