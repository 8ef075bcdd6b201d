/*
 * Copies the errors a topology records into three new feature classes, one for each geometry type,
 * with the classes, object ids and rule of each error as attributes. Validation proposes an output
 * place and base name from the topology, then describes the three outputs. Execution builds the
 * same paths through PathOf, so what was described is what gets written. All three outputs are
 * filled and finished before the first is committed, so an error while writing ends the run before
 * anything is committed.
 */
#include "server/output_location.h"
#include "server/tool_component.h"
#include "tools/topology/topology_parameters.h"

namespace kessaline {

class GPExportTopologyErrors final : public ToolComponent<GPExportTopologyErrors> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPExportTopologyErrors",
        .classId = "BE9022C0-1191-4E0F-9257-4350B5560EB0"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Export Topology Errors",
        .summary = "Copies the errors and exceptions of a topology into three feature classes, of points, lines and "
                   "polygons, that name the features and the rule of each.",
    };

private:
    // The values follow the order in which ParameterInfo adds the parameters. The three outputs
    // must stay last and next to each other, because c_names is indexed by the distance from
    // OutPoints.
    enum Index { InTopology, OutPath, OutBaseName, OutPoints, OutLines, OutPolygons };

    // The place in this table also picks the suffix from c_suffixes, so both must keep the same
    // order and length: place 1 is OutLines, Polyline and "_line".
    static constexpr std::pair<Index, GeometryType> c_outputs[] = {
        {OutPoints, GeometryType::Point}, {OutLines, GeometryType::Polyline}, {OutPolygons, GeometryType::Polygon}};
    static constexpr StringView c_suffixes[] = {"_point", "_line", "_poly"};

    // Each value is the place of a field in ErrorFields() and is handed to ExtraPosition. A field
    // added to one must be added to the other at the same place.
    enum ErrorField { OriginName, OriginId, DestinationName, DestinationId, RuleType, RuleDescription, IsException };

    // The last three fields refuse null, as Execute gives them a value in every row. The object
    // ids must accept it, since an id of 0 is written as null.
    static Fields ErrorFields() {
        return {{.name = "OriginObjectClassName", .type = FieldType::Text, .alias = "Class 1"},
                {.name = "OriginObjectID", .type = FieldType::Integer, .alias = "Feature 1"},
                {.name = "DestinationObjectClassName", .type = FieldType::Text, .alias = "Class 2"},
                {.name = "DestinationObjectID", .type = FieldType::Integer, .alias = "Feature 2"},
                {.name = "RuleType", .type = FieldType::Text, .alias = "Rule Type", .nullable = false},
                {.name = "RuleDescription", .type = FieldType::Text, .alias = "Rule Description", .nullable = false},
                {.name = "isException", .type = FieldType::Integer, .alias = "Exception", .nullable = false}};
    }

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_topology", {5627, "Input Topology"}, DataType::Topology);
        list.Input("out_path", {2045, "Output Location"}, OutputLocationType())
            .DefaultEnvironment(GPEnvConstants::c_workspace);
        list.Input("out_basename", {5628, "Base Name"}, DataType::Text);
        // OutPoints, OutLines and OutPolygons become 0, 1 and 2 here, the places of their names in
        // c_names.
        for (const auto& [index, type] : c_outputs)
            list.Derived(c_names[index - OutPoints], {2742, "Output Feature Class"}, DataType::FeatureClass);
    }
    static constexpr StringView c_names[] = {"out_feature_class_points", "out_feature_class_lines",
                                             "out_feature_class_polygons"};

    void Validate(Validation& validation) override {
        // The topology's place and name are proposed while neither has been chosen.
        if (validation.IsAltered(InTopology) && !validation.IsValidated(InTopology) && validation.Has(InTopology) &&
            !validation.IsAltered(OutPath) && !validation.IsAltered(OutBaseName)) {
            const GPCatalogPath topology(validation.Path(InTopology));
            validation.Set(OutPath, topology.GetPath());
            // A topology called "db.owner.roads_topology" proposes "roads_topology", so the
            // qualifiers do not end up in the names of the outputs.
            validation.Set(OutBaseName, QualifiedTableName(topology.GetBaseName()));
        }
        // PathOf needs both the location and the base name, so no output is described until both
        // are there and the general checks have passed.
        if (!validation.InternalValidate() || !validation.Has(OutPath) || !validation.Has(OutBaseName))
            return;
        for (size_t i = 0; i < std::size(c_outputs); ++i) {
            // A failed check is reported on the base name, from which all three paths are made,
            // and ends the loop, so the outputs after it are not described.
            const bool ok = validation.Check(OutBaseName, [&] {
                const String path = PathOf(validation, i);
                validation.CheckReplaceable(OutBaseName, path, DatasetExists(path));
                const DataElement element{
                    .path = path, .kind = &DatasetKind::FeatureClass, .format = GPCatalogPath(path).Format()};
                validation.Put(c_outputs[i].first, Value(path, DatasetValue{.path = path, .element = element}));
            });
            if (!ok)
                return;
        }
    }

    /// The last of up to three names joined by dots; none of more.
    static String QualifiedTableName(const String& name) {
        // "owner.roads" splits into two parts and gives "roads", a name without dots gives itself,
        // and "a.b.c.d" has four parts and gives an empty text.
        const StringArray parts = Split(name, '.');
        return parts.size() <= 3 ? parts.back() : String();
    }

    // Both Validate and Execute get their paths here, which keeps them equal. With the base name
    // "Topo", output 2 is "Topo_poly" in the output location, before the path is qualified.
    static String PathOf(const ParameterValues& values, size_t output) {
        GPCatalogPath path(values.Path(OutPath));
        path.AppendFile(values.Text(OutBaseName) + String(c_suffixes[output]));
        return QualifyOutputPath(path.Text(), true);
    }

    void Execute(Execution& run) override {
        run.CheckTrackCancel();
        const topology::Topology topology = OpenTopology(run, InTopology);
        std::map<int, String> classNames;
        for (const topology::TopologyMember& member : topology.Members())
            classNames[member.classId] = member.name;
        // An id that belongs to no member gives an empty name. The test with contains comes first
        // because the index operator of a map would add an entry for the unknown id.
        const auto nameOf = [&](int classId) { return classNames.contains(classId) ? classNames[classId] : String(); };

        std::vector<FeatureOutput> outputs;
        for (size_t i = 0; i < std::size(c_outputs); ++i) {
            const String path = PathOf(run, i);
            run.CheckOutput(path);
            // The reference is good only for this pass, since the next emplace_back may move the
            // elements of the vector.
            FeatureOutput& output =
                outputs.emplace_back(run.CreateFeatureClass(path, {.attributes = AttributeMode::None,
                                                                   .shapeType = c_outputs[i].second,
                                                                   .extraFields = ErrorFields(),
                                                                   .spatialReference = topology.Reference(),
                                                                   .warnIfEmpty = false}));
            // Only errors of this output's geometry type are asked for. If there are none, the
            // feature class is still made, empty and without a warning.
            for (const topology::TopologyError& error : topology.Errors(c_outputs[i].second)) {
                const topology::RuleKind& kind = topology::RuleKindOf(error.ruleType);
                output.Set(output.ExtraPosition(OriginName), nameOf(error.originClass));
                // An object id of 0 stands for no feature, so the field is left null and does not
                // point to a feature 0.
                output.Set(output.ExtraPosition(OriginId), error.originOid != 0 ? Variant(error.originOid) : Variant());
                output.Set(output.ExtraPosition(DestinationName), nameOf(error.destinationClass));
                output.Set(output.ExtraPosition(DestinationId),
                           error.destinationOid != 0 ? Variant(error.destinationOid) : Variant());
                // The name meant for users goes here, or the plain name if there is none.
                // RuleDescription below takes the plain name in either case, so the two fields can
                // hold the same text.
                output.Set(output.ExtraPosition(RuleType), String(kind.userName.empty() ? kind.name : kind.userName));
                output.Set(output.ExtraPosition(RuleDescription), String(kind.name));
                output.Set(output.ExtraPosition(IsException), error.isException ? 1 : 0);
                // The attributes are set before this call, which adds the row with its shape.
                output.Insert(error.shape);
            }
            output.Finish();
        }
        // Committing waits for a second loop so that an error or a cancel while the polygons are
        // written does not leave points and lines already committed. Each output parameter is set
        // only after its own commit.
        for (size_t i = 0; i < outputs.size(); ++i) {
            outputs[i].Commit();
            run.Set(c_outputs[i].first, outputs[i].Path());
        }
    }
};

// The explicit instantiation makes the compiler generate the class record in this source file,
// where the class is defined.
template struct ClassRecordOf<GPExportTopologyErrors>;

}  // namespace kessaline
