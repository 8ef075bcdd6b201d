/*
 * Creates a relationship class between two tables from an origin, a destination and their key
 * fields. The shared base supplies the common parameters, the derivation from the tables and the
 * creation itself; the code here adds the attributed switch and decides which keys apply. In
 * Validate the order matters: the key lists are set first, InternalValidate checks against them,
 * and ExplainKeyType then rewords one of the messages that this leaves.
 */
#include "server/tool_component.h"
#include "tools/domains/messages.h"
#include "tools/domains/relationship_class_tools.h"

namespace kessaline {

class GPCreateRelationshipClass final : public ToolComponent<GPCreateRelationshipClass>, RelationshipClassTool {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateRelationshipClass",
        .classId = "16C97389-6DA8-4CA1-B7C5-EB74D87A3D74"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Relationship Class",
        .summary =
            "Relates the rows of two tables of a geodatabase by their keys: a destination row belongs to the origin "
            "row whose key it holds, or, many to many, through a table of pairs that the class gets.",
    };

private:
    // The numbering starts at 8 because CommonParameters adds the parameters 0 to 7. A parameter
    // added there moves all of these.
    enum Index { Attributed = 8, OriginPrimaryKey, OriginForeignKey, DestinationPrimaryKey, DestinationForeignKey };
    // Tells the shared functions where this tool keeps its keys; ParameterInfo, Validate and
    // Execute pass the same set.
    static constexpr RelationshipKeyParameters c_keys{OriginPrimaryKey, OriginForeignKey, DestinationPrimaryKey,
                                                      DestinationForeignKey};

    void ParameterInfo(ParameterListBuilder& list) const override {
        // The three steps must keep this order, common parameters, switch, keys, to agree with the
        // numbers in Index.
        CommonParameters(list, false);
        list.Switch("attributed", {2336, "Relationship class is attributed"}, "ATTRIBUTED", "NONE", false);
        KeyParameters(list, c_keys, false);
    }

    void Validate(Validation& validation) override {
        std::optional<Fields> destinationKeys = DeriveFromTables(validation, c_keys, false);
        KeyStep(validation, destinationKeys);
        validation.InternalValidate();
        ExplainKeyType(validation);
        CheckWorkspaces(validation);
        // A path that ends in no name, such as one to a geodatabase alone, leaves the class
        // unnamed.
        if (validation.Has(OutClass) && GPCatalogPath(validation.Text(OutClass)).GetFile().empty())
            validation.SetBadParameter(OutClass, msg::RelationshipClassNeedsName());
    }

    /// A class without a table of its own relates by a field of the destination that holds the origin's key; one with
    /// a table names its two foreign keys freely and offers the destination's fields for its primary key.
    void KeyStep(Validation& validation, const std::optional<Fields>& destinationKeys) {
        // Without both tables there are no fields to offer, so the keys keep their state.
        if (!validation.Element(OriginTable) || !validation.Element(DestinationTable))
            return;
        // Either condition gives the class a table of its own: MANY_TO_MANY does, and so does
        // ONE_TO_MANY once it is attributed.
        const bool simple =
            !EqualsNoCase(validation.Text(Cardinality_), "MANY_TO_MANY") && !validation.Boolean(Attributed);
        validation.EnableParameter(DestinationPrimaryKey, !simple);
        validation.EnableParameter(DestinationForeignKey, !simple);
        if (simple) {
            std::optional<Fields> offered = destinationKeys;
            const Fields& originFields = validation.Element(OriginTable)->schema.fields;
            // Only destination fields of the origin key's type are offered: for a Guid primary
            // key, the Guid fields that KeyFields finds. While the origin key is not yet a field
            // of the table, the whole list stays.
            if (const auto key = originFields.Find(validation.Text(OriginPrimaryKey)); key && offered)
                offered = KeyFields(*offered, originFields[*key].type);
            OfferKeys(validation, OriginForeignKey, offered);
            // The two destination keys are disabled in this case, so values left from an earlier
            // choice are emptied and cannot reach ReadClass.
            validation.SetDomain(DestinationPrimaryKey, {});
            validation.Set(DestinationPrimaryKey, "");
            validation.Set(DestinationForeignKey, "");
            return;
        }
        // The foreign key now names a field of the class's own table, so the list of destination
        // fields no longer applies. A name that was filled in for the simple case is removed, but
        // one that the user entered is kept.
        validation.SetDomain(OriginForeignKey, {});
        if (!validation.IsAltered(OriginForeignKey))
            validation.Set(OriginForeignKey, "");
        if (!validation.IsAltered(DestinationForeignKey))
            validation.Set(DestinationForeignKey, "");
        OfferKeys(validation, DestinationPrimaryKey, destinationKeys);
    }

    /// An origin foreign key that the destination has, but not among the fields of the origin key's type that are
    /// offered, is refused for its type.
    static void ExplainKeyType(Validation& validation) {
        // Only a refusal for not being in the list is replaced; any other message on the parameter
        // stays.
        if (validation.MessageId(OriginForeignKey) != msg::NotInDomain.id || !validation.Element(OriginTable) ||
            !validation.Element(DestinationTable))
            return;
        const Fields& origin = validation.Element(OriginTable)->schema.fields;
        const Fields& destination = validation.Element(DestinationTable)->schema.fields;
        const std::optional<int> key = origin.Find(validation.Text(OriginPrimaryKey));
        const std::optional<int> foreign = destination.Find(validation.Text(OriginForeignKey));
        // When a field is missing or the types agree, the type is not what was wrong, and the
        // general message remains. With a Text origin key and an Integer field given as the
        // foreign key, the message is replaced by one that names both fields and their types.
        if (!key || !foreign || destination[*foreign].type == origin[*key].type)
            return;
        validation.ClearMessage(OriginForeignKey);
        validation.SetBadParameter(
            OriginForeignKey,
            msg::ForeignKeyOfOtherType(destination[*foreign].name, GetFieldType(destination[*foreign].type),
                                       origin[*key].name, GetFieldType(origin[*key].type)));
    }

    void Execute(Execution& run) override {
        RelationshipClass relation = ReadClass(run, c_keys);
        // The switch is not among the keys passed to ReadClass, so it is set on the result before
        // the class is created.
        relation.attributed = run.Boolean(Attributed);
        CreateClass(run, relation);
    }
};

template struct ClassRecordOf<GPCreateRelationshipClass>;

}  // namespace kessaline
