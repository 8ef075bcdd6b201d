/*
 * Plans what a new table or feature class looks like from its inputs, the tool's own wishes and
 * the environment. Planning settles the geometry first, then lets a planner append the fields of
 * the inputs in their order, and the extra fields after them. Schema fields and map grow in step,
 * so a position in one is the same position in the other. Feature type, subtypes and description
 * come last, since annotation fields are added only where no earlier field has their name. The
 * spatial reference helpers also serve callers that need a reference without a whole layout.
 */
#include "host/framework/output_schema.h"

#include <algorithm>

#include "host/data/annotation/annotation_class.h"
#include "host/data/dataset_kinds.h"
#include "host/data/feature_dataset.h"
#include "host/data/key_field.h"

namespace kessaline {
namespace {

std::optional<SpatialReference> FeatureDatasetReference(StringView path) {
    const auto parent = FeatureDatasetOf(path);
    return parent ? std::optional(parent->schema.geometry.spatialReference) : std::nullopt;
}

// Does nothing without a tolerance or with one of zero or less. The resolution is lowered to half
// the tolerance where it is coarser, and never raised: in the reference's units, a tolerance of
// 0.01 turns a resolution of 0.008 into 0.005 and leaves one of 0.0001 alone.
void SetTolerance(SpatialReference& reference, std::optional<LinearDistance> tolerance) {
    if (!tolerance || tolerance->value <= 0)
        return;
    reference.XY().tolerance = reference.ToUnits(*tolerance);
    reference.XY().resolution = std::min(reference.XY().resolution, reference.XY().tolerance / 2);
}

}  // namespace

bool IsOfNoKnownPlace(const OutputSpec& spec) {
    // The test for inputs is needed because `all_of` is true of an empty list, which would make an
    // output without inputs count as one of no known place.
    return !spec.spatialReference && !spec.like.empty() && std::ranges::all_of(spec.like, [](const TableSource& input) {
        return input.GetSpatialReference().IsUnknown();
    });
}

namespace {

GeometryDef PlanGeometry(const OutputSpec& spec, StringView path, const Environment& environment) {
    GeometryDef geometry = spec.like.empty() ? GeometryDef{} : spec.like.front().GetGeometryDef();
    for (const TableSource& input : spec.like) {
        geometry.hasZ |= input.GetGeometryDef().hasZ;
        geometry.hasM |= input.GetGeometryDef().hasM;
        // The first input with a known system gives it, so an unknown first input does not hide a
        // known second one.
        if (geometry.spatialReference.IsUnknown() && !input.GetSpatialReference().IsUnknown())
            geometry.spatialReference = input.GetSpatialReference();
    }
    geometry.type = spec.shapeType.value_or(geometry.type);
    // A multipatch has Z even where the spec says no; for other types the spec goes before the
    // environment, which is handed what the inputs have.
    geometry.hasZ =
        geometry.type == GeometryType::Multipatch || spec.hasZ.value_or(environment.OutputHasZ(geometry.hasZ));
    geometry.hasM = spec.hasM.value_or(environment.OutputHasM(geometry.hasM));
    if (spec.spatialReference) {
        // A feature dataset's reference wins even over the one that the spec names.
        geometry.spatialReference = FeatureDatasetReference(path).value_or(*spec.spatialReference);
    } else if (IsOfNoKnownPlace(spec)) {
        // Shapes that cannot be projected keep no coordinate system rather than get one that misplaces them.
        Environment unprojected = environment;
        // Only the copy loses its output coordinate system; its resolution and tolerance settings
        // still reach the reference.
        unprojected.Put(GPEnvConstants::c_outputCoordinateSystem, {});
        geometry.spatialReference = GetOutputSpatialRef(path, geometry.spatialReference, unprojected);
    } else {
        geometry.spatialReference = GetOutputSpatialRef(path, geometry.spatialReference, environment);
    }
    // Must come last: the spec's tolerance then overrides the environment's, and that of a feature
    // dataset too.
    SetTolerance(geometry.spatialReference, spec.xyTolerance);
    return geometry;
}

// Appends fields to the layout that it is given, and keeps references to the spec and the layout,
// so both must outlive it. Inputs are to be added before extras, since an extra can only replace a
// field that is already there.
class FieldPlanner {
public:
    FieldPlanner(const OutputSpec& spec, const Environment& environment, OutputLayout& layout)
        : m_spec(spec), m_qualifiedNames(environment.QualifiedFieldNames()), m_layout(layout) {}

