/*
 * Turns the tracking of who made and changed the rows of a table, and when, on and off role by
 * role. Both tools open the table through the same checks, alter a copy of its tracking settings,
 * and hand that copy to one shared edit. The roles are walked in a fixed order, and a role's
 * number picks its parameter, so the parameter lists depend on that order. Validation makes no
 * change to the table: it only shows in the described output which fields would be added, closed
 * to editing or opened again.
 */
#include "host/data/time_columns.h"
#include "server/tool_component.h"
#include "tools/domains/messages.h"

namespace kessaline {

/// What Enable and Disable Editor Tracking share: the dataset that they change, and the one edit that changes it.
class GPEditorTrackingFunctionBase {
protected:
    /// Geodatabases that keep editor tracking, and the session's memory.
    static bool CanTrack(DataFormat format) {
        // Both validation and the run ask this, so a format added here is let through by both.
        return format == DataFormat::Gpkg || format == DataFormat::Gdb || format == DataFormat::Database ||
               format == DataFormat::Memory;
    }

    /// Flags an input that cannot track editors with 1216.
    static void CheckTrackingDataset(Validation& validation, int dataset) {
        validation.RequireWholeDefinition(dataset);
        const DataElement* element = validation.Element(dataset);
        // An error already on the parameter is left standing instead of being covered by this one.
        if (element && !validation.HasError(dataset) &&
            (!CanTrack(element->format) ||
             !(element->Is(DatasetKind::Table) || element->Is(DatasetKind::FeatureClass))))
            validation.SetBadParameter(dataset, msg::CannotTrackEditors(validation.Text(dataset)));
    }

    /// The table of the input; throws 1216 when it cannot track editors and 1400 when the user does not own it. With
    /// the schema-lock setting on, as it is unless set, the table's exclusive lock is taken: 464 while it is being
    /// edited here or in another session.
    static TableSource OpenTrackingDataset(Execution& run, int dataset, StringView tool) {
        TableSource input = run.DecodeTableView(dataset);
        if (!CanTrack(input.table->Format()))
            throw Error(msg::CannotTrackEditors(input.text), E_FAIL);
        if (!input.table->IsOwnedByUser())
            throw Error(msg::OnlyOwnerMay(Format("run {} on", tool)), E_ACCESSDENIED);
        // Looked at only with the schema-lock setting on; with it off, ChangeTracking waits for
        // the table.
        if (run.GetEnvironment().SchemaLocks() && input.table->IsBeingEditedAnywhere())
            throw Error(msg::CannotLockSchema(input.table->Path()), E_FAIL);
        return input;
    }

    // The same definition serves to add a field and to judge one that exists, so changing a type
    // here also changes which existing fields are accepted.
    static Field MakeTrackingField(StringView name, TrackingRole role) {
        if (EditorTracking::IsDateRole(role))
            return {.name = String(name), .type = FieldType::Date};
        return {.name = String(name), .type = FieldType::Text, .length = 255};
    }

    /// Shows in the fields of an output what a role's field becomes: the new one cannot be edited, and is added when
    /// it is missing; the old one can be edited again.
    static void SetDescribedTrackingField(Fields& fields, TrackingRole role, const String& old, const String& name) {
        // When both names are the same, the field must stay closed to editing, so it is not opened
        // first.
        if (!EqualsNoCase(old, name)) {
            // A role that was not tracked has an empty old name, and a tracked field may be
            // missing from the list; neither opens anything.
            if (const auto field = old.empty() ? std::nullopt : fields.Find(old))
                fields[*field].editable = true;
        }
        if (!name.empty()) {
            if (!fields.Contains(name))
                fields.push_back(MakeTrackingField(name, role));
            // The lookup finds a field, as a missing one was added just above. With no old name
            // and a new name "editor" that the list lacks, the list gains a text field "editor"
            // that cannot be edited.
            fields[*fields.Find(name)].editable = false;
        }
    }

