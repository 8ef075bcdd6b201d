/*
 * Changes the name, alias, type, length and nullability of one field, and carries a new name over
 * into the layers on the same table. The change passes through three steps: Requested lays the
 * parameters over the field as it is, Applicable keeps what can be carried out, and Apply hands
 * the differences to the edit. Validate uses the first two to describe the output. Execute runs
 * them through Plan, once before it waits for the table and once while it holds it, then applies,
 * commits, and only after that touches the layers.
 */
#include "host/data/where_clause.h"
#include "server/field_helpers.h"
#include "server/parameter_checks.h"
#include "server/parameter_domains.h"
#include "server/tool_component.h"
#include "tools/fields/messages.h"
#include "tools/fields/table_fields.h"

namespace kessaline {

class GPAlterField final : public ToolComponent<GPAlterField> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAlterField",
        .classId = "B6D1B199-7983-4AF0-AEA1-790D151A44E9"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Alter Field",
        .summary = "Changes the name or the alias of a field and, while the table is empty, its type, length and "
                   "nullability.",
    };

private:
    enum Index { InTable, AlteredField, NewName, NewAlias, Type, Length, Nullable, ClearAlias, OutTable };

    // Counted in characters and itself allowed: a name of 31 passes, one of 32 does not.
    static constexpr size_t c_longestName = 31;

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2665, "Input Table"}, DataType::TableView)
            .Within(TablesDomain({.refuseJoinedTables = true}));
        list.Input("field", {2564, "Field Name"}, DataType::Field).DependsOn(InTable);
        list.Input("new_field_name", {3175, "New Field Name"}, DataType::Text).Optional();
        list.Input("new_field_alias", {31052, "New Field Alias"}, DataType::Text).Optional();
        list.Input("field_type", {2573, "New Field Type"}, DataType::Text)
            .Optional("LONG")
            .Keywords("TEXT,FLOAT,DOUBLE,SHORT,LONG,DATE,BLOB,RASTER,GUID");
        list.Input("field_length", {2572, "New Field Length"}, DataType::Long).Optional();
        list.Switch("field_is_nullable", {2571, "New Field IsNullable"}, "NULLABLE", "NON_NULLABLE", true);
        list.Input("clear_field_alias", {2557, "Clear Alias"}, DataType::Boolean).Optional("false");
        list.Derived("out_table", {2742, "Output Feature Class"}, DataType::TableView).SameAs(InTable);
    }

    void Validate(Validation& validation) override {
        // The result is not used, so what follows also runs after an error; hence the tests of
        // hasTable and of the optional field before either is relied on.
        validation.InternalValidate();
        const auto field = validation.Get<Field>(AlteredField);
        const bool hasTable = !validation.HasError(InTable);
        const bool isEmpty = hasTable && validation.DecodeTableView(InTable).table->Count() == 0;
        if (hasTable && !CanAlterFields(validation.Element(InTable)->format))
            validation.SetBadParameter(InTable, msg::NeedsGeodatabase(validation.Text(InTable)));
        else if (hasTable)
            validation.RequireWholeDefinition(InTable);
        if (field)
            FillFromField(validation, *field);
        CheckNameAndAlias(validation);

        const bool isRequired = field && IsRequired(*field);
        const auto type = MapFieldType(validation.Text(Type));
        validation.EnableParameter(NewName, !isRequired);
        validation.EnableParameter(Type, isEmpty && !isRequired);
        validation.EnableParameter(Nullable, isEmpty && !isRequired);
        // Text that maps to no field type leaves the length enabled; only a known type without a
        // length turns it off.
        validation.EnableParameter(Length, isEmpty && !isRequired && (!type || HasLength(*type)));
        ChangeDescription(validation, OutTable, [&](DataElement& output) {
            const std::optional<int> position = field ? output.schema.fields.Find(field->name) : std::nullopt;
            if (!position)
                return;
            Field& described = output.schema.fields[*position];
            // The same two steps as in Plan, so that the described field follows the rules by
            // which Execute makes the real one.
            described = Applicable(described, Requested(validation, described), isEmpty);
        });
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InTable);
        // The name as the table spells it. Plan looks the field up by name each time, because its
        // position may have shifted while the run waited.
        const String name = input.GetFields()[input.FieldIndex(run.Text(AlteredField))].name;
        CheckTable(input);
        // Refused before it waits for the table where it cannot be made as the table was read.
        Plan(run, input, name, false);
        TableEdit edit = run.EditFields(input);
        // Another run may have changed the table while this one waited for it: the change is planned again on the
        // field as it then is, as if this run had come after the other.
        const auto [position, current, altered] = Plan(run, input, name, true);
        Apply(run, edit, position, altered);
        edit.Commit();
        // Comes after the commit, so that a change that fails leaves the layers with the name the
        // table still uses. All layers of the session on this table follow, not only the input.
        for (const LayerPtr& layer : LayerStore::Session().All()) {
            if (layer->table == input.table && altered.name != current.name)
                FollowRenaming(*layer, current.name, altered.name, layer == input.layer);
        }
    }

    struct Planned {
        int position;
        Field current, altered;
    };

    /// The change of the field `name` as the table holds it now, throwing where it cannot be made; only the plan made
    /// once the run holds the table (`held`) corrects the new name and tells of what it leaves out.
    Planned Plan(Execution& run, const TableSource& input, const String& name, bool held) const {
        const Table& table = *input.table;
        const auto position = table.GetFields().Find(name);
        if (!position)
            throw Error(msg::FieldGoneMeanwhile(name, input.text));
        const Field current = table.GetFields()[*position];
        Field wanted = Requested(run, current);
        // Counted anew in each plan, as rows may have been added between the two.
        const bool isEmpty = table.Count() == 0;
        if (!isEmpty && wanted.type != current.type)
            throw Error(msg::TypeChangeNeedsEmptyTable(input.text));
        CheckChange(run, current, wanted, isEmpty);
        // CheckChange has already measured the name as it was asked for. The corrected name
        // replaces it in `wanted`, so that WarnOfSkippedChanges does not take the correction for a
        // change left out.
        if (held && !EqualsNoCase(wanted.name, current.name))
            wanted.name = CorrectedName(run, wanted.name, table);
        const Field altered = Applicable(current, wanted, isEmpty);
        if (held)
            WarnOfSkippedChanges(run, wanted, altered);
        return {*position, current, altered};
    }

    /// A name of its own that a layer shows the field by stays, unless the field was renamed through that layer.
    static void FollowRenaming(Layer& layer, const String& from, const String& to, bool isInput) {
        layer.definitionQuery = RenameFieldsInClause(layer.definitionQuery, [&](const String& name) {
            return EqualsNoCase(name, from) ? std::optional(to) : std::nullopt;
        });
        for (FieldInfo::Entry& entry : layer.fieldInfo.entries) {
            // With POP renamed to POP20, an entry that shows the field as POP now shows POP20. One
            // that shows it as Population keeps that, except in the input layer, where it becomes
            // POP20 too.
            if (EqualsNoCase(entry.field, from))
                entry = {to, isInput || EqualsNoCase(entry.newName, from) ? to : entry.newName, entry.visible,
                         entry.ratio};
        }
    }

    static bool CanAlterFields(DataFormat format) {
        return format == DataFormat::Memory || WorkspaceTypeOf(format) != WorkspaceType::Folder;
    }

    // Offers the field's own type, length and nullability as defaults. Requested reads these three
    // only where they were altered, so a default does not count as a request.
    static void FillFromField(Validation& validation, const Field& field) {
        // A name that was given for the field chosen before does not carry over to one that cannot be renamed.
        if (IsRequired(field) && !validation.IsValidated(AlteredField) && validation.IsValidated(NewName))
            ClearParameterValue(validation, NewName);
        validation.SetDefault(Type, GetFieldType(field.type));
        if (!validation.IsAltered(Type))
            validation.ClearMessage(Type);  // the field may be of a type that cannot be chosen
        if (field.length > 0)
            validation.SetDefault(Length, std::to_string(field.length));
        validation.SetDefault(Nullable, field.nullable ? "NULLABLE" : "NON_NULLABLE");
    }

    static void CheckNameAndAlias(Validation& validation) {
        const String& name = validation.Text(NewName);
        if (CharacterCount(name) > c_longestName)
            validation.SetBadParameter(NewName, msg::FieldNameTooLong(name, c_longestName));
        else if (StartsWithDigit(name))
            validation.SetBadParameter(NewName, msg::FieldNameStartsWithDigit(name));

        // A new alias and the clearing of the alias exclude each other. If both are given, both
        // get the error and neither is disabled here, so either can be taken back; otherwise the
        // one that is set disables the other.
        if (validation.Has(NewAlias) && validation.Boolean(ClearAlias)) {
            validation.SetBadParameter(NewAlias, msg::AliasGivenAndCleared());
            validation.SetBadParameter(ClearAlias, msg::AliasGivenAndCleared());
        } else {
            validation.EnableParameter(NewAlias, !validation.Boolean(ClearAlias));
            validation.EnableParameter(ClearAlias, !validation.Has(NewAlias));
        }
    }

    /// The field with all that the user asked for.
    static Field Requested(const ParameterValues& values, Field field) {
        if (values.Has(NewName))
            field.name = values.Text(NewName);
        if (values.Has(NewAlias) || values.Boolean(ClearAlias))
            field.alias = values.Text(NewAlias);
        // An untouched field_type must not be read, since its listed default is LONG: without this
        // test, a TEXT field whose alias alone should change would be asked to become LONG. Text
        // that maps to no type keeps the current one.
        const FieldType type =
            values.IsAltered(Type) ? MapFieldType(values.Text(Type)).value_or(field.type) : field.type;
        // A new type starts a new Field: only the members named here carry over, and the others,
        // the length among them, fall back to their defaults. The length 50 of a text field is
        // thus not taken into another type.
        if (type != field.type)
            field = {.name = field.name,
                     .type = type,
                     .alias = field.alias,
                     .nullable = field.nullable,
                     .required = field.required,
                     .editable = field.editable};
        // A negative length becomes 0. One that was altered but holds no number keeps the length
        // the field has at this point, which after a change of type is the default.
        if (values.IsAltered(Length))
            field.length = std::max(values.Long(Length).value_or(field.length), 0);
        if (values.IsAltered(Nullable))
            field.nullable = values.Boolean(Nullable);
        return field;
    }

    /// As much of the request as can be carried out.
    static Field Applicable(const Field& current, const Field& wanted, bool isEmpty) {
        // Type, length and nullability are taken over only for a field that is not required, in an
        // empty table; name and alias are handled below in either case. In a table with rows,
        // asking for length 80 and the alias Town on a text field of length 50 gives length 50
        // with the alias Town.
        Field field = isEmpty && !IsRequired(current) ? wanted : current;
        if (!HasLength(field.type))
            field.length = field.type == current.type ? current.length : 0;
        // A change of case alone is not made: a field pop asked to become POP stays pop, and
        // WarnOfSkippedChanges says so.
        field.name = EqualsNoCase(wanted.name, current.name) ? current.name : wanted.name;
        field.alias = EqualsNoCase(wanted.alias, current.alias) ? current.alias : wanted.alias;
        return field;
    }

    static void CheckTable(const TableSource& input) {
        if (!CanAlterFields(input.table->Format()))
            throw Error(msg::NeedsGeodatabase(input.text));
        if (input.table->IsBeingEdited())
            throw Error(msg::BeingEdited(input.text));
        if (input.table->IsJoin())
            throw Error(msg::CannotChangeJoinedTable(input.text));
    }

    // Throws for the requests that stop the run; the ones that Applicable merely drops are left to
    // WarnOfSkippedChanges. For a required field, the reported error tells what failed and the
    // exception tells why.
    static void CheckChange(Execution& run, const Field& current, const Field& wanted, bool isEmpty) {
        if (IsRequired(current) && wanted.type != current.type) {
            run.ReportError(msg::CannotChangeFieldType(current.name));
            throw Error(msg::RequiredFieldKeepsType());
        }
        if (IsRequired(current) && !EqualsNoCase(wanted.name, current.name)) {
            run.ReportError(msg::CannotRenameField(current.name));
            throw Error(msg::RequiredFieldKeepsName());
        }
        // Forbidding nulls in a table with rows stops the run. Allowing them there passes this
        // test, is then dropped by Applicable and ends as a warning.
        if (wanted.nullable != current.nullable && (IsRequired(current) || (!wanted.nullable && !isEmpty)))
            throw Error(msg::CannotChangeNullability(current.name)
                            .With(IsRequired(current) ? "It is required." : "The table has rows."));
        if (!EqualsNoCase(wanted.name, current.name) && CharacterCount(wanted.name) > c_longestName)
            throw Error(msg::FieldNameTooLong(wanted.name, c_longestName));
    }

    static void WarnOfSkippedChanges(Execution& run, const Field& wanted, const Field& altered) {
        constexpr StringView onlyCase = "The new one differs only in case.";
        constexpr StringView hasRows = "The table must be empty for that, and the field not required.";
        if (wanted.name != altered.name)
            run.Warn(msg::CannotRenameField(altered.name).With(onlyCase));
        if (wanted.alias != altered.alias)
            run.Warn(msg::CannotChangeAlias(altered.name).With(onlyCase));
        if (wanted.length != altered.length)
            run.Warn(msg::CannotChangeFieldLength(altered.name)
                         .With(HasLength(altered.type) ? hasRows : "Its type has none."));
        // CheckChange has thrown for the other cases, so what arrives here is a request to allow
        // nulls in a table with rows.
        if (wanted.nullable != altered.nullable)
            run.Warn(msg::CannotChangeNullability(altered.name).With(hasRows));
    }

    /// One property at a time, so that a refusal of the format is reported under the right message.
    static void Apply(Execution& run, TableEdit& edit, int position, const Field& altered) {
        const Field current = edit.GetTable().GetFields()[position];
        Field field = current;
        if (altered.type != current.type) {
            // The new type takes its length along, while name, alias and nullability are put back
            // to the current ones and get calls of their own below.
            field = altered;
            std::tie(field.name, field.alias, field.nullable) = std::tie(current.name, current.alias, current.nullable);
            try {
                edit.AlterField(position, field);
            } catch (const Error& error) {
                run.ReportError(msg::CannotChangeFieldType(current.name));
                throw Error(msg::TypeChangeRefused(error.what()), error.Status());
            }
        }
        const auto change = [&](auto Field::*property, const MessageTemplate<1>& refusal) {
            // The exchange puts the new value into `field` and returns the old one, so an
            // unchanged property makes no call, and changed ones add up: with a new alias and a
            // new name, the first call carries the alias under the old name and the second carries
            // both.
            if (std::exchange(field.*property, altered.*property) != altered.*property)
                OnFailure(refusal(current.name), [&] { edit.AlterField(position, field); });
        };
        change(&Field::length, msg::CannotChangeFieldLength);
        change(&Field::nullable, msg::CannotChangeNullability);
        change(&Field::alias, msg::CannotChangeAlias);
        change(&Field::name, msg::CannotRenameField);
    }
};

template struct ClassRecordOf<GPAlterField>;

}  // namespace kessaline