    void AddInput(int input) {
        using enum AttributeMode;
        const AttributeMode mode = m_spec.attributes;
        // The first input is never doubled, whatever the mode.
        const bool bothSides =
            input > 0 && (mode == OnlyIdsBothSides || mode == AllBothSides || mode == WithoutIdsBothSides);
        const TableSource& source = m_spec.like[input];
        if (mode == FirstInputAndIds || mode == All || mode == OnlyIds || mode == OnlyIdsBothSides ||
            mode == AllBothSides)
            AddId(input, bothSides);
        if (mode == Listed && input == 0) {
            for (int position : source.FieldIndexes(m_spec.listedFields))
                AddAttribute(input, position, false);
        }
        const bool ofEveryInput =
            mode == All || mode == WithoutIds || mode == AllBothSides || mode == WithoutIdsBothSides;
        // Ends here for the modes that take no attributes or only listed ones, and for later
        // inputs where only the first gives its attributes.
        if (!ofEveryInput && !(input == 0 && (mode == FirstInput || mode == FirstInputAndIds)))
            return;
        for (int position = 0; position < source.GetFields().Count(); ++position) {
            const Field& field = source.GetFields()[position];
            if (IsCopied(field) && source.fieldInfo.Of(field.name).visible)
                AddAttribute(input, position, bothSides);
        }
    }

    void AddExtra(const Field& field) {
        // Only a field that came from an input (`input` of 0 or more) is replaced, and the new one
        // takes over its position. Two extras of the same name both stay, because the first has an
        // `input` of -1.
        const auto same = m_layout.schema.fields.Find(field.name);
        if (same && m_spec.extraFieldsReplace && m_layout.map[*same].input >= 0) {
            m_layout.schema.fields[*same] = CopyOfField(field);
            m_layout.map[*same] = {.name = field.name};
            m_layout.extras.push_back(*same);
            return;
        }
        // The position is noted before `Add` makes the list longer.
        m_layout.extras.push_back(m_layout.schema.fields.Count());
        Add(CopyOfField(field), {});
    }

private:
    // The object id is left out because `AddId` handles it under a name of its own.
    static bool IsCopied(const Field& field) {
        return field.IsAttribute() || field.type == FieldType::GlobalId || IsKeyField(field);
    }

    // An input named roads gives FID_roads, or LEFT_roads and RIGHT_roads for both sides, where
    // the side's prefix stands in place of FID_. A source without an id field still gets its
    // column, with an `inputIndex` of -1.
    void AddId(int input, bool bothSides) {
        const TableSource& source = m_spec.like[input];
        const String name = UnqualifiedName(source.table->Name());
        const FieldMapObject entry{
            .input = input, .inputIndex = source.GetFields().Find(FieldType::Oid).value_or(-1), .isId = true};
        AddForSides({.name = bothSides ? name : "FID_" + name}, entry, bothSides);
    }

    void AddAttribute(int input, int position, bool bothSides) {
        const TableSource& source = m_spec.like[input];
        Field field = CopyOfField(source.GetFields()[position]);
        // `CopyOfField` has already made the field a GUID, so the source's type is asked again to
        // restore it.
        if (m_spec.keepGlobalIds && source.GetFields()[position].type == FieldType::GlobalId)
            field.type = FieldType::GlobalId;
        // Looked up by the source's field name, so this has to precede the renaming below.
        const FieldInfo::Entry shown = source.fieldInfo.Of(field.name);
        // Only joins need their names reworked: with qualified names, roads.NAME becomes
        // roads_NAME.
        field.name = !source.table->IsJoin() ? shown.newName
                     : m_qualifiedNames      ? ReplaceAll(shown.newName, ".", "_")
                                             : UnqualifiedName(shown.newName);
        // Where several inputs meet, a row may have no feature of this one.
        field.nullable = field.nullable || m_spec.like.size() > 1 || source.table->IsJoin();
        AddForSides(std::move(field), {.input = input, .inputIndex = position, .ratio = shown.ratio}, bothSides);
    }

    void AddForSides(Field field, FieldMapObject entry, bool bothSides) {
        if (!bothSides)
            return Add(std::move(field), std::move(entry));
        // The bare name is kept because the loop overwrites `field.name`; without it the right
        // side would be prefixed twice.
        const String name = field.name;
        for (Side side : {Side::Left, Side::Right}) {
            field.name = (side == Side::Left ? "LEFT_" : "RIGHT_") + name;
            entry.side = side;
            Add(field, entry);
        }
    }

    // Each entry takes the count before its field is appended as its `outputIndex`: with three
    // fields there already, it is 3. The name is copied before the field is moved away.
    void Add(Field field, FieldMapObject entry) {
        entry.name = field.name;
        entry.outputIndex = m_layout.schema.fields.Count();
        m_layout.map.push_back(std::move(entry));
        m_layout.schema.fields.push_back(std::move(field));
    }

