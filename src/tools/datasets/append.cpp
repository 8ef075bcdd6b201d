/*
 * Adds the rows of several tables or feature classes to an existing one, or mosaics rasters into
 * an existing raster. For rows, Execute makes sure that the target can be edited, finds the
 * subtype and checks every input before it opens an edit; it then copies all inputs through one
 * field mapping and commits once. Validate compares the kinds of the datasets and tries the
 * mapping ahead of the run. Both get the target from TargetOf and the mapping from MappingOf, so
 * they work by the same rules.
 */
#include "host/data/joined_table.h"
#include "server/raster_mosaic.h"
#include "server/row_loader.h"
#include "server/tool_component.h"
#include "tools/datasets/messages.h"

namespace kessaline {
namespace {

// A mapping of this one source gives its fields, so all the schemas that CheckSchema compares have
// gone through the same environment settings.
Fields ShownFields(const TableSource& source, const Environment& environment) {
    return FieldMapping::Union({&source, 1}, environment).OutputFields();
}

/// Formats differ in their widths, so only the kind of value counts. Whole numbers suit any numeric field.
bool Suits(FieldType value, FieldType field) {
    // A Double value suits a Single field but not an Integer one, and a Text value suits only a
    // Text field.
    return value == field ||
           (IsIntegerType(value) ? IsNumericType(field)
                                 : IsNumericType(value) && IsNumericType(field) && !IsIntegerType(field));
}

/// Why rows with `fields` cannot go into a table with `expected` as they are.
std::optional<String> TestSchemas(const Fields& expected, const Fields& fields) {
    // Fields are matched by name, so their order does not matter. Only the first difference is
    // reported.
    for (const Field& field : fields) {
        const auto position = expected.Find(field.name);
        if (!position)
            return Format("it has the further field {}.", field.name);
        if (!Suits(field.type, expected[*position].type))
            return Format("its field {} is of type {}, not {}.", field.name, GetFieldType(field.type),
                          GetFieldType(expected[*position].type));
    }
    // The second pass goes the other way, because a field that is missing from the tested ones
    // never comes up in the first.
    for (const Field& field : expected) {
        if (!fields.Contains(field.name))
            return Format("it lacks the field {}.", field.name);
    }
    return std::nullopt;
}

}  // namespace

class GPAppend final : public ToolComponent<GPAppend> {
public:
    static constexpr ToolInfo c_info{
        .className = "GPAppend",
        .classId = "5D951343-A692-4F1F-88EC-8BEAAC7BAFEE"_guid,
        .toolbox = Toolbox::DataManagement,
        .title = "Append",
        .summary =
            "Adds the rows of tables or feature classes to an existing one: all of them, or none if anything fails.",
    };

private:
    enum Index { Inputs, Target, SchemaType, Mapping, Subtype, Output };

    void ParameterInfo(ParameterListBuilder& list) const override {
        const DataType rows = DataType::Composite({DataType::TableView, DataType::RasterLayer});
        list.Input("inputs", {2637, "Input Datasets"}, DataType::MultiValue(rows));
        list.Input("target", {2281, "Target Dataset"}, rows);
        list.Input("schema_type", {2867, "Schema Type"}, DataType::Text).Optional("TEST").Keywords("TEST,NO_TEST");
        // Disabled at first because the default TEST makes no use of a field map; Validate enables
        // it for NO_TEST.
        list.Input("field_mapping", {2105, "Field Map"}, FieldMapping::Type())
            .Optional()
            .Disabled()
            .DependsOn(Inputs)
            .Note(c_fieldMapRulesNote);
        list.Input("subtype", {2964, "Subtype"}, DataType::Text).Optional();
        list.Derived("output", {2745, "Output Features"}, rows).SameAs(Target);
    }

