/*
 * Defines the messages of the coordinate tools, each as a number and a text whose {} are filled by
 * the arguments in the order given. The template argument is the number of placeholders, so it
 * must change together with the text. A tool throws the resulting message as an error or sets it
 * on a parameter, and can append a further sentence to it using With.
 */
#pragma once

#include "host/geometry/messages.h"
#include "platform/message.h"
#include "server/messages.h"

namespace kessaline::msg {

inline constexpr MessageTemplate<1> CannotLockForDefinition{
    51, "Cannot lock {} to change its coordinate system. Wait until nobody else is using it."};
inline constexpr MessageTemplate<1> CannotRecordCoordinateSystem{54, "Cannot record the coordinate system of {}."};
// GPProject gives this when the input feature dataset is not in a geodatabase.
inline constexpr MessageTemplate<1> FeatureDatasetNotProjectable{
    89, "{} is a kind of feature dataset that cannot be projected whole. Project its feature classes one by one."};
// The arguments are the dataset and then the system it has now, not the new one.
inline constexpr MessageTemplate<2> AlreadyHasCoordinateSystem{
    132, "{} already has the coordinate system {}. It is replaced and the coordinates stay as they are; to convert "
         "them, use Project."};
// GPProjectDefine appends the particular obstacle to this.
inline constexpr MessageTemplate<1> CoordinateSystemIsFixed{146, "The coordinate system of {} cannot be changed."};
inline constexpr MessageTemplate<1> InvalidSpatialReference{
    248, "The spatial reference {} cannot be used here. Give a geographic or a projected coordinate system."};
inline constexpr MessageTemplate<1> CannotAlterCoordinateSystem{289, "Cannot alter the coordinate system of {}."};
inline constexpr MessageTemplate<1> FeatureDatasetNeedsGeodatabase{
    435, "{} cannot be a feature dataset. Give a name in a geodatabase, such as city.gpkg/transport."};
// Concerns the two switches as the user set them, even though preserving shapes disables the
// vertical one.
inline constexpr MessageTemplate<0> PreserveShapeWithVertical{
    581, "Shapes cannot be preserved while heights are transformed. Choose PRESERVE_SHAPE or VERTICAL, not both."};
inline constexpr MessageTemplate<0> OutputInMemory{
    944, "This tool cannot write to in_memory. Give a path in a folder or a geodatabase."};
inline constexpr MessageTemplate<1> InvalidTransformationName{
    1082,
    "\"{}\" cannot be the name of a transformation. Give a short name without slashes, \"..\" or a leading \"~\"."};
// The three keywords it recommends are the ones that notation_format.cpp gives the OneField layout
// among the degree notations.
inline constexpr MessageTemplate<0> SameCoordinateFields{
    1279,
    "The X and Y fields must differ in this format. For both coordinates in one field, use DD_1, DDM_1 or DMS_1."};
inline constexpr MessageTemplate<1> RowsNotConverted{1293, "{} of the rows could not be converted."};
// Goes out as a warning, since a chain that leaves heights alone can still convert X and Y.
inline constexpr MessageTemplate<0> HeightsNotTransformed{
    1837, "The transformation does not lead from the one vertical system to the other, so heights stay as they are."};
// GPProject decides this by finding ".sqlite" anywhere in the path, ignoring case, and not by the
// data format.
inline constexpr MessageTemplate<0> OutputInSqlite{
    1924, "This tool cannot write to a .sqlite database. Give a path in a folder or a geodatabase."};

inline constexpr MessageTemplate<1> DefaultTolerance{86081, "Default XY tolerance: {}"};
inline constexpr MessageTemplate<2> MDomain{86093, "M domain (min max): {} {}"};
inline constexpr MessageTemplate<1> SpatialReferenceName{86099, "Spatial reference: {}"};
// The values must be passed in the order of the label, both minima before both maxima.
inline constexpr MessageTemplate<4> XYDomain{86101, "XY domain (xmin ymin xmax ymax): {} {} {} {}"};
inline constexpr MessageTemplate<2> ZDomain{86102, "Z domain (min max): {} {}"};

}  // namespace kessaline::msg