    const OutputSpec& m_spec;
    bool m_qualifiedNames;
    OutputLayout& m_layout;
};

/// The fields that an annotation class must have and that its inputs do not give stay empty.
void AddAnnotationFields(OutputLayout& layout) {
    for (const Field& required : AnnotationFields()) {
        if (const std::optional<int> own = layout.schema.fields.Find(required.name)) {
            // A field of that name that is already planned keeps its type and its source, and only
            // becomes required.
            layout.schema.fields[*own].required = true;
            continue;
        }
        // Appended directly rather than by way of `CopyOfField`, which would clear `required`.
        layout.map.push_back({.name = required.name, .outputIndex = layout.schema.fields.Count()});
        layout.schema.fields.push_back(required);
    }
}

}  // namespace

// Case does not matter, and any other keyword, an empty one included, means `All`.
AttributeMode MapGPAttributes(StringView keyword) {
    if (EqualsNoCase(keyword, "NO_FID"))
        return AttributeMode::WithoutIds;
    return EqualsNoCase(keyword, "ONLY_FID") ? AttributeMode::OnlyIds : AttributeMode::All;
}

OutputLayout PlanOutput(const OutputSpec& spec, StringView path, bool withShapes, const Environment& environment) {
    OutputLayout layout;
    if (withShapes)
        layout.schema.geometry = PlanGeometry(spec, path, environment);
    layout.schema.configKeyword =
        spec.configKeyword.empty() ? environment.Get(GPEnvConstants::c_configKeyword).Text() : spec.configKeyword;
    // Of a table of a million columns, neither list is grown field by field.
    size_t fields = spec.extraFields.size();
    // Only an estimate: id fields and fields doubled for two sides can exceed it, and the lists
    // then grow as usual.
    for (const TableSource& source : spec.like)
        fields += source.GetFields().size();
    layout.schema.fields.reserve(fields);
    layout.map.reserve(fields);
    FieldPlanner planner(spec, environment, layout);
    for (int input = 0; input < std::ssize(spec.like); ++input)
        planner.AddInput(input);
    for (const Field& field : spec.extraFields)
        planner.AddExtra(field);
    // A shapefile, or an output without shapes, keeps the schema's default feature type.
    if (withShapes && spec.featureType != FeatureType::Simple && GPCatalogPath(path).Format() != DataFormat::Shp) {
        layout.schema.featureType = spec.featureType;
        layout.schema.annotation = spec.annotation;
        if (spec.featureType == FeatureType::Annotation)
            AddAnnotationFields(layout);
    }
    if (spec.subtypes.HasField() && WorkspaceTypeOf(GPCatalogPath(path).Format()) != WorkspaceType::Folder)
        layout.schema.subtypes = spec.subtypes;
    // What one input says of itself as a whole goes with its rows: its description, and the texts of its labels,
    // counted where all its rows are read.
    if (spec.like.size() == 1) {
        const TableSchema& input = spec.like[0].table->Schema();
        layout.schema.description = input.description;
        // A positive count covers the whole table, so it becomes -1 where the input comes through
        // a layer: 40 turns into -1, while 0 stays 0.
        layout.schema.labelTexts = input.labelTexts > 0 && spec.like[0].layer ? -1 : input.labelTexts;
    }
    return layout;
}

SpatialReference GetOutputSpatialRef(StringView path, const SpatialReference& ofInput, const Environment& environment) {
    // Returned as it stands, without the environment's resolution or tolerance.
    if (auto ofDataset = FeatureDatasetReference(path))
        return *ofDataset;
    SpatialReference reference = environment.OutputCoordinateSystem().value_or(ofInput);
    if (const auto resolution = environment.Get(GPEnvConstants::c_XYResolution).Get<LinearDistance>();
        resolution && resolution->value > 0) {
        reference.XY().resolution = reference.ToUnits(*resolution);
        // The tolerance is kept at twice the resolution or more: a resolution of 0.01 raises a
        // tolerance of 0.001 to 0.02.
        reference.XY().tolerance = std::max(reference.XY().tolerance, 2 * reference.XY().resolution);
    }
    // Applied after the resolution, so the tolerance setting has the last word: 0.01 here would
    // bring that resolution down to 0.005.
    return WithEnvironmentTolerance(std::move(reference), environment);
}

SpatialReference WithEnvironmentTolerance(SpatialReference reference, const Environment& environment) {
    SetTolerance(reference, environment.Get(GPEnvConstants::c_XYTolerance).Get<LinearDistance>());
    return reference;
}

Field CopyOfField(Field field) {
    // Rebuilt from name and type alone, so every other property of the id field falls back to its
    // default.
    if (field.type == FieldType::Oid)
        field = {.name = field.name, .type = TypeOfIds(field)};
    if (field.type == FieldType::GlobalId)
        field.type = FieldType::Guid;
    field.required = false;
    field.editable = true;
    return field;
}

}  // namespace kessaline