    void Validate(Validation& validation) override {
        validation.EnableParameter(Mapping, !TestsSchema(validation));
        if (const DataElement* target = validation.Element(Target)) {
            StringArray names;
            // The word struct is needed here because the enumerator Subtype hides the type of the
            // same name.
            for (const struct Subtype& subtype : target->schema.subtypes.subtypes)
                names.push_back(subtype.name);
            // The names are suggestions only, since SubtypeOf also takes a code, or a code and a
            // name together.
            validation.SetDomain(Subtype, Domain::Suggestions(names));
        }
        if (!validation.InternalValidate())
            return;
        // A subtype is looked for among those that could be read.
        if (validation.Has(Subtype) && !validation.RequireWholeDefinition(Target)) {
            // A message about the subtype could merely mean that the target's subtypes were not
            // all read, so it is withdrawn.
            validation.ClearMessage(Subtype);
            return;
        }
        if (TestsSchema(validation) && validation.Has(Mapping))
            validation.SetWarningParameter(Mapping, {0, "The field map is used only with the schema type NO_TEST."});

        // The first input sets the kind that the other inputs and the target must share. It can be
        // read here because the parameters have passed the validation above.
        const Value& first = validation[Inputs][0];
        // The rows of an attributed relationship class are those of its table.
        const auto kindOf = [](const Value& value) -> const DatasetKind* {
            const DatasetKind* kind = value.Element()->kind;
            return kind == &DatasetKind::RelationshipClass ? &DatasetKind::Table : kind;
        };
        const auto checkKind = [&](Index parameter, const Value& other) {
            if (kindOf(other) != kindOf(first))
                validation.SetBadParameter(parameter, msg::DatasetKindsMixed(first.Text(), other.Text()));
        };
        // The first input is compared with itself too, which does no harm. The message goes to the
        // parameter whose dataset differs.
        for (const Value& input : validation[Inputs].Members())
            checkKind(Inputs, input);
        checkKind(Target, validation[Target]);
        // MappingOf is called only for the errors it may raise, and its result is dropped. Rasters
        // have no fields to map, and datasets of mixed kinds are not worth decoding together.
        if (!validation.HasError() && !first.Element()->Is(DatasetKind::RasterDataset))
            validation.Check(Mapping,
                             [&] { MappingOf(validation, validation.DecodeTableViews(Inputs), TargetOf(validation)); });
    }

    /// The inputs are mosaicked into the target raster, each cut to the environment's extent first, and the target
    /// is replaced once, with all of them, or not at all.
    static void AppendRasters(Execution& run) {
        const RasterDataset target = RasterDataset::Open(run.Path(Target));
        std::vector<Raster> inputs;
        for (const String& path : run.Texts(Inputs)) {
            Raster input{RasterDataset::Open(path)};
            // Without a processing extent the raster keeps the grid it has.
            if (const std::optional<WKSEnvelope> area = run.ProcessingExtentIn(input.GetSpatialReference())) {
                RasterGrid grid = input.Grid();
                const WKSEnvelope& extent = *area;
                // Adding a half before rounding down gives the nearest whole number of cells: with
                // cells of 30, a width of 100 gives 3 columns and one of 110 gives 4. The cell
                // size itself does not change.
                grid.columns = static_cast<int64_t>(std::floor(extent.Width() / grid.cellWidth + 0.5));
                grid.rows = static_cast<int64_t>(std::floor(extent.Height() / grid.cellHeight + 0.5));
                // The grid is tied to the upper left corner, so what the rounding adds or takes
                // away lies at the right and bottom edges.
                grid.left = extent.xMin;
                grid.top = extent.yMax;
                input.SetGrid(grid);
            }
            inputs.push_back(std::move(input));
        }
        MosaicInto(run, target, std::move(inputs), {});
        run.Set(Output, run.Text(Target));
    }

    void Execute(Execution& run) override {
        if (run.Element(Inputs)->Is(DatasetKind::RasterDataset))
            return AppendRasters(run);
        const TableSource target = TargetOf(run);
        // A coverage is refused even if its table says it can be edited.
        if (!target.table->CanEdit() || target.table->Format() == DataFormat::Coverage) {
            // A database table says why: another user's that this one may only read, a view, ...
            throw Error(target.table->Format() == DataFormat::Database
                            ? Message{msg::ReadOnlyDataset.id, target.table->NotEditableMessage().text}
                            : msg::ReadOnlyDataset(target.text));
        }
        // An unknown subtype throws here, before the edit is opened, so the target stays as it
        // was.
        const std::optional<int32_t> subtype = SubtypeOf(run, target);

        const std::vector<TableSource> inputs = run.DecodeTableViews(Inputs);
        // Every input is checked before any row is copied, so a mismatch in the last one still
        // stops the run ahead of the edit.
        for (const TableSource& input : inputs) {
            if (TestsSchema(run))
                CheckSchema(run, input, inputs.front(), target);
            CheckShapeType(input, inputs.front(), target);
            WarnOfDroppedValues(run, input, target);
        }

        const FieldMapping mapping = MappingOf(run, inputs, target);
        // TEST has already made sure that the fields agree, and a user's field map is a deliberate
        // choice. Only the default matching by name can leave fields out unnoticed.
        if (!TestsSchema(run) && !run.Has(Mapping))
            TellOfFieldsLeftOut(run, inputs, target);
        // One edit spans all the inputs and is committed after the last of them, so a failure on
        // the way leaves the commit undone.
        TableEdit edit = run.Edit(target);
        GPCopyDeleteFeaturesEx(run, inputs, mapping, edit, subtype);
        edit.Commit();
        // This counts the whole target after the commit, so inputs without rows cause no warning
        // when the target already had some.
        if (target.table->Count() == 0)
            run.Warn(msg::EmptyOutput(target.text));
    }

    static bool TestsSchema(const ParameterValues& values) { return values.Text(SchemaType) == "TEST"; }