    /// Adds the fields, then sets the tracking, in one edit.
    static void ChangeTracking(Execution& run, const TableSource& input, std::span<const Field> added,
                               const EditorTracking& tracking) {
        // Asked before the edit is begun, so a run that may not commit adds no field.
        run.CheckMayCommit();
        // Without the schema lock, the edit waits for the table instead.
        std::optional<WaitingForLocks> waiting;
        // Made before the edit and declared outside the condition, so that it lasts through the
        // commit and goes after the edit does.
        if (!run.GetEnvironment().SchemaLocks())
            waiting.emplace();
        TableEdit edit = run.Edit(input);
        for (const Field& field : added) {
            try {
                edit.AddField(field);
            } catch (const Error& error) {
                // The cause is kept in the text and the status is passed on, while the message
                // gains the name of the field that failed.
                throw Error(msg::CannotAddTrackingField(field.name).With(error.GetMessage().text), error.Status());
            }
        }
        // The fields come first, since the tracking names them. Nothing is committed until both
        // have succeeded, so a failure in between leaves no committed fields without their
        // tracking.
        edit.SetEditorTracking(tracking);
        edit.Commit();
    }
};

// Only adds roles to a tracking: one that is tracked can be neither moved to another field nor
// dropped here. To move it, it has to be disabled first.
class GPEnableEditorTracking final : public ToolComponent<GPEnableEditorTracking>, GPEditorTrackingFunctionBase {
public:
    static constexpr ToolInfo c_info{
        .className = "GPEnableEditorTracking",
        .classId = "DECEE1ED-8956-47DB-A38C-7C9C3417FB88"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Enable Editor Tracking",
        .summary =
            "Has a table keep, in fields that are named for them, who made each row and when, and who changed it "
            "last and when. Fields that do not exist are added if asked for.",
    };

private:
    enum Index { InDataset, Creator, CreationDate, LastEditor, LastEditDate, AddFields, RecordDatesIn, OutDataset };
    // Indexed by the number of a TrackingRole, so the order must be that of the roles.
    static constexpr Index c_roleParameters[] = {Creator, CreationDate, LastEditor, LastEditDate};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataset", {262, "Input Dataset"}, DataType::Dataset);
        list.Input("creator_field", {263, "Creator Field"}, DataType::Text).Optional().DependsOn(InDataset);
        list.Input("creation_date_field", {264, "Creation Date Field"}, DataType::Text).Optional().DependsOn(InDataset);
        list.Input("last_editor_field", {265, "Last Editor Field"}, DataType::Text).Optional().DependsOn(InDataset);
        list.Input("last_edit_date_field", {266, "Last Edit Date Field"}, DataType::Text)
            .Optional()
            .DependsOn(InDataset);
        list.Switch("add_fields", {298, "Add fields if they don't exist"}, "ADD_FIELDS", "NO_ADD_FIELDS", false);
        list.Input("record_dates_in", {267, "Record Dates in"}, DataType::Text)
            .Optional("UTC")
            .Keywords("UTC,DATABASE_TIME");
        list.Derived("out_dataset", {271, "Modified Input Dataset"}, DataType::Dataset).SameAs(InDataset);
    }

