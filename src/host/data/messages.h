#pragma once

#include "platform/control_characters.h"
#include "platform/messages.h"

/// What the data layer says of the names and paths that it is given.
namespace kessaline::msg {

/// Of an output that was not there, or was not to be replaced, as the run began, and that another run made meanwhile.
inline constexpr MessageTemplate<1> OutputMadeMeanwhile{
    88031, "The output {} was made by another run while this one was writing it, and is kept as that run made it. Run "
           "again to replace it, or choose another name."};

inline constexpr MessageTemplate<2> NameHasInvalidCharacters{
    354, "The name \"{}\" is not allowed in this location. \"{}\" would be."};
/// Of a path or name that holds a NUL or another control character, which could end it or change what it names.
inline Message ControlCharacterInName(StringView text) {
    return NameHasInvalidCharacters(ShowControlCharacters(text), ReplaceControlCharacters(text, '_'));
}

/// Of a dataset whose name, which its own workspace holds, a store that a tool writes does not take.
inline Message NameTakenAs(StringView name, StringView store, StringView taken) {
    return {0, Format("{} is no name that {} takes, so the dataset is named {} there.", name, store, taken)};
}

/// Of a file of features and how many curves it holds that shapes here do not keep.
inline constexpr MessageTemplate<2> CurvesReadAsPoints{
    86161, "{} holds {} elliptic arcs or Bezier curves, which are read as straight segments between points on them, "
           "each turning by at most half a degree: only circular arcs stay curves here."};

/// Of the file, the feature's number from 1 and the segment.
inline constexpr MessageTemplate<3> CurveNotRead{
    86162, "{} cannot be read: feature {} has a segment that is no curve of a feature set, {}. Give each segment as "
           "the point at its end, or as a circular arc \"c\", an elliptic arc \"a\" or a Bezier curve \"b\"."};

/// Of a dataset written from another, the differences between the two that the writer did not make on purpose, listed
/// by `DifferencesWarning`, and a sentence that says how to keep them, or nothing.
inline constexpr MessageTemplate<3> NotKept{88030, "{} does not keep all that its input holds: {}.{}"};

/// Of a file of this machine, then of the server that the format library reaches as it reads the file.
inline Message FileReachesServer(StringView file, StringView server) {
    return {0, Format("Reading {} reaches the server {}, which the file names as a source: what the server sends is "
                      "read with the file.",
                      file, server)};
}

/// Of a file, then of the kind of connection (the prefix of GDAL's connection text, such as "PG") that it opens.
inline Message FileNamesDatabase(StringView file, StringView kind) {
    return {0, Format("Cannot read {}: it takes its rows from a database that it names by a {}: connection of its own, "
                      "which a file that is read never opens here. Give that database's table itself, through a "
                      "connection file.",
                      file, kind)};
}

/// Of a file, then of its source, a name of cells at an address of memory ("MEM:::DATAPOINTER=...").
inline Message FileNamesMemory(StringView file, StringView source) {
    return {0, Format("Cannot read {}: its source {} names cells at an address in the memory of the program that "
                      "reads it, not a file, so that reading it would read whatever lies there. Give a source that is "
                      "a file, such as a .tif.",
                      file, source)};
}

/// Of a .vrt, the number of its band from 1 and the file that the band reads raw, which lies outside its folder.
inline Message RawBandOutsideFolder(StringView file, int band, StringView source) {
    return {0, Format("Cannot read {}: its band {} takes its bytes raw from {}, which lies outside the folder of the "
                      ".vrt. A raw band reads only a file in the .vrt's own folder or below it, so that a .vrt cannot "
                      "show the bytes of any file of this machine; put the file there, or a copy of it, and name that.",
                      file, band, source)};
}

/// A run that could not do its work, in words that say why.
inline constexpr MessageTemplate<1> NotCarriedOut{582, "{}"};
inline constexpr MessageTemplate<0> DomainNeedsName{113, "A domain needs a name."};
/// Of a workspace, then of what it lacks.
inline constexpr MessageTemplate<2> NotGeodatabaseOfKind{301, "{} is not a geodatabase of the kind needed: {}."};

/// A source of rasters that cannot be read or shown: what it is, then what is wrong with it.
inline constexpr MessageTemplate<2> SourceUnreadable{999, "{} {}"};
/// Of the layers of image services, which are mosaic datasets, raster catalogs and rasters at web addresses.
inline Message NoImageServiceLayer(StringView input) {
    return SourceUnreadable(input, "is no image service that can be opened: give a mosaic dataset or a raster catalog, "
                                   "or the http:// or https:// address of a raster.");
}

/// Of a topology or network, what the tool makes without it ("the projected feature dataset w.gdb/w"), what it
/// is with the tables that it keeps for itself, and the tool that makes it again there.
inline constexpr MessageTemplate<4> CompositeLeftOut{
    86110, "{} is left out of {}: it is {}, which is not carried over. Make it again there with {}."};

/// The features, the target, "area" or "length", and each Object ID with its share left out.
inline constexpr MessageTemplate<4> FeaturesCutAtReach{
    1294,
    "{} reach beyond what {} can show, and were cut at the edge of its reach. Object IDs, with the share of their "
    "{} left out: {}."};
inline constexpr MessageTemplate<2> FeaturesFoldedByProjection{
    1295, "{} came out of the projection folded, where the images of their segments cross, and were repaired as Repair "
          "Geometry repairs. Object IDs: {}."};
/// The features and their Object IDs.
inline constexpr MessageTemplate<2> FeaturesShiftedAnotherWay{
    1298, "{} lie, in part or whole, beyond the reach of the transformation that the run takes, as beyond the edge of "
          "its grid, and were shifted there by the best other way between the two datums that reaches them, which may "
          "leave them where they were. Object IDs: {}."};
/// The features, the target, and their Object IDs.
inline Message FeaturesWithoutImage(StringView features, StringView target, StringView ids) {
    return {0, Format("{} lie wholly beyond what {} can show, and have no shape there. Object IDs: {}.", features,
                      target, ids)};
}

}  // namespace kessaline::msg