    /// The code of the subtype that the appended rows are to have, by its name or its code.
    static std::optional<int32_t> SubtypeOf(const ParameterValues& values, const TableSource& target) {
        if (!values.Has(Subtype))
            return std::nullopt;
        const String& wanted = values.Text(Subtype);
        for (const struct Subtype& subtype : target.table->Schema().subtypes.subtypes) {
            // For a subtype with code 2 and the name Paved, the texts "paved", "2" and "2: paved"
            // all match. The first subtype that matches is taken.
            if (EqualsNoCase(subtype.name, wanted) || std::to_string(subtype.code) == wanted ||
                EqualsNoCase(Format("{}: {}", subtype.code, subtype.name), wanted))
                return subtype.code;
        }
        throw Error(Message{msg::NotInDomain.id, Format("{} has no subtype \"{}\".", target.text, wanted)},
                    E_INVALIDARG);
    }

    static TableSource TargetOf(const ParameterValues& values) {
        TableSource target = values.DecodeTableView(Target);
        // Rows go into the base table rather than the join, and the field info is reset because it
        // was made for the joined table.
        if (target.table->IsJoin()) {
            target.table = BaseTable(target.table);
            target.fieldInfo = {};
        }
        return target;
    }

    static void TellOfFieldsLeftOut(Execution& run, std::span<const TableSource> inputs, const TableSource& target) {
        // Starts from all the fields the inputs would give together and removes those the target
        // has, which leaves the ones that matching by name cannot place.
        StringArray names = FieldMapping::Union(inputs, run.GetEnvironment()).OutputFields().Names();
        std::erase_if(names, [&](const String& name) { return target.FindField(name).has_value(); });
        if (!names.empty())
            run.Inform(Format("Left out, because {} has no field of that name: {}. A field map can send them to "
                              "other fields.",
                              target.text, Join(names, ", ")));
    }

    /// The maps that feed fields of the target, under the target's own names. By default fields meet by name.
    static FieldMapping MappingOf(const ParameterValues& values, std::span<const TableSource> inputs,
                                  const TableSource& target) {
        // A field map given along with TEST is ignored, as Validate warns.
        const bool isUsers = !TestsSchema(values) && values.Has(Mapping);
        FieldMapping mapping;
        for (FieldMap& map :
             FieldMapping::Bind(isUsers ? values[Mapping] : Value(), inputs, values.GetEnvironment()).maps) {
            // By default a field without a namesake in the target gets no position, and its map is
            // left out.
            const auto position = isUsers ? target.FieldIndex(map.output.name) : target.FindField(map.output.name);
            if (!position || !target.GetFields()[*position].IsAttribute())
                continue;
            // The target's own definition replaces the mapped one, so the values are meant for the
            // field's actual type as well as its name.
            map.output = target.GetFields()[*position];
            mapping.maps.push_back(std::move(map));
        }
        return mapping;
    }

    static void CheckSchema(Execution& run, const TableSource& input, const TableSource& first,
                            const TableSource& target) {
        const Environment& environment = run.GetEnvironment();
        const Fields fields = ShownFields(input, environment);
        // Comparing with the first input before the target lets the message tell inputs that
        // disagree among themselves from inputs that do not fit the target. The first input always
        // agrees with itself here.
        if (const auto difference = TestSchemas(ShownFields(first, environment), fields))
            throw Error(msg::SchemaDiffersFromFirst(input.text, *difference));
        if (const auto difference = TestSchemas(ShownFields(target, environment), fields))
            throw Error(msg::SchemaDiffersFromTarget(input.text, target.text, *difference));
    }

    static void WarnOfDroppedValues(Execution& run, const TableSource& input, const TableSource& target) {
        if (!target.table->Schema().HasShapes())
            return;
        // Only a loss is reported, and it does not stop the run. An input without Z or M values
        // gives no warning when the target has them.
        if (input.GetGeometryDef().hasZ && !target.GetGeometryDef().hasZ)
            run.Warn(msg::HeightsDropped(input.text));
        if (input.GetGeometryDef().hasM && !target.GetGeometryDef().hasM)
            run.Warn(msg::MeasuresDropped(input.text));
    }

    // Applies with NO_TEST as well, since a field map can reconcile fields but not shape types.
    static void CheckShapeType(const TableSource& input, const TableSource& first, const TableSource& target) {
        const StringView type = GeometryTypeName(input.ShapeType());
        if (input.ShapeType() != first.ShapeType())
            throw Error(msg::ShapeTypesDiffer(GeometryTypeName(first.ShapeType()), type));
        if (input.ShapeType() != target.ShapeType())
            throw Error(msg::ShapeTypeDiffersFromTarget(type, GeometryTypeName(target.ShapeType())));
    }
};

template struct ClassRecordOf<GPAppend>;

}  // namespace kessaline
