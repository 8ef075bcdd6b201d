#pragma once

#include "host/framework/environment.h"
#include "host/framework/table_source.h"
#include "host/geometry/side.h"

namespace kessaline {

/// Which fields of the inputs an output gets. An input's id field is named "FID_" and the input's name.
enum class AttributeMode {
    FirstInput = 1,        ///< the first input's attributes
    FirstInputAndIds = 2,  ///< those, and an id field for each input
    All = 3,               ///< for each input its id field, then its attributes
    WithoutIds = 4,
    OnlyIds = 5,
    Listed = 6,  ///< the listed fields of the first input
    None = 7,
    /// As `OnlyIds`, `All` and `WithoutIds`, but each field of the later inputs is there twice, for the feature on
    /// the left and for that on the right.
    OnlyIdsBothSides = 10,
    AllBothSides = 11,
    WithoutIdsBothSides = 12,
};

/// The mode of the keywords "ALL", "NO_FID" and "ONLY_FID".
AttributeMode MapGPAttributes(StringView keyword);

/// What a new table or feature class is to look like.
struct OutputSpec {
    /// The inputs. Their field infos hide and rename fields; the first gives the shape type and the coordinate
    /// system, and the output has Z or M if any of them has. The environment overrides these, and what is set below
    /// overrides the environment.
    std::vector<TableSource> like;
    AttributeMode attributes = AttributeMode::FirstInput;
    StringArray listedFields;
    std::optional<GeometryType> shapeType;
    /// The tool's own fields, which come last.
    Fields extraFields;
    /// Whether an extra field takes the place of an input's field of the same name, or is kept apart from it.
    bool extraFieldsReplace = true;
    std::optional<SpatialReference> spatialReference;
    std::optional<bool> hasZ, hasM;
    std::optional<LinearDistance> xyTolerance;
    std::vector<TableIndex> indexes;
    bool warnIfEmpty = true;
    /// The names of the id and shape fields, where the format lets them be chosen; empty for its own.
    String idName, shapeName;
    /// How a geodatabase is to store it; unset, the environment's.
    String configKeyword;
    /// Of a feature class in a geodatabase; in a folder it is simple. An annotation class also gets the fields of
    /// `AnnotationFields` that it is not given, and the extension (see `TableSchema::annotation`).
    FeatureType featureType = FeatureType::Simple;
    String annotation;
    /// Of a geodatabase output, by the names of the fields that it asks for; those of no field that it gets are lost.
    Subtypes subtypes;
    /// Whether a Global ID field of an input stays one, with its values, as one read from an interchange file does;
    /// otherwise its copy is a field of GUIDs, and the output gets Global IDs of its own only where it asks for them.
    bool keepGlobalIds = false;
};

/// Where one field of an output gets its values.
struct FieldMapObject {
    /// The name that was asked for, which the format may have changed.
    String name;
    /// The position of the input in `OutputSpec::like` and of the field in its rows; -1 for an extra field.
    int input = -1;
    int inputIndex = -1;
    /// -1 when the format cannot hold the field.
    int outputIndex = -1;
    bool isId = false;
    /// Whether a piece gets only its share of the value.
    bool ratio = false;
    Side side = Side::None;
};

/// The schema that an `OutputSpec` asks for, before a format has had its say. `map` has an entry for each field, in
/// order.
struct OutputLayout {
    TableSchema schema;
    std::vector<FieldMapObject> map;
    /// For each extra field, its entry in `map`.
    std::vector<int> extras;
};

/// Whether the shapes of an output come only from inputs without a coordinate system, which cannot be projected.
bool IsOfNoKnownPlace(const OutputSpec& spec);

OutputLayout PlanOutput(const OutputSpec& spec, StringView path, bool withShapes, const Environment& environment);

/// The reference of a feature class made at `path` from data in `ofInput`: that of the feature dataset that it goes
/// into, else the environment's, else the input's; with the environment's tolerance and resolution.
SpatialReference GetOutputSpatialRef(StringView path, const SpatialReference& ofInput, const Environment& environment);
/// The reference at the XY tolerance that the XYTolerance environment gives, where it gives one, as an output takes it.
SpatialReference WithEnvironmentTolerance(SpatialReference reference, const Environment& environment);

/// A field as it is copied into an output: ids become plain values, and nothing is required.
Field CopyOfField(Field field);

}  // namespace kessaline
