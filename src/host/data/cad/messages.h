/*
 * Gives each report on a DXF, DWG or DGN drawing a constant that pairs a number with the text to
 * show, where a {} stands for each value to be filled in. The template argument is the count of
 * those {}, so an edit that adds or drops one must change the argument too. A report that begins
 * with a count has two wordings, one for a single thing and one for several, and both hold the
 * same {} in the same order. The numbers are unique but follow no order, so a new one must be
 * checked against them all.
 */
#pragma once

#include "platform/message.h"

/// What the drawing model reports in its own words.
namespace kessaline::msg {

// The end falls between a group code and its value here, whereas `DxfNoEnd` speaks only of a
// missing EOF.
inline constexpr MessageTemplate<1> DxfCutInGroup{86460, "The drawing {} ends in the middle of a group: its last "
                                                         "group code has no value. The file was cut short: copy it "
                                                         "again, or save it again from the program that made it."};
// The line comes before the drawing here, but after it in `DxfDecimalCommas` and
// `DxfUnknownSection`. The count of values does not show a swap, so their order must be taken from
// each text.
inline constexpr MessageTemplate<3> DxfNotAGroupCode{86461, "Line {} of the drawing {} holds \"{}\" where a group "
                                                            "code must stand. The file is no ASCII DXF: save it as "
                                                            "ASCII DXF from the program that made it."};
inline constexpr MessageTemplate<5> DxfMissingValue{
    86483, "Line {} of the drawing {} holds the group code {}, whose value seems to be missing: the line after it, "
           "\"{}\", is read as its value, and then \"{}\" stands where a group code must. Mend the drawing there, "
           "or save it again from the program that made it."};
inline constexpr MessageTemplate<1> DxfNoEnd{86462, "The drawing {} does not end with EOF. The file was cut short: "
                                                    "copy it again, or save it again from the program that made it."};
// This range is for reading. `DxfVersionNotWritten` lists fewer versions, so AC1032 is within the
// range here and yet refused there.
inline constexpr MessageTemplate<2> DxfUnknownVersion{
    86463, "The drawing {} is of version \"{}\", which is none of AC1002 to AC1032 that are read. Have the program "
           "that made it save it as a DXF of one of them, such as AC1027 (2013)."};
// The text is the same as that of `DxfUnsound`, so only the number tells the two apart. The second
// {} takes a clause without a full stop, as the text adds its own.
inline constexpr MessageTemplate<2> DxfHandleLoop{86464, "The drawing {} is unsound: {}."};
// The value comes before its group code, the other way round from `DxfMissingValue`.
inline constexpr MessageTemplate<4> DxfBadValue{86465, "Line {} of the drawing {} holds \"{}\", which is no value "
                                                       "for group code {}."};
/// Of the first real that a drawing writes with a decimal comma, and its line.
inline constexpr MessageTemplate<3> DxfDecimalCommas{
    86478, "The drawing {} writes reals with a decimal comma, the first \"{}\" at line {}: they are read as the "
           "numbers that they mean, where other programs may cut them at the comma or refuse the drawing. Write it "
           "again with decimal points for them."};
// The names tell the user which sections are known, so the list has to grow with any section that
// reading learns.
inline constexpr MessageTemplate<3> DxfUnknownSection{
    86480, "The drawing {} holds a section named \"{}\" at line {}, which is none of HEADER, CLASSES, TABLES, BLOCKS, "
           "ENTITIES, OBJECTS, THUMBNAILIMAGE and ACDSDATA: what it holds was not read. Save the drawing again from "
           "the program that made it."};
// The line is where the next section begins, not where the unended one does.
inline constexpr MessageTemplate<3> DxfSectionNotEnded{
    86482, "The {} section of the drawing {} has no ENDSEC: it is taken to end at line {}, where the next section "
           "begins. Save the drawing again from the program that made it."};
inline constexpr MessageTemplate<1> DxfVersionNotWritten{86466, "Drawings are not written as DXF of version \"{}\": "
                                                                "use AC1014, AC1015, AC1018, AC1021, AC1024 or "
                                                                "AC1027."};
// The backslash and the quote are escaped for C++ only, and the backtick at the end is one of the
// characters, not a closing quote.
inline constexpr MessageTemplate<2> CadForbiddenName{86467, "The name \"{}\" of a {} holds one of the characters "
                                                            "<>/\\\":;?*|=` that drawings do not allow. Rename it."};
inline constexpr MessageTemplate<2> DxfUnsound{86468, "The drawing {} is unsound: {}."};
inline constexpr MessageTemplate<3> DwgNotWritten{86469, "Drawings are not written as DWG: choose {} for {}, the "
                                                         "DXF of release {}."};
// Together with `DwgNotWritten` this rules out DWG both ways, and both texts lead to DXF instead.
inline constexpr MessageTemplate<1> DwgNotRead{86470, "The drawing {} is a DWG file, which is read only as the DXF "
                                                      "that a CAD program saves of it."};
// Kept apart from `DgnNotV7` because here the format is recognized, and the remedy is to save the
// same design as V7.
inline constexpr MessageTemplate<2> DgnV8{86471, "The design file {} given as {} is of DGN V8, which is read and "
                                                 "written only as DGN V7: save it as V7 first."};
inline constexpr MessageTemplate<2> DgnNotV7{86472, "The file {} given as {} is no DGN V7 design file: give a .dgn "
                                                    "that a CAD program saved as V7."};
inline constexpr MessageTemplate<1> DgnCutShort{86473, "The design file {} does not end with the end-of-design mark: "
                                                       "the file was cut short. Copy it again, or save it again from "
                                                       "the program that made it."};

/// Of the drawing, the line where what follows its EOF begins, and the first of it.
inline constexpr MessageTemplate<3> DxfAfterEof{
    86490, "The drawing {} goes on after its EOF, from line {} (\"{}\"): a drawing ends at EOF, as CAD programs read "
           "it, and what follows was not read."};
// The handle is blank here and repeated in `DxfHandlesRenumbered`, but both end in a new handle.
// This one gives no count, only the line of the first.
inline constexpr MessageTemplate<2> DxfEmptyHandle{
    86491, "The drawing {} gives handles of no value, the first at line {}: what holds one is read as having no "
           "handle, as handles are optional before R13, and is given a new one."};
/// Of the drawing, the line, the group code and the value as written.
inline constexpr MessageTemplate<4> DxfEmptyPointer{
    86494, "The drawing {} gives pointers to other objects of no value, the first at line {} (group code {}, \"{}\"): "
           "they are read as pointing to none, so that an object whose owner they name is owned by what holds it."};
/// Of the count, the drawing and the first handle repeated.
inline constexpr MessageTemplate<3> DxfHandlesRenumbered{
    86492,
    "{} entity of {} holds a handle that the drawing gives something else too, {}: it is given a new handle, as CAD "
    "programs recover such a drawing.",
    "{} entities of {} hold handles that the drawing gives something else too, the first {}: each is given a new "
    "handle, as CAD programs recover such a drawing."};
inline constexpr MessageTemplate<2> DxfNoDrawing{86474, "The file {} is no DXF drawing: {}. Give a .dxf that a CAD "
                                                        "program saved, as ASCII or binary DXF."};

// The kind itself is unknown to reading here, whereas `CadEntitiesInNoClass` is for entities whose
// data yield no shape.
inline constexpr MessageTemplate<3> CadEntitiesNotRead{
    86108, "{} entity of {} is of a kind that is not read, and was left out: {}.",
    "{} entities of {} are of kinds that are not read, and were left out: {}."};
inline constexpr MessageTemplate<3> CadEntitiesInNoClass{
    86109,
    "{} entity of {} gives no shape, such as an arc of no radius or a solid of no area, and is in none of its "
    "classes: {}.",
    "{} entities of {} give no shape, such as an arc of no radius or a solid of no area, and are in none of its "
    "classes: {}."};
// Nothing is dropped but the polygon. A closed line from (0,0) to (4,0) runs out and back over
// itself, so its area is 0 while the line remains.
inline constexpr MessageTemplate<3> CadClosedLinesWithoutArea{
    86475,
    "{} closed line of {} encloses no area, as a line of two vertices does, and is read as a line alone, with no "
    "polygon: {}.",
    "{} closed lines of {} enclose no area, as a line of two vertices does, and are read as lines alone, with no "
    "polygon: {}."};
// These are left out for where they lie, whatever their kind.
inline constexpr MessageTemplate<3> CadPaperSpaceNotRead{
    86479, "{} entity of {} lies in paper space, which is the sheet and not the drawing's world, and was left out: {}.",
    "{} entities of {} lie in paper space, which is the sheet and not the drawing's world, and were left out: {}."};
// There is no list after the count and the drawing, so this takes two values where the reports
// above take three. The reference survives as a point, and only the contents of its block need the
// other import.
inline constexpr MessageTemplate<2> CadBlockContentsInNoClass{
    86476,
    "{} block reference of {} is read as a point, and what its block holds is in none of its classes. Import CAD "
    "with Explode_Complex stages it.",
    "{} block references of {} are read as points, and what their blocks hold is in none of its classes. Import "
    "CAD with Explode_Complex stages it."};
inline constexpr MessageTemplate<2> CadDimensionsAsPoints{
    86477,
    "{} dimension of {} is read as a point, where its text stands: the lines, arrows and text that it draws through "
    "its block are not read.",
    "{} dimensions of {} are read as points, where their texts stand: the lines, arrows and texts that they draw "
    "through their blocks are not read."};

// A line without end has no second point to store, so one is made up. A ray from (2,3) along (0,1)
// becomes the line from (2,3) to (2,4), whose length says nothing of the drawing.
inline constexpr MessageTemplate<2> CadUnboundedLinesAsUnits{
    86493,
    "{} ray or construction line of {}, which has no end, is read as a line of one unit from its base point along "
    "its direction.",
    "{} rays and construction lines of {}, which have no end, are read as lines of one unit from their base points "
    "along their directions."};

}  // namespace kessaline::msg
