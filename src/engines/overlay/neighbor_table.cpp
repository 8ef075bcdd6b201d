/*
 * Finds which polygons of one input overlap, share a border or meet at points, and writes the
 * result by pairs of groups. WriteNeighborTable reads the polygons as outlines for the line and
 * node overlays and, if areas are wanted, again as areas. Each overlay feeds one Contacts object
 * through a callback, and the sums taken from it at the end become the rows.
 */
#include "engines/overlay/neighbor_table.h"

#include "engines/overlay/summary_table.h"

namespace kessaline {
namespace {

/// The prefix goes after the qualifier: "parcels.src_OWNER".
Field WithPrefix(Field field, StringView prefix) {
    // Without a qualifier, rfind gives npos, and npos + 1 wraps to 0, so the prefix goes to the
    // front.
    field.name.insert(field.name.rfind('.') + 1, prefix);
    if (!field.alias.empty() && !EqualsNoCase(field.alias, field.name))
        field.alias.insert(field.alias.rfind('.') + 1, prefix);
    return field;
}

/// The contacts between groups, of which each pair keeps only those of the first kind that it has.
class Contacts {
public:
    // The order is the precedence: Sums sorts by it, so the first kind listed here that a pair has
    // wins.
    enum class Kind { Overlap, Border, Node };

    struct Contact {
        uint32_t source, neighbor;
        Kind kind;
        // In units of the working reference, or a count of points for Node; converted only when
        // the rows are written.
        double amount;

        auto Pair() const { return std::pair{source, neighbor}; }
    };

    Contacts(const FeatureGroups& groups, bool bothSides) : m_groups(groups), m_bothSides(bothSides) {}

    /// Takes the results of an overlay as contacts between each two of the polygons that they name. A polygon named
    /// more than once passes the place as often, and shares it with another as often as both pass it.
    Class_Add_Feature Collect(Kind kind) {
        return [this, kind](const TE_Feature& result) {
            const double amount = MeasureOf(result.shape);
            std::vector<std::pair<Source, int>> passes;
            for (const Source& source : result.sources) {
                if (!passes.empty() && passes.back().first == source)
                    ++passes.back().second;
                else
                    passes.emplace_back(source, 1);
            }
            // Counting adjacent repeats relies on equal sources standing together. With A, A, B on
            // a border of 5, the passes are A 2 and B 1, which gives 5 * min(2, 1) = 5; A, A, B, B
            // would give 10.
            for (auto first = passes.begin(); first != passes.end(); ++first) {
                for (auto second = first + 1; second != passes.end(); ++second)
                    Add({m_groups.GroupOf(first->first), m_groups.GroupOf(second->first), kind,
                         amount * std::min(first->second, second->second)});
            }
        };
    }

    /// One for each pair, in their order.
    std::vector<Contact> Sums() && {
        // Sorting puts a pair's first kind in front, and the loop then drops its later kinds.
        // Border 3, Node 1 and Border 4 for one pair become Border 7.
        std::ranges::stable_sort(m_contacts, {}, [](const Contact& contact) {
            return std::pair{contact.Pair(), contact.kind};
        });
        std::vector<Contact> sums;
        for (const Contact& contact : m_contacts) {
            if (sums.empty() || sums.back().Pair() != contact.Pair())
                sums.push_back(contact);
            else if (sums.back().kind == contact.kind)
                sums.back().amount += contact.amount;
        }
        return sums;
    }

private:
    void Add(const Contact& contact) {
        m_contacts.push_back(contact);
        if (m_bothSides)
            m_contacts.push_back({contact.neighbor, contact.source, contact.kind, contact.amount});
    }

    const FeatureGroups& m_groups;
    bool m_bothSides;
    std::vector<Contact> m_contacts;
};

}  // namespace

OutputSpec NeighborTable(const NeighborRequest& request) {
    Fields fields;
    for (int field : request.fields) {
        for (StringView prefix : {"src_", "nbr_"})
            fields.push_back(WithPrefix(SummaryField(request.polygons, field), prefix));
    }
    if (request.areaOverlap)
        fields.push_back({"AREA", FieldType::Double});
    fields.push_back({"LENGTH", FieldType::Double});
    fields.push_back({"NODE_COUNT", FieldType::Integer});
    return {.extraFields = std::move(fields)};
}

void WriteNeighborTable(Execution& run, const NeighborRequest& request, int outputParameter) {
    using enum Contacts::Kind;
    const std::vector<InputObject> inputs{{request.polygons}};
    const SpatialReference reference = WorkingReference(run, inputs, run.Path(outputParameter));
    OverlayBase base(run, inputs, reference);
    base.SetTolerance(SettleTolerance(run, request.clusterTolerance, reference));
    // Must come before ReadInputs, which keeps rows only for inputs asked for by then.
    base.KeepRows(0, request.fields);
    base.MeasureKeptRows(0);
    const double lengthFactor = UnitFactor(run, reference, request.linearUnit);
    const double areaFactor = request.areaOverlap ? UnitFactor(run, reference, request.arealUnit) : 1;
    TableOutput output = run.CreateTable(outputParameter, NeighborTable(request));

    std::optional<TE_Graph> outlines = base.ReadInputs(OverlayBase::Polygons::AsOutlines);
    // Built after the first read, since base holds no rows before it.
    const FeatureGroups groups(base, 0, request.fields);
    Contacts contacts(groups, request.bothSides);
    const OverlayOptions shared{.operation = OverlayOperation::Intersect, .classCount = 1};
    TE_Lines_Overlay(
        *outlines,
        {.operation = OverlayOperation::Intersect, .classCount = 1, .eachStretchOnce = true, .countPasses = true},
        contacts.Collect(Border));
    TE_Nodes_Overlay(*outlines, shared, contacts.Collect(Node));
    // Frees the outline graph before the polygons are read again, so that both are not in memory
    // at once.
    outlines.reset();
    if (request.areaOverlap)
        TE_Areas_Overlay_Using_Up(base.ReadInputs(), shared, contacts.Collect(Overlap));

    for (const auto& [source, neighbor, kind, amount] : std::move(contacts).Sums()) {
        int column = 0;
        // Each call fills the next column, so the calls below must keep the order of
        // NeighborTable: with one field and areas, 0 and 1 are the values, 2 is AREA, 3 LENGTH and
        // 4 NODE_COUNT.
        const auto put = [&](Variant value) { output.SetOrDefault(output.ExtraPosition(column++), std::move(value)); };
        for (size_t field = 0; field < request.fields.size(); ++field) {
            put(groups.ValueOf(source, field));
            put(groups.ValueOf(neighbor, field));
        }
        if (request.areaOverlap)
            put(kind == Overlap ? amount * areaFactor : 0);
        put(kind == Border ? amount * lengthFactor : 0);
        put(kind == Node ? amount : 0);
        output.Insert();
    }
    output.Commit();
}

}  // namespace kessaline
