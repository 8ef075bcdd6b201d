/*
 * Three tools, for a replica of a database, a replica of a geodata service and a check-out, each
 * reduce their parameters to a list of ReplicaSource and a NewReplica, then pass both to
 * CreateReplica inside Replicating. Layers and datasets are expanded by ReplicaInputsOf, while the
 * service tool expands plain names itself. The two replica tools share their option parameters,
 * found by offset from the replica type through ReplicaLayout. Validation proposes options and
 * fills the derived outputs; execution reads the parameters afresh. Sources come before the area
 * of a replica, because its coordinate system is taken from them.
 */
#include "host/data/catalog.h"
#include "host/data/dataset_kinds.h"
#include "host/data/feature_dataset.h"
#include "host/geometry/set_operators.h"
#include "server/tool_component.h"
#include "tools/versions/messages.h"
#include "tools/versions/replica_parameters.h"

namespace kessaline {
namespace {

// Shared by Create Replica and Check Out. A member is a composite, which is why ReplicaInputsOf
// reads the value at member[0].
const DataType c_replicaData =
    DataType::MultiValue(DataType::Composite({DataType::Layer, DataType::TableView, DataType::Dataset}));

/// What the inputs of a replica stand for: a feature dataset stands for its tables and feature classes, whole. Where
/// `withSiblings`, as for a check-out, a member of a feature dataset brings the others along, whole; it keeps its own
/// filter.
std::vector<TableSource> ReplicaInputsOf(const ParameterValues& values, int index, bool withSiblings,
                                         std::vector<HeldComposite>* leftOut = nullptr) {
    std::vector<TableSource> inputs;
    // The entries of the inputs in their workspaces, and the feature datasets whose members come whole.
    std::vector<std::pair<String, String>> given, datasets;
    // Entries are keyed by workspace path and lower-cased name, so "Roads" and "ROADS" in one
    // workspace are one entry. A feature dataset noted twice, say through two of its members, is
    // therefore expanded once.
    const auto note = [](std::vector<std::pair<String, String>>& list, const WorkspacePtr& workspace, StringView name) {
        const std::pair<String, String> entry{workspace->Path(), ToLower(name)};
        if (std::ranges::find(list, entry) == list.end())
            list.push_back(entry);
    };
    for (const Value& member : values[index].Members()) {
        // A feature dataset given as such has no table to decode, so it is only noted here and
        // expanded in the second loop. Everything else goes on to DecodeTableView.
        const auto* dataset = member[0].As<DatasetValue>();
        if (dataset && !dataset->layer && dataset->element && dataset->element->Is(DatasetKind::FeatureDataset)) {
            const GPCatalogPath path(dataset->path);
            const WorkspacePtr workspace = OpenWorkspace(path.WorkspacePath());
            if (const std::optional<DatasetEntry> entry = workspace->Find(path.NameInWorkspace()))
                note(datasets, workspace, entry->name);
            continue;
        }
        // An input given directly carries its own filter from here on. The members added by the
        // second loop get none, which is what makes them whole.
        TableSource source = values.UpdateQueryFilterByAOI(values.DecodeTableView(member[0]));
        // A table without a workspace is still an input, but it has no entry to look up and brings
        // no siblings along.
        if (const WorkspacePtr workspace = source.table->GetWorkspace()) {
            const std::optional<DatasetEntry> entry =
                workspace->Find(GPCatalogPath(source.table->Path()).NameInWorkspace());
            if (entry) {
                note(given, workspace, entry->name);
                // The name of a member starts with its feature dataset: "Transport/Roads" notes
                // "Transport". A name without a slash belongs to no feature dataset and has no
                // siblings to bring.
                if (withSiblings && entry->name.find('/') != String::npos)
                    note(datasets, workspace, entry->name.substr(0, entry->name.find('/')));
            }
        }
        inputs.push_back(std::move(source));
    }
    // This runs after the loop over the inputs, when `given` is complete. With the inputs
    // "Transport" and then a filtered "Transport/Roads", Roads is already in `given`, so it is
    // passed over here and comes once, with its filter.
    for (const auto& [path, dataset] : datasets) {
        const WorkspacePtr workspace = OpenWorkspace(path);
        // What a topology or network keeps for itself is of no use in a replica without it.
        const StringArray own = CompositesOwnTables(path + '/' + dataset, leftOut);
        for (const DatasetEntry& entry : workspace->List()) {
            // Must be built just as `note` builds its entries, path first and name in lower case,
            // or the search in `given` would miss tables that are there.
            const std::pair<String, String> key{path, ToLower(entry.name)};
            // The slash added to the prefix keeps "Transport2/Roads" out when "Transport" is
            // expanded. Case is ignored because the feature dataset may have been noted under a
            // lower-cased name.
            if ((entry.kind == &DatasetKind::Table || entry.kind == &DatasetKind::FeatureClass) &&
                StartsWithNoCase(entry.name, dataset + '/') && std::ranges::find(given, key) == given.end() &&
                !NamesTable(own, entry.name)) {
                TableSource whole(workspace->OpenTable(entry.name));
                // The full path serves as the text of the source, which Check Out names when the
                // workspace offers no versions.
                whole.text = path + '/' + entry.name;
                inputs.push_back(std::move(whole));
                given.push_back(key);
            }
        }
    }
    return inputs;
}

/// Warns of each topology and network that is left out of the replica made in `target`.
std::vector<ReplicaSource> SourcesOf(Execution& run, int index, bool withSiblings, StringView target) {
    // Validation calls ReplicaInputsOf without this list; here it is collected so that the
    // warnings can follow once the inputs are complete.
    std::vector<HeldComposite> leftOut;
    std::vector<ReplicaSource> sources;
    // Only the table and its filter go over. Whether rows are copied stays at the default of
    // ReplicaSource, for the caller to change.
    for (TableSource& source : ReplicaInputsOf(run, index, withSiblings, &leftOut))
        sources.push_back({.table = source.table, .filter = source.filter});
    for (const HeldComposite& composite : leftOut)
        run.Warn(CompositeLeftOut(composite, Format("the replica in {}", target)));
    return sources;
}

/// A table without a selection or a where clause takes no rows of its own into a replica.
std::vector<ReplicaSource> ReplicaSourcesOf(Execution& run, int index, StringView target) {
    std::vector<ReplicaSource> sources = SourcesOf(run, index, false, target);
    // A feature class is never marked here, with or without a filter. A plain table with the
    // clause "STATUS = 1" keeps its rows, and the same table with neither ids nor a clause gives
    // its schema alone. Check Out calls SourcesOf directly, so this rule does not touch it.
    for (ReplicaSource& source : sources)
        source.schemaOnly =
            !source.table->Schema().HasShapes() && !source.filter.ids && source.filter.whereClause.empty();
    return sources;
}

/// What the datasets that the expansion adds take of their own; no expansion for "DO_NOT_ADD".
Expansion ExpansionOf(StringView keyword) {
    // An empty keyword counts as the default, so clearing the optional parameter is the same as
    // choosing "USE_DEFAULTS".
    if (keyword.empty() || EqualsNoCase(keyword, "USE_DEFAULTS"))
        return Expansion::Defaults;
    if (EqualsNoCase(keyword, "DO_NOT_ADD"))
        return Expansion::None;
    if (EqualsNoCase(keyword, "ADD_WITH_SCHEMA_ONLY"))
        return Expansion::SchemaOnly;
    if (EqualsNoCase(keyword, "ALL_ROWS"))
        return Expansion::AllRows;
    // The domain of the parameter only suggests its keywords, so other text can arrive here. It is
    // not refused but read as Filtered, which Create Replica From Server turns back into Defaults.
    return Expansion::Filtered;
}

/// Where the parameters that Create Replica and Create Replica From Server share stand, from the replica type on.
struct ReplicaLayout {
    // The offsets hold only while both Index enums list Target to Archiving in this order straight
    // after Type. Type is 1 in Create Replica, so Archiving is 1 + 9 = 10; in Create Replica From
    // Server it is 2, which gives 11. A parameter put in between must be added here and in both
    // enums and lists.
    int type;

