/*
 * Builds a relationship class that has its own table and fills that table from an existing table
 * of key pairs. Shared base code supplies the common and key parameters and creates the class;
 * what is added here is the choice of attribute fields and the copying of rows. Execute assembles
 * the class definition first and then passes CopyPairs to CreateClass as a callback, which
 * receives the writer of the table to fill.
 */
#include "server/tool_component.h"
#include "tools/domains/field_domains.h"
#include "tools/domains/messages.h"
#include "tools/domains/relationship_class_tools.h"

namespace kessaline {

class GPCreateRelationshipClassFromTable final : public ToolComponent<GPCreateRelationshipClassFromTable>,
                                                 RelationshipClassTool {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateRelationshipClassFromTable",
        .classId = "562AC822-B78A-4CFD-A2D9-7CBD1A368EA9"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Table To Relationship Class",
        .summary = "Creates an attributed relationship class from a table whose rows pair origin and destination keys, "
                   "and copies those rows, with the fields chosen as attributes, into the class's own table.",
    };

private:
    enum Index {
        // The values are positions in the parameter list, so they start at 8, after those that
        // CommonParameters adds. The four keys follow the attribute fields at 10 to 13, which is
        // why KeyParameters is called last.
        RelationshipTable = 8,
        AttributeFields,
        OriginPrimaryKey,
        OriginForeignKey,
        DestinationPrimaryKey,
        DestinationForeignKey
    };
    static constexpr RelationshipKeyParameters c_keys{OriginPrimaryKey, OriginForeignKey, DestinationPrimaryKey,
                                                      DestinationForeignKey};

    void ParameterInfo(ParameterListBuilder& list) const override {
        CommonParameters(list, true);
        list.Input("relationship_table", {2369, "Relationship Table"}, DataType::TableView);
        list.Input("attribute_fields", {2356, "Attribute Fields"}, DataType::MultiValue(DataType::Field))
            .Optional()
            .DependsOn(RelationshipTable)
            .Within(Domain::FieldTypes({FieldType::SmallInteger, FieldType::Integer, FieldType::Single,
                                        FieldType::Double, FieldType::Text, FieldType::Date, FieldType::Oid,
                                        FieldType::GlobalId, FieldType::Guid}));
        KeyParameters(list, c_keys, true);
    }

    void Validate(Validation& validation) override {
        OfferKeys(validation, DestinationPrimaryKey, DeriveFromTables(validation, c_keys, true));
        validation.InternalValidate();
        RequireGeodatabaseTable(validation, OriginTable);
        RequireGeodatabaseTable(validation, DestinationTable);
        CheckWorkspaces(validation);
    }

    void Execute(Execution& run) override {
        RelationshipClass relation = ReadClass(run, c_keys);
        relation.attributed = true;
        const TableSource pairs = run.DecodeTableView(RelationshipTable);
        for (const String& name : run.Texts(AttributeFields)) {
            // A name that the view does not have stops the run before CreateClass is called.
            const std::optional<int> field = pairs.FindField(name);
            if (!field)
                throw Error(msg::NotAFieldOf(name, run.Text(RelationshipTable)), E_FAIL);
            relation.attributeFields.push_back(pairs.GetFields()[*field]);
        }
        CreateClass(run, relation, [&](TableWriter& table) { CopyPairs(run, pairs.table, relation, table); });
    }

    /// Every row of the table, whatever its view selects, with both keys and the attribute fields.
    static void CopyPairs(Execution& run, const TablePtr& pairs, const RelationshipClass& relation,
                          TableWriter& target) {
        // Positions are worked out once, by name, as the two tables may order their columns
        // differently. With source columns OBJECTID, SHARE, OWNER, PARCEL and target columns RID,
        // OWNER, PARCEL, SHARE, the keys OWNER and PARCEL and the attribute SHARE give the moves
        // (2,1), (3,2) and (1,3).
        std::vector<std::pair<int, int>> moves;
        StringArray copied{relation.originForeignKey, relation.destinationForeignKey};
        for (const Field& field : relation.attributeFields)
            copied.push_back(field.name);
        for (const String& name : copied) {
            const std::optional<int> from = pairs->GetFields().Find(name), to = target.Schema().fields.Find(name);
            if (!from)
                throw Error(msg::NotAFieldOf(name, pairs->Path()), E_FAIL);
            // An object ID column of the target is left out, since such a column is numbered by
            // its own table. A name that the target lacks is passed over without an error.
            if (to && target.Schema().fields[*to].type != FieldType::Oid)
                moves.emplace_back(*from, *to);
        }
        for (const Row& row : run.Read(TableSource(pairs))) {
            // Target columns that no move names keep what NewRow gave them.
            Row copy = target.NewRow();
            for (const auto& [from, to] : moves)
                copy[to] = row[from];
            target.Insert(std::move(copy));
        }
    }
};

template struct ClassRecordOf<GPCreateRelationshipClassFromTable>;

}  // namespace kessaline
