/*
 * Creates annotation classes, checks them and completes their schema for the tools derived from
 * this base. CreateAnnotationClass puts the domains into an existing workspace first and then
 * makes the class whose fields name them, while AddAnnotationIndexes and AddClassSubtypes work on
 * a table within an edit and add just what it lacks. Rows are written by position, translated from
 * the planned field order to that of the output. AddedDomains remembers what a run put into a
 * workspace, so that domains left without a field go again when the run ends.
 */
#include "tools/annotation/anno_function_base.h"

#include <filesystem>

#include "host/data/catalog.h"
#include "host/data/edit_session.h"
#include "tools/annotation/messages.h"

namespace kessaline {

// Adds two switches in a row, creation before update; the parameter numbers of a tool that calls
// this have to follow that order.
void GPAnnoFunctionBase::AddFeatureLinkedOptions(ParameterListBuilder& list) {
    list.Switch("create_annotation_when_feature_added",
                {2075, "Create annotation when new features are added (Feature-linked only)"}, "AUTO_CREATE",
                "NO_AUTO_CREATE", true)
        .Disabled();
    list.Switch("update_annotation_when_feature_modified",
                {2076, "Update annotation when the shape of the linked feature is modified (Feature-linked only)"},
                "AUTO_UPDATE", "NO_AUTO_UPDATE", true)
        .Disabled();
}

Field GPAnnoFunctionBase::CopiedField(const Field& field, String name) {
    // Alias, type, length, precision and scale stay as they are in the input.
    Field copy = field;
    copy.name = std::move(name);
    copy.nullable = true;
    copy.required = false;
    // A domain is kept by a workspace under its name, and the workspace of the output need not
    // hold one of that name.
    copy.domain.clear();
    return copy;
}

FeatureOutput GPAnnoFunctionBase::CreateAnnotationClass(Execution& run, int output, const Fields& fields,
                                                        const SpatialReference& reference,
                                                        const AnnotationExtension& extension) {
    Fields made = fields;
    // A workspace that the run makes gets no domains: they would stay after a failure.
    const String path = run.Path(output);
    if (const String where = GPCatalogPath(path).WorkspacePath(); std::filesystem::exists(where)) {
        // The domains take effect with the class, or not at all.
        run.JoinChangesUntilDone(path);
        const WorkspacePtr workspace = OpenWorkspace(where);
        // Has to come before the loop, because WithDomain names a domain only when the workspace
        // already holds it.
        AddAnnotationDomains(run, workspace, made);
        for (Field& field : made)
            field = WithDomain(std::move(field), *workspace);
    }
    return OnFailure(msg::CannotCreateAnnotationClass(path), [&] {
        return run.CreateFeatureClass(output, {.shapeType = GeometryType::Polygon,
                                               .extraFields = made,
                                               .spatialReference = reference,
                                               .hasZ = false,
                                               .hasM = false,
                                               .indexes = AnnotationIndexes(),
                                               .featureType = FeatureType::Annotation,
                                               .annotation = extension.ToJson(),
                                               .subtypes = ClassSubtypes(extension)});
    });
}

void GPAnnoFunctionBase::InsertRow(FeatureOutput& output, const std::vector<int>& positions, Row row) {
    // A negative position marks a field that the output does not have. Such values are skipped,
    // and so are nulls, which leave the field as the output starts it. The row needs at least as
    // many values as there are positions.
    for (size_t i = 0; i < positions.size(); ++i) {
        if (positions[i] >= 0 && !row.values[i].IsNull())
            output.SetOrDefault(positions[i], std::move(row.values[i]));
    }
    output.Insert(std::move(row.shape));
}

void GPAnnoFunctionBase::InsertRows(FeatureOutput& output, int fieldCount, std::vector<Row>& rows) {
    std::vector<int> positions;
    // The positions are the same for the whole output, so they are looked up once, ahead of the
    // rows.
    for (int i = 0; i < fieldCount; ++i)
        positions.push_back(output.ExtraPosition(i));
    // The rows are moved from, so the caller's vector holds nothing of use afterwards.
    for (Row& row : rows)
        InsertRow(output, positions, std::move(row));
}

String GPAnnoFunctionBase::MakeUniqueName(StringView name, const std::function<bool(StringView)>& taken) {
    String candidate(name);
    // With "Note" and "Note_1" taken, the candidates are "Note", "Note_1" and "Note_2", and the
    // last is returned. The loop ends only when `taken` lets a candidate pass.
    for (long number = 1; taken(candidate); ++number)
        candidate = Format("{}_{}", name, number);
    return candidate;
}

void GPAnnoFunctionBase::CheckGeodatabaseRelease(DataFormat format, StringView text) {
    if (format != DataFormat::Gpkg && format != DataFormat::Gdb && format != DataFormat::Database)
        throw Error(msg::NotInGeodatabase(text), E_FAIL);
}

void GPAnnoFunctionBase::CheckAnnotationClass(const FeatureSource& input) {
    CheckGeodatabaseRelease(input.table->Format(), input.text);
    // Called for what it throws; the extension itself is not needed here.
    ReadExtension(input);
}

AnnotationExtension GPAnnoFunctionBase::ReadExtension(const FeatureSource& input) {
    const TableSchema& schema = input.table->Schema();
    if (!IsAnnotation(schema))
        throw Error(msg::NoAnnotationExtension(input.text), E_FAIL);
    // A class of another program keeps its extension where we cannot read it; ours always has one.
    if (schema.annotation.empty())
        throw Error(msg::NoAnnotationExtension(input.text), E_FAIL);
    return OnFailure(msg::NoAnnotationExtension(input.text),
                     [&] { return AnnotationExtension::FromJson(schema.annotation); });
}

AnnotationExtension GPAnnoFunctionBase::ReadExtensionToRead(const FeatureSource& input) {
    const TableSchema& schema = input.table->Schema();
    // Only an annotation class with an empty extension gets the default one. A class of another
    // kind, or an extension that does not parse, still ends in the error of ReadExtension.
    return IsAnnotation(schema) && schema.annotation.empty() ? AnnotationExtension() : ReadExtension(input);
}

Fields GPAnnoFunctionBase::MissingAnnotationFields(const Fields& fields) {
    Fields missing;
    for (const Field& required : AnnotationFields()) {
        const std::optional<int> own = fields.Find(required.name);
        // Only the type is compared; a field that differs in length or precision counts as
        // present.
        if (own && fields[*own].type != required.type)
            throw Error(msg::RequiredFieldOfOtherType(fields[*own].name), E_FAIL);
        if (!own) {
            Field added = required;
            // Rows that the table already holds have no value for a field added later.
            added.nullable = true;
            missing.push_back(std::move(added));
        }
    }
    return missing;
}

namespace {

/// The domains that a run added to a workspace: a domain that a field names refuses to be deleted, and stays.
class AddedDomains {
public:
    explicit AddedDomains(WorkspacePtr workspace) : m_workspace(std::move(workspace)) {}
    // A copy would delete the same domains again in its own destructor, perhaps while the run
    // still needs them.
    AddedDomains(const AddedDomains&) = delete;
    AddedDomains& operator=(const AddedDomains&) = delete;
    ~AddedDomains() {
        auto* domains = m_workspace->Offers<AttributeDomains>();
        for (const String& name : m_names) {
            // Caught for each domain separately, so that one that is in use does not keep the rest
            // from being tried, and no exception leaves the destructor.
            try {
                domains->DeleteDomain(name);
            } catch (...) {
            }
        }
    }

