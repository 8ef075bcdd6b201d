/*
 * Projects a feature class, or a feature dataset member by member, to another coordinate system.
 * Validation names the output, enables parameters, checks paths and systems and then chooses a
 * transformation; the last steps run only when no error stands. Execution works out both systems
 * anew, builds a projector and passes the rows through it into new feature classes. Both phases
 * use the same helpers for the source system, the vertical mode and the kind of dataset, so that
 * they come to the same answers. An input without a system receives the given one at the very end.
 */
#include "host/data/feature_dataset.h"
#include "host/data/joined_table.h"
#include "host/data/projection_report.h"
#include "host/framework/default_transformation.h"
#include "host/framework/messages.h"
#include "host/framework/value_text.h"
#include "host/geometry/geodesy/transformation.h"
#include "server/messages.h"
#include "server/tool_component.h"
#include "tools/coordinates/coordinate_systems.h"
#include "tools/coordinates/failed_rows.h"
#include "tools/coordinates/messages.h"

namespace kessaline {

class GPProject final : public ToolComponent<GPProject> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPProject",
        .classId = "A18F58C9-AC7D-4564-BD32-A5B6917C0C6D"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Project",
        .summary = "Converts a feature class, or a feature dataset with its members, to another coordinate system. An "
                   "input without a coordinate system of its own is given in_coor_system's.",
    };

