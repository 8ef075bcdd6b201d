#pragma once

#include "host/data/messages.h"
#include "platform/messages.h"

/// The messages that tools of several folders post.
namespace kessaline::msg {

/// Number 1: a failure that a tool tells in words of its own, as they stand.
inline constexpr MessageTemplate<1> GeneralFailure{1, "{}"};

inline constexpr MessageTemplate<2> FieldExistsIn{13, "A field {} already exists in {}."};
inline constexpr MessageTemplate<2> AddingField{86078, "Adding {} to {}..."};
/// Of a count of the items of a mosaic dataset or a raster catalog whose paths a repair changed.
inline Message ItemPathsRepaired(int64_t count) {
    return {0, Format("The paths of {} were repaired.", Counted(count, "item", "items"))};
}
/// Of the input whose shapes are written where their M or Z values are not kept.
inline constexpr MessageTemplate<1> MeasuresDropped{387,
                                                    "The M values of {} are dropped, because the target has none."};
inline constexpr MessageTemplate<1> HeightsDropped{388, "The Z values of {} are dropped, because the target has none."};
inline constexpr MessageTemplate<0> NoReferenceScale{
    532, "The reference scale must be above 0. Give the scale at which the text has its size, such as 1000."};

inline constexpr MessageTemplate<1> MosaicIsReferenced{
    1325, "{} is a referenced mosaic dataset: its items are those of its source, and it takes no footprints, "
          "overviews or caches of its own. Work on its source instead."};
inline constexpr MessageTemplate<1> MosaicFromOlderVersion{
    1244, "{} was made by an older version of this system. Upgrade it first with UpgradeDataset."};

/// Of what was registered, or was not: what befell it, then its name or id.
inline constexpr MessageTemplate<2> RegistrationNote{322, "{} {}."};

inline constexpr MessageTemplate<0> CellSizeNotPositive{996, "The cell size must be greater than 0."};

/// A count that lies below the least that the parameter takes, which the argument names.
inline constexpr MessageTemplate<2> NumberBelowLeast{693, "The number {} is too small: give {} or more."};

inline constexpr MessageTemplate<1> InvalidInputData{368, "{} is not valid input."};

inline constexpr MessageTemplate<0> TransformationFailed{
    151, "The geographic transformation could not be applied to the raster."};
inline constexpr MessageTemplate<1> CannotProcessFeature{
    72, "The feature with the object ID {} cannot be processed. Check its shape, for example with Check Geometry."};
inline constexpr MessageTemplate<2> ToleranceTooLarge{
    81, "The tolerance {} is too large: the coordinate system allows at most {}."};
/// The argument is a sentence that says what is wrong with the input.
inline constexpr MessageTemplate<1> DoesNotExist{110, "{} does not exist."};
/// Of two data or systems that must agree.
inline constexpr MessageTemplate<2> CoordinateSystemsDiffer{
    653, "The coordinate system of {} is not that of {}. Give data in one coordinate system, or project them first."};
/// Of what needs the output, and the output.
inline constexpr MessageTemplate<2> OutputNeeded{663, "{} needs {} to write to. Give one."};
inline constexpr MessageTemplate<1> CannotOpenGiven{228, "Cannot open {}."};

// Numbers that tools of several subsystems post, each of its own subject: the texts take the subject and the cause
// as arguments, so that one text fits every use.
/// Of what cannot be held, then what to do instead.
inline constexpr MessageTemplate<2> JpegCannotHold{1523, "JPEG compression cannot hold {}. {}"};
/// Of what does not fit, what it does not fit, and what to do.
inline constexpr MessageTemplate<3> DoesNotFit{1750, "{} does not fit {}. {}"};
/// Of what needs more, then what it needs.
inline constexpr MessageTemplate<2> NeedsMoreThanGiven{1751, "{} needs more than was given. {}"};
/// Of what is not added, then why.
inline constexpr MessageTemplate<2> NotAdded{1752, "{} is not added: {}."};
/// Of what is unknown, to what, and what to do.
inline constexpr MessageTemplate<3> NotKnownTo{1754, "{} is not known to {}. {}"};
/// Of what cannot be used, then why.
inline constexpr MessageTemplate<2> CannotBeUsed{1755, "{} cannot be used: {}."};
/// Of a choice, then of the choices that it is not among.
inline constexpr MessageTemplate<2> NotAmong{1756, "{} is not among {}. Choose one of those offered."};
/// Of what is missing or unreadable, then what follows.
inline constexpr MessageTemplate<2> NotFoundOrRead{1757, "{} cannot be found or read; {}."};
/// Of what is of the wrong kind, then what to do or what follows.
inline constexpr MessageTemplate<2> KindNotRead{1758, "{} is of no kind that can be read here: {}."};
/// Of what cannot serve, as what, and why.
inline constexpr MessageTemplate<3> CannotServeAs{1759, "{} cannot be {}: {}."};
/// Of what cannot be done to what, and what stands in the way.
inline constexpr MessageTemplate<3> CannotBeWhile{1760, "{} cannot be {} while {}."};
/// Of what cannot be used where it was named, then why.
inline constexpr MessageTemplate<2> CannotBeUsedThere{1761, "{} cannot be used there: {}."};
/// Of what is not defined, then what to do or what follows.
inline constexpr MessageTemplate<2> NotDefined{1762, "{} is not defined; {}."};
/// Of what cannot take what, and why.
inline constexpr MessageTemplate<3> CannotTake{1763, "{} cannot take {}: {}."};
/// Of an input, then of what it cannot be read as.
inline constexpr MessageTemplate<2> CannotReadAs{272, "The input {} cannot be read as {}."};
/// Of what lacks something, then of what it lacks.
inline constexpr MessageTemplate<2> HasNo{194, "{} has no {}."};
/// Of what cannot be used, then why and what to do.
inline constexpr MessageTemplate<2> UnusableInput{241, "{} cannot be used: {}."};
/// Of what cannot be opened, then of what it was to be opened as.
inline constexpr MessageTemplate<2> CannotOpenAs{242, "Cannot open {} as {}."};

inline constexpr MessageTemplate<1> NoUniqueFieldName{
    524, "Cannot find an unused name for the field {}. Delete or rename the input's fields that begin with it."};
inline constexpr MessageTemplate<1> IndexNotSupported{185, "The format of {} does not support this kind of index."};
inline constexpr MessageTemplate<1> NeedsGeodatabase{
    664, "{} is not in a geodatabase, which this tool needs. Copy it to a .gpkg or a .gdb first."};
inline constexpr MessageTemplate<1> NeedsDatabase{
    186, "{} is not in a database, which this tool needs. Give a table of a .brv connection."};
inline constexpr MessageTemplate<1> CannotCreateCursor{204, "Cannot open a cursor on the rows of {}."};
inline constexpr MessageTemplate<1> CannotCreateFeatureClass{206, "Cannot create the feature class {}."};
inline constexpr MessageTemplate<1> CannotNameOutput{
    208, "Cannot create an output feature class under the name {}. Choose another name or place."};
inline constexpr MessageTemplate<1> ReadOnlyDataset{
    262, "{} is read-only, and this tool changes its data. Copy it to a format and a place that can be written."};
inline constexpr MessageTemplate<2> StatisticDoesNotSuitField{
    315, "The statistic {} cannot be computed for the field {}, because of the field's type."};
inline constexpr MessageTemplate<1> NoObjectIds{
    339, "{} has no object IDs, which this tool needs. Copy it first, with Copy Rows or Copy Features."};
inline constexpr MessageTemplate<1> NotFeatureWorkspace{
    348, "{} cannot hold tables or feature classes. Give a folder or a database."};
/// The argument is a sentence that names the shape type and those that would do.
inline constexpr MessageTemplate<1> LocationIsFeatureDataset{
    342, "{} is a feature dataset, which holds only feature classes. Give the geodatabase itself."};
inline constexpr MessageTemplate<1> NameStartsWrongly{
    361, "The name \"{}\" starts with a character that this location does not allow there. Start it with a letter."};
/// The second argument says what is wrong with the bound, such as "is greater than the maximum 2".
inline constexpr MessageTemplate<2> MaximumInvalid{370, "The maximum {} {}."};
inline constexpr MessageTemplate<2> MinimumInvalid{371, "The minimum {} {}."};
inline constexpr MessageTemplate<1> InvalidShapeType{366, "The shape type is not valid here. {}"};
inline constexpr MessageTemplate<1> InvalidInputField{369, "The input has no field {}."};
inline constexpr MessageTemplate<1> CannotFinishLoad{372,
                                                     "Cannot finish loading {}: its spatial index could not be built."};
inline constexpr MessageTemplate<1> CannotEditDataset{
    381, "{} cannot be edited, and this tool changes it in place. Work on a copy that can be written."};
inline constexpr MessageTemplate<1> CannotWriteNewFields{526, "Cannot add or fill the new fields of {}."};
inline constexpr MessageTemplate<1> NotSimpleFeatures{
    382, "The feature type of {} is not supported by this tool. Give simple points, lines or polygons."};
inline constexpr MessageTemplate<1> ValueTooSmall{398, "{} is too small a value here. Give a positive one."};
inline constexpr MessageTemplate<0> NoFeaturesFound{
    401, "No features were found to process. Check the inputs, their selections and the processing extent."};
inline constexpr MessageTemplate<2> ShapeTypesDiffer{
    468, "The inputs must have the same shape type, but one is {} and another is {}."};
inline constexpr MessageTemplate<1> MissingStatisticsField{486, "Row {} of the statistics names no field."};
inline constexpr MessageTemplate<1> MissingStatisticType{
    487, "No statistic is given for the field {}. Add one after its name, such as SUM or COUNT."};
inline constexpr MessageTemplate<1> ToleranceRaised{
    505, "The tolerance is below twice the XY resolution of the data, and was raised to {}."};
inline constexpr MessageTemplate<1> InputHasNoCoordinateSystem{
    517, "The input {} has no known coordinate system. Give it one with Define Projection."};
inline constexpr MessageTemplate<1> EngineFailed{520, "The geometry engine failed unexpectedly. {}"};
inline constexpr MessageTemplate<1> InputNotGeoreferenced{
    522, "The coordinate system of {} is not tied to the earth. Set the right one with Define Projection."};
inline constexpr MessageTemplate<1> TargetNotGeoreferenced{
    523, "The coordinate system of {} is unknown or not tied to the earth. Use a geographic or a projected one."};
inline constexpr MessageTemplate<1> ValueNeeded{530, "{} needs a value here."};
inline constexpr MessageTemplate<1> InvalidRelationship{561,
                                                        "The spatial relationship {} is not valid for these inputs."};
inline constexpr MessageTemplate<1> FeatureHasNoShape{635, "The feature with the object ID {} has no usable shape."};
inline constexpr MessageTemplate<0> RecordSetNotSupported{
    958, "This tool cannot change a feature set or a record set. Copy it to a dataset first."};
inline constexpr MessageTemplate<1> NegativeValue{963, "{} must not be negative."};
inline constexpr MessageTemplate<1> DuplicateInput{400, "The input {} is listed twice."};
inline constexpr MessageTemplate<1> CannotSort{972, "Cannot sort the rows of {}."};
inline constexpr MessageTemplate<1> SearchDistanceIgnored{
    1010, "The search distance {} is ignored, because this relationship takes none."};

inline constexpr MessageTemplate<0> Dissolving{86026, "Dissolving..."};
inline constexpr MessageTemplate<0> SortingAttributes{86057, "Sorting attributes..."};

/// Of the raster and mosaic tools that take raster function templates.
inline constexpr MessageTemplate<2> CannotLoadRasterFunction{1641,
                                                             "{} is no raster function template that can be read: {}"};

}  // namespace kessaline::msg
