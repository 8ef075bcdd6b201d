/*
 * Writes the answer of a nearest-feature search back into the input table itself. Execute refuses
 * a table that is joined or being edited, sets up a NearSearch, opens the edit, fills the index
 * and adds the result fields that are lacking; the search then hands every row of the table to
 * NearValues, which updates it. The fields must be there before NearValues is built, and the index
 * must be filled before the rows are searched.
 */
#include "server/tool_component.h"
#include "tools/proximity/messages.h"
#include "tools/proximity/near_search.h"

namespace kessaline {
namespace {

/// Writes a row's answer into whichever of the result fields the table has, also those of an earlier run. A row
/// without a neighbor names no class, so that none keeps the class of an earlier answer.
class NearValues {
public:
    // Looks the positions up once, so a field added later would be passed over. An absent field
    // leaves an empty entry, which keeps the list in step with the values in Put.
    NearValues(TableEdit& edit, const NearSearch& search) : m_edit(edit), m_search(search) {
        for (const Field* field : {&c_nearFid, &c_nearDist, &c_nearX, &c_nearY, &c_nearAngle, &c_nearFc})
            m_positions.push_back(edit.GetTable().GetFields().Find(field->name));
    }

    void Put(Row& row, const Neighbor* found) {
        // A row without a neighbor gets -1 as distance and as both coordinates; the ID and the
        // angle keep the defaults of Neighbor.
        const Neighbor nearest = found ? *found : Neighbor{{.distance = -1, .to = {-1, -1}}};
        // A nearest point that has no place on the input's map is also written as -1, -1, though
        // the ID and the distance stay those of the neighbor.
        const WKSPoint point = IsFinite(nearest.to) ? nearest.to : WKSPoint{-1, -1};
        // The order must be that of the fields in the constructor, because both are walked with
        // the same index.
        Variant values[] = {nearest.id,    nearest.distance,
                            point.x,       point.y,
                            nearest.angle, found ? Variant(m_search.NameOfClass(nearest.classIndex)) : Variant()};
        m_written.clear();
        for (size_t i = 0; i < m_positions.size(); ++i) {
            if (!m_positions[i])
                continue;
            const Field& field = m_edit.GetTable().GetFields()[*m_positions[i]];
            // A value that does not convert leaves its field out of the update, so the old value
            // stays, and the other fields are still written.
            if (!field.Convert(values[i])) {
                ++m_refusals[field.name];
                continue;
            }
            row[*m_positions[i]] = std::move(values[i]);
            m_written.push_back(*m_positions[i]);
        }
        m_edit.Update(row, m_written);
    }

    // Gives one warning per field rather than per row: if two rows fail in NEAR_FC, a single
    // warning counts 2.
    void WarnOfRefusals(Execution& run) const {
        for (const auto& [field, count] : m_refusals)
            run.Warn(Format("{} value(s) do not fit the field {}, which is unchanged in those rows.", count, field));
    }

private:
    TableEdit& m_edit;
    const NearSearch& m_search;
    std::vector<std::optional<int>> m_positions;
    std::vector<int> m_written;
    std::map<String, int64_t> m_refusals;
};

}  // namespace

class GPNear final : public ToolComponent<GPNear>, NearParameters {
public:
    static constexpr ToolInfo c_info{
        .className = "GPNear",
        .classId = "6D82B238-6F51-4386-854C-53D57D2D74D7"_guid,
        .toolbox = Toolbox::Analysis,
        .title = "Near",
        .summary = "Writes into each input feature which of the near features is nearest to it, and how far that is.",
    };

private:
    // The derived output takes up a place in the parameter list too, so it has to stand between
    // Angle and Method here.
    enum OwnIndex { SearchRadius = NearFeatures + 1, Location, Angle, OutFeatureClass, Method };

    void ParameterInfo(ParameterListBuilder& list) const override {
        DeclareInputs(list);
        DeclareSearch(list);
        list.Derived("out_feature_class", {2742, "Output Feature Class"}, DataType::FeatureLayer).SameAs(InFeatures);
        DeclareMethod(list);
    }

    void Validate(Validation& validation) override {
        if (!validation.InternalValidate() || !validation.UpdateValues())
            return;
        for (const Field& field : ResultFields(validation))
            validation.Describe(OutFeatureClass).EnsureField(field);
    }

    void Execute(Execution& run) override {
        const FeatureSource input = run.DecodeFeatureLayer(InFeatures);
        if (input.table->IsJoin())
            throw Error(msg::NearInputIsJoined(input.text));
        if (input.table->IsBeingEdited())
            throw Error(msg::BeingEdited(input.text));
        NearSearch search(
            run, input, {.radius = run.Get<LinearDistance>(SearchRadius), .geodesic = run.Text(Method) == "GEODESIC"});
        TableEdit edit = run.Edit(input);
        search.FillIndex();
        // Taken before any row is written, so a selection by a field that this run changes, such
        // as NEAR_DIST < 100, is judged by the old values.
        const IdSet designated = input.table->SelectIds(input.filter);
        for (const Field& field : ResultFields(run)) {
            if (!input.GetFields().Contains(field.name))
                edit.AddField(field);
        }

        // Every row is written, so that none outside the selection keeps the answer of an earlier run.
        NearValues values(edit, search);
        int64_t found = 0;
        const auto put = [&](Row& row, std::span<Neighbor> neighbors) {
            values.Put(row, neighbors.empty() ? nullptr : &neighbors.front());
            // The search runs with the default count of 1, so this adds 1 for a row with a
            // neighbor and 0 for the others.
            found += std::ssize(neighbors);
        };
        // Goes through the whole table rather than the selection. Rows outside the selection are
        // not searched but still reach `put`, which gives them the values for no neighbor.
        search.ForEach(input.table, put, [&](ObjectId id) { return designated.Contains(id); });
        edit.Commit();
        values.WarnOfRefusals(run);
        search.ReportFound(found);
    }

    // Serves both Validate and Execute, so the described output and the edited table get the same
    // fields.
    static Fields ResultFields(const ParameterValues& values) {
        Fields fields{c_nearFid, c_nearDist};
        if (values.Boolean(Location))
            fields.insert(fields.end(), {c_nearX, c_nearY});
        if (values.Boolean(Angle))
            fields.push_back(c_nearAngle);
        if (HasSeveralNearClasses(values))
            fields.push_back(c_nearFc);
        return fields;
    }
};

template struct ClassRecordOf<GPNear>;

}  // namespace kessaline
