/*
 * Carries added fields from one side of a replica to the other in three steps that pass message
 * files between them. One side writes the fields of its tables; the other compares that file with
 * the fields its own replica sends and writes what it lacks; the import then adds those fields to
 * its tables and has them travel. The replica's GUID in each file finds the side to work on, and
 * the message's kind keeps the files from being taken in the wrong order. Datasets and fields are
 * matched by name, ignoring case.
 */
#include <map>

#include "host/data/dataset_kinds.h"
#include "host/data/edit_session.h"
#include "host/data/field_checker.h"
#include "host/data/versioning/replica_messages.h"
#include "host/data/versioning/replica_sides.h"
#include "host/geometry/wkb.h"
#include "platform/error.h"

namespace kessaline {

using namespace replication;

namespace {

// These names are what the files hold, and the map in `ImportReplicaSchema` reads them back, so a
// change here needs the same change there. XML, GLOBALID and OTHER have no entry in that map: an
// import that meets one of them is refused.
String FieldTypeName(FieldType type) {
    switch (type) {
        case FieldType::SmallInteger: return "SHORT";
        case FieldType::Integer: return "LONG";
        case FieldType::BigInteger: return "BIGINTEGER";
        case FieldType::Single: return "FLOAT";
        case FieldType::Double: return "DOUBLE";
        case FieldType::Text: return "TEXT";
        case FieldType::Date: return "DATE";
        case FieldType::Blob: return "BLOB";
        case FieldType::Guid: return "GUID";
        case FieldType::GlobalId: return "GLOBALID";
        case FieldType::Xml: return "XML";
        default: return "OTHER";
    }
}

std::vector<SchemaDataset> SchemaOf(const Side& side) {
    std::vector<SchemaDataset> schema;
    for (const ReplicaDataset& dataset : side.info.datasets) {
        const TablePtr table = side.Table(dataset);
        // Each dataset gives one entry, in the order of `side.info.datasets` and even if no field
        // follows, because `CompareReplicaSchema` uses an entry's index to find its dataset.
        SchemaDataset& described = schema.emplace_back(SchemaDataset{.name = UnqualifiedName(dataset.name)});
        if (table->Schema().HasShapes())
            described.shapeType = String(WkbTypeName(WkbTypeOf(table->ShapeType(), false)));
        // Both sides have the GlobalIDs that rows are known by, whichever of them keeps them itself.
        for (const Field& field : table->GetFields()) {
            // The table's attributes are listed, not just the fields in `dataset.fields`, so a
            // field added to the table after the replica was made is offered to the other side
            // too.
            if (field.IsAttribute() && field.type != FieldType::GlobalId)
                described.fields.push_back({field.name, FieldTypeName(field.type), field.length});
        }
    }
    return schema;
}

}  // namespace

void ExportReplicaSchema(Workspace& workspace, StringView replica, StringView path) {
    const Side side = OpenSide(workspace, replica);
    WriteReplicaMessage({.kind = "Schema",
                         .replica = side.info.name,
                         .guid = side.info.guid,
                         .first = side.info.sent,
                         .last = side.info.sent,
                         .schema = SchemaOf(side)},
                        path);
}

// Runs on the side that is to gain the fields. If its replica sends NAME and the other side's file
// lists NAME and DEPTH, the changes hold DEPTH alone.
void CompareReplicaSchema(Workspace& workspace, StringView schemaPath, StringView changesPath) {
    const ReplicaMessage other = ReadReplicaMessage(schemaPath);
    if (other.kind != "Schema")
        throw Error(
            Format("{} is no replica schema. Export Replica Schema writes one of the other side of the replica.",
                   schemaPath),
            E_INVALIDARG);
    const Side side = OpenSide(workspace, other.guid);
    ReplicaMessage changes{.kind = "SchemaChanges", .replica = side.info.name, .guid = side.info.guid};
    const std::vector<SchemaDataset> schema = SchemaOf(side);
    for (const SchemaDataset& here : schema) {
        const auto there = std::ranges::find_if(
            other.schema, [&](const SchemaDataset& each) { return EqualsNoCase(each.name, here.name); });
        // A dataset that only one side has is passed over here, whereas the import refuses a
        // dataset that it can't find.
        if (there == other.schema.end())
            continue;
        // A field that travels from the other side is one that this side's replica lacks, whether its table holds
        // it or not: importing the changes adds it to the table where it is missing, and has it travel.
        const ReplicaDataset& own = side.info.datasets[static_cast<size_t>(&here - schema.data())];
        SchemaDataset missing{.name = here.name};
        // The name alone decides: a field that differs only in type or length is not listed.
        for (const SchemaField& field : there->fields) {
            if (std::ranges::none_of(own.fields, [&](const String& name) { return EqualsNoCase(name, field.name); }))
                missing.fields.push_back(field);
        }
        if (!missing.fields.empty())
            changes.schema.push_back(std::move(missing));
    }
    // Written even when nothing is missing; the import of such a file then changes nothing.
    WriteReplicaMessage(changes, changesPath);
}

void ImportReplicaSchema(Workspace& workspace, StringView changesPath) {
    const ReplicaMessage changes = ReadReplicaMessage(changesPath);
    if (changes.kind != "SchemaChanges")
        throw Error(
            Format("{} holds no replica schema changes. Compare Replica Schema writes them from the replica schema "
                   "of the other side.",
                   changesPath),
            E_INVALIDARG);
    Side side = OpenSide(workspace, changes.guid);
    static const std::map<String, FieldType> types{
        {"SHORT", FieldType::SmallInteger}, {"LONG", FieldType::Integer},  {"BIGINTEGER", FieldType::BigInteger},
        {"FLOAT", FieldType::Single},       {"DOUBLE", FieldType::Double}, {"TEXT", FieldType::Text},
        {"DATE", FieldType::Date},          {"BLOB", FieldType::Blob},     {"GUID", FieldType::Guid}};
    // Every dataset and field is checked before the first field is added, so that a file that does not fit
    // changes nothing.
    std::vector<std::pair<TablePtr, Fields>> additions;
    // Filled in step with `additions`: the dataset's index with all names that are to travel,
    // while `additions` has only the fields that the table still lacks.
    std::vector<std::pair<size_t, StringArray>> joining;
    for (const SchemaDataset& dataset : changes.schema) {
        const auto own = std::ranges::find_if(side.info.datasets, [&](const ReplicaDataset& each) {
            return EqualsNoCase(UnqualifiedName(each.name), dataset.name);
        });
        if (own == side.info.datasets.end())
            throw Error(Format("The replica {} has no dataset {}.", side.info.name, dataset.name), E_INVALIDARG);
        const TablePtr table = side.Table(*own);
        const FieldChecker checker(table->Format());
        // This reference and `names` hold only until the next dataset's `emplace_back`, which may
        // move the elements.
        Fields& fields = additions.emplace_back(table, Fields{}).second;
        StringArray& names = joining.emplace_back(own - side.info.datasets.begin(), StringArray{}).second;
        for (const SchemaField& field : dataset.fields) {
            const auto type = types.find(field.type);
            if (type == types.end())
                throw Error(Format("A field of the type {} cannot be added.", field.type), E_INVALIDARG);
            const bool travels =
                std::ranges::any_of(own->fields, [&](const String& name) { return EqualsNoCase(name, field.name); });
            // Once its fields travel, importing the same file again ends here.
            if (travels || fields.Find(field.name))
                throw Error(Format("The dataset {} has a field {} already.", dataset.name, field.name),
                            E_ALREADY_EXISTS);
            // Noted before the table is looked at: for DEPTH and NOTE, where the table holds NOTE,
            // both names join but only DEPTH is added.
            names.push_back(field.name);
            // A field that the table holds already, as the side that added it holds it, only starts to travel.
            if (table->GetFields().Find(field.name))
                continue;
            // A name that the table's format would alter is refused rather than altered, since the
            // sides match fields by name.
            if (checker.ValidFieldName(field.name) != field.name)
                throw Error(Format("A field of {} cannot be named \"{}\".", dataset.name, field.name), E_INVALIDARG);
            fields.push_back(Field{.name = field.name, .type = type->second, .length = field.length});
        }
    }
    // Tables are committed one by one, before the replica's record changes. If a later table
    // fails, a repeated import finds the earlier fields in their tables and only has them join.
    for (const auto& [table, fields] : additions) {
        if (fields.empty())
            continue;
        AutoEditSession session(table);
        for (const Field& field : fields)
            session.AddField(field);
        session.Finish();
        session.Commit();
    }
    // The fields travel from now on, both ways: this side's record has them, and the other side's gains them as it
    // meets them.
    bool joined = false;
    // `|=` calls `JoinFields` for every dataset; `||` would skip the rest after the first that
    // joined.
    for (const auto& [dataset, names] : joining)
        joined |= side.JoinFields(dataset, names);
    if (joined) {
        side.store->Save(side.info);
        side.store->Commit();
    }
}

}  // namespace kessaline
