/*
 * Holds the texts that the CAD tools report, each a constant with a number and a wording whose {}
 * places stand for the caller's arguments. The template argument is the count of {} places, so a
 * wording that gains or loses one needs a new type and new arguments at its callers. Where there
 * are two texts, the first is the singular and the second the plural; both take the same arguments
 * in the same order, the count first. Some texts also promise what state is left behind, such as
 * that nothing was changed, and the code that reports them has to keep that promise.
 */
#pragma once

#include "platform/message.h"

/// What the CAD conversion tools report.
namespace kessaline::msg {

// The list of entities is one argument however many it names, so the caller joins it into a single
// text first.
inline constexpr MessageTemplate<3> CadEntitiesWithoutShape{
    119,
    "{} entity of {} gives no shape, such as an arc of no radius or a solid of no area, and was left out of Area, "
    "Line and Point; Entity lists it: {}.",
    "{} entities of {} give no shape, such as an arc of no radius or a solid of no area, and were left out of Area, "
    "Line and Point; Entity lists them: {}."};
inline constexpr MessageTemplate<2> CadFeaturesNotWritten{
    86106,
    "{} feature of {} was not written to the drawing: it has no shape, no entity that can hold it, or its entity "
    "could not be written, as a block reference whose block (RefName) neither the drawing nor its seed holds. "
    "Mend its shape, or name another kind in its CadType or Entity field, or give a seed that holds its block.",
    "{} features of {} were not written to the drawing: they have no shape, no entity that can hold it, or "
    "their entity could not be written, as a block reference whose block (RefName) neither the drawing nor its seed "
    "holds. Mend their shapes, or name other kinds in their CadType or Entity fields, or give a seed that holds "
    "their blocks."};
// The limit follows from coordinates kept as 32-bit integers: at 1,000 steps to the metre they
// reach about 2,147,483 m (2^31 / 1,000) to either side of the global origin. An existing design
// has its origin and units fixed already, hence the advice to export into a new one.
inline constexpr MessageTemplate<3> CadFeaturesBeyondDesign{
    86111,
    "{} feature of {} was not written to {}: it lies outside the coordinates that the design file can hold, which its "
    "global origin and units fix. Export it into a new design, whose range is made to hold its features.",
    "{} features of {} were not written to {}: they lie outside the coordinates that the design file can hold, which "
    "its global origin and units fix. Export them into a new design, whose range is made to hold its features."};
// For drawings whose classes turn out empty. The dataset is still made, unlike the case of
// CadNothingImported, where no drawing could be read at all.
inline constexpr MessageTemplate<2> CadNothingInTheDrawings{
    86112, "The classes of the drawings {} hold nothing: the feature dataset {} was made "
           "without feature classes."};
// Says that none of the fields were added, so it fits only where one refused field stops the whole
// set, not where earlier fields stay behind.
inline constexpr MessageTemplate<2> CadFieldNotAdded{
    288, "The field {} cannot be added to {}, so none of the CAD fields were added."};
inline constexpr MessageTemplate<1> CadNoAliases{
    214, "{} keeps no field aliases (.dbf and .csv files cannot). Copy it into a .gdb or .gpkg first."};
// The accepted types are spelled out in the text itself, so a type added to or taken from the
// export has to be changed here by hand.
inline constexpr MessageTemplate<1> CadUnknownOutputType{
    219, "\"{}\" is no output type of Export to CAD: use DGN_V8, DXF_R14, DXF_R2000, DXF_R2004, DXF_R2005, DXF_R2007, "
         "DXF_R2010 or DXF_R2013."};
/// With the one cause that holds, such as "it is an input of the export".
inline constexpr MessageTemplate<2> CadDrawingInTheWay{220, "{} is in the way: {}. Nothing was written."};
// A clause without capital or full stop, because it has the form of the second argument of
// CadDrawingInTheWay, which puts it after a colon and adds the full stop itself.
inline constexpr const char* c_drawingExistsUnallowed =
    "it exists and neither Append_To_Existing nor overwriting is allowed";
inline constexpr MessageTemplate<3> CadOutputRenamed{
    86107, "{} is no {} drawing: it is written as {}, the extension that the output type takes."};
inline constexpr MessageTemplate<0> CadNoDgnSeed{
    221, "A DGN output needs a seed design file: give Seed_File, or install the default template."};
inline constexpr MessageTemplate<1> CadSeedUnusable{376, "The seed {} is no drawing that can be written as output."};
inline constexpr MessageTemplate<0> CadNoFieldGroup{
    390, "Choose at least one group of CAD fields to add: entity, layer, text, document or XData properties."};
// One text covers two cases: the chosen names are missing from the table, or those that exist are
// XDList or the shape, which cannot go into XData.
inline constexpr MessageTemplate<1> CadNoXDataField{
    402, "None of the chosen fields can go into XData: {} has no such field, or each is XDList or the shape."};
inline constexpr MessageTemplate<0> CadEmptyDocPath{403, "A DocPath value names no drawing."};
// The arguments are the row, the length its XData needs and the length the field holds, in that
// order. The closing sentence holds only if the lengths are checked before a row is written, or
// the edit is undone.
inline constexpr MessageTemplate<3> CadXDataTooLong{
    428, "The XData of row {} takes {} characters, more than the {} that the field XDList holds. Nothing was changed."};
inline constexpr MessageTemplate<2> CadCannotWriteDrawing{508, "The drawing {} cannot be written: {}."};
inline constexpr MessageTemplate<1> CadStagingFormat{509, "The staging geodatabase {} cannot be made."};
// Ends without a full stop after the last place, unlike CadCannotWriteDrawing, so the reason
// passed in has to end its own sentence.
inline constexpr MessageTemplate<2> CadDrawingNotRead{513, "The drawing {} cannot be read, and was passed over: {}"};
inline constexpr MessageTemplate<1> CadSeedNotRead{514, "The seed drawing {} cannot be opened."};
// Points to "the warnings above", so it makes sense only after the reason for each unread drawing
// has been reported.
inline constexpr MessageTemplate<1> CadNothingImported{
    86095, "None of the drawings {} could be read, so nothing was imported: mend or replace them as the warnings "
           "above say."};
inline constexpr MessageTemplate<0> CadXDataWriting{86027, "Writing the XData of each row..."};
inline constexpr MessageTemplate<0> CadImportDone{86035, "The drawings have been imported."};
inline constexpr MessageTemplate<2> CadEntitiesImported{86086, "{} entity imported from {}.",
                                                        "{} entities imported from {}."};
inline constexpr MessageTemplate<1> CadWritingDrawing{86087, "Writing {}..."};
inline constexpr MessageTemplate<1> CadExportingInput{86088, "Exporting {}..."};
inline constexpr MessageTemplate<1> CadImportingEntities{86089, "Importing the entities of {}..."};
inline constexpr MessageTemplate<1> CadImportingLayers{86090, "Importing the layers of {}..."};
inline constexpr MessageTemplate<2> CadXDataNotWritten{
    86091,
    "The XData of {} feature of {} was left out: its XDList holds no CADXData document. Make it with Create CAD "
    "XData.",
    "The XData of {} features of {} was left out: their XDList holds no CADXData document. Make it with Create "
    "CAD XData."};
// The limit counts bytes, not characters. In Windows-1252 each character takes one byte, so there
// the two agree: 255 characters fit and 256 do not.
inline constexpr MessageTemplate<2> CadDgnTextsTooLong{
    86098,
    "{} text of {} was not written to the design file: it is longer than the 255 bytes that a text of a DGN V7 "
    "design file holds. Shorten it, or export to DXF, which holds it whole.",
    "{} texts of {} were not written to the design file: they are longer than the 255 bytes that a text of "
    "a DGN V7 design file holds. Shorten them, or export to DXF, which holds them whole."};
// The header counts the element's length in 2-byte words, so 16 bits reach 65,535 words, or
// 131,070 bytes. A vertex takes 12 bytes in 3D and 8 in 2D, which gives at most 10,922 and 16,383
// vertices; the headers of the component elements take their share too, hence the rounder figures
// in the text. The third argument is the id of one such feature, as an example, even when the
// count is larger.
inline constexpr MessageTemplate<3> CadDgnShapesTooLong{
    86113,
    "{} feature of {} is written to the design file as a complex element longer than its header can count in 16 "
    "bits (some 10,000 vertices in 3D, 15,000 in 2D), as that of id {} is: it is written whole, its count run over, "
    "as GDAL writes such elements, and GDAL and this system read it whole, but other programs may read it cut "
    "short. Generalize it, or export to DXF, where that matters.",
    "{} features of {} are written to the design file as complex elements longer than their headers can count in 16 "
    "bits (some 10,000 vertices in 3D, 15,000 in 2D), as that of id {} is: each is written whole, its count run "
    "over, as GDAL writes such elements, and GDAL and this system read them whole, but other programs may read them "
    "cut short. Generalize them, or export to DXF, where that matters."};
inline constexpr MessageTemplate<2> CadDgnEmptyTexts{
    86116,
    "{} text of {} holds no characters, as the linked columns of a multi-line text do, and shows nothing: it "
    "was left out of the design file.",
    "{} texts of {} hold no characters, as the linked columns of a multi-line text do, and show nothing: they were "
    "left out of the design file."};
/// Of the count, the drawing, the first name and what it becomes.
inline constexpr MessageTemplate<4> CadLayersRenamed{
    86119,
    "{} layer of {} has a name that drawings do not allow, as the program that wrote it may leave one: \"{}\" is "
    "written as \"{}\", and its entities with it.",
    "{} layers of {} have names that drawings do not allow, as the program that wrote them may leave them: the "
    "first, \"{}\", is written as \"{}\", and each with its entities."};
// Tells of a fallback, not a loss of the feature: the hatch keeps its area and is filled solid
// because no usable pattern name is left to draw it with.
inline constexpr MessageTemplate<2> CadHatchesFilledSolid{
    86118,
    "{} feature of {} was read from a hatch of a drawing and is written as a solid hatch: its RefName, which holds "
    "the pattern of a hatch, such as ANSI31, names none that a drawing takes.",
    "{} features of {} were read from hatches of a drawing and are written as solid hatches: their RefName, which "
    "holds the pattern of a hatch, such as ANSI31, names none that a drawing takes."};
// Of the output types that CadUnknownOutputType lists, DXF_R14 is the one DXF type before R2000.
inline constexpr MessageTemplate<2> CadLineWeightsDropped{
    86117,
    "{} feature of {} has a lineweight, which a drawing before R2000 does not hold (its group 370 came with "
    "R2000): it is drawn in the default weight. Export to DXF_R2000 or later, which keeps it.",
    "{} features of {} have lineweights, which a drawing before R2000 does not hold (its group 370 came with "
    "R2000): they are drawn in the default weight. Export to DXF_R2000 or later, which keeps them."};
// The doubled backslash is needed: a single one before U would start a universal character name
// and not compile. As an example, "é" is in Windows-1252 and stays as it is, while the Greek
// capital omega is not and becomes \U+03A9. Unlike the "?" of CadDgnTextsRecoded, the escape still
// tells which character was meant.
inline constexpr MessageTemplate<2> CadDxfTextsEscaped{
    86115,
    "{} feature of {} has a layer name or text with characters that a DXF before R2007, which holds texts in "
    "Windows-1252, lacks: each is written as a \\U+ escape, which some readers show as it stands, or refuse in a "
    "layer name. Export to DXF_R2007 or later, such as DXF_R2013, which holds them as they are.",
    "{} features of {} have layer names or texts with characters that a DXF before R2007, which holds texts in "
    "Windows-1252, lacks: each is written as a \\U+ escape, which some readers show as it stands, or refuse in a "
    "layer name. Export to DXF_R2007 or later, such as DXF_R2013, which holds them as they are."};
// This loses data: once a character is written as "?", the design file no longer tells which one
// it was.
inline constexpr MessageTemplate<2> CadDgnTextsRecoded{
    86114,
    "{} text of {} holds characters that a DGN V7 design file, which holds texts in Windows-1252, lacks: each is "
    "written as \"?\". Export to DXF, which holds them.",
    "{} texts of {} hold characters that a DGN V7 design file, which holds texts in Windows-1252, lacks: each is "
    "written as \"?\". Export to DXF, which holds them."};

}  // namespace kessaline::msg