    void Validate(Validation& validation) override {
        const DataElement* element = validation.Element(InDataset);
        // A copy, as it is still read after InternalValidate, when the element has been fetched
        // anew.
        const EditorTracking current = element ? element->schema.tracking : EditorTracking{};
        StringArray texts, dates;
        for (const Field& field : element ? element->schema.fields : Fields{}) {
            // Fields that already serve a role are left out, since no field may serve two.
            if (field.IsAttribute() && !current.Tracks(field.name) && field.type == FieldType::Text)
                texts.push_back(field.name);
            else if (field.IsAttribute() && !current.Tracks(field.name) && field.type == FieldType::Date)
                dates.push_back(field.name);
        }
        // A role that is tracked shows its field, and keeps it; a user who names another is told so.
        std::vector<int> conflicts;
        const auto keep = [&](int parameter, const String& kept) {
            // An untouched or empty parameter, or one that names the same field in other case,
            // takes the kept value and is closed. For a role kept in "editor", a typed "EDITOR"
            // becomes "editor", while "owner" is a conflict.
            if (!validation.IsAltered(parameter) || !validation.Has(parameter) ||
                EqualsNoCase(validation.Text(parameter), kept)) {
                validation.EnableParameter(parameter, false);
                validation.Set(parameter, kept);
            } else {
                // Only noted here; the loop at the end flags it, once the output has been
                // described.
                conflicts.push_back(parameter);
            }
        };
        for (TrackingRole role : c_trackingRoles) {
            const int parameter = c_roleParameters[static_cast<int>(role)];
            const String& tracked = current.FieldOf(role);
            validation.EnableParameter(parameter, tracked.empty());
            const StringArray& offered = EditorTracking::IsDateRole(role) ? dates : texts;
            if (!tracked.empty())
                keep(parameter, tracked);
            else if (!validation.Boolean(AddFields) && !offered.empty())
                validation.SetDomain(parameter, Domain::Keywords(offered));
            else
                validation.SetDomain(parameter, Domain());
        }
        // The time standard is fixed only by a tracked date; tracking editors alone leaves it
        // open.
        const bool tracksTime = !current.FieldOf(TrackingRole::CreationDate).empty() ||
                                !current.FieldOf(TrackingRole::LastEditDate).empty();
        // Opened first, as keep may close it again; otherwise it would stay closed after a change
        // to a dataset that tracks no times.
        validation.EnableParameter(RecordDatesIn, true);
        if (tracksTime)
            keep(RecordDatesIn, current.datesInUtc ? "UTC" : "DATABASE_TIME");
        validation.InternalValidate();
        CheckTrackingDataset(validation, InDataset);
        // Validating reads the values anew, and with them the description of the dataset.
        element = validation.Element(InDataset);
        if (element && validation.UpdateValues() && !validation.HasError()) {
            Fields fields = element->schema.fields;
            for (TrackingRole role : c_trackingRoles) {
                const int parameter = c_roleParameters[static_cast<int>(role)];
                const String& tracked = current.FieldOf(role);
                // A "#" counts as no name given.
                const bool named = validation.Has(parameter) && validation.Text(parameter) != "#";
                // A name counts only if its field exists or may be added. Otherwise the tracked
                // name is passed as both old and new, which shows the role as it is now.
                const bool kept =
                    named && (fields.Contains(validation.Text(parameter)) || validation.Boolean(AddFields));
                SetDescribedTrackingField(fields, role, tracked, kept ? validation.Text(parameter) : tracked);
            }
            validation.Describe(OutDataset).SetFields(std::move(fields));
        }
        for (int parameter : conflicts) {
            validation.SetBadParameter(parameter, msg::CannotTrackSo(validation.Text(InDataset),
                                                                     "a role that is tracked keeps its field, and the "
                                                                     "times keep their standard"));
        }
    }