    void Add(String name) { m_names.push_back(std::move(name)); }

private:
    WorkspacePtr m_workspace;
    StringArray m_names;
};

}  // namespace

void GPAnnoFunctionBase::AddAnnotationDomains(Execution& run, const WorkspacePtr& workspace, const Fields& fields) {
    auto* domains = workspace->Offers<AttributeDomains>();
    if (!domains)
        return;
    const auto added = std::make_shared<AddedDomains>(workspace);
    // Handed to the run before the first domain is added: if a later AddDomain throws, the earlier
    // ones are already on record and get removed.
    run.KeepUntilDone(added);
    for (const AttributeDomain& domain : AnnotationDomains()) {
        const bool used =
            std::ranges::any_of(fields, [&](const Field& f) { return AnnotationDomainOf(f.name) == domain.name; });
        // A domain that was there before is neither changed nor recorded, so the clean-up does not
        // touch it.
        if (used && !domains->FindDomain(domain.name)) {
            domains->AddDomain(domain);
            added->Add(domain.name);
        }
    }
}

Field GPAnnoFunctionBase::WithDomain(Field field, Workspace& workspace) {
    auto* domains = workspace.Offers<AttributeDomains>();
    const StringView domain = AnnotationDomainOf(field.name);
    if (domains && !domain.empty() && domains->FindDomain(domain))
        field.domain = String(domain);
    return field;
}

bool GPAnnoFunctionBase::CanHoldIndex(DataFormat format, const TableIndex& index) {
    // "AnnoClassID_Index" has 17 characters and does not fit a .gdb, while "Status_Index" with 12
    // does.
    return format != DataFormat::Gdb || index.name.size() <= 16;
}

std::vector<TableIndex> GPAnnoFunctionBase::AnnotationIndexes() {
    return {{.name = "AnnoClassID_Index", .fields = {"AnnotationClassID"}},
            {.name = "Status_Index", .fields = {"Status"}}};
}

void GPAnnoFunctionBase::AddAnnotationIndexes(AutoEditSession& edit) {
    const std::vector<TableIndex> indexes = edit.GetTable().Indexes();
    for (const TableIndex& wanted : AnnotationIndexes()) {
        const bool exists = std::ranges::any_of(
            indexes, [&](const TableIndex& index) { return EqualsNoCase(index.name, wanted.name); });
        // A format that cannot hold the index, as a .gdb cannot with a name this long, goes without it.
        if (!exists && CanHoldIndex(edit.GetTable().Format(), wanted))
            edit.AddIndex(wanted);
    }
}

Subtypes GPAnnoFunctionBase::ClassSubtypes(const AnnotationExtension& extension, const Subtypes& existing) {
    // Below two classes there is nothing to tell apart, and a table has one subtype field, so one
    // already in use for something else is not replaced.
    if (extension.classes.size() < 2 || (existing.HasField() && !EqualsNoCase(existing.field, "AnnotationClassID")))
        return existing;
    Subtypes subtypes = existing;
    // The test above leaves at least two classes here, so front() has an element.
    if (!subtypes.HasField())
        subtypes = {.field = "AnnotationClassID", .defaultCode = extension.classes.front().id};
    for (const AnnotationSubclass& own : extension.classes) {
        // With classes 0 "Road" and 1 "River" and an existing subtype 0 "Street", the result is 0
        // "Street" and 1 "River".
        if (!subtypes.Find(own.id))
            subtypes.Add({.code = own.id, .name = own.name});
    }
    return subtypes;
}

void GPAnnoFunctionBase::AddClassSubtypes(AutoEditSession& edit, const AnnotationExtension& extension) {
    const Subtypes& existing = edit.GetTable().Schema().subtypes;
    Subtypes subtypes = ClassSubtypes(extension, existing);
    // Writes nothing when the table already has these subtypes, so repeating the call on it is
    // harmless.
    if (subtypes != existing)
        edit.SetSubtypes(std::move(subtypes));
}

}  // namespace kessaline
