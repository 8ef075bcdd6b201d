/*
 * Adds one field to a table after settling what its format can hold and whether a field of that
 * name is already there. RequestedField turns the parameters into a field for both Validate and
 * Execute, and both use Satisfies to tell an existing field that answers the request, which ends
 * in a warning, from one that conflicts with it. Execute checks the request, corrects the name,
 * resolves the domain and then opens the edit. Since the table may change while the edit is
 * awaited, the checks on existing fields are then repeated.
 */
#include <algorithm>

#include "host/data/stored_field.h"
#include "server/parameter_domains.h"
#include "server/tool_component.h"
#include "tools/fields/messages.h"
#include "tools/fields/table_fields.h"

namespace kessaline {

class GPAddField final : public ToolComponent<GPAddField> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAddField",
        .classId = "FC5F2232-E45F-4DAF-ADB2-8C547CCF3420"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Add Field",
        .summary = "Adds a field to a table or feature class.",
    };

private:
    enum Index { InTable, Name, Type, Precision, Scale, Length, Alias, Nullable, Required, DomainName, OutTable };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2665, "Input Table"}, DataType::TableView)
            .Within(TablesDomain({.refuseJoinedTables = true}));
        list.Input("field_name", {2564, "Field Name"}, DataType::Text);
        list.Input("field_type", {2567, "Field Type"}, DataType::Text)
            .Default("LONG")
            .Keywords("TEXT,FLOAT,DOUBLE,SHORT,LONG,DATE,BLOB,RASTER,GUID");
        list.Input("field_precision", {2565, "Field Precision"}, DataType::Long).Optional();
        list.Input("field_scale", {2566, "Field Scale"}, DataType::Long).Optional();
        list.Input("field_length", {2563, "Field Length"}, DataType::Long).Optional();
        list.Input("field_alias", {2558, "Field Alias"}, DataType::Text).Optional();
        list.Switch("field_is_nullable", {2561, "Field IsNullable"}, "NULLABLE", "NON_NULLABLE", true);
        list.Switch("field_is_required", {2562, "Field IsRequired"}, "REQUIRED", "NON_REQUIRED", false);
        list.Input("field_domain", {2559, "Field Domain"}, DataType::Text).Optional();
        list.Derived("out_table", {2742, "Output Feature Class"}, DataType::TableView).SameAs(InTable);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        const DataElement* table = validation.Element(InTable);
        const DataFormat format = table ? table->format : DataFormat::Unknown;
        const Field field = RequestedField(validation);
        // A type that cannot be mapped keeps its message, and its sizes are not checked, as
        // RequestedField has put Integer in its place.
        if (MapFieldType(validation.Text(Type))) {
            validation.ClearMessage(Type);  // a type's other names are welcome too
            CheckSizes(validation, field.type, format);
        }
        // A .dbf or a .csv file keeps no alias, nullability or domain of a field.
        const bool isFile = format == DataFormat::Shp || format == DataFormat::Text;
        validation.EnableParameter(Alias, !isFile);
        // Coverages lose these three as well, but keep the alias.
        for (Index property : {Nullable, Required, DomainName})
            validation.EnableParameter(property, !isFile && format != DataFormat::Coverage);

        CheckName(validation, field.name, format);
        if (table)
            CheckAgainstTable(validation, field, *table);
        if (!validation.HasError())
            validation.Describe(OutTable).EnsureField(field);
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InTable);
        Table& table = *input.table;
        Field field = RequestedField(run);
        const bool isBinary = field.type == FieldType::Blob || field.type == FieldType::Raster;
        // GUID fields are refused in a .dbf but pass in a .csv, where the next check stops the
        // binary types alone.
        if ((isBinary || field.type == FieldType::Guid) && table.Format() == DataFormat::Shp)
            throw Error(msg::FieldTypeNotInFolder(".shp or .dbf", run.Text(Type)));
        if (isBinary && table.Format() == DataFormat::Text)
            throw Error(msg::FieldTypeNotInFolder(".csv", run.Text(Type)));
        // Kept as asked for, since the name, domain, precision and scale may change below and the
        // second MayAdd must compare the original request.
        const Field requested = field;
        // Comes before the checks on editing and joins, so asking again for a field that is there
        // ends with a warning even while the table is being edited.
        if (!MayAdd(run, table, requested))
            return;
        if (table.IsBeingEdited())
            throw Error(msg::BeingEdited(input.text));
        if (table.IsJoin())
            throw Error(msg::CannotChangeJoinedTable(input.text));

        field.name = CorrectedName(run, field.name, table);
        // MayAdd looked at the name as given, and the corrected one may belong to another field.
        // The same holds for the second check, after the edit is opened.
        if (table.GetFields().Contains(field.name))
            throw Error(msg::FieldExistsIn(field.name, input.text));
        // An unknown domain costs a warning; the field is still added, without one.
        field.domain = KnownDomain(run, *table.GetWorkspace());
        // Satisfies leaves precision and scale out of its comparison for these workspaces to
        // match. Otherwise a second request for a DOUBLE with precision 10 would be compared with
        // the 0 passed on the first time and refused as a different field.
        if (WorkspaceTypeOf(table.Format()) == WorkspaceType::Local)
            field.precision = field.scale = 0;

        run.Inform(msg::AddingField(field.name, input.text));
        // Has to be a copy taken before the edit is opened, or there would be nothing to compare
        // the fields with afterwards.
        const Fields read = table.GetFields();
        TableEdit edit = run.EditFields(input);
        // Another run may have changed the fields while this one waited for the table; they are checked as they are.
        if (table.GetFields() != read) {
            // Returning here leaves the edit without a commit.
            if (!MayAdd(run, table, requested))
                return;
            if (table.GetFields().Contains(field.name))
                throw Error(msg::FieldExistsIn(field.name, input.text));
        }
        edit.AddField(field);
        edit.Commit();
    }

    /// Whether the table lacks the field and may take it; a field of its name that is all that was asked for is
    /// warned of, and any other refused.
    static bool MayAdd(Execution& run, const Table& table, const Field& field) {
        if (const auto existing = table.GetFields().Find(field.name)) {
            if (!Satisfies(table.GetFields()[*existing], field, table.Format()))
                throw Error(OtherFieldExists(table.GetFields()[*existing]));
            run.Warn(msg::AlreadyExists(Format("The field {}", field.name)));
            return false;
        }
        // A second raster field is refused whatever its name.
        if (field.type == FieldType::Raster && table.GetFields().Find(FieldType::Raster))
            throw Error(msg::SecondRasterField());
        return true;
    }

    static bool HasScale(FieldType type) { return type == FieldType::Single || type == FieldType::Double; }

    /// Sizes that are not given, or do not apply to the type, are 0.
    static Field RequestedField(const ParameterValues& values) {
        const FieldType type = MapFieldType(values.Text(Type)).value_or(FieldType::Integer);
        // A missing or negative number becomes 0, and so does one that the type has no use for: a
        // scale of 2 given for an Integer is dropped.
        const auto size = [&](Index index, bool applies) {
            return applies ? std::max(values.Long(index).value_or(0), 0) : 0;
        };
        return {.name = values.Text(Name),
                .type = type,
                .length = size(Length, HasLength(type)),
                .precision = size(Precision, IsNumericType(type)),
                .scale = size(Scale, HasScale(type)),
                .alias = values.Text(Alias),
                .nullable = values.Boolean(Nullable),
                .required = values.Boolean(Required)};
    }

    /// Whether an existing field is all that was asked for, as far as its format can record that.
    static bool Satisfies(const Field& existing, const Field& wanted, DataFormat format) {
        const WorkspaceType workspace = WorkspaceTypeOf(format);
        // A wanted size of 0 means that none was asked for and accepts whatever exists. Otherwise
        // the sizes must be equal: a request for length 50 is not met by a field of length 255.
        const auto agrees = [](int size, int wantedSize) { return wantedSize == 0 || size == wantedSize; };
        const auto isLike = [&](const Field& field) {
            // An existing BigInteger answers a request for Integer, whose values it can hold; an
            // existing Integer does not answer one for BigInteger.
            const bool isWiderLong = existing.type == FieldType::BigInteger && field.type == FieldType::Integer;
            return (existing.type == field.type || isWiderLong) && agrees(existing.length, field.length) &&
                   (workspace == WorkspaceType::Local ||
                    (agrees(existing.precision, field.precision) && agrees(existing.scale, field.scale)));
        };
        // The field may match the request as written or as the format would store it, since the
        // two can differ. The alias counts if one was asked for and the table is not in a folder
        // workspace.
        return (isLike(wanted) || isLike(AsStoredIn(format, wanted))) &&
               (workspace == WorkspaceType::Folder || wanted.alias.empty() ||
                EqualsNoCase(existing.alias, wanted.alias));
    }

    static Message OtherFieldExists(const Field& existing) {
        String definition = Format("the type {}", GetFieldType(existing.type));
        for (const auto& [name, size] :
             {std::pair{"length", existing.length}, {"precision", existing.precision}, {"scale", existing.scale}}) {
            // Sizes of 0 are left out, so a field of length 50 without precision or scale is
            // described by its type and length.
            if (size > 0)
                definition += Format(", {} {}", name, size);
        }
        if (!existing.alias.empty())
            definition += Format(", alias \"{}\"", existing.alias);
        return msg::AlreadyExists(Format("Another field named {}", existing.name))
            .With(Format("It has {}.", definition));
    }

    static void CheckSizes(Validation& validation, FieldType type, DataFormat format) {
        // Opens a size where it applies and closes it elsewhere; for Mdb, precision and scale stay
        // closed even for a Double. An error already on an open size is replaced by one that
        // quotes the text entered and tells the form expected.
        const auto check = [&](Index index, bool applies, const MessageTemplate<1>& invalid) {
            validation.EnableParameter(index, applies);
            if (applies && validation.HasError(index))
                validation.SetBadParameter(index,
                                           invalid(validation.Parameters()[index].text).With(msg::c_wholeNumberForm));
        };
        check(Precision, IsNumericType(type) && format != DataFormat::Mdb, msg::InvalidFieldPrecision);
        check(Scale, HasScale(type) && format != DataFormat::Mdb, msg::InvalidFieldScale);
        check(Length, HasLength(type), msg::InvalidFieldLength);
    }

    static void CheckName(Validation& validation, const String& name, DataFormat format) {
        // A name exactly as long as the limit passes, and one that is too long is not also tested
        // for a leading digit.
        const size_t limit = LongestFieldName(format);
        if (name.size() > limit)
            validation.SetBadParameter(Name, msg::FieldNameTooLong(name, limit));
        else if (StartsWithDigit(name))
            validation.SetBadParameter(Name, msg::FieldNameStartsWithDigit(name));
    }

    static void CheckAgainstTable(Validation& validation, const Field& field, const DataElement& table) {
        const Fields& fields = table.schema.fields;
        if (field.type == FieldType::Raster && table.Is(DatasetKind::RasterDataset))
            validation.SetBadParameter(Type, msg::RasterFieldInRaster());
        else if (field.type == FieldType::Raster && fields.Find(FieldType::Raster))
            validation.SetBadParameter(Type, msg::SecondRasterField());

        const auto existing = fields.Find(field.name);
        // The warning is given when the field satisfies the request, and also while an error
        // stands, in which case the comparison is skipped.
        if (existing && (validation.HasError() || Satisfies(fields[*existing], field, table.format)))
            validation.SetWarningParameter(Name, msg::AlreadyExists(Format("The field {}", field.name)));
        else if (existing)
            validation.SetBadParameter(Name, OtherFieldExists(fields[*existing]));
    }

    // Returns the domain's name as the workspace spells it, or an empty name after a warning. A
    // request for "surfacetype" finds "SurfaceType" and returns the latter.
    static String KnownDomain(Execution& run, Workspace& workspace) {
        if (!run.Has(DomainName))
            return {};
        auto* domains = workspace.Offers<AttributeDomains>();
        const StringArray names = domains ? domains->DomainNames() : StringArray();
        if (const auto found = FindNoCase(names, run.Text(DomainName)))
            return names[*found];
        // One whose definition cannot be read is told as such, not as missing.
        String why;
        // RequireDomain is called for its error alone. DomainNotFound leaves why empty and leads
        // to the plain warning, as does a workspace that offers no domains; the text of another
        // error is passed on.
        try {
            if (domains)
                domains->RequireDomain(run.Text(DomainName));
        } catch (const Error& unreadable) {
            if (unreadable.GetMessage().id != msg::DomainNotFound.id)
                why = Format(" {}", unreadable.GetMessage().text);
        }
        run.Warn(why.empty()
                     ? Format("{} has no domain {}, so the field gets none.", workspace.Path(), run.Text(DomainName))
                     : Format("The field gets no domain.{}", why));
        return {};
    }
};

template struct ClassRecordOf<GPAddField>;

}  // namespace kessaline
