/*
 * Turns an origin table, a destination table and a set of texts into a stored relationship class,
 * on behalf of the tools that derive from RelationshipClassTool. The declaring methods fix the
 * parameter positions that the others read by index. During validation DeriveFromTables fills in
 * what the user has left alone, and CheckWorkspaces compares where the tables and the output lie.
 * At execution ReadClass gathers the parameters into a RelationshipClass, which CreateClass stores
 * through the workspace of the origin. The methods are static and keep no state, so everything
 * passes through the Validation or Execution object and the returned values.
 */
#include "tools/domains/relationship_class_tools.h"

#include "host/data/catalog.h"
#include "host/data/dataset_kinds.h"
#include "host/data/dataset_location.h"
#include "server/parameter_checks.h"
#include "tools/domains/messages.h"

namespace kessaline {
namespace {

// KeyFields drops a field whose type is not listed here, so a change to this list reaches both the
// origin's key list and the destination fields that DeriveFromTables returns.
constexpr FieldType c_keyTypes[] = {FieldType::SmallInteger, FieldType::Integer,  FieldType::Single,
                                    FieldType::Double,       FieldType::Text,     FieldType::Date,
                                    FieldType::Oid,          FieldType::GlobalId, FieldType::Guid};

/// The workspace that a table parameter lies in; empty while it names none.
String WorkspaceOf(const Validation& validation, int index) {
    const DataElement* element = validation.Element(index);
    if (!element || !(element->Is(DatasetKind::Table) || element->Is(DatasetKind::FeatureClass)))
        return {};
    try {
        return Locate(element->path).workspacePath;
    } catch (const Error&) {
        // A path that cannot be located counts as no workspace: CheckWorkspaces then skips the
        // comparison instead of letting the exception end the validation.
        return {};
    }
}

String LastName(StringView path) {
    return GPCatalogPath(path).GetFile();
}

/// The name by which the table's workspace finds it for every user: in a database, with its schema.
String NameInWorkspace(const Table& table) {
    const String name = Locate(table.Path()).name;
    return name.empty() ? table.Name() : name;
}

}  // namespace

void RelationshipClassTool::CommonParameters(ParameterListBuilder& list, bool fromTable) {
    // The order of these calls must match the Common enum, because the other methods find a
    // parameter by position: the third call is read as OutClass, which is 2. The flag changes only
    // the message numbers and the capitals of one label.
    list.Input("origin_table", {fromTable ? 2365 : 2344, "Origin Table"}, DataType::TableView);
    list.Input("destination_table", {fromTable ? 2360 : 2339, "Destination Table"}, DataType::TableView);
    list.Output("out_relationship_class", {fromTable ? 2366 : 2345, "Output Relationship Class"},
                DataType::RelationshipClass);
    list.Input("relationship_type", {fromTable ? 2370 : 2348, "Relationship Type"}, DataType::Text)
        .Default("SIMPLE")
        .Keywords("SIMPLE,COMPOSITE");
    list.Input("forward_label", {fromTable ? 2359 : 2338, "Forward Path Label"}, DataType::Text);
    list.Input("backward_label", {fromTable ? 2364 : 2343, fromTable ? "Backward Path Label" : "Backward Path label"},
               DataType::Text);
    list.Input("message_direction", {fromTable ? 2363 : 2342, "Message Direction"}, DataType::Text)
        .Default("NONE")
        .Keywords("FORWARD,BACKWARD,BOTH,NONE");
    list.Input("cardinality", {fromTable ? 2358 : 2337, "Cardinality"}, DataType::Text)
        .Default("ONE_TO_ONE")
        .Keywords("ONE_TO_ONE,ONE_TO_MANY,MANY_TO_MANY");
}

void RelationshipClassTool::KeyParameters(ParameterListBuilder& list, const RelationshipKeyParameters& keys,
                                          bool allRequired) {
    const bool fromTable = allRequired;
    // The elements of a braced list are evaluated from left to right, so the four keys join the
    // parameter list in exactly this order. The indices that a tool passes in must agree with it.
    std::pair<int, ParameterBuilder> built[] = {
        {keys.originPrimary,
         list.Input("origin_primary_key", {fromTable ? 2368 : 2347, "Origin Primary Key"}, DataType::Text)},
        {keys.originForeign,
         list.Input("origin_foreign_key", {fromTable ? 2362 : 2341, "Origin Foreign Key"}, DataType::Text)},
        {keys.destinationPrimary,
         list.Input("destination_primary_key", {fromTable ? 2367 : 2346, "Destination Primary Key"}, DataType::Text)},
        {keys.destinationForeign,
         list.Input("destination_foreign_key", {fromTable ? 2361 : 2340, "Destination Foreign Key"}, DataType::Text)},
    };
    if (!allRequired) {
        built[2].second.Optional();
        built[3].second.Optional();
    } else {
        built[2].second.DependsOn(DestinationTable);
    }
}

Fields RelationshipClassTool::KeyFields(const Fields& fields, std::optional<FieldType> like) {
    // A key that refers to an object id is stored in a plain integer field, and one that refers to
    // a global id in a GUID field, so each pair counts as one kind. With `like` Oid, the Oid and
    // Integer fields stay and a SmallInteger field is dropped.
    const auto sameKind = [](FieldType type) {
        return type == FieldType::Oid ? FieldType::Integer : type == FieldType::GlobalId ? FieldType::Guid : type;
    };
    Fields keys;
    for (const Field& field : fields) {
        if (std::ranges::find(c_keyTypes, field.type) == std::end(c_keyTypes))
            continue;
        if (like && sameKind(field.type) != sameKind(*like))
            continue;
        keys.push_back(field);
    }
    return keys;
}

void RelationshipClassTool::OfferKeys(Validation& validation, int index, const std::optional<Fields>& fields) {
    // No value means that there is no table to choose from, and takes the list away. A table
    // without usable fields is a different case: it arrives as an empty Fields and gets an empty
    // keyword list.
    if (!fields) {
        validation.SetDomain(index, {});
        return;
    }
    StringArray names;
    for (const Field& field : *fields)
        names.push_back(field.name);
    validation.SetDomain(index, Domain::Keywords(names));
    DefaultToFirstDomainCode(validation, index);
}

std::optional<Fields> RelationshipClassTool::DeriveFromTables(Validation& validation,
                                                              const RelationshipKeyParameters& keys,
                                                              bool keepsQualifiedName) {
    const DataElement* origin = validation.Element(OriginTable);
    const DataElement* destination = validation.Element(DestinationTable);
    const auto isTable = [](const DataElement* element) {
        return element && (element->Is(DatasetKind::Table) || element->Is(DatasetKind::FeatureClass));
    };
    if (isTable(origin)) {
        // A label that the user has altered is kept; otherwise it follows the table each time. The
        // labels cross over: the backward one names the origin, the forward one the destination.
        if (!validation.IsAltered(BackwardLabel))
            validation.Set(BackwardLabel, LastName(origin->path));
        OfferKeys(validation, keys.originPrimary, KeyFields(origin->schema.fields));
    }
    // Stays without a value unless the destination is a table, which OfferKeys can take as it is
    // to clear a key list.
    std::optional<Fields> destinationKeys;
    if (isTable(destination)) {
        if (!validation.IsAltered(ForwardLabel))
            validation.Set(ForwardLabel, LastName(destination->path));
        destinationKeys = KeyFields(destination->schema.fields);
    }
    if (isTable(origin) && isTable(destination) && !validation.IsAltered(OutClass)) {
        String name = LastName(destination->path);
        if (!keepsQualifiedName)
            name = UnqualifiedName(name);
        const GPCatalogPath from(origin->path);
        // The output goes beside the origin: C:/data/a.gdb/Parcels and C:/data/a.gdb/Owners give
        // C:/data/a.gdb/Parcels_Owners. Only the destination's part may have lost its qualifier
        // above; the origin's file name goes in whole.
        validation.Set(OutClass, Format("{}/{}_{}", from.GetPath(), from.GetFile(), name));
    }
    return destinationKeys;
}

void RelationshipClassTool::CheckWorkspaces(Validation& validation) {
    const String origin = WorkspaceOf(validation, OriginTable), destination = WorkspaceOf(validation, DestinationTable);
    if (!origin.empty() && !destination.empty() && !EqualsNoCase(origin, destination))
        validation.SetBadParameter(DestinationTable, msg::TablesInTwoWorkspaces(validation.Text(DestinationTable)));
    // Without a known origin there is nothing to compare with, and an output that already has an
    // error keeps that message.
    if (origin.empty() || !validation.Has(OutClass) || validation.HasError(OutClass))
        return;
    String output;
    try {
        // The parent is located, not the class itself, so the output may also lie in a feature
        // dataset. If this throws, `output` stays empty, differs from the origin, which is not
        // empty here, and the output is refused below.
        output = Locate(GPCatalogPath(validation.Text(OutClass)).GetPath()).workspacePath;
    } catch (const Error&) {
    }
    if (!EqualsNoCase(output, origin))
        validation.SetBadParameter(OutClass, msg::OutputInOtherWorkspace(validation.Text(OutClass)));
}

RelationshipClass RelationshipClassTool::ReadClass(Execution& run, const RelationshipKeyParameters& keys) {
    const TableSource origin = run.DecodeTableView(OriginTable), destination = run.DecodeTableView(DestinationTable);
    const DatasetLocation container = Locate(GPCatalogPath(run.Text(OutClass)).GetPath());
    const auto key = [&](int index) {
        // A key given as "#" counts as not given and becomes an empty name.
        const String text = run.Text(index);
        return EqualsNoCase(text, "#") ? String() : text;
    };
    // The group is filled only when the output's parent is a feature dataset. Kinds are compared
    // by address, so the located kind must be the shared DatasetKind object.
    return {.name = GPCatalogPath(run.Text(OutClass)).GetFile(),
            .group = container.kind == &DatasetKind::FeatureDataset ? container.name : String(),
            .origin = NameInWorkspace(*origin.table),
            .destination = NameInWorkspace(*destination.table),
            .forwardLabel = run.Text(ForwardLabel),
            .backwardLabel = run.Text(BackwardLabel),
            .cardinality = ParseRelationshipCardinality(run.Text(Cardinality_)),
            .notification = ParseRelationshipNotification(run.Text(Direction)),
            .composite = EqualsNoCase(run.Text(Type), "COMPOSITE"),
            .originPrimaryKey = key(keys.originPrimary),
            .originForeignKey = key(keys.originForeign),
            .destinationPrimaryKey = key(keys.destinationPrimary),
            .destinationForeignKey = key(keys.destinationForeign)};
}

void RelationshipClassTool::CreateClass(Execution& run, const RelationshipClass& relation,
                                        const std::function<void(TableWriter&)>& fill) {
    // The workspace stays in a local variable for the whole call because `holder` is a plain
    // pointer obtained from it.
    const WorkspacePtr workspace = run.DecodeTableView(OriginTable).table->GetWorkspace();
    auto* holder = workspace ? workspace->Offers<RelationshipClasses>() : nullptr;
    if (!holder)
        throw Error(msg::HoldsNoRules(run.Text(OriginTable)), E_FAIL);
    run.CheckOutput(run.Text(OutClass));
    const bool exists = holder->FindClass(relation.name).has_value();
    // The table of the class and its record take effect in one change, where the store can take both in one: a kill
    // between them would leave a table that no class claims, in the way of the next run.
    run.CommitTogetherWithOutputs(run.Text(OutClass), [&] {
        // The check comes after the rows are written, so a run that may no longer commit is
        // stopped at the last moment, with or without `fill`. The test of `fill` is needed because
        // calling an empty std::function throws.
        holder->AddClass(relation, exists, [&](TableWriter& table) {
            if (fill)
                fill(table);
            run.CheckMayCommit();
        });
    });
}

}  // namespace kessaline
