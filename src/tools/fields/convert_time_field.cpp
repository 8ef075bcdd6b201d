/*
 * Reads the times of one field and writes them to another field of the same table, as dates or in
 * a pattern. Each value passes through a DateTime: a date is taken directly, other values are
 * parsed with the input format, and the output is a date or the text of the output format
 * converted to the field's type. Rows that fail are skipped and counted in a Tally, from which
 * Report makes warnings or an error before the edit is committed. Validate enables just the
 * formats that the chosen types need.
 */
#include "platform/time_format.h"
#include "server/tool_component.h"
#include "tools/fields/messages.h"
#include "tools/fields/table_fields.h"
#include "tools/fields/time_fields.h"

namespace kessaline {

class GPConvertTimeField final : public ToolComponent<GPConvertTimeField> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPConvertTimeField",
        .classId = "2A692DD1-A4CE-4877-8D73-0F20D569FC42"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Convert Time Field",
        .summary = "Converts times between dates, texts and numbers, by a pattern such as yyyyMMddHHmmss.",
    };

private:
    enum Index { InTable, InputField, InputFormat, OutputField, OutputType, OutputFormat, OutTable };

    static constexpr StringView c_allTypes = "DATE,TEXT,LONG,SHORT,DOUBLE,FLOAT";
    static constexpr StringView c_typesFromDates = "TEXT,LONG,SHORT,DOUBLE,FLOAT";

    // Counts for Report. A converted row can also count as rounded, a failed one cannot.
    struct Tally {
        int64_t converted = 0, failed = 0, rounded = 0;
        /// The first failure other than a null.
        String example;

        // Nulls count as failures but give no example, so the example stays empty if all failures
        // are nulls.
        void Fail(const Variant& value, StringView reason) {
            ++failed;
            if (example.empty() && !value.IsNull())
                example = Format("(\"{}\" {})", value.ToText(), reason);
        }
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_table", {2665, "Input Table"}, DataType::TableView);
        list.Input("input_time_field", {5460, "Input Time Field"}, DataType::Field)
            .DependsOn(InTable)
            .FieldTypes(PlainFieldTypes());
        list.Input("input_time_format", {5461, "Input Time Format"}, DataType::Text).DependsOn(InputField);
        list.Input("output_time_field", {5462, "Output Time Field"}, DataType::Text);
        list.Input("output_time_type", {5484, "Output Time Type"}, DataType::Text)
            .Optional("DATE")
            .Keywords(c_allTypes);
        list.Input("output_time_format", {5485, "Output Time Format"}, DataType::Text).Optional().DependsOn(OutputType);
        list.Derived("out_table", {2753, "Output Table"}, DataType::TableView).SameAs(InTable);
    }

    void Validate(Validation& validation) override {
        const Field* input = validation[InputField].As<Field>();
        const bool fromDates = input && input->type == FieldType::Date;
        validation.SetDomain(OutputType, Domain::Keywords(fromDates ? c_typesFromDates : c_allTypes));
        validation.SetDefault(OutputType, fromDates ? "TEXT" : "DATE");
        // Read only now, since the default set above can change the type.
        const FieldType type = RequestedType(validation);
        ProposeOutputTimeField(validation, InputField, OutputField);
        ProposeFormat(validation, InputFormat, !fromDates);
        ProposeFormat(validation, OutputFormat, type != FieldType::Date);
        // Without an input field fromDates is false, so ProposeFormat has just enabled the input
        // format. It is disabled again until there is a field.
        if (!validation.Has(InputField)) {
            validation.SetDefault(InputFormat, "");
            validation.EnableParameter(InputFormat, false);
        }

        validation.InternalValidate();
        if (!fromDates && !validation.Has(InputFormat))
            validation.SetBadParameter(InputFormat, msg::ValueNeeded("Input Time Format"));
        CheckOutputTimeField(validation, InTable, OutputField, type);
        if (!validation.HasError())
            validation.Describe(OutTable).EnsureField({validation.Text(OutputField), type});
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InTable);
        const TimeFormat inputFormat(run.Text(InputFormat)), outputFormat(run.Text(OutputFormat));
        TableEdit edit = run.Edit(input);
        const auto [from, to] =
            PrepareOutputTimeField(run, edit, input, run.Text(InputField), run.Text(OutputField), RequestedType(run));
        const Field output = input.GetFields()[to];

        Tally tally;
        for (const Row& row : run.Read(input.Only({from}))) {
            const Variant& given = row[from];
            // The input format matters only for values that are not dates; these are parsed from
            // their text.
            const auto time = given.GetKind() == Variant::Kind::Date ? given.Date() : inputFormat.Parse(given.ToText());
            if (!time) {
                tally.Fail(given, "does not match the format");
                continue;
            }
            // A pattern writes the years 1 to 9999; a field of dates keeps what its store keeps.
            if (output.type != FieldType::Date && !time->YearWithin(1, 9999)) {
                tally.Fail(given, "lies outside the years 1 to 9999, which a pattern writes");
                continue;
            }
            const Variant written = output.type == FieldType::Date ? Variant(*time) : outputFormat.Text(*time);
            // Convert changes its argument in place. The copy leaves written as it was, for the
            // message and for the comparison that finds rounded times.
            Variant value = written;
            if (!output.Convert(value)) {
                tally.Fail(written, "does not fit the output field");
                continue;
            }
            ++tally.converted;
            // A FLOAT holds 24 significant bits. Near 20,000,000,000,000, the size of a
            // yyyyMMddHHmmss number, neighbouring values lie 2,097,152 apart, which is more than
            // two days, as one day is 1,000,000 in that pattern. Such a value still converts, so
            // the row is written and counted as converted as well as rounded.
            tally.rounded += output.type == FieldType::Single && value.ToInteger() != written.ToInteger();
            edit.SetValue(row.oid, to, std::move(value));
        }
        // Goes before Commit: if rows failed and none was converted, Report throws and the edit is
        // not committed.
        Report(run, tally);
        edit.Commit();
    }

    static FieldType RequestedType(const ParameterValues& values) {
        // A type that MapFieldType does not know counts as a date.
        return MapFieldType(values.Text(OutputType)).value_or(FieldType::Date);
    }

    static void ProposeFormat(Validation& validation, Index format, bool isUsed) {
        // Keeps a format that was set on purpose, and fills in only one that is unaltered or
        // empty.
        if (validation.UpdateValues() && (!validation.IsAltered(format) || !validation.Has(format)))
            validation.Set(format, isUsed ? "yyyyMMddHHmmss" : "'Not Used'");
        validation.EnableParameter(format, isUsed);
    }

    static void Report(Execution& run, const Tally& tally) {
        if (tally.rounded > 0)
            run.Warn(Format("A FLOAT has too few digits for {} of the times, which were rounded to other times. "
                            "Choose the output type DOUBLE.",
                            tally.rounded));
        // An empty table ends here too, as both counts are 0, and so is not taken for a total
        // failure below.
        if (tally.failed == 0)
            return;
        const String& format = run.Text(InputFormat);
        // If 3 of 10 rows fail, the run only warns. If all 10 fail, nulls included, it stops with
        // an error.
        if (tally.converted == 0)
            throw Error(
                msg::TimesNotConverted(
                    Format("Time Format = '{}' - was not able to successfully convert any row's time field value",
                           format))
                    .With(tally.example));
        run.Warn(msg::TimesNotConverted(
                     Format("Time Format = '{}' - {} rows' time field value were not successfully converted", format,
                            tally.failed))
                     .With(tally.example));
    }
};

template struct ClassRecordOf<GPConvertTimeField>;

}  // namespace kessaline