    int Target() const { return type + 1; }
    int Name() const { return type + 2; }
    int Access() const { return type + 3; }
    int Sender() const { return type + 4; }
    int Expand() const { return type + 5; }
    int Reuse() const { return type + 6; }
    int Related() const { return type + 7; }
    int GeometryFeatures() const { return type + 8; }
    int Archiving() const { return type + 9; }
};

/// The replica type, and the options after the target and the name.
void ReplicaTypeParameter(ParameterListBuilder& list) {
    // The second argument of Lenient agrees with ReplicaOptionsOf, which takes a type outside this
    // list for a check-out. The default is another matter: an untouched parameter means a two-way
    // replica.
    list.Input("in_type", {3563, "Replica Type"}, DataType::Text)
        .Default("TWO_WAY_REPLICA")
        .Within(Domain::Lenient(
            StringArray{"TWO_WAY_REPLICA", "ONE_WAY_REPLICA", "CHECK_OUT", "ONE_WAY_CHILD_TO_PARENT_REPLICA"},
            "CHECK_OUT"));
}

// The order of these calls is the order of the parameters, so it must match ReplicaLayout from
// Access() to Archiving().
void ReplicaOptionParameters(ParameterListBuilder& list) {
    const Label advanced{3729, "Advanced Setting"};
    list.Input("access_type", {3566, "Replica Access Type"}, DataType::Text)
        .Optional("FULL")
        .Within(Domain::Lenient(StringArray{"FULL", "SIMPLE"}, "FULL"))
        .Category(advanced);
    // The default and the fallback differ on purpose of the reading in ReplicaOptionsOf:
    // untouched, the child sends first, but text other than CHILD_DATA_SENDER has the parent send
    // first.
    list.Input("initial_data_sender", {3569, "Initial Data Sender"}, DataType::Text)
        .Optional("CHILD_DATA_SENDER")
        .Within(Domain::Lenient(StringArray{"CHILD_DATA_SENDER", "PARENT_DATA_SENDER"}, "PARENT_DATA_SENDER"))
        .Category(advanced);
    list.Input("expand_feature_classes_and_tables", {3570, "Expand Feature Classes and Tables"}, DataType::Text)
        .Optional("USE_DEFAULTS")
        .Within(Domain::Suggestions(StringArray{"USE_DEFAULTS", "ADD_WITH_SCHEMA_ONLY", "ALL_ROWS", "DO_NOT_ADD"}))
        .Category(advanced);
    // Disabled from the start because the default type is a two-way replica. FollowReplicaType
    // enables it for CHECK_OUT alone.
    list.Input("reuse_schema", {3572, "Re-use Schema"}, DataType::Text)
        .Optional("DO_NOT_REUSE")
        .Within(Domain::Lenient(StringArray{"REUSE", "DO_NOT_REUSE"}, "DO_NOT_REUSE"))
        .Category(advanced)
        .Disabled();
    list.Input("get_related_data", {3573, "Replicate Related Data"}, DataType::Text)
        .Optional("GET_RELATED")
        .Within(Domain::Lenient(StringArray{"GET_RELATED", "DO_NOT_GET_RELATED"}, "GET_RELATED"))
        .Category(advanced);
    // Lines and points are admitted as well as polygons, since the shapes are joined with Union
    // whatever their type. Left empty, the extent of the environment may bound the replica
    // instead.
    list.Input("geometry_features", {3575, "Replica Geometry Features"}, DataType::FeatureLayer)
        .Optional()
        .ShapeTypes({GeometryType::Polygon, GeometryType::Polyline, GeometryType::Point, GeometryType::Multipoint})
        .Category(advanced);
    // Required, and false unless the user says otherwise.
    list.Input("archiving", {5402, "Use archiving to track changes for 1 way replication"}, DataType::Boolean)
        .Default("DO_NOT_USE_ARCHIVING")
        .Within(Domain::Coded({{"ARCHIVING", "true"}, {"DO_NOT_USE_ARCHIVING", "false"}}))
        .Category(advanced);
}

/// Once for each change of the replica type, the options that it decides. An option that the type decides is
/// disabled and takes the type's value, whatever was given; where the type leaves the choice, what the user gave
/// stays, and a value that the tool proposed follows the type.
void FollowReplicaType(Validation& validation, ReplicaLayout at) {
    // With the type untouched nothing needs doing, for the declared defaults already fit a two-way
    // replica: the child sends and the schema is not reused. The second test keeps later passes
    // from deciding again when only other parameters have changed.
    if (!validation.IsAltered(at.type) || validation.IsValidated(at.type))
        return;
    // Sets the value without asking IsAltered, so what the user had chosen under another type is
    // replaced.
    const auto decide = [&](int index, StringView text) {
        validation.EnableParameter(index, false);
        validation.Set(index, text);
    };
    // Enables the parameter before anything else, as a type chosen earlier may have disabled it
    // through `decide`.
    const auto propose = [&](int index, StringView text) {
        validation.EnableParameter(index, true);
        if (!validation.IsAltered(index))
            validation.Set(index, text);
    };
    const String type = validation.Text(at.type);
    validation.EnableParameter(at.Access(), true);
    if (EqualsNoCase(type, "ONE_WAY_REPLICA")) {
        decide(at.Sender(), "PARENT_DATA_SENDER");
        decide(at.Reuse(), "DO_NOT_REUSE");
    } else if (EqualsNoCase(type, "CHECK_OUT")) {
        // Only the enabled state changes here; the value of the parameter stays as it is, for the
        // user to decide.
        validation.EnableParameter(at.Reuse(), true);
        decide(at.Sender(), "CHILD_DATA_SENDER");
    } else {
        // Two-way and child-to-parent replicas come here. The schema is never reused for them, and
        // the sender is open to choice.
        decide(at.Reuse(), "DO_NOT_REUSE");
        propose(at.Sender(), "CHILD_DATA_SENDER");
    }
}

/// The coordinate system of the replica's area: that of its first dataset with shapes.
SpatialReference AreaReferenceOf(const std::vector<ReplicaSource>& sources) {
    // The order of the sources matters: given one in UTM followed by one in geographic
    // coordinates, the area is expressed in UTM. Plain tables ahead of them are passed over.
    for (const ReplicaSource& source : sources) {
        if (source.table->Schema().HasShapes())
            return source.table->GetSpatialReference();
    }
    // With plain tables only, an empty reference goes to the callers, which still use it for the
    // area.
    return {};
}

/// The replica that the parameters describe. Its area is the union of the shapes of the geometry features, else the
/// extent that the environment gives, either in `reference`, that of the replica's datasets. A type that is none of
/// the three replicas is a check-out, an access other than SIMPLE is FULL, and only CHILD_DATA_SENDER has the child
/// send first. Archiving concerns a one-way replica alone.
NewReplica ReplicaOptionsOf(Execution& run, ReplicaLayout at, const SpatialReference& reference) {
    const String type = run.Text(at.type);
    const bool oneWay = EqualsNoCase(type, "ONE_WAY_REPLICA"),
               childToParent = EqualsNoCase(type, "ONE_WAY_CHILD_TO_PARENT_REPLICA");
    // A check-out has the kind TwoWay and is told apart by `checkOut` alone, so code that looks at
    // the kind must look at both. The `warn` callback holds `run` by reference, so these options
    // must not outlive the execution.
    NewReplica options{.name = run.Text(at.Name()),
                       .kind = oneWay          ? ReplicaKind::OneWay
                               : childToParent ? ReplicaKind::ChildToParent
                                               : ReplicaKind::TwoWay,
                       .checkOut = !oneWay && !childToParent && !EqualsNoCase(type, "TWO_WAY_REPLICA"),
                       .model = EqualsNoCase(run.Text(at.Access()), "SIMPLE") ? 1 : 2,
                       .childSendsFirst = EqualsNoCase(run.Text(at.Sender()), "CHILD_DATA_SENDER"),
                       .archiving = run.Has(at.Archiving()) && run.Boolean(at.Archiving()),
                       .reuseSchema = EqualsNoCase(run.Text(at.Reuse()), "REUSE"),
                       .replace = run.GetEnvironment().overwriteOutputs,
                       .expansion = ExpansionOf(run.Text(at.Expand())),
                       .relatedData = !EqualsNoCase(run.Text(at.Related()), "DO_NOT_GET_RELATED"),
                       .warn = [&run](const String& text) { run.Warn(text); }};
    // Geometry features take precedence: when they are given, the extent of the environment is not
    // looked at.
    if (run.Has(at.GeometryFeatures())) {
        // The features are projected before they are read, so that the shapes joined below share
        // the coordinate system of the datasets.
        const FeatureSource features = run.DecodeFeatureLayer(at.GeometryFeatures()).ProjectedTo(reference);
        std::vector<Geometry> shapes;
        for (Row& row : run.Read(features.Usable())) {
            if (!row.shape.IsEmpty())
                shapes.push_back(row.shape);
        }
        // Features without a single usable shape stop the tool. Going on would leave the geometry
        // unset, and the replica would not be bounded as the user asked.
        if (shapes.empty())
            throw Error(msg::NoGeometryFeatures(), E_FAIL);
        // A lone shape is taken as it is; Union is called for two or more.
        options.geometry = shapes.size() == 1 ? shapes.front() : Union(shapes);
    } else if (const std::optional<Extent> extent = run.GetEnvironment().GetAOI();
               extent && extent->rule == Extent::Rule::Specified) {
        // Only an extent with the rule Specified holds coordinates to use. With other rules, or no
        // extent, the geometry stays unset.
        options.geometry = Geometry::Rectangle(run.ExtentIn(*extent, reference));
    }
    return options;
}

}  // namespace

// Takes layers, table views and datasets, so selections and where clauses reach the replica
// through the sources. The parameters from the replica type to archiving are shared with Create
// Replica From Server.
class GPCreateReplica final : public ToolComponent<GPCreateReplica> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateReplica",
        .classId = "CD6F7457-D7E9-43DB-844E-18767F3B0415"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Replica",
        .summary =
            "Copies versioned datasets of a database into a .gpkg, a .gdb or another database as its child, as a "
            "replica whose edits travel between the two in messages.",
    };

