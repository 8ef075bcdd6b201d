/*
 * Moves a relationship class from object IDs to Global IDs in two stages, first the table that
 * holds the foreign keys, then the class definition. MakePlan does the checks and chooses the new
 * names without changing anything, so Validate and Execute both call it. Execute then prepares
 * values and indexes, adds and fills the new key fields in one edit, and commits before it updates
 * the class. If that update fails, the new fields are deleted again. Old keys are deleted only
 * after the update has succeeded.
 */
#include "host/data/dataset_kinds.h"
#include "host/data/dataset_location.h"
#include "host/data/versioning/relationship_keys.h"
#include "server/tool_component.h"
#include "tools/domains/messages.h"

namespace kessaline {

/// Keys a relationship class on Global IDs where it keyed on object IDs: each side whose primary key is its table's
/// object ID gets a foreign key of Global IDs beside the old one, filled from the related rows, with copies of the
/// old key's indexes, and the class then names the new keys.
class GPMigrateRelationshipClass final : public ToolComponent<GPMigrateRelationshipClass> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPMigrateRelationshipClass",
        .classId = "BC8261F8-79FF-4E61-84B5-CC1476FA6CCA"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Migrate Relationship Class",
        .summary = "Keys a relationship class on Global IDs instead of object IDs, adding new foreign keys that hold "
                   "the related rows' Global IDs. The old keys of a class without attributes that relates many to "
                   "many are deleted; others stay, and accept nulls.",
    };

