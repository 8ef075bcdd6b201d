/*
 * Moves the times of a date field from one zone to another by way of UTC: the TimeReference of the
 * input zone turns a time into UTC, and that of the output zone turns this into the result.
 * Validate proposes and checks the output field, which Execute then prepares and fills. After the
 * commit a warning follows if times that differ from UTC went into a field that marks its times as
 * UTC.
 */
#include "host/data/time_columns.h"
#include "platform/time_zone.h"
#include "server/tool_component.h"
#include "tools/fields/time_fields.h"

namespace kessaline {

class GPConvertTimeZone final : public ToolComponent<GPConvertTimeZone> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPConvertTimeZone",
        .classId = "D5F41172-226D-4D8D-8F7D-B7E64120FEEA"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Convert Time Zone",
        .summary = "Converts the times of a date field from one time zone to another.",
    };

private:
    enum Index { InTable, InputField, InputZone, OutputField, OutputZone, InputDst, OutputDst, OutTable };

    void ParameterInfo(ParameterListBuilder& list) const override {
        constexpr Label daylightSaving{5467, "Daylight Saving Time"};
        // The keywords are the zone names without blanks. The default input zone below goes
        // through AsKeyword as well, or a local zone with a blank in its name would not match its
        // keyword.
        std::vector<Domain::Code> codes;
        for (const String& name : TimeZoneNames())
            codes.push_back({AsKeyword(name), name});
        const Domain zones = Domain::Coded(std::move(codes));

        list.Input("in_table", {2665, "Input Table"}, DataType::TableView);
        list.Input("input_time_field", {5460, "Input Time Field"}, DataType::Field)
            .DependsOn(InTable)
            .FieldTypes({FieldType::Date});
        list.Input("input_time_zone", {5463, "Input Time Zone"}, DataType::Text)
            .Default(AsKeyword(LocalTimeZoneName()))
            .Within(zones);
        list.Input("output_time_field", {5462, "Output Time Field"}, DataType::Text);
        list.Input("output_time_zone", {5465, "Output Time Zone"}, DataType::Text).Default("UTC").Within(zones);
        list.Switch("input_dst", {5464, "Input time field values are adjusted for Daylight Saving Time"},
                    "INPUT_ADJUSTED_FOR_DST", "INPUT_NOT_ADJUSTED_FOR_DST", true)
            .Category(daylightSaving);
        list.Switch("output_dst", {5466, "Output time field values will be adjusted for Daylight Saving Time"},
                    "OUTPUT_ADJUSTED_FOR_DST", "OUTPUT_NOT_ADJUSTED_FOR_DST", true)
            .Category(daylightSaving);
        list.Derived("out_table", {2753, "Output Table"}, DataType::TableView).SameAs(InTable);
    }

    void Validate(Validation& validation) override {
        ProposeOutputTimeField(validation, InputField, OutputField);
        validation.InternalValidate();
        // For a zone that is not in the list, the id and text of the message are kept and a hint
        // on how zones are named is added. Other messages on a zone stay as they are.
        for (Index zone : {InputZone, OutputZone}) {
            if (validation.MessageId(zone) == msg::NotInDomain.id)
                validation.SetBadParameter(
                    zone, Message{msg::NotInDomain.id, validation.Parameters()[zone].message->text}.With(
                              "A zone is UTC, or is named after a city, as in America/New_York."));
        }
        CheckOutputTimeField(validation, InTable, OutputField, FieldType::Date);
        // The new field is described only if no check above has failed.
        if (!validation.HasError())
            validation.Describe(OutTable).EnsureField({validation.Text(OutputField), FieldType::Date});
    }

    void Execute(Execution& run) override {
        const TableSource input = run.DecodeTableView(InTable);
        const TimeReference inputZone(run.Text(InputZone), run.Boolean(InputDst));
        const TimeReference outputZone(run.Text(OutputZone), run.Boolean(OutputDst));
        TableEdit edit = run.Edit(input);
        const auto [from, to] =
            PrepareOutputTimeField(run, edit, input, run.Text(InputField), run.Text(OutputField), FieldType::Date);
        int64_t shifted = 0;
        for (const Row& row : run.Read(input.Only({from}))) {
            // A row whose value gives no date is passed over: nothing is written to its output
            // field.
            if (const auto time = row[from].ToDate()) {
                const DateTime utc = inputZone.ToUtc(*time);
                const DateTime converted = outputZone.FromUtc(utc);
                // Counts the results that differ from UTC. Noon in winter in Europe/Paris is 11:00
                // UTC; for Asia/Tokyo it becomes 20:00 and counts, while for UTC it stays 11:00
                // and does not.
                shifted += converted != utc;
                edit.SetValue(row.oid, to, converted);
            }
        }
        edit.Commit();
        // Results equal to UTC agree with a field that marks its times as UTC, so they need no
        // warning.
        if (shifted > 0 && MarksTimesAsUtc(*input.table, to)) {
            // Picks the wording: for a database the column is named as the cause and a new field
            // as the way out, otherwise the .gpkg and a table of a .gdb.
            const bool byColumn = input.table->Format() == DataFormat::Database;
            run.Warn(
                Format("{} time(s) of the field {} of {} are those of {}, but {}, so other programs read them as "
                       "instants that many hours off. Keep the times in UTC there, or convert them into {}.",
                       shifted, input.table->GetFields()[to].name, input.text, run.Text(OutputZone),
                       byColumn ? "its column keeps instants (timestamp with time zone), written as UTC"
                                : "a .gpkg marks every time as UTC",
                       byColumn ? "a new field, whose column keeps times as they are given" : "a table of a .gdb"));
        }
    }

    static String AsKeyword(StringView zoneName) { return ReplaceAll(zoneName, " ", "_"); }
};

template struct ClassRecordOf<GPConvertTimeZone>;

}  // namespace kessaline