private:
    // These values are the positions of the parameters, so they must follow the order of the calls
    // in ParameterInfo, derived outputs included.
    enum Index {
        Data,
        Type,
        Target,
        Name,
        Access,
        Sender,
        Expand,
        Reuse,
        Related,
        GeometryFeatures,
        Archiving,
        OutChild,
        OutName
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_data", {3594, "Replica Datasets"}, c_replicaData);
        ReplicaTypeParameter(list);
        list.Input("out_geodatabase", {3564, "Geodatabase to replicate data to"}, DataType::Workspace);
        list.Input("out_name", {3565, "Replica Name"}, DataType::Text);
        ReplicaOptionParameters(list);
        list.Derived("out_child_geodatabase", {3562, "Output Child Workspace"}, DataType::Workspace).DependsOn(Target);
        list.Derived("output_replica_name", {3578, "Output Replica Name"}, DataType::Text).DependsOn(Name);
    }

    void Validate(Validation& validation) override {
        if (!validation.UpdateValues())
            return;
        // The derived outputs repeat the target and the name, so that a later step of a model can
        // connect to them before the tool has run.
        if (validation.Has(Target))
            validation.Set(OutChild, validation.Text(Target));
        if (validation.Has(Name))
            validation.Set(OutName, validation.Text(Name));
        FollowReplicaType(validation, {Type});
    }

    void Execute(Execution& run) override {
        run.Inform(msg::CreatingReplica());
        const std::vector<ReplicaSource> sources = ReplicaSourcesOf(run, Data, run.Text(Target));
        // One geodatabase is the parent of a replica.
        for (const ReplicaSource& source : sources) {
            // Paths are compared rather than pointers, since two sources may hold different
            // workspace objects for the same geodatabase. The first source always agrees with
            // itself, and with no sources the loop never calls front().
            if (source.table->GetWorkspace()->Path() != sources.front().table->GetWorkspace()->Path())
                throw Error(msg::SeveralDatabases(), E_INVALIDARG);
        }
        const NewReplica options = ReplicaOptionsOf(run, {Type}, AreaReferenceOf(sources));
        // From the sources to the options, the steps above only read. The checks for cancellation
        // and for leave to commit stand here, before CreateReplica begins to write.
        run.CheckTrackCancel();
        run.CheckMayCommit();
        Replicating([&] { CreateReplica(sources, run.Path(Target), options, ReplicaProgressOf(run)); });
        run.Inform(msg::ReplicaCreated());
    }
};