private:
    enum Index { InRelationshipClass, OutRelationshipClass };

    // Lengths in characters. The two index limits apply by format: the shorter one to a table of
    // the format Gdb, the other to the rest.
    static constexpr size_t c_longestFieldName = 30, c_longestIndexName = 18, c_longestGdbIndexName = 16;

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_relationship_class", {332, "Input Relationship Class"}, DataType::RelationshipClass);
        list.Derived("out_relationship_class", {333, "Output Relationship Class"}, DataType::RelationshipClass)
            .SameAs(InRelationshipClass);
    }

    /// One side to migrate: its table, whose Global IDs the new foreign key holds in place of its object IDs.
    struct Side {
        TablePtr related;
        // The new name is only planned here; the keys table has no such field until Execute adds
        // it.
        String oldForeignKey, newForeignKey;
    };

    // `relation` is a copy that already names the new keys when MakePlan returns, while the stored
    // class still has the old ones until UpdateKeys. `keys` is the table with the foreign keys.
    // Empty `sides` mean that there is nothing to migrate.
    struct Plan {
        WorkspacePtr workspace;
        RelationshipClass relation;
        TablePtr keys;
        std::vector<Side> sides;
    };

    /// "%s_%s" of the table and the key, else numbered ones, that the keys table does not have and that differ
    /// from `other`.
    static String MakeGlobalKeyField(const Fields& fields, StringView other, StringView base, const String& key) {
        const String table = UnqualifiedName(base);
        if (table.empty() || key.empty())
            throw Error(msg::NoUniqueFieldName(Format("{}_{}", table, key)), E_INVALIDARG);
        // `other` is the name planned for the first side, which the fields do not show yet.
        // Without it, a table related to itself would get the same name for both keys.
        const auto free = [&](const String& name) { return !fields.Contains(name) && !EqualsNoCase(name, other); };
        if (const String first = Format("{}_{}", table, key);
            CharacterCount(first) <= c_longestFieldName && free(first))
            return first;
        // Numbered names must fit 30 characters, of which 26 are left beside a number of four
        // digits. With a table name of 20 characters and the key GlobalID, 20 + 2 + 8 exceeds 26,
        // so the table is cut to 24 - 8 = 16, and 16 + 1 + 8 + 1 + 4 makes 30. A key of 24
        // characters or more leaves no room for the table, and the search is given up.
        const size_t room = CharacterCount(table) + 2 + CharacterCount(key) <= 26 ? CharacterCount(table)
                            : CharacterCount(key) < 24                            ? 24 - CharacterCount(key)
                                                                                  : 0;
        if (room == 0)
            throw Error(msg::NoUniqueFieldName(Format("{}_{}", table, key)), static_cast<HRESULT>(0x80040654));
        const String prefix(Left(table, room));
        // Counting starts at 2, the plain name being the first, and stops at 9999 because the room
        // was reckoned for four digits.
        for (int n = 2; n <= 9999; ++n) {
            if (const String name = Format("{}_{}_{}", prefix, key, n); free(name))
                return name;
        }
        throw Error(msg::NoUniqueFieldName(Format("{}_{}", table, key)), static_cast<HRESULT>(0x80040654));
    }

    /// What the run will do; throws when it cannot.
    static Plan MakePlan(StringView path) {
        const DatasetLocation location = Locate(path);
        // A path without a workspace, a workspace that offers no relationship classes and an
        // unknown name all end in the same error below.
        auto* classes = location.workspace ? location.workspace->Offers<RelationshipClasses>() : nullptr;
        const std::optional<RelationshipClass> found = classes ? classes->FindClass(location.name) : std::nullopt;
        if (!found)
            throw Error(msg::CannotOpenGiven(path), E_FAIL);
        Plan plan{.workspace = location.workspace, .relation = *found};
        RelationshipClass& relation = plan.relation;
        const TablePtr origin = plan.workspace->OpenTable(relation.Qualified(relation.origin));
        const TablePtr destination = plan.workspace->OpenTable(relation.Qualified(relation.destination));
        if (destination->Schema().HasShapes() && destination->Schema().featureType == FeatureType::Annotation)
            throw Error(msg::AnnotationKeepsObjectIds(relation.name, destination->Name()), E_FAIL);
        // A class with a table of its own keeps the foreign keys of both sides there; otherwise
        // the destination table holds the only one.
        plan.keys = relation.HasTable() ? plan.workspace->OpenTable(relation.Qualified(relation.name)) : destination;
        std::vector<TablePtr> tables{origin, destination};
        if (relation.HasTable())
            tables.insert(tables.begin(), plan.keys);
        RequireNoHistory(*plan.workspace, tables);
        String other;
        // The keys are taken by reference into plan.relation, so each call rewrites the class
        // definition as well as adding a side. With the primary key OBJECTID of Parcels, the class
        // comes to name GlobalID and the foreign key Parcels_GlobalID. A side keyed on another
        // field is left as it is.
        const auto migrate = [&](const TablePtr& related, String& primaryKey, String& foreignKey) {
            if (!EqualsNoCase(primaryKey, related->GetFields().NameOf(FieldType::Oid).value_or("")))
                return;
            const std::optional<String> globalId = related->GetFields().NameOf(FieldType::GlobalId);
            if (!globalId)
                throw Error(msg::NoGlobalIdsToKeyOn(related->Name()), E_FAIL);
            // The old foreign key has to be copied before `foreignKey` is overwritten below;
            // indexes, values and the later deletion are found by it.
            Side side{.related = related, .oldForeignKey = foreignKey};
            side.newForeignKey = MakeGlobalKeyField(plan.keys->GetFields(), other, related->Name(), *globalId);
            other = side.newForeignKey;
            primaryKey = *globalId;
            foreignKey = side.newForeignKey;
            plan.sides.push_back(std::move(side));
        };
        migrate(origin, relation.originPrimaryKey, relation.originForeignKey);
        // Without a table of its own the class has no foreign key for the destination, so only the
        // origin can be migrated.
        if (relation.HasTable())
            migrate(destination, relation.destinationPrimaryKey, relation.destinationForeignKey);
        std::vector<TablePtr> keyed;
        // Replicas matter only for the tables whose Global IDs become keys, so sides that are not
        // migrated are not checked.
        for (const Side& side : plan.sides)
            keyed.push_back(side.related);
        RequireNoReplicas(*plan.workspace, keyed);
        return plan;
    }

    void Validate(Validation& validation) override {
        if (!validation.InternalValidate() || !validation.UpdateValues() || !validation.Has(InRelationshipClass))
            return;
        // Running the plan here shows its errors on the parameter before the tool is run. Nothing
        // to migrate is a mere warning, as it is in Execute.
        try {
            const Plan plan = MakePlan(validation.Path(InRelationshipClass));
            if (plan.sides.empty())
                validation.SetWarningParameter(InRelationshipClass, NothingToMigrate(plan.relation));
        } catch (const Error& error) {
            validation.SetBadParameter(InRelationshipClass, error.GetMessage());
        }
    }

    static Message NothingToMigrate(const RelationshipClass& relation) {
        return msg::NothingToMigrate(relation.origin, relation.destination, relation.name);
    }

    /// Copies of the indexes of the old key, on the new one, under names that the table does not have yet.
    static std::vector<TableIndex> ReplicateKeyIndexes(Execution& run, const Table& keys, StringArray& names,
                                                       const Side& side) {
        // `names` starts with the table's index names and grows with each copy, so neither a later
        // index nor the second side can be given a name that is already promised.
        const size_t longest = keys.Format() == DataFormat::Gdb ? c_longestGdbIndexName : c_longestIndexName;
        std::vector<TableIndex> made;
        for (const TableIndex& index : keys.Indexes()) {
            const std::optional<int> position = FindNoCase(index.fields, side.oldForeignKey);
            if (index.spatial || !position)
                continue;
            TableIndex copy = index;
            // Only the old key's place is changed; in an index over several fields the others
            // stay, in the same order.
            copy.fields[*position] = side.newForeignKey;
            const StringView letter = index.name.starts_with('G') ? "G" : "I";
            // For Parcels_GlobalID this gives I0Parcels_GlobalID, which is exactly 18 characters;
            // in the format Gdb it is cut to I0Parcels_Global. An index over several fields also
            // gets the count of names so far, which the cut may remove again.
            String name = index.fields.size() > 1 ? Format("{}0{}{}", letter, side.newForeignKey, names.size())
                                                  : Format("{}0{}", letter, side.newForeignKey);
            name = String(Left(name, longest));
            if (FindNoCase(names, name)) {
                // Five characters are kept free for "N" and up to four digits. At the limit of 18,
                // a taken I0Parcels_GlobalID becomes I0Parcels_GloN2.
                const String base(Left(name, longest - 5));
                name.clear();
                for (int n = 2; n <= 9999 && name.empty(); ++n) {
                    if (const String candidate = Format("{}N{}", base, n); !FindNoCase(names, candidate))
                        name = candidate;
                }
                if (name.empty())
                    throw Error(msg::NoFreeIndexName(index.name, side.newForeignKey), E_FAIL);
            }
            run.Inform(msg::AddingKeyIndex(name, index.name));
            copy.name = name;
            names.push_back(name);
            made.push_back(std::move(copy));
        }
        return made;
    }

    /// The Global ID of the related row whose object ID each keys row holds, by the keys row's id.
    static std::vector<std::pair<ObjectId, String>> NewKeys(Execution& run, const TablePtr& keysTable,
                                                            const Side& side) {
        // Reads the related table once into a map from object ID to Global ID, then looks up the
        // old key of each keys row. If a keys row 3 holds 7, the result pairs 3 with the Global ID
        // of the related row 7.
        const Table& keys = *keysTable;
        const Table& related = *side.related;
        const int globalId = *related.GetFields().Find(FieldType::GlobalId);
        std::unordered_map<int64_t, String> globalIds;
        for (const Row& row : run.Read(TableSource(side.related).Only({globalId})))
            globalIds.emplace(row.oid, row[globalId].ToText());
        const int oldKey = keys.FieldIndex(side.oldForeignKey);
        const FieldType type = keys.GetFields()[oldKey].type;
        // A key that is not an integer cannot be matched with object IDs. This throws while
        // Execute is still preparing, before the edit is opened.
        if (!IsIntegerType(type))
            throw Error(msg::CannotWriteNewFields(keys.Name())
                            .With(Format("The field {} holds no object IDs: its type is {}.", side.oldForeignKey,
                                         GetFieldType(type))),
                        E_INVALIDARG);
        std::vector<std::pair<ObjectId, String>> values;
        for (const Row& row : run.Read(TableSource(keysTable).Only({oldKey}))) {
            const std::optional<int64_t> key = row[oldKey].ToInteger();
            // A null key is treated like one that matches no related row: neither yields a pair,
            // so no new key is set for that row.
            const auto found = key ? globalIds.find(*key) : globalIds.end();
            if (found != globalIds.end())
                values.emplace_back(row.oid, found->second);
        }
        return values;
    }

    void Execute(Execution& run) override {
        const Plan plan = MakePlan(run.Path(InRelationshipClass));
        if (plan.sides.empty()) {
            run.Warn(NothingToMigrate(plan.relation));
            return;
        }
        // This reference stays in use during the edit, where the positions of the new fields are
        // looked up through it.
        Table& keys = *plan.keys;
        // The keys of a versioned table are filled by the database in every version at once, the class being the
        // same in all of them.
        const bool inEveryVersion = keys.IsVersioned();
        std::vector<std::vector<std::pair<ObjectId, String>>> values;
        // A versioned table gets an empty list for each side, so that values[i] still belongs to
        // plan.sides[i].
        for (const Side& side : plan.sides)
            values.push_back(inEveryVersion ? std::vector<std::pair<ObjectId, String>>()
                                            : NewKeys(run, plan.keys, side));
        StringArray indexNames;
        for (const TableIndex& index : keys.Indexes())
            indexNames.push_back(index.name);
        // The copies are made before the edit, so that running out of free names stops the run
        // with the table unchanged.
        std::vector<TableIndex> indexes;
        for (const Side& side : plan.sides) {
            for (TableIndex& index : ReplicateKeyIndexes(run, keys, indexNames, side))
                indexes.push_back(std::move(index));
        }
        run.CheckMayCommit();
        {
            // The block ends the edit before the class is updated, and before DeleteFields opens a
            // session of its own on the same table.
            TableEdit edit = run.Edit(TableSource(plan.keys));
            // The fields come first: the filling looks up their positions by name, and the index
            // copies refer to them.
            for (const Side& side : plan.sides) {
                run.Inform(msg::AddingKeyField(side.newForeignKey, keys.Name()));
                edit.AddField({.name = side.newForeignKey, .type = FieldType::Guid});
            }
            run.Inform(msg::WritingNewKeys());
            OnFailure(msg::CannotWriteNewFields(keys.Name()), [&] {
                for (size_t i = 0; i < plan.sides.size(); ++i) {
                    const int field = keys.FieldIndex(plan.sides[i].newForeignKey);
                    if (inEveryVersion)
                        edit.FillGlobalKeys(field, keys.FieldIndex(plan.sides[i].oldForeignKey),
                                            *plan.sides[i].related);
                    // The Global IDs are moved out of `values`, which is not read again. For a
                    // versioned table the list is empty and FillGlobalKeys has done the work.
                    for (auto& [oid, globalId] : values[i])
                        edit.SetValue(oid, field, std::move(globalId));
                }
            });
            for (const TableIndex& index : indexes)
                edit.AddIndex(index);
            // The class will no longer name the old key, so rows related from now on may have no
            // value for it; a field that refuses nulls would turn them away.
            for (const Side& side : plan.sides) {
                const int old = keys.FieldIndex(side.oldForeignKey);
                if (Field nullable = keys.GetFields()[old]; !nullable.nullable) {
                    nullable.nullable = true;
                    edit.AlterField(old, nullable);
                }
            }
            edit.Commit();
        }
        run.Inform(msg::UpdatingRelationshipClass());
        // The new fields are committed by now, so a failure here needs an undoing of its own. They
        // are deleted, and the cause is passed on with its text and status.
        try {
            plan.workspace->Offers<RelationshipClasses>()->UpdateKeys(plan.relation);
        } catch (const Error& error) {
            RemoveNewKeyFields(run, plan);
            throw Error(msg::CannotUpdateKeys(plan.relation.name).With(error.GetMessage().text), error.Status());
        }
        // In such a class the table serves only to hold the links, so the old keys can go. In the
        // other cases the field lies in a table with data of the user's own, and stays.
        if (plan.relation.cardinality == Cardinality::ManyToMany && !plan.relation.attributed)
            DeleteFields(run, plan, [](const Side& side) { return side.oldForeignKey; });
    }

    /// After a failure, so that the keys table is as it was.
    static void RemoveNewKeyFields(Execution& run, const Plan& plan) {
        try {
            DeleteFields(run, plan, [](const Side& side) { return side.newForeignKey; });
        } catch (const Error&) {
            // The failure that brought us here is the one to report.
        }
    }

    // `nameOf` chooses which key of each side goes, so the same code serves the final deletion and
    // the undoing.
    static void DeleteFields(Execution& run, const Plan& plan, const std::function<String(const Side&)>& nameOf) {
        AutoEditSession edit(plan.keys);
        for (const Side& side : plan.sides) {
            // The position is looked up anew for each side, since deleting one field can shift
            // those after it. A field that is not there is passed over.
            if (const std::optional<int> field = plan.keys->GetFields().Find(nameOf(side))) {
                run.Inform(msg::DeletingKeyField(nameOf(side), plan.keys->Name()));
                edit.DeleteField(*field);
            }
        }
        edit.Commit();
    }
};

template struct ClassRecordOf<GPMigrateRelationshipClass>;

}  // namespace kessaline