    void Execute(Execution& run) override {
        const TableSource input = OpenTrackingDataset(run, InDataset, c_info.title);
        const Table& table = *input.table;
        const EditorTracking current = table.Schema().tracking;
        // Whatever is not DATABASE_TIME means UTC, an empty value included.
        const bool utc = !EqualsNoCase(run.Text(RecordDatesIn), "DATABASE_TIME");
        // Builds the error without throwing it; each use throws it itself.
        const auto refuse = [&](String cause) { return Error(msg::CannotTrackSo(input.text, cause), E_FAIL); };

        if (std::ranges::none_of(c_roleParameters, [&](Index parameter) { return run.Has(parameter); }))
            throw Error(msg::NoTrackingField(), E_FAIL);
        const bool tracksTime = !current.FieldOf(TrackingRole::CreationDate).empty() ||
                                !current.FieldOf(TrackingRole::LastEditDate).empty();
        // One setting covers both dates, so changing it would give a new meaning to times already
        // recorded. Without a tracked date, either standard is accepted.
        if (tracksTime && current.datesInUtc != utc)
            throw refuse(Format("its times are kept in {}", current.datesInUtc ? "UTC" : "the database's time"));

        // Starts from the present tracking, so roles that the user does not name stay as they are.
        EditorTracking tracking = current;
        tracking.datesInUtc = utc;
        std::vector<Field> missing;
        StringArray requested;
        for (TrackingRole role : c_trackingRoles) {
            const String& name = run.Text(c_roleParameters[static_cast<int>(role)]);
            const String& tracked = current.FieldOf(role);
            // Naming the field that a role already has is no request, so running the tool again
            // with the same names is not refused.
            if (name.empty() || EqualsNoCase(name, tracked))
                continue;
            if (!tracked.empty())
                throw refuse(Format("the field {} keeps that already", tracked));
            const Field wanted = MakeTrackingField(name, role);
            if (const auto field = table.GetFields().Find(name)) {
                const Field& existing = table.GetFields()[*field];
                // Only the type is compared: a text field shorter than the 255 of a new one is
                // accepted.
                if (!existing.IsAttribute() || existing.type != wanted.type)
                    throw refuse(Format("the field {} is not an editable field of the type {}", existing.name,
                                        GetFieldType(wanted.type)));
                // Takes the name as the table spells it, not as the user typed it.
                tracking.FieldOf(role) = existing.name;
            } else {
                missing.push_back(wanted);
                tracking.FieldOf(role) = name;
            }
            // Holds only names that are new to their role, which is what lets the check below
            // refuse any that is tracked already.
            requested.push_back(name);
        }
        // Each name is compared with those after it, so a pair is found at its first member: of
        // "who", "when" and "WHO", the first meets the third. For the last name the range is
        // empty. This must come before the edit, or a missing field named twice would be added
        // twice.
        for (size_t i = 0; i < requested.size(); ++i) {
            const auto later = requested.begin() + static_cast<ptrdiff_t>(i) + 1;
            if (current.Tracks(requested[i]) || std::any_of(later, requested.end(), [&](const String& other) {
                    return EqualsNoCase(other, requested[i]);
                }))
                throw Error(msg::FieldTrackedTwice(requested[i]), E_FAIL);
        }
        if (!missing.empty() && !run.Boolean(AddFields)) {
            // Every missing field is reported before the run ends, so the user can mend them all
            // at once; the error itself names the first.
            for (const Field& field : missing)
                run.ReportError(msg::TrackingFieldMissing(field.name));
            throw Error(msg::TrackingFieldMissing(missing.front().name), E_FAIL);
        }
        if (!utc)
            WarnOfTimesReadAsUtc(run, input, tracking);
        // Both warnings come before the edit, so they look at the fields that the table has now,
        // not at those about to be added.
        WarnOfTimesLost(run, input, current, tracking);
        ChangeTracking(run, input, missing, tracking);
    }

    /// A field of days newly tracked keeps none of the times that tracking records there, which each edit says again.
    static void WarnOfTimesLost(Execution& run, const TableSource& input, const EditorTracking& current,
                                const EditorTracking& tracking) {
        for (TrackingRole role : {TrackingRole::CreationDate, TrackingRole::LastEditDate}) {
            const String& name = tracking.FieldOf(role);
            // An exact comparison is enough, as a role left alone holds an unchanged copy of its
            // name.
            const bool added = !name.empty() && name != current.FieldOf(role);
            const auto field = added ? input.table->GetFields().Find(name) : std::nullopt;
            // A field still to be added is not found in the table and gets no warning.
            if (field && KeepsDaysOnly(*input.table, *field))
                run.Warn(
                    Format("The field {} of {} holds dates without a time of day, so the times that tracking "
                           "records there lose their time of day. Name a field of dates and times ({}) to keep "
                           "them.",
                           name, input.text,
                           input.table->Format() == DataFormat::Gpkg ? "a DATETIME column" : "a timestamp column"));
        }
    }