namespace {

/// Admits the names listed, and each also without its owner.
Domain DatasetsAmong(const StringArray& names) {
    // The names are captured by value because the domain outlives this call and the list it was
    // given.
    return Domain::Suggestions(names).And(Domain([names](const Value& value) -> std::optional<Message> {
        const String& given = value.Text();
        const auto namesIt = [&](const String& name) {
            return EqualsNoCase(name, given) || EqualsNoCase(UnqualifiedName(name), given);
        };
        // Empty text passes, as there is nothing to look up. With "gis.Roads" in the list, both
        // "GIS.ROADS" and "roads" are admitted.
        if (given.empty() || std::ranges::any_of(names, namesIt))
            return std::nullopt;
        // With no names to join, the message would end in nothing, so fixed words say that the
        // service lists none.
        return msg::NotInDomain(given,
                                names.empty() ? "the datasets of the service, for it lists none" : Join(names, ", "));
    }));
}

}  // namespace

// Works from the names of datasets instead of layers, so no selection or where clause comes with
// them: feature classes are not marked schema-only, and plain tables give their schema alone.
class GPCreateReplicaFromServer final : public ToolComponent<GPCreateReplicaFromServer> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateReplicaFromServer",
        .classId = "830A3273-B77A-485A-B076-D89096F1CB96"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Replica From Server",
        .summary = "Copies datasets that a geodata service publishes into a .gpkg, a .gdb or another database as its "
                   "child, as a replica whose edits travel between the two in messages. A service is a geodatabase "
                   "that this process serves.",
    };

