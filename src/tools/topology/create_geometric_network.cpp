#include "engines/network/network_tables.h"
#include "host/data/dataset_kinds.h"
#include "host/data/dataset_location.h"
#include "host/data/feature_dataset.h"
#include "host/data/field_checker.h"
#include "host/framework/value_text.h"
#include "server/tool_component.h"
#include "tools/topology/messages.h"
#include "tools/topology/topology_parameters.h"

namespace kessaline {

class GPCreateGeometricNetwork final : public ToolComponent<GPCreateGeometricNetwork> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPCreateGeometricNetwork",
        .classId = "86FA9B00-F59F-4837-B074-CC764A9E8773"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Create Geometric Network",
        .summary = "Builds a geometric network from point and line feature classes of a feature dataset, joining the "
                   "ends of lines to the points where they meet, for tracing.",
    };

private:
    enum Index {
        InDataset,
        OutName,
        SourceClasses,
        SnapTolerance,
        Weights,
        Associations,
        ZSnapTolerance,
        PreserveEnabled,
        OutNetwork
    };

    static constexpr Keyword<network::FeatureType> c_roles[] = {
        {"SIMPLE_JUNCTION", network::FeatureType::SimpleJunction},
        {"SIMPLE_EDGE", network::FeatureType::SimpleEdge},
        {"COMPLEX_EDGE", network::FeatureType::ComplexEdge}};
    static constexpr Keyword<network::WeightType> c_weightTypes[] = {{"BITGATE", network::WeightType::BitGate},
                                                                     {"INTEGER", network::WeightType::Integer},
                                                                     {"SINGLE", network::WeightType::Single},
                                                                     {"DOUBLE", network::WeightType::Double}};

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_feature_dataset", {5522, "Feature Dataset"}, DataType::FeatureDataset);
        list.Input("out_name", {5523, "Geometric Network Name"}, DataType::Text);
        list.Input("in_source_feature_classes", {5524, "Feature Classes"},
                   DataType::ValueTable({{{5525, "Feature Class Name"}, DataType::Text},
                                         {{5532, "Role"}, DataType::Text},
                                         {{5533, "Sources and Sinks"}, DataType::Text}}))
            .Within(Domain::Columns({Domain(), Domain::Keywords("SIMPLE_JUNCTION, SIMPLE_EDGE, COMPLEX_EDGE"),
                                     Domain::Keywords("YES, NO")}));
        list.Input("snap_tolerance", {5527, "Snap Tolerance"}, DataType::Double).Optional();
        list.Input("weights", {5536, "Weights"},
                   DataType::ValueTable({{{5537, "Weight Name"}, DataType::Text},
                                         {{5538, "Type"}, DataType::Text},
                                         {{5539, "Bitgate Size"}, DataType::Long}}))
            .Optional()
            .Within(Domain::Columns(
                {Domain(), Domain::Keywords("BITGATE, INTEGER, SINGLE, DOUBLE"), Domain::Range(0, 31)}));
        list.Input("weight_associations", {5542, "Weight Associations"},
                   DataType::ValueTable({{{5525, "Feature Class Name"}, DataType::Text},
                                         {{5540, "Field"}, DataType::Text},
                                         {{5537, "Weight Name"}, DataType::Text}}))
            .Optional();
        list.Input("z_snap_tolerance", {5530, "Z Snap Tolerance"}, DataType::Double)
            .Optional()
            .Category({0, "Advanced Options"});
        list.Switch("preserve_enabled_values", {5534, "Preserve Enabled Values"}, "PRESERVE_ENABLED",
                    "NO_PRESERVE_ENABLED", true)
            .Category({0, "Advanced Options"});
        list.Derived("out_geometric_network", {5543, "Output Geometric Network"}, DataType::GeometricNetwork);
    }

    /// The point and line classes of the dataset that no topology or network has taken, by name in ascending order. The
    /// classes of the network `replaced`, which the run will overwrite, are free.
    static std::vector<std::pair<String, GeometryType>> Candidates(StringView datasetPath, StringView replaced) {
        std::vector<std::pair<String, GeometryType>> classes;
        const StringArray taken = network::ClassesOfComposites(datasetPath, replaced);
        for (const String& child : ListChildren(datasetPath)) {
            const std::optional<DataElement> element = Describe(child);
            if (!element || !element->Is(DatasetKind::FeatureClass))
                continue;
            const GeometryType type = element->schema.geometry.type;
            const String name = GPCatalogPath(child).GetFile();
            if ((type == GeometryType::Point || type == GeometryType::Polyline) && !NamesTable(taken, name))
                classes.emplace_back(name, type);
        }
        std::ranges::sort(classes);
        return classes;
    }

    /// Whether two names are of one class; in a database a class is "owner.name", which a row may give without the
    /// owner.
    static bool SameClass(StringView a, StringView b) {
        return NamesTable({String(a)}, b) || NamesTable({String(b)}, a);
    }

    void Validate(Validation& validation) override {
        // The findings of the standard checks do not end the pass: the tool fills in what is missing and tells what
        // is wrong cell by cell, and without a finding of its own the standard checks are made anew.
        validation.InternalValidate();
        if (!validation.Has(InDataset) || validation.HasError(InDataset))
            return;
        const String& dataset = validation.Path(InDataset);
        std::vector<std::pair<String, GeometryType>> candidates;
        const String replaced =
            validation.GetEnvironment().overwriteOutputs && validation.Has(OutName) ? validation.Text(OutName) : "";
        if (!validation.Check(InDataset, [&] { candidates = Candidates(dataset, replaced); }))
            return;
        const bool populates = !validation.Has(SourceClasses) || validation.IsAltered(InDataset);
        // An empty table is filled with every class that can take part, in its default role.
        if (!validation.Has(SourceClasses) && validation.IsAltered(InDataset) && !candidates.empty()) {
            StringArray rows;
            for (const auto& [name, type] : candidates)
                rows.push_back(name + (type == GeometryType::Point ? " SIMPLE_JUNCTION NO" : " SIMPLE_EDGE NO"));
            validation.Set(SourceClasses, Join(rows, ";"));
        }
        if (!validation.Has(OutName)) {
            const String base = UnqualifiedName(GPCatalogPath(dataset).GetFile());
            String name = base + "_Net";
            for (int n = 2; DatasetExists(Format("{}/{}", dataset, name)); ++n)
                name = Format("{}_Net{}", base, n);
            validation.Set(OutName, name);
        }
        OfferChoices(validation, dataset, candidates);
        if (populates)
            CheckCells(validation, candidates);
        bool flagged = CheckSources(validation, candidates, dataset, replaced);
        CheckWeights(validation, dataset);
        flagged |= validation.HasError(Weights) || validation.HasError(Associations);
        for (const int tolerance : {SnapTolerance, ZSnapTolerance}) {
            if (validation.Double(tolerance).value_or(0) < 0) {
                validation.SetBadParameter(tolerance, msg::NegativeValue(validation.Text(tolerance)));
                flagged = true;
            }
        }
        const String path = dataset + '/' + validation.Text(OutName);
        if (!validation.HasError(OutName) && !validation.Text(OutName).empty()) {
            if (const std::optional<Message> unfit = UnfitName(dataset, validation.Text(OutName))) {
                validation.SetBadParameter(OutName, *unfit);
                flagged = true;
            }
        }
        if (!validation.HasError(OutName) && DatasetExists(path)) {
            validation.CheckReplaceable(OutName, path, true);
            flagged = true;
        }
        // Without a finding of the tool's own, those of the standard checks are made anew.
        if (!flagged) {
            validation.ClearMessage(SourceClasses);
            validation.InternalValidate();
        }
        if (validation.UpdateValues() && !validation.HasError(SourceClasses) && !validation.HasError(OutName))
            validation.Set(OutNetwork, path);
    }

    static constexpr StringView c_tableSuffixes[] = {"", "_Junctions", network::c_elementsSuffix,
                                                     network::c_buildErrorsSuffix};

    /// Of a name, as the store counts it.
    static size_t LengthOf(StringView name, const NamingRules& rules) {
        return rules.lengthsInBytes ? name.size() : CharacterCount(name);
    }

    /// Why the store cannot take the name, or the names of the network's own tables, which add a suffix to it.
    static std::optional<Message> UnfitName(StringView dataset, const String& name) {
        const DatasetLocation location = Locate(Format("{}/{}", dataset, name));
        if (!location.factory)
            return std::nullopt;
        const FieldChecker checker(location.factory->format);
        const NamingRules rules = NamingRulesOf(location.factory->format);
        // The network's own tables add a suffix to its name, of which the longest decides.
        size_t longestSuffix = 0;
        for (const StringView suffix : c_tableSuffixes)
            longestSuffix = std::max(longestSuffix, suffix.size());
        for (const StringView suffix : c_tableSuffixes) {
            const String table = name + String(suffix);
            const String valid = checker.ValidTableName(table);
            if (valid == table)
                continue;
            if (LengthOf(table, rules) > rules.maxTableNameLength && LengthOf(valid, rules) < LengthOf(table, rules))
                return msg::NetworkNameInvalid(name).With(
                    Format("{} takes names of {} {} at most, and the network's table {} would have {}: give a name of "
                           "{} at most.",
                           ShownPath(dataset), rules.maxTableNameLength, rules.lengthsInBytes ? "bytes" : "characters",
                           table, LengthOf(table, rules), rules.maxTableNameLength - longestSuffix));
            return msg::NetworkNameInvalid(name).With("Use letters, digits and underscores.");
        }
        return std::nullopt;
    }

    /// Checks every cell of the source classes with its column's choices, row by row; each finding takes the place
    /// of the one before, so that of the last cell stays.
    static void CheckCells(Validation& validation, const std::vector<std::pair<String, GeometryType>>& candidates) {
        StringArray names;
        for (const auto& [name, type] : candidates)
            names.push_back(name);
        const Domain classes([&](const Value& value) -> std::optional<Message> {
            if (std::ranges::any_of(names, [&](const String& name) { return SameClass(name, value.Text()); }))
                return std::nullopt;
            return msg::NotInDomain(value.Text(), Join(names, ", "));
        });
        const Domain& choices = validation.Parameters()[SourceClasses].domain;
        for (size_t index = 0; const Value& row : validation[SourceClasses].Members()) {
            for (size_t column = 0; column < 3; ++column) {
                const Domain& domain = column == 0 ? classes : choices.Column(column).Row(index);
                if (const std::optional<Message> finding = domain.Check(row[column]))
                    validation.SetBadParameter(SourceClasses, *finding);
                else
                    validation.ClearMessage(SourceClasses);
            }
            ++index;
        }
    }

    /// Each row names a class that can take part, once, in a role that suits its shapes; tells whether it refused
    /// one. A row that gives only the class takes its default role. The roles are checked here too, as the check of
    /// the cells leaves only the finding of the last.
    static bool CheckSources(Validation& validation, const std::vector<std::pair<String, GeometryType>>& candidates,
                             StringView dataset, StringView replaced) {
        StringArray seen;
        std::vector<StringArray> completed;
        for (const Value& row : validation[SourceClasses].Members()) {
            const String& name = row[0].Text();
            const auto found =
                std::ranges::find_if(candidates, [&](const auto& c) { return SameClass(c.first, name); });
            const auto refuse = [&](const Message& message) {
                validation.SetBadParameter(SourceClasses, message);
                return true;
            };
            if (found == candidates.end())
                return refuse(NotOffered(dataset, name, candidates, replaced));
            if (std::ranges::any_of(seen, [&](const String& other) { return SameClass(other, name); }))
                return refuse(msg::DuplicateInput(name));
            seen.push_back(name);
            const bool point = found->second == GeometryType::Point;
            const String role = ToUpper(row[1].Text());
            if (!role.empty() && (role == "SIMPLE_JUNCTION") != point)
                return refuse(msg::NotInDomain(row[1].Text(), point ? "SIMPLE_JUNCTION" : "SIMPLE_EDGE, COMPLEX_EDGE"));
            if (!point && EqualsNoCase(row[2].Text(), "YES"))
                return refuse(msg::NotInDomain(row[2].Text(), "NO"));
            completed.push_back({row[0].Text(), row[1].Text(), row[2].Text()});
            // A row that gives only the class takes its default role.
            if (role.empty() && row[2].IsEmpty())
                completed.back() = {row[0].Text(), point ? "SIMPLE_JUNCTION" : "SIMPLE_EDGE", "NO"};
        }
        const String text = JoinRows(completed);
        if (text != validation[SourceClasses].Text())
            validation.Set(SourceClasses, text);
        return false;
    }

    /// Why the class `name` cannot join: it takes part in another topology or network of the dataset, or the dataset
    /// has no point or line class of that name, and the nearest name of one that can join is offered.
    static Message NotOffered(StringView dataset, StringView name,
                              const std::vector<std::pair<String, GeometryType>>& candidates, StringView replaced) {
        String group(dataset);
        while (group.ends_with('/'))
            group.pop_back();
        for (const auto& [composite, definition] : CompositesIn(Locate(group))) {
            const String compositeName = composite.substr(composite.rfind('/') + 1);
            if ((replaced.empty() || !EqualsNoCase(compositeName, replaced)) &&
                std::ranges::any_of(definition.members, [&](const String& member) { return SameClass(member, name); }))
                return msg::ClassAlreadyTaken(name, Format("{}/{}", group, compositeName));
        }
        // Names are compared without the owner that a database gives them, and offered as the dataset lists them.
        StringArray names;
        for (const auto& [candidate, type] : candidates)
            names.push_back(UnqualifiedName(candidate));
        const std::optional<String> match = ClosestMatch(UnqualifiedName(name), names);
        const auto offered = match ? std::ranges::find(names, *match) : names.end();
        return msg::ClassNotOffered(name).With(
            offered != names.end() ? Format("Did you mean {}?", candidates[offered - names.begin()].first) : String());
    }

    /// The choices of the two tables, row by row: in the source table the classes that can take part, and the roles
    /// and sources-and-sinks values that each row's class can have; in the associations the classes, the fields that
    /// can hold a weight of each row's class, and the weights. A row of no such class may hold anything.
    static void OfferChoices(Validation& validation, StringView dataset,
                             const std::vector<std::pair<String, GeometryType>>& candidates) {
        StringArray names;
        for (const auto& [name, type] : candidates)
            names.push_back(name);
        std::vector<Domain> roles, sourcesSinks;
        StringArray sources;
        for (const Value& row : validation[SourceClasses].Members()) {
            sources.push_back(row[0].Text());
            const auto found =
                std::ranges::find_if(candidates, [&](const auto& c) { return SameClass(c.first, row[0].Text()); });
            const bool known = found != candidates.end(), point = known && found->second == GeometryType::Point;
            roles.push_back(!known  ? Domain()
                            : point ? Domain::Keywords("SIMPLE_JUNCTION")
                                    : Domain::Keywords("SIMPLE_EDGE, COMPLEX_EDGE"));
            sourcesSinks.push_back(!known ? Domain() : Domain::Keywords(point ? "YES, NO" : "NO"));
        }
        validation.SetDomain(SourceClasses, Domain::Columns({Domain::Suggestions(names), Domain::PerRow(roles),
                                                             Domain::PerRow(sourcesSinks)}));
        std::vector<Domain> fields;
        for (const Value& row : validation[Associations].Members()) {
            StringArray fieldNames;
            if (std::ranges::any_of(sources, [&](const String& source) { return SameClass(source, row[0].Text()); })) {
                for (const Field& field : WeightFields(dataset, row[0].Text()))
                    fieldNames.push_back(field.name);
            }
            fields.push_back(fieldNames.empty() ? Domain() : Domain::Suggestions(fieldNames));
        }
        StringArray weights;
        for (const Value& row : validation[Weights].Members()) {
            if (!row[0].IsEmpty())
                weights.push_back(row[0].Text());
        }
        validation.SetDomain(Associations, Domain::Columns({Domain::Suggestions(sources), Domain::PerRow(fields),
                                                            Domain::Suggestions(weights)}));
    }

    /// The fields of a class that can hold a weight: those of numbers, but Enabled.
    static std::vector<Field> WeightFields(StringView datasetPath, StringView className) {
        std::vector<Field> fields;
        const std::optional<DataElement> element = Describe(String(datasetPath) + '/' + String(className));
        if (!element)
            return fields;
        for (const Field& field : element->schema.fields) {
            const bool numbers = field.type == FieldType::SmallInteger || field.type == FieldType::Integer ||
                                 field.type == FieldType::BigInteger || field.type == FieldType::Single ||
                                 field.type == FieldType::Double;
            if (numbers && !EqualsNoCase(field.name, network::c_enabledField))
                fields.push_back(field);
        }
        return fields;
    }

    /// Whether a weight of the type can be held in a field of the type.
    static bool Holds(StringView weightType, FieldType field) {
        if (EqualsNoCase(weightType, "INTEGER") || EqualsNoCase(weightType, "BITGATE"))
            return field != FieldType::Single && field != FieldType::Double;
        return !EqualsNoCase(weightType, "SINGLE") || field != FieldType::Double;
    }

    /// Each weight is named once, and a bitgate weight without a size gets 1. Each association names a class of the
    /// network and a field of it that can hold the weight, once. What is missing from a row is told with the choices.
    static void CheckWeights(Validation& validation, StringView dataset) {
        const Domain& choices = validation.Parameters()[Associations].domain;
        std::vector<StringArray> weights;
        StringArray weightNames;
        for (const Value& row : validation[Weights].Members()) {
            weights.push_back({row[0].Text(), row[1].Text(), row[2].Text()});
            if (!row[0].IsEmpty() && FindNoCase(weightNames, row[0].Text()))
                validation.SetBadParameter(Weights, msg::DuplicateInput(row[0].Text()));
            weightNames.push_back(row[0].Text());
            if (!row[0].IsEmpty() && EqualsNoCase(row[1].Text(), "BITGATE") && row[2].IsEmpty())
                weights.back()[2] = "1";
        }
        if (!weights.empty() && JoinRows(weights) != validation[Weights].Text())
            validation.Set(Weights, JoinRows(weights));
        if (validation.HasError(Weights) ||
            std::ranges::any_of(weights, [](const StringArray& row) { return !row[0].empty() && row[1].empty(); }))
            validation.SetBadParameter(Weights, msg::WeightWithoutType());

        StringArray sources, pairs;
        for (const Value& row : validation[SourceClasses].Members())
            sources.push_back(row[0].Text());
        for (size_t index = 0; const Value& row : validation[Associations].Members()) {
            const String &name = row[0].Text(), &fieldName = row[1].Text(), &weightName = row[2].Text();
            const Domain& fieldChoices = choices.Column(1).Row(index++);
            if (name.empty())
                continue;
            if (std::ranges::none_of(sources, [&](const String& source) { return SameClass(source, name); })) {
                validation.SetBadParameter(Associations, msg::ClassNotOffered(name));
                continue;
            }
            const std::vector<Field> fields = WeightFields(dataset, name);
            if (fieldName.empty())
                return validation.SetBadParameter(Associations,
                                                  msg::AssociationWithoutField(Join(fieldChoices.Names(), " | ")));
            if (weightName.empty())
                return validation.SetBadParameter(Associations,
                                                  msg::AssociationWithoutWeight(Join(weightNames, " | ")));
            String pair = Format("{}\n{}", name, fieldName);
            if (FindNoCase(pairs, pair))
                validation.SetBadParameter(Associations, msg::DuplicateInput(Format("{} {}", name, fieldName)));
            pairs.push_back(std::move(pair));
            const auto field =
                std::ranges::find_if(fields, [&](const Field& f) { return EqualsNoCase(f.name, fieldName); });
            if (field == fields.end()) {
                validation.SetBadParameter(Associations, msg::FieldCannotHoldWeight(name, fieldName));
                continue;
            }
            const auto weight =
                std::ranges::find_if(weights, [&](const StringArray& w) { return EqualsNoCase(w[0], weightName); });
            if (weight != weights.end() && !Holds((*weight)[1], field->type))
                validation.SetBadParameter(Associations, msg::FieldUnfitForWeightType(fieldName, weightName));
        }
    }

    void Execute(Execution& run) override {
        const std::optional<DataElement> dataset = Describe(run.Path(InDataset));
        if (!dataset || !dataset->Is(DatasetKind::FeatureDataset))
            throw Error(msg::CannotReadParameter(run.Text(InDataset)));
        const String name = run.Text(OutName);
        const String path = dataset->path + '/' + name;
        // The network that it replaces goes in the change that makes the new one, where the store can take both in
        // one: a kill between them leaves the old one.
        std::optional<network::GeometricNetwork> built;
        run.CommitTogetherWithOutputs(path, [&] { built.emplace(Build(run, dataset->path, name, path)); });
        const network::GeometricNetwork& network = *built;
        ReportRebuild(run, network, network.LastBuildErrors(), network.LastFlowLost());
        run.Set(OutNetwork, path);
    }

    /// Replaces the network at `path` that the run may overwrite by a new one of `name` in the dataset, and builds it.
    static network::GeometricNetwork Build(Execution& run, const String& datasetPath, const String& name,
                                           const String& path) {
        // Validation has warned of the network that is replaced; its edges keep the flow that was set.
        std::shared_ptr<const network::ReplacedFlow> replaced;
        if (run.GetEnvironment().overwriteOutputs && DatasetExists(path)) {
            try {
                if (network::GeometricNetwork::IsNetwork(path))
                    replaced = std::make_shared<const network::ReplacedFlow>(
                        network::GeometricNetwork::Open(path).FlowToKeep());
            } catch (const Error&) {
                run.Warn(Format("The flow of the network {} that is replaced cannot be read, and its edges have none. "
                                "Set the flow again with Set Flow Direction.",
                                path));
            }
            DeleteDataset(path);
        }
        try {
            CheckNewName(Locate(path));
        } catch (const Error&) {
            throw Error(msg::NetworkNameInvalid(name).With("Use letters, digits and underscores."));
        }
        network::BuildRequest request{.snapTolerance = run.Double(SnapTolerance).value_or(0),
                                      .zSnapTolerance = run.Double(ZSnapTolerance),
                                      .preserveEnabled = run.Boolean(PreserveEnabled),
                                      .replaced = replaced};
        for (const Value& row : run[SourceClasses].Members()) {
            const auto role =
                std::ranges::find_if(c_roles, [&](const auto& k) { return EqualsNoCase(k.name, row[1].Text()); });
            const std::optional<DataElement> source = Describe(datasetPath + '/' + row[0].Text());
            const bool points = source && source->schema.geometry.type == GeometryType::Point;
            request.classes.push_back({.name = row[0].Text(),
                                       .type = role != std::end(c_roles) ? role->meaning
                                               : points                  ? network::FeatureType::SimpleJunction
                                                                         : network::FeatureType::SimpleEdge,
                                       .sourcesSinks = EqualsNoCase(row[2].Text(), "YES")});
        }
        for (const Value& row : run[Weights].Members()) {
            const auto type =
                std::ranges::find_if(c_weightTypes, [&](const auto& k) { return EqualsNoCase(k.name, row[1].Text()); });
            request.weights.push_back(
                {.name = row[0].Text(),
                 .type = type == std::end(c_weightTypes) ? network::WeightType::Double : type->meaning,
                 .bitgateSize = static_cast<int>(row[2].Number().value_or(0))});
        }
        // The table names class, field and weight; the network takes them as weight, class and field.
        for (const Value& row : run[Associations].Members())
            request.associations.push_back(
                {.weightName = row[2].Text(), .className = row[0].Text(), .field = row[1].Text()});
        run.CheckTrackCancel();
        run.CheckMayCommit();
        if (DatasetExists(path))
            DeleteDataset(path);
        return OnFailure(msg::CannotCreateNetwork(path),
                         [&] { return network::GeometricNetwork::Create(datasetPath, name, request, run.Poller()); });
    }
};

template struct ClassRecordOf<GPCreateGeometricNetwork>;

}  // namespace kessaline