    /// The database's times recorded in a field that keeps instants in UTC are read elsewhere as other instants.
    static void WarnOfTimesReadAsUtc(Execution& run, const TableSource& input, const EditorTracking& tracking) {
        for (TrackingRole role : {TrackingRole::CreationDate, TrackingRole::LastEditDate}) {
            const String& name = tracking.FieldOf(role);
            if (name.empty())
                continue;
            const auto field = input.table->GetFields().Find(name);
            // A field that is still to be added has no column to look at, so the format of the
            // table decides. Unlike the warning on lost times, this one also covers dates that
            // were tracked before.
            if (field ? MarksTimesAsUtc(*input.table, *field) : MarksTimesAsUtc(input.table->Format()))
                run.Warn(Format("The field {} of {} keeps its times as instants in UTC, so other programs read the "
                                "database's times that tracking records there as instants that many hours off. Record "
                                "the dates in UTC to keep them right there.",
                                name, input.text));
        }
    }
};

// Dropping a role only clears the name of its field in the tracking; the field and its values are
// not touched.
class GPDisableEditorTracking final : public ToolComponent<GPDisableEditorTracking>, GPEditorTrackingFunctionBase {
public:
    static constexpr ToolInfo c_info{
        .className = "GPDisableEditorTracking",
        .classId = "3A1D2848-571A-4548-A8EC-C872FC9BC038"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Disable Editor Tracking",
        .summary = "Stops keeping who made or changed the rows of a table, and when, for the roles chosen. The fields "
                   "stay, and can be edited again.",
    };

private:
    // The four roles must follow each other in the order of TrackingRole, as a switch is found by
    // adding the role's number to Creator: the role numbered 2 is read from LastEditor.
    enum Index { InDataset, Creator, CreationDate, LastEditor, LastEditDate, OutDataset };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataset", {262, "Input Dataset"}, DataType::Dataset);
        // All four switches are on by default, so a run that names only the dataset ends all
        // tracking.
        list.Switch("creator", {269, "Disable Creator Tracking"}, "DISABLE_CREATOR", "NO_DISABLE_CREATOR", true);
        list.Switch("creation_date", {270, "Disable Creation Date Tracking"}, "DISABLE_CREATION_DATE",
                    "NO_DISABLE_CREATION_DATE", true);
        list.Switch("last_editor", {278, "Disable Last Editor Tracking"}, "DISABLE_LAST_EDITOR",
                    "NO_DISABLE_LAST_EDITOR", true);
        list.Switch("last_edit_date", {261, "Disable Last Edit Date Tracking"}, "DISABLE_LAST_EDIT_DATE",
                    "NO_DISABLE_LAST_EDIT_DATE", true);
        list.Derived("out_dataset", {288, "Modified Input Dataset"}, DataType::Dataset).SameAs(InDataset);
    }

    void Validate(Validation& validation) override {
        validation.InternalValidate();
        CheckTrackingDataset(validation, InDataset);
        const DataElement* element = validation.Element(InDataset);
        // With an error or no dataset there are no fields to show, so the output is not described.
        if (!element || !validation.UpdateValues() || validation.HasError())
            return;
        Fields fields = element->schema.fields;
        for (TrackingRole role : c_trackingRoles) {
            // An empty new name opens the old field for editing and adds none. A role that is not
            // tracked has two empty names, which changes nothing.
            if (validation.Boolean(Creator + static_cast<int>(role)))
                SetDescribedTrackingField(fields, role, element->schema.tracking.FieldOf(role), "");
        }
        validation.Describe(OutDataset).SetFields(std::move(fields));
    }

    void Execute(Execution& run) override {
        const TableSource input = OpenTrackingDataset(run, InDataset, c_info.title);
        EditorTracking tracking = input.table->Schema().tracking;
        bool any = false;
        for (TrackingRole role : c_trackingRoles) {
            if (run.Boolean(Creator + static_cast<int>(role))) {
                // The time standard in the tracking is left as it was, even when both dates are
                // dropped.
                tracking.FieldOf(role).clear();
                any = true;
            }
        }
        // With every switch off, the table is opened and checked but no edit is begun. A chosen
        // role counts even if it was not tracked, so the edit is then made all the same.
        if (any)
            ChangeTracking(run, input, {}, tracking);
    }
};

template struct ClassRecordOf<GPEnableEditorTracking>;
template struct ClassRecordOf<GPDisableEditorTracking>;

}  // namespace kessaline