private:
    // Two parameters precede Type here instead of one. ReplicaLayout allows for this, as it counts
    // from Type.
    enum Index {
        Service,
        Datasets,
        Type,
        Target,
        Name,
        Access,
        Sender,
        Expand,
        Reuse,
        Related,
        GeometryFeatures,
        Archiving,
        OutGeodata,
        OutName
    };

    void ParameterInfo(ParameterListBuilder& list) const override {
        GeodatabaseParameter(list, "in_geodataservice", {5281, "Geodata Service"});
        list.Input("datasets", {5289, "Datasets"}, DataType::MultiValue(DataType::Text));
        ReplicaTypeParameter(list);
        GeodatabaseParameter(list, "out_geodatabase", {5296, "Geodatabase to replicate data to"});
        list.Input("out_name", {3565, "Replica Name"}, DataType::Text);
        ReplicaOptionParameters(list);
        list.Derived("out_geodata", {30998, "Output Geodatabase"}, DataType::Workspace).DependsOn(Target);
        list.Derived("output_name", {3565, "Replica Name"}, DataType::Text).DependsOn(Name);
    }

    void Validate(Validation& validation) override {
        // The service's feature datasets, tables and feature classes, as it names them. A versioned view and a
        // history are ways of reading a versioned table, and no datasets of their own.
        if (validation.Has(Service) && validation.IsAltered(Service) && !validation.IsValidated(Service)) {
            // Stays empty, or holds what was gathered so far, when the service fails below. The
            // domain is set from it either way.
            StringArray names;
            try {
                const WorkspacePtr service = ReplicaWorkspace(validation, Service);
                // Null where the workspace has no versions. There are no versioned views or
                // histories to leave out then, and tables and feature classes are all listed.
                Versions* versions = service->Offers<Versions>();
                for (const DatasetEntry& entry : service->List()) {
                    if (entry.kind == &DatasetKind::FeatureDataset ||
                        ((entry.kind == &DatasetKind::Table || entry.kind == &DatasetKind::FeatureClass) &&
                         (!versions || entry.name.find('/') != String::npos ||
                          (!versions->IsVersionedView(entry.name) && !versions->IsHistory(entry.name)))))
                        names.push_back(entry.name);
                }
            } catch (const Error&) {
                // A service that cannot list its datasets offers none.
            }
            // Set even for an empty list, so that names given for a service without datasets are
            // refused during validation.
            validation.SetDomain(Datasets, DatasetsAmong(names));
        }
        if (!validation.UpdateValues())
            return;
        FollowReplicaType(validation, {Type});
        if (validation.Has(Target))
            validation.Set(OutGeodata, validation.Text(Target));
        if (validation.Has(Name))
            validation.Set(OutName, validation.Text(Name));
    }

    void Execute(Execution& run) override {
        const WorkspacePtr service = ReplicaWorkspace(run, Service);
        std::vector<ReplicaSource> sources;
        // A source made here has no filter. A table without shapes is marked schema-only, the same
        // outcome that ReplicaSourcesOf gives an unfiltered table.
        const auto add = [&](StringView name) {
            const TablePtr table = service->OpenTable(name);
            sources.push_back({.table = table, .schemaOnly = !table->Schema().HasShapes()});
        };
        // A feature dataset stands for its tables and feature classes.
        for (const String& name : run.Texts(Datasets)) {
            const std::optional<DatasetEntry> entry = service->Find(name);
            // A name that Find does not know also goes to `add`, which leaves it to OpenTable to
            // deal with.
            if (!entry || entry->kind != &DatasetKind::FeatureDataset) {
                add(name);
                continue;
            }
            // A fresh list for each feature dataset, so that its topologies and networks are
            // warned of once and not again with the next one.
            std::vector<HeldComposite> leftOut;
            const StringArray own = CompositesOwnTables(service->Path() + '/' + entry->name, &leftOut);
            for (const DatasetEntry& member : service->List()) {
                if ((member.kind == &DatasetKind::Table || member.kind == &DatasetKind::FeatureClass) &&
                    StartsWithNoCase(member.name, entry->name + '/') && !NamesTable(own, member.name))
                    add(member.name);
            }
            for (const HeldComposite& composite : leftOut)
                run.Warn(CompositeLeftOut(composite, Format("the replica in {}", run.Text(Target))));
        }
        NewReplica options = ReplicaOptionsOf(run, {Type}, AreaReferenceOf(sources));
        // Every expansion but DO_NOT_ADD, ADD_WITH_SCHEMA_ONLY and ALL_ROWS leaves the added datasets their defaults.
        if (options.expansion == Expansion::Filtered)
            options.expansion = Expansion::Defaults;
        run.CheckTrackCancel();
        run.Inform(msg::CreatingServerReplica());
        run.CheckMayCommit();
        Replicating([&] { CreateReplica(sources, run.Path(Target), options, ReplicaProgressOf(run)); });
        run.Inform(msg::ServerReplicaCreated());
    }
};