private:
    // The values are positions in the parameter list, and IsVertical indexes Parameters() with one
    // of them, so this order and that of ParameterInfo must match.
    enum Index { InDataset, OutDataset, OutSystem, Transformations, InSystem, PreserveShape, MaxDeviation, Vertical };

    void ParameterInfo(ParameterListBuilder& list) const override {
        list.Input("in_dataset", {2782, "Input Dataset or Feature Class"},
                   DataType::Composite({DataType::FeatureLayer, DataType::FeatureDataset}));
        list.Output("out_dataset", {2783, "Output Dataset or Feature Class"},
                    DataType::Composite({DataType::FeatureClass, DataType::FeatureDataset}));
        list.Input("out_coor_system", {2780, "Output Coordinate System"}, DataType::CoordinateSystem)
            .DefaultEnvironment(GPEnvConstants::c_outputCoordinateSystem);
        list.Input("transform_method", {2781, "Geographic Transformation"}, DataType::MultiValue(DataType::Text))
            .Optional();
        list.Input("in_coor_system", {5011, "Input Coordinate System"}, DataType::CoordinateSystem).Optional();
        list.Switch("preserve_shape", {31122, "Preserve Shape"}, "PRESERVE_SHAPE", "NO_PRESERVE_SHAPE", false);
        // Starts disabled; EnableParameters turns it on once PRESERVE_SHAPE is chosen for shapes
        // that can bend.
        list.Input("max_deviation", {2206, "Maximum Offset Deviation"}, DataType::LinearUnit).Optional().Disabled();
        list.Switch("vertical", {2784, "Vertical"}, "VERTICAL", "NO_VERTICAL", false);
    }

    static bool IsFeatureDataset(const ParameterValues& values) {
        return values.Element(InDataset) && values.Element(InDataset)->Is(DatasetKind::FeatureDataset);
    }

    /// The input's own system; the given one stands in only for an unknown one.
    static SpatialReference SourceSystem(const ParameterValues& values) {
        return SystemOf(values, SystemOf(values, InDataset).IsUnknown() ? InSystem : InDataset);
    }

    // The switch counts only while its parameter is enabled. EnableParameters disables it when
    // either system lacks a vertical part or when shapes are preserved, so a VERTICAL left over
    // from earlier settings has no effect.
    static bool IsVertical(const ParameterValues& values) {
        return values.Parameters()[Vertical].enabled && values.Boolean(Vertical);
    }

    // One table for a layer, or one for each user feature class of a feature dataset.
    // OfferTransformations joins their extents.
    static std::vector<TablePtr> InputTables(const ParameterValues& values) {
        if (!IsFeatureDataset(values))
            return {values.DecodeTableView(InDataset).table};
        std::vector<TablePtr> members;
        for (const String& member : UsersFeatureClassesOf(values.Path(InDataset)))
            members.push_back(OpenTable(member));
        return members;
    }

    void Validate(Validation& validation) override {
        if (validation.Element(InDataset) && validation.UpdateValues())
            NameOutput(validation);
        // Shows the input's own system in in_coor_system. A value that differs from it must then
        // come from the user, which CheckSystems warns about.
        validation.SetDefault(InSystem, validation.Element(InDataset) ? SystemOf(validation, InDataset).Text() : "");
        validation.InternalValidate();
        // Has to precede the checks and the choice of a transformation, because IsVertical reads
        // the enabled state that is set here.
        EnableParameters(validation);
        // Without a usable input there is no pair of systems to transform between, so an earlier
        // proposal is withdrawn.
        if (validation.HasError(InDataset))
            return validation.SetDefault(Transformations, "");

        CheckOutput(validation);
        CheckSystems(validation);
        // Reads the switch itself and not IsVertical. Preserving shapes disables the vertical
        // parameter, so IsVertical would be false here and the clash would go unnoticed.
        if (validation.Boolean(PreserveShape) && validation.Boolean(Vertical))
            validation.SetBadParameter(Vertical, msg::PreserveShapeWithVertical());
        if (validation.HasError())
            return;
        // Sets a default or a warning on the transformation parameter, and may also find an error
        // in it; the output is described in either case.
        ChooseTransformation(validation);
        DescribeOutput(validation);
    }

    static void NameOutput(Validation& validation) {
        if (IsFeatureDataset(validation))
            return validation.SetDefault(OutDataset, ProposeFeatureDatasetOutputPath(validation));
        // The generated path is needed first, because the feature dataset it falls in decides what
        // follows.
        validation.GenerateDefaultOutputPath(OutDataset, InDataset);
        const auto group = FeatureDatasetOf(validation.Path(OutDataset));
        if (!group)
            return;
        // The members of a feature dataset share its system, so a projected copy cannot stay beside its original.
        const auto inputGroup = FeatureDatasetOf(validation.Element(InDataset)->path);
        if (inputGroup && CanonicalPath(inputGroup->path) == CanonicalPath(group->path)) {
            const GPCatalogPath path(validation.Path(OutDataset));
            // Drops the feature dataset from the path: city.gpkg/transport/roads becomes
            // city.gpkg/roads.
            const String outside = Format("{}/{}", path.WorkspacePath(), path.GetFile());
            // A path the user typed is only moved, so its name stays as chosen even if it is
            // taken. A generated one also gets a free name.
            validation.Set(OutDataset, validation.IsAltered(OutDataset) ? outside : FreePath(outside));
        } else {
            // The output goes into another feature dataset, whose system its members must share.
            // Proposing that system avoids the error that CheckSystems sets when they differ.
            validation.SetDefault(OutSystem, group->schema.geometry.spatialReference.Text());
        }
    }

    static String FreePath(const String& wanted) {
        String path = wanted;
        // The number is added to the wanted path each time, not to the last attempt. If roads and
        // roads_1 exist, the result is roads_2 and not roads_1_2.
        for (int number = 1; DatasetExists(path); ++number)
            path = Format("{}_{}", wanted, number);
        return path;
    }

    /// Empty when the place that outputs go to is no geodatabase.
    static String ProposeFeatureDatasetOutputPath(const Validation& validation) {
        const GPCatalogPath input(validation.Path(InDataset));
        String location = input.GetPath();
        // A later setting overrides an earlier one: the scratch workspace wins over the workspace,
        // and either wins over the place of the input.
        for (StringView setting : {GPEnvConstants::c_workspace, GPEnvConstants::c_scratchWorkspace}) {
            if (const Value& workspace = validation.GetEnvironment().Get(setting); !workspace.IsEmpty())
                location = workspace.Text();
        }
        return IsGeodatabase(GPCatalogPath(location).Format()) ? FreePath(Format("{}/{}", location, input.GetFile()))
                                                               : "";
    }

    static void EnableParameters(Validation& validation) {
        const GeometryType type = validation.ShapeType(InDataset);
        // Points have no segments that could bend, and multipatches are excluded as well.
        const bool canBend = Dimension(type) != 0 && type != GeometryType::Multipatch;
        validation.EnableParameter(PreserveShape, canBend);
        validation.EnableParameter(MaxDeviation, canBend && validation.Boolean(PreserveShape));
        validation.EnableParameter(InSystem, SystemOf(validation, InDataset).IsUnknown());
        validation.EnableParameter(Vertical, HasVerticalSystem(SourceSystem(validation)) &&
                                                 HasVerticalSystem(SystemOf(validation, OutSystem)) &&
                                                 !validation.Boolean(PreserveShape));
    }

    // Reports the first problem that applies. An empty path is tested first because
    // ProposeFeatureDatasetOutputPath returns one when it finds no geodatabase. For a feature
    // class this method does not report an empty path.
    static void CheckOutput(Validation& validation) {
        const GPCatalogPath path(validation.Path(OutDataset));
        if (!validation.Has(OutDataset) && IsFeatureDataset(validation))
            validation.SetBadParameter(OutDataset, msg::ValueNeeded("The output feature dataset"));
        else if (path.Format() == DataFormat::Memory)
            validation.SetBadParameter(OutDataset, msg::OutputInMemory());
        else if (ContainsNoCase(path.Text(), ".sqlite"))
            validation.SetBadParameter(OutDataset, msg::OutputInSqlite());
        else if (IsFeatureDataset(validation) && !IsGeodatabase(path.Format()))
            validation.SetBadParameter(OutDataset, msg::FeatureDatasetNeedsGeodatabase(path.Text()));
    }

    static void CheckSystems(Validation& validation) {
        const SpatialReference source = SourceSystem(validation), target = SystemOf(validation, OutSystem);
        if (IsFeatureDataset(validation) && !IsGeodatabase(validation.Element(InDataset)->format))
            validation.SetBadParameter(InDataset, msg::FeatureDatasetNotProjectable(validation.Text(InDataset)));
        else if (source.IsUnknown() && !validation.HasError(InSystem)) {
            // Data that cannot be given a system, such as a drawing, is projected from the one given here alone.
            const std::optional<DatasetValue> dataset = validation.Get<DatasetValue>(InDataset);
            // An empty optional means that the dataset could be given a system, and the message
            // then offers in_coor_system as the alternative.
            std::optional<String> obstacle = dataset ? ObstacleToDefinition(*dataset) : std::nullopt;
            // Its first sentence, within this one.
            if (obstacle && !obstacle->empty()) {
                // "It is a drawing. Export it first." becomes "it is a drawing", ready to stand
                // inside the brackets below. Without a full stop, find returns npos and min keeps
                // the whole text.
                obstacle->resize(std::min(obstacle->size(), obstacle->find('.')));
                (*obstacle)[0] = static_cast<char>(std::tolower(static_cast<unsigned char>((*obstacle)[0])));
            }
            validation.SetBadParameter(
                InDataset, msg::InputHasNoCoordinateSystem(validation.Text(InDataset))
                               .With(obstacle ? Format("It cannot be given one ({}): give in_coor_system.", *obstacle)
                                              : String("Or give in_coor_system.")));
        }

        // For an input without a system, the source is in_coor_system itself, so the two are the
        // same and no warning is given.
        if (validation.Has(InSystem) && !SystemOf(validation, InSystem).SameCoordinateSystem(source))
            validation.SetWarningParameter(
                InSystem,
                {0, Format("The input has its own coordinate system, {}, which is used instead.", source.Name())});
        // The switch is on but its parameter is disabled, so execution will leave the heights
        // alone. The warning says so rather than ignoring the choice silently.
        if (validation.Boolean(Vertical) && !IsVertical(validation))
            validation.SetWarningParameter(
                Vertical, {0, "Heights stay as they are unless both coordinate systems have a vertical one."});

        const auto group = FeatureDatasetOf(validation.Path(OutDataset));
        if (group && !target.IsUnknown() && !group->schema.geometry.spatialReference.SameCoordinateSystem(target))
            validation.SetBadParameter(
                OutSystem, msg::CoordinateSystemsDiffer(Format("the feature dataset of the output ({})",
                                                               group->schema.geometry.spatialReference.Name()),
                                                        target.Name()));
    }

    /// Gives the parameter its choices and, unless the user has chosen, the best. Returns the choices.
    static StringArray OfferTransformations(Validation& validation, const SpatialReference& from,
                                            const SpatialReference& to, bool vertical) {
        // Opening every member of a feature dataset takes time, so it is done only when a
        // transformation is required. Otherwise the extent stays as it was constructed.
        const auto tables =
            IsTransformationRequired(from, to, vertical) ? InputTables(validation) : std::vector<TablePtr>();
        WKSEnvelope extent;
        for (const TablePtr& table : tables)
            extent.Include(table->Extent());
        const std::vector<GeoTransformation> found = CollectTransformationsBetween(from, to, extent, vertical);

        StringArray offered;
        // Repeated names are dropped but the order is kept. The first transformation found is
        // taken as the best, both for the default below and for the advice in
        // ChooseTransformation.
        for (const GeoTransformation& transformation : found) {
            if (!FindNoCase(offered, transformation.name))
                offered.push_back(transformation.name);
        }
        validation.SetDomain(Transformations, Domain::Suggestions(offered));
        // A choice the user made is kept, but once it has been cleared the proposal returns.
        if (!validation.IsAltered(Transformations) || !validation.Has(Transformations)) {
            // The session's datum shifts come before the search result, but they are not consulted
            // when heights are transformed too.
            StringArray best = vertical ? StringArray() : SessionDatumShifts(validation.GetEnvironment(), from, to);
            if (best.empty() && !found.empty()) {
                best.push_back(found.front().name);
                if (const auto missing = MissingGridWarning(from, to, best, extent, vertical))
                    validation.SetWarningParameter(Transformations, *missing);
            }
            // Set even when nothing was found, so that a proposal made for an earlier pair of
            // systems does not remain.
            validation.Set(Transformations, JoinMembers(best));
        }
        return offered;
    }

    static void ChooseTransformation(Validation& validation) {
        const SpatialReference from = SourceSystem(validation), to = SystemOf(validation, OutSystem);
        const bool vertical = IsVertical(validation);
        const StringArray offered = OfferTransformations(validation, from, to, vertical);
        // Still empty after the offer above, so nothing suitable was found. That is only a
        // warning, and only where the two systems need a transformation.
        if (!validation.Has(Transformations)) {
            if (IsTransformationRequired(from, to, vertical))
                validation.SetWarningParameter(Transformations, NoTransformationWarning(from, to, vertical));
            return;
        }
        try {
            // The chain is resolved before vertical is tested on purpose: resolving throws when
            // the chain does not fit. With the operands swapped, a horizontal run would skip that
            // check.
            if (!ResolveTransformationChain(validation.Texts(Transformations), from, to, vertical).shiftsHeights &&
                vertical)
                validation.SetWarningParameter(Transformations, msg::HeightsNotTransformed());
        } catch (const Error& error) {
            const String advice = offered.empty() ? "" : Format("The best for this data is \"{}\".", offered.front());
            validation.SetBadParameter(Transformations, msg::InvalidTransformation().With(error.what()).With(advice));
        }
    }

    static void DescribeOutput(Validation& validation) {
        if (!IsFeatureDataset(validation)) {
            validation.PopulateOutputDataElement(OutDataset, InDataset);
        } else if (validation.UpdateValues()) {
            // CheckOutput has already refused an empty output for a feature dataset. The kind is
            // set by hand so that the value passes as a feature dataset.
            DatasetValue output = *validation.Get<DatasetValue>(OutDataset);
            output.element->kind = &DatasetKind::FeatureDataset;
            validation.Put(OutDataset, Value(output.path, output));
        }
        validation.Describe(OutDataset).SetSpatialReference(SystemOf(validation, OutSystem));
    }

    void Execute(Execution& run) override {
        if (!run.Element(InDataset))
            throw Error(msg::CannotOpen(run.Text(InDataset)));
        const SpatialReference from = SourceSystem(run), to = OutputReference(run);
        if (!from.IsOnTheEarth())
            throw Error(msg::InputNotGeoreferenced(run.Text(InDataset)));
        if (!to.IsOnTheEarth())
            throw Error(msg::TargetNotGeoreferenced(run.Path(OutDataset)));
        if (IsFeatureDataset(run)) {
            // One projector serves all members. It is made before any output is created, so a
            // transformation that fails stops the run early, and the message about the
            // transformation appears once rather than for each member.
            const Projector projector = MakeProjector(run, from, to);
            run.CheckOutput(run.Path(OutDataset));
            std::vector<HeldComposite> composites;
            // UsersFeatureClassesOf also fills composites, which the loop after this call turns
            // into warnings.
            BuildFeatureDataset(run.Path(OutDataset), to, UsersFeatureClassesOf(run.Path(InDataset), &composites),
                                [&](const String& member, const String& path) {
                                    Write(run, TableSource(OpenTable(member)), path, to, [&] { return projector; });
                                });
            // A topology or network is made of its members' shapes and of tolerances in their unit, so it is made
            // again rather than carried over.
            for (const HeldComposite& composite : composites)
                run.Warn(CompositeLeftOut(composite, "the projected feature dataset " + run.Text(OutDataset)));
        } else {
            Write(run, run.DecodeFeatureLayer(InDataset), run.Path(OutDataset), to,
                  [&] { return MakeProjector(run, from, to); });
        }
        // Asks for the input's own system, since from may already be the one given in
        // in_coor_system.
        if (SystemOf(run, InDataset).IsUnknown())
            DefineInputSpatialReference(run, from);
    }

    /// The chosen system, with the environment's XY precision. Z and M keep the input's.
    static SpatialReference OutputReference(const Execution& run) {
        Environment environment = run.GetEnvironment();
        // Blanked in a copy, so that the environment's output system cannot take the place of the
        // chosen one while its other settings still apply. The run's own environment is untouched.
        environment.Set(GPEnvConstants::c_outputCoordinateSystem, "");
        SpatialReference reference = SystemOf(run, OutSystem);
        const SpatialReference input = SystemOf(run, InDataset);
        reference.Z() = input.Z();
        reference.M() = input.M();
        reference.MDomain() = input.MDomain();
        return GetOutputSpatialRef(run.Path(OutDataset), reference, environment);
    }

    static Projector MakeProjector(Execution& run, const SpatialReference& from, const SpatialReference& to) {
        ProjectionOptions options{.transformations = run.Texts(Transformations), .vertical = IsVertical(run)};
        if (run.Boolean(PreserveShape)) {
            constexpr double c_defaultTolerances = 100;
            // The deviation is expressed in the target's unit. A missing, zero or negative one
            // becomes 100 XY tolerances: a tolerance of 0.001 gives 0.1.
            const double given = run.Distance(MaxDeviation, to).value_or(0);
            options.maxDeviation = given > 0 ? given : c_defaultTolerances * to.XYTolerance();
        }
        // With no transformation named, a failure keeps its own message; below, it is reported as
        // an invalid transformation.
        if (options.transformations.empty())
            return Projector(from, to, options);
        run.Inform(msg::TransformationApplied(Join(options.transformations, " + ")));
        return OnFailure(msg::InvalidTransformation(), [&] { return Projector(from, to, options); });
    }

    /// Between two geodatabases a class is transferred as it is: all its rows, whatever a layer selects, with its
    /// indexes and its Z and M. Otherwise the layer's rows are converted under the environment's settings. The
    /// projector is made once the rows are opened, so that their first batches are read meanwhile.
    static void Write(Execution& run, const FeatureSource& input, const String& path, const SpatialReference& reference,
                      const std::function<Projector()>& makeProjector) {
        // Works on the base table, so fields that a join adds are not carried over. The filter is
        // not copied here either; only the branch for folders sets one.
        FeatureSource source(BaseTable(input.table));
        OutputSpec spec{.like = {source}, .spatialReference = reference};
        if (WorkspaceTypeOf(source.table->Format()) != WorkspaceType::Folder &&
            WorkspaceTypeOf(GPCatalogPath(path).Format()) != WorkspaceType::Folder) {
            spec.hasZ = source.GetGeometryDef().hasZ;
            spec.hasM = source.GetGeometryDef().hasM;
            spec.indexes = source.table->Indexes();
            if (input.filter.ids || input.filter.extent || !input.filter.whereClause.empty())
                run.Warn("Between geodatabases all features are projected, whatever a layer or the extent selects. To "
                         "project only some, use Copy Features first.");
        } else {
            // The filter of a join can refer to joined fields, which the base table does not have.
            // It is therefore evaluated on the join first and passed on as row ids.
            source.filter =
                input.table->IsJoin() ? QueryFilter{.ids = input.table->SelectIds(input.filter)} : input.filter;
        }

        FeatureOutput output = run.CreateFeatureClass(path, spec);
        FailedRows failed;
        ProjectionReport report;
        // The rows are made and fitted to the output on all threads too; none where a shape has no image. What the
        // projection did to a shape is seen there too, in any order, which the report sorts.
        FeatureSource usable = source.Usable();
        // The source was built from the base table, so the text of the caller's input is carried
        // over to it.
        usable.text = input.text;
        // Reading starts here, ahead of makeProjector; swapping the two would make the first rows
        // wait for the projector.
        Rows rows = run.ReadAhead(usable);
        const Projector projector = makeProjector();
        run.TransformReadingAhead(
            std::move(rows),
            [&](Feature& feature) -> std::optional<FeatureOutput::PreparedRow> {
                // Project changes the shape in place, so its validity has to be noted first. A row
                // that came without a valid shape is still written with its attributes; only one
                // whose shape was lost in projection is left out.
                const bool hadShape = IsGeometryValid(feature.shape);
                const ProjectionChange change = projector.Project(feature.shape);
                if (hadShape && !IsGeometryValid(feature.shape))
                    return std::nullopt;
                Row row = output.NewRow();
                output.CopyAttributesIn(row, feature);
                // Moved only after the attributes are copied, because the feature gives up its
                // shape here.
                row.shape = std::move(feature.shape);
                // Reached only by rows that are kept, so the report does not cover those that
                // failed.
                report.Saw(feature.oid, change);
                return output.Prepare(std::move(row));
            },
            [&](Feature& feature, std::optional<FeatureOutput::PreparedRow>& prepared) {
                // An empty result marks a lost shape. Counting and inserting are done in this
                // second function, while the first one only prepares the row.
                if (!prepared)
                    return failed.Add(feature.oid);
                output.InsertRow(std::move(*prepared));
            });
        failed.WarnOfFeatures(run, source,
                              "lie where the coordinate systems or the transformation do not reach, and were left out");
        for (const Message& message :
             report.Messages(source.Name(), reference, source.GetGeometryDef().type == GeometryType::Polygon))
            run.Warn(message);
        // An exception thrown earlier skips this, so the output is committed only after all rows
        // have passed through.
        output.Commit();
    }

    /// It comes last, so that a run that fails leaves its input as it was.
    static void DefineInputSpatialReference(Execution& run, const SpatialReference& reference) {
        // The projected output is complete by now, so a failure to mark the input becomes a
        // warning and does not fail the run.
        try {
            DefineDatasetProjection(*run.Get<DatasetValue>(InDataset), reference);
            run.Inform(msg::InputSystemDefined(run.Text(InDataset), reference.Name()));
        } catch (const Error& error) {
            run.Warn(error.GetMessage().With(Format("The input keeps no coordinate system of its own; it was projected "
                                                    "from in_coor_system, {}.",
                                                    reference.Name())));
        }
    }
};

template struct ClassRecordOf<GPProject>;

}  // namespace kessaline
