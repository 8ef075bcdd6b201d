/*
 * Keeps files with the rows of a table by way of two things in its workspace: a table of files and
 * a relationship class that ties them to the rows. The class is the record that attachments exist:
 * `Of`, `Disable` and the checks look it up by the table's name and find the files through its
 * destination, whatever that is called. `Enable` makes the files first and the class second. An
 * object from `Of` then adds files through the caller's edit session and lists them by a search.
 */
#include "host/data/rules/attachments.h"

#include "host/data/computed_defaults.h"
#include "host/data/field_checker.h"
#include "host/data/row_fitter.h"
#include "host/data/table_writer.h"
#include "host/data/workspace.h"
#include "platform/error.h"

namespace kessaline {
namespace {

// The constructor makes sure that the files have all five, which is why `Add` and `List` use what
// `Find` gives for them without a check.
constexpr StringView c_owner = "REL_OBJECTID", c_contentType = "CONTENT_TYPE", c_name = "ATT_NAME",
                     c_size = "DATA_SIZE", c_data = "DATA";

TableSchema FilesSchema() {
    TableSchema schema;
    schema.fields = {
        {.name = "ATTACHMENTID", .type = FieldType::Oid, .nullable = false},
        {.name = String(c_owner), .type = FieldType::Integer},
        {.name = String(c_contentType), .type = FieldType::Text, .length = 150, .nullable = false},
        {.name = String(c_name), .type = FieldType::Text, .length = 250, .nullable = false},
        {.name = String(c_size), .type = FieldType::Integer, .nullable = false},
        {.name = String(c_data), .type = FieldType::Blob, .nullable = false},
    };
    return schema;
}

// For callers that need the classes: throws where the workspace offers none. The reference belongs
// to the workspace, which must live as long as it is used.
RelationshipClasses& ClassesOf(Table& table) {
    const WorkspacePtr workspace = table.GetWorkspace();
    auto* classes = workspace ? workspace->Offers<RelationshipClasses>() : nullptr;
    if (!classes)
        throw Error(Format("{} cannot have attachments: only tables of a geodatabase or in memory can.", table.Path()),
                    E_NOINTERFACE);
    return *classes;
}

// The class whose origin is the table. A table of files is the destination of such a class and so
// gets none here; a workspace that keeps no classes also gives none rather than an error.
std::optional<RelationshipClass> ClassOf(Table& table) {
    const WorkspacePtr workspace = table.GetWorkspace();
    if (!workspace || !workspace->Offers<RelationshipClasses>())
        return std::nullopt;
    for (RelationshipClass& relation : ClassesOf(table).ClassesOf(table.Name())) {
        if (relation.isAttachment && EqualsNoCase(relation.origin, table.Name()))
            return std::move(relation);
    }
    return std::nullopt;
}

}  // namespace

// Needs an editable table with an Oid field, as the ids are what the files refer to. That the
// table may have attachments already is not looked at; `Enable` asks that separately, to give its
// own error.
bool Attachments::CanHold(Table& table) {
    const WorkspacePtr workspace = table.GetWorkspace();
    auto* classes = workspace ? workspace->Offers<RelationshipClasses>() : nullptr;
    if (!classes || !table.CanEdit() || !table.GetFields().Find(FieldType::Oid))
        return false;
    const std::optional<DatasetEntry> entry = workspace->Find(table.Name());
    // A table that the workspace does not list by this name passes the first half; only one listed
    // as a relationship class fails it.
    return !(entry && *entry->kind == DatasetKind::RelationshipClass) && !HoldsAttachments(table);
}

bool Attachments::HoldsAttachments(Table& table) {
    const WorkspacePtr workspace = table.GetWorkspace();
    auto* classes = workspace ? workspace->Offers<RelationshipClasses>() : nullptr;
    // The mirror image of `ClassOf`: here the table has to be the destination, not the origin.
    return classes && std::ranges::any_of(classes->ClassesOf(table.Name()), [&](const RelationshipClass& relation) {
               return relation.isAttachment && EqualsNoCase(relation.destination, table.Name());
           });
}

std::optional<Attachments> Attachments::Of(Table& table) {
    std::optional<RelationshipClass> relation = ClassOf(table);
    if (!relation)
        return std::nullopt;
    // Opened in a statement of its own, before `relation` is moved from: as arguments of one call,
    // the two could be evaluated in either order.
    TablePtr files = RelationshipClasses::OpenEnd(table, relation->destination);
    return Attachments(table, std::move(*relation), std::move(files));
}

// Keeps the address of `table`, which must outlive the object. The fields are looked up in
// `m_files`, since `files` has been moved from by then.
Attachments::Attachments(Table& table, RelationshipClass relation, TablePtr files)
    : m_table(&table), m_class(std::move(relation)), m_files(std::move(files)) {
    for (StringView field : {c_owner, c_contentType, c_name, c_size, c_data}) {
        if (!m_files->GetFields().Find(field))
            throw Error(Format("The attachments of {} have lost their field {}.", table.Path(), field));
    }
}

String Attachments::Enable(Table& table) {
    if (!CanHold(table))
        throw Error(Format("{} cannot have attachments: only tables and feature classes of a geodatabase or in "
                           "memory can, which are none of a relationship class or of attachments themselves.",
                           table.Path()),
                    E_NOINTERFACE);
    if (ClassOf(table))
        throw Error(Format("{} has attachments already.", table.Path()), E_ALREADY_EXISTS);
    const WorkspacePtr workspace = table.GetWorkspace();
    // A name that the workspace holds may make names that it does not take, such as those of "nc.gpkg".
    const FieldChecker checker(workspace->Format());
    const String name = table.Name(), filesName = checker.ValidTableName(TableName(name)),
                 className = checker.ValidTableName(ClassName(name));
    // The files and the class lie where the table does.
    const std::optional<DatasetEntry> entry = workspace->Find(name);
    // A name within a feature dataset has it in front: "water/pipes" gives the group "water", and
    // a name without a slash gives an empty one.
    const size_t slash = entry ? entry->name.rfind('/') : String::npos;
    const String group = slash == String::npos ? String() : entry->name.substr(0, slash);
    // Both names are looked up before anything is made, so a clash leaves the workspace as it was.
    if (workspace->Find(filesName) || workspace->Find(className))
        throw Error(Format("{} cannot have attachments while {} or {} names something else.", table.Path(), filesName,
                           className),
                    E_ALREADY_EXISTS);
    // The ends are named without their group, which has a member of its own. The Oid field is
    // there, as `CanHold` has required it.
    const RelationshipClass relation{
        .name = className,
        .group = group,
        .origin = name,
        .destination = filesName,
        .forwardLabel = filesName,
        .backwardLabel = name,
        .cardinality = Cardinality::OneToMany,
        .notification = Notification::Forward,
        .composite = true,
        .originPrimaryKey = *table.GetFields().NameOf(FieldType::Oid),
        .originForeignKey = String(c_owner),
        .isAttachment = true,
    };
    TableSchema schema = FilesSchema();
    schema.partOfDataset = true;
    // In the group "water", the path ends in "water/" and the name of the files; outside of one,
    // in the name alone. The table is committed before the class that names it as its destination
    // is added.
    TableWriter files(workspace->Path() + '/' + (group.empty() ? filesName : group + '/' + filesName), schema);
    files.Commit();
    try {
        ClassesOf(table).AddClass(relation);
    } catch (...) {
        // Files without a class would be found by nothing here and would block their name for the
        // next attempt, so they go again. The caller gets the error of `AddClass`.
        if (workspace->Find(filesName))
            workspace->Delete(filesName);
        throw;
    }
    return filesName;
}

void Attachments::Disable(Table& table) {
    // Asks for the class alone, not for `Of`, which throws when the files have lost a field: such
    // attachments can still be removed.
    const std::optional<RelationshipClass> relation = ClassOf(table);
    if (!relation)
        throw Error(Format("{} has no attachments.", table.Path()), E_FAIL);
    // The class goes with its destination.
    table.GetWorkspace()->Delete(relation->destination);
}

// The ids are read by the first call and kept, so that adding many files costs one query. The
// answers are as of that moment: a row inserted later is not known to this object.
bool Attachments::IsRow(ObjectId row) {
    if (!m_rows) {
        const IdSet ids = m_table->SelectIds();
        m_rows.emplace(ids.begin(), ids.end());
    }
    return m_rows->contains(row);
}

// `files` must be a session on the table that `Files` gives, since the positions of the fields are
// taken from there.
ObjectId Attachments::Add(AutoEditSession& files, ObjectId row, StringView name, StringView contentType, Blob data) {
    if (!IsRow(row))
        throw Error(Format("{} has no row {}.", m_table->Path(), row), E_INVALIDARG);
    const Fields& fields = m_files->GetFields();
    // Fields that the table was given beside its own take their defaults, those that its store computes too.
    Row added = NewRowOf(m_files->Schema());
    std::vector<int> others;
    for (int field = 0; field < fields.Count(); ++field) {
        if (fields[field].IsAttribute() &&
            std::ranges::none_of(std::initializer_list<StringView>{c_owner, c_name, c_contentType, c_size, c_data},
                                 [&](StringView own) { return EqualsNoCase(own, fields[field].name); }))
            others.push_back(field);
    }
    LeaveToDefaults(files.GetTable(), others);
    added[*fields.Find(c_owner)] = row;
    added[*fields.Find(c_name)] = String(name);
    added[*fields.Find(c_contentType)] = String(contentType);
    // Has to come before the data is moved into the row on the next line; afterwards `data` no
    // longer tells its length.
    added[*fields.Find(c_size)] = static_cast<int64_t>(data.size());
    added[*fields.Find(c_data)] = std::move(data);
    return files.Insert(std::move(added));
}

std::vector<Attachments::Info> Attachments::List(const std::optional<std::set<ObjectId>>& rows) const {
    const Fields& fields = m_files->GetFields();
    // The order counts, as the loop below uses `wanted[0]` to `wanted[3]`. DATA is left out, so
    // that a list of names does not ask for the contents of all files.
    const std::vector<int> wanted{*fields.Find(c_owner), *fields.Find(c_name), *fields.Find(c_contentType),
                                  *fields.Find(c_size)};
    std::vector<Info> found;
    const CursorPtr cursor = m_files->Search({.subFields = wanted, .withShapes = false});
    for (Row stored; cursor->Next(stored);) {
        const std::optional<int64_t> owner = stored[wanted[0]].ToInteger();
        // A file without an owner belongs to no row and is passed over. No set at all means every
        // row, while an empty set lists nothing.
        if (!owner || (rows && !rows->contains(*owner)))
            continue;
        found.push_back({.id = stored.oid,
                         .row = *owner,
                         .name = stored[wanted[1]].ToText(),
                         .contentType = stored[wanted[2]].ToText(),
                         .size = stored[wanted[3]].ToInteger().value_or(0)});
    }
    // The search is not asked for an order, so the one that the header promises is made here.
    std::ranges::sort(found, {}, &Info::id);
    return found;
}

}  // namespace kessaline