// Has no replica type to choose: the result is a check-out whatever the parameters say, and the
// target must be a .gpkg or .gdb. Members of a feature dataset bring their siblings along, in
// validation as in execution.
class GPCheckOut final : public ToolComponent<GPCheckOut> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCheckOut",
        .classId = "F256D8E6-D90A-4891-8BB2-468A272582F9"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Check Out",
        .summary = "Copies versioned datasets of a database into a new .gpkg or .gdb to be edited away from it, in a "
                   "version of their own that Check In fills.",
    };

private:
    // Type follows Name here and means data or schema only, so neither ReplicaLayout nor
    // ReplicaOptionsOf fits this tool.
    enum Index { Data, Target, Name, Type, Reuse, Related };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_data", {2270, "Check-out Data"}, c_replicaData);
        list.Output("out_workspace", {2272, "Check-out to Workspace"}, DataType::Workspace);
        list.Output("out_name", {2271, "Check-out Name"}, DataType::Text);
        list.Input("in_type", {2269, "Check-out Type"}, DataType::Text)
            .Optional("DATA")
            .Within(Domain::Lenient(StringArray{"DATA", "SCHEMA_ONLY"}, "SCHEMA_ONLY"));
        list.Switch("reuse_schema", {2274, "Re-use schema if this geodatabase was used for a check-out before"},
                    "REUSE", "NO_REUSE", false);
        list.Switch("get_related_data", {2273, "Check out related data"}, "RELATED", "NO_RELATED", true);
    }

    void Validate(Validation& validation) override {
        // Defaults come first, so that a proposed target goes through the same check of its
        // extension as one that was typed.
        if (validation.UpdateValues())
            ProposeDefaults(validation);
        if (validation.Has(Target) && !EndsWithNoCase(validation.Text(Target), ".gpkg") &&
            !EndsWithNoCase(validation.Text(Target), ".gdb"))
            validation.SetBadParameter(Target, msg::NotLocalGeodatabase(validation.Text(Target)));
        if (!validation.Has(Data))
            return;
        std::vector<TableSource> sources;
        // The siblings are included, as they are in Execute. A feature class that is versioned can
        // thus still be refused because another in its feature dataset is not.
        if (!validation.Check(Data, [&] { sources = ReplicaInputsOf(validation, Data, true); }))
            return;
        String database;
        for (const TableSource& source : sources) {
            const WorkspacePtr workspace = source.table->GetWorkspace();
            Versions* versions = workspace->Offers<Versions>();
            if (!versions) {
                validation.SetBadParameter(Data, msg::NeedsDatabase(source.text));
                return;
            }
            // A member from another geodatabase says so even when it is not versioned either.
            if (!database.empty() && database != workspace->Path()) {
                validation.SetBadParameter(Data, msg::SeveralDatabases());
                return;
            }
            // Remembered only after the comparison above. It is empty for the first source, which
            // therefore has nothing to differ from.
            database = workspace->Path();
            if (!source.table->IsVersioned()) {
                validation.SetBadParameter(Data, msg::NotVersioned());
                break;
            }
        }
    }

    /// The scratch workspace, else the current one, where it is a geodatabase; otherwise a new
    /// "CheckOut_Output.gpkg" in that folder, or with no folder. And a name that no version or replica has.
    void ProposeDefaults(Validation& validation) {
        if (validation.Has(Data) && !validation.IsAltered(Target)) {
            const Environment& environment = validation.GetEnvironment();
            const String& scratch = environment.Get(GPEnvConstants::c_scratchWorkspace).Text();
            const String folder = !scratch.empty() ? scratch : environment.Get(GPEnvConstants::c_workspace).Text();
            if (EndsWithNoCase(folder, ".gpkg") || EndsWithNoCase(folder, ".gdb")) {
                // The geodatabase of the environment is proposed as it stands, without looking for
                // a free name.
                validation.Set(Target, folder);
            } else {
                String path = folder.empty() ? "CheckOut_Output.gpkg" : folder + "/CheckOut_Output.gpkg";
                // Counts up to the first free name: if CheckOut_Output.gpkg and
                // CheckOut_Output1.gpkg exist, CheckOut_Output2.gpkg is proposed.
                for (int i = 1; DatasetExists(path); ++i)
                    path = Format("{}CheckOut_Output{}.gpkg", folder.empty() ? "" : folder + "/", i);
                validation.Set(Target, path);
            }
        }
        if (validation.Has(Target) && !validation.IsAltered(Name)) {
            String base = GPCatalogPath(validation.Text(Target)).GetBaseName();
            try {
                // Siblings are not needed, since only the workspace of the first source is used,
                // to look for names already taken.
                const std::vector<TableSource> sources = ReplicaInputsOf(validation, Data, false);
                Versions* versions =
                    sources.empty() ? nullptr : sources.front().table->GetWorkspace()->Offers<Versions>();
                if (!versions)
                    return;
                String candidate = base;
                Workspace& parent = *sources.front().table->GetWorkspace();
                // Both lists are searched because a check-out takes a name as a replica and also
                // has a version. With the base "Field", the candidates are Field, Field_2, Field_3
                // and so on, until neither list has the name.
                for (int n = 2; versions->FindVersion(candidate) || FindReplica(parent, candidate); ++n)
                    candidate = Format("{}_{}", base, n);
                validation.Set(Name, candidate);
            } catch (const Error&) {
                // The checks of the inputs say what is wrong with them.
            }
        }
    }

    void Execute(Execution& run) override {
        // Related data are the datasets that relationship classes join to the inputs, a feature class with the rows
        // of its own in the area of interest, and the rows related to those taken.
        const bool schemaOnly = !run.Text(Type).empty() && !EqualsNoCase(run.Text(Type), "DATA");
        // Schema only overrides the switch: with no rows taken there are none to relate, and the
        // datasets joined by relationship classes are left out too.
        const bool related = run.Boolean(Related) && !schemaOnly;
        // The kind, the access model and the sender are not set, so the defaults of NewReplica
        // apply to them.
        NewReplica options{.name = run.Text(Name),
                           .checkOut = true,
                           .schemaOnly = schemaOnly,
                           .reuseSchema = run.Boolean(Reuse),
                           .replace = run.GetEnvironment().overwriteOutputs,
                           .expansion = related ? Expansion::Defaults : Expansion::None,
                           .relatedData = related,
                           .warn = [&run](const String& text) { run.Warn(text); }};
        // Goes past ReplicaSourcesOf, so a plain table without a filter is not marked schema-only
        // as it would be in Create Replica.
        const std::vector<ReplicaSource> sources = SourcesOf(run, Data, true, run.Text(Target));
        // The area of interest bounds the feature classes.
        if (const std::optional<Extent> extent = run.GetEnvironment().GetAOI();
            extent && extent->rule == Extent::Rule::Specified)
            options.geometry = Geometry::Rectangle(run.ExtentIn(*extent, AreaReferenceOf(sources)));
        run.CheckTrackCancel();
        run.CheckMayCommit();
        Replicating([&] { CreateReplica(sources, run.Path(Target), options, ReplicaProgressOf(run)); });
    }
};

// Explicit instantiation has the compiler generate the members of ClassRecordOf for each tool
// here, though nothing else in this code uses them. A tool added above needs a line of its own to
// get the same.
template struct ClassRecordOf<GPCreateReplica>;
template struct ClassRecordOf<GPCreateReplicaFromServer>;
template struct ClassRecordOf<GPCheckOut>;

}  // namespace kessaline
