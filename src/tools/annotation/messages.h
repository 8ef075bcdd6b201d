/*
 * Gives the annotation and coverage tools their messages as compile-time constants, each pairing a
 * number with its wording. The template argument equals the number of {} places in the text, and
 * the arguments fill those places in the order in which they appear. A constant with two texts
 * takes a count first: the first text is for one, the second for several. The constants are
 * grouped by tool rather than sorted by number, so a new number has to be compared with the whole
 * list. The one function at the end borrows its number from a message declared elsewhere.
 */
#pragma once

#include "platform/messages.h"
#include "server/messages.h"

/// The messages of the annotation and coverage tools.
namespace kessaline::msg {

// Takes the class that is to be joined, not an input. When the inputs disagree among themselves,
// InputsLinkedToOthers applies instead.
inline constexpr MessageTemplate<1> ClassLinkedElsewhere{
    14, "{} is linked to another feature class than the inputs are, so their annotation cannot join it."};
inline constexpr MessageTemplate<1> NotInGeodatabase{
    15, "{} does not lie in a geodatabase, which annotation needs. Use a .gpkg, a .gdb or a database."};
// One count serves both texts: 1 reads "1 text could not be placed", 3 reads "3 texts could not be
// placed". The wording points back to earlier warnings, so the warning for each text has to be
// reported before this sum.
inline constexpr MessageTemplate<1> TextsLeftOut{
    16, "{} text could not be placed and was left out; the others were not. See the warnings before this one.",
    "{} texts could not be placed and were left out; the others were not. See the warnings before this one."};
inline constexpr MessageTemplate<1> CannotSetAnnotationOptions{17,
                                                               "Cannot set the options of the annotation class {}."};
// Takes the later input, the one that breaks with those before it. The wording holds only when the
// inputs are compared in the order in which they were given.
inline constexpr MessageTemplate<1> InputsInOtherDatasets{
    18, "{} lies in another feature dataset than the inputs before it. Give inputs of one feature dataset."};
inline constexpr MessageTemplate<1> InputsLinkedToOthers{
    19, "{} is linked to another feature class than the inputs before it. Give inputs linked to one feature class."};
// For a class that could not be made at all; CannotSetAnnotationOptions speaks of the options of a
// class instead.
inline constexpr MessageTemplate<1> CannotCreateAnnotationClass{21, "Cannot create the annotation class {}."};
// Takes the field, not its class. It applies when the name that annotation needs is present with
// another type; a field that is merely absent is a different case.
inline constexpr MessageTemplate<1> RequiredFieldOfOtherType{
    56, "{} is a field that annotation needs, but it is of another type. Rename or delete it, and run again."};
inline constexpr MessageTemplate<1> AnnotationHasSubtypes{
    76, "{} already has subtypes, so its annotation classes cannot become them. Remove its subtypes first."};
inline constexpr MessageTemplate<1> NotAnnotation{
    85, "{} is no annotation feature class. Give only annotation feature classes, or layers of them."};
/// Of a count and a source.
inline constexpr MessageTemplate<2> SourceTextsLeftOut{278, "{} text of {} has no text or no place, and was left out.",
                                                       "{} texts of {} have no text or no place, and were left out."};
// Has no place to fill, because there may be no class to name: the parameter can be empty or name
// something that does not exist. A class that exists but lies in the wrong place gets
// LinkedClassElsewhere.
inline constexpr MessageTemplate<0> LinkedClassMissing{
    162, "A feature-linked class needs the feature class that its text is linked to. Give one that exists."};
/// Of the texts left without a feature, all texts, and the linked class.
inline constexpr MessageTemplate<3> AnnotationNotLinked{
    86320,
    "{} of the {} annotations are linked to no feature, and their FeatureID stays empty: a text is linked to the "
    "feature of the id that it has in its input, and {} has no feature of theirs."};
// The linked class comes first and the output second. Swapped, the message would still format, but
// would tell the user that the wrong one is misplaced. GPImportAnno::CheckLinkedFeatureClass
// throws this number.
inline constexpr MessageTemplate<2> LinkedClassElsewhere{
    163, "{} lies in another workspace or feature dataset than {}, so annotation there cannot be linked to it."};
inline constexpr MessageTemplate<1> OutputIsAnInput{
    312, "The output {} is also an input. Append into another annotation class, or into a new one."};
inline constexpr MessageTemplate<1> InputsInOtherWorkspaces{
    351, "{} lies in another workspace than the inputs before it. Give inputs of one geodatabase."};
// Concerns the annotation extension as a whole, while NoAnnotationCollections concerns the classes
// and symbols that appending needs.
inline constexpr MessageTemplate<1> NoAnnotationExtension{
    430, "{} has no annotation extension that can be read or written here, so it is no annotation class of ours."};
inline constexpr MessageTemplate<1> NoAnnotationCollections{
    431, "{} has no annotation classes or symbols that can be read, so nothing can be appended to it."};
// Names a way round the problem: with DO_NOT_POPULATE the attribute fields are left alone, so a
// versioned class is no obstacle.
inline constexpr MessageTemplate<1> CannotPopulateVersioned{
    527, "{} is registered as versioned, so its attribute fields cannot be populated. Run with DO_NOT_POPULATE, or "
         "unregister it first."};
// Compares the output with the inputs. InputsPlaceDifferently is its counterpart for two inputs
// that disagree with each other.
inline constexpr MessageTemplate<1> OtherPlacementThanOutput{
    545, "{} places its labels in another way than the inputs do, so their annotation cannot join it."};
// Takes the class that differs first, then the one that it is compared with.
inline constexpr MessageTemplate<2> SpatialReferencesDiffer{
    546, "{} has another coordinate system than {}. Project the inputs to one coordinate system first."};
// Together with OutputHasNoClass this bounds ONE_CLASS_ONLY: the output must have exactly one
// annotation class. Two or more leave the choice open and give 547, none gives 548, and both send
// the user to CREATE_CLASSES.
inline constexpr MessageTemplate<1> OutputHasSeveralClasses{
    547, "{} has more than one annotation class, so ONE_CLASS_ONLY cannot put all annotation into one. Use "
         "CREATE_CLASSES."};
inline constexpr MessageTemplate<1> OutputHasNoClass{
    548, "{} has no annotation class, so ONE_CLASS_ONLY has none to put the annotation into. Use CREATE_CLASSES."};
inline constexpr MessageTemplate<1> InputsPlaceDifferently{
    549, "{} places its labels in another way than the inputs before it. Give inputs placed in one way."};
inline constexpr MessageTemplate<1> OutputOutsideInputsGeodatabase{
    550, "The output {} lies in another geodatabase than the inputs. Make it in theirs."};
// For an output that already exists but is of another kind; one that does not exist yet is not
// meant.
inline constexpr MessageTemplate<1> OutputNotAnnotation{
    658, "{} exists and is no annotation feature class, so no annotation can be appended to it."};
inline constexpr MessageTemplate<1> RepeatedInput{662,
                                                  "{} is given more than once. Give each input annotation class once."};

// Build Coverage.
inline constexpr MessageTemplate<2> PointsWithPolygons{
    64, "{} are points and {} polygons: a coverage holds points or polygons, not both. Build the points as LABEL."};
// This and the messages like it take no argument, since the conflict is between inputs and no
// single one is at fault. Each names the keyword given twice, and the advice differs by kind: arcs
// can also be built as ROUTE and polygons as REGION, so only those two offer a second way out.
inline constexpr MessageTemplate<0> SeveralArcInputs{66, "More than one input is to become the coverage's arcs (ARC). "
                                                         "Merge them first, or build one as ROUTE."};
inline constexpr MessageTemplate<0> SeveralNodeInputs{67,
                                                      "More than one input is to become the coverage's nodes (NODE)."};
inline constexpr MessageTemplate<0> SeveralPointInputs{
    68, "More than one input is to become the coverage's points (POINT). Merge them first."};
inline constexpr MessageTemplate<0> SeveralPolygonInputs{
    69, "More than one input is to become the coverage's polygons (POLYGON). Merge them first, or build one as "
        "REGION."};
inline constexpr MessageTemplate<0> SeveralTicInputs{70, "More than one input is to become the coverage's tics (TIC)."};
// Belongs with the group above, although its number lies far from theirs.
inline constexpr MessageTemplate<0> SeveralLabelInputs{
    681, "More than one input is to become the coverage's labels (LABEL). Merge them first."};
/// Of an input, its kind of shapes, and the keyword.
inline constexpr MessageTemplate<3> KeywordAgainstShapes{
    320, "{} holds {}, which cannot become {} of a coverage. Lines become ARC or ROUTE, polygons POLYGON or REGION, "
         "points POINT, LABEL or NODE, and annotation ANNO."};
// For an empty set of inputs, so there is nothing to name.
inline constexpr MessageTemplate<0> NoCoverageInputs{409, "There is nothing to build a coverage from."};
/// Of a field, its feature class, its width and what the coverage keeps.
inline constexpr MessageTemplate<4> TextTooWideForCoverage{
    536, "The field {} of {} is {} characters wide; the coverage keeps only its first {}."};
/// Of a feature class, its number of fields and the limit.
inline constexpr MessageTemplate<3> TooManyFieldsForCoverage{
    1125, "{} has {} fields, more than the {} that a coverage's table can hold. Drop some of its fields first."};
/// Of a keyword.
inline constexpr MessageTemplate<1> CoverageKindNotBuilt{
    994, "Inputs cannot be built into a coverage as {}; give one of the kinds that the Type column offers."};
/// Of a count.
inline constexpr MessageTemplate<1> NodePointsLeftOut{
    992,
    "{} point of the NODE input lies on no node of the coverage, or on one that an earlier point took, and was left "
    "out.",
    "{} points of the NODE input lie on no node of the coverage, or on one that an earlier point took, and were left "
    "out."};
/// Of a subclass and the input that would take its name again.
inline Message SubclassNameTaken(StringView subclass, StringView input) {
    // Reuses the number of OutputExists with a text of its own, so whoever looks only at the
    // number sees both as the same error. That is why it is a function that builds a Message and
    // not a template constant: a template here would bring a number of its own.
    return {OutputExists.id, Format("The annotation subclass {} would be made twice: {} takes its name too. Rename one "
                                    "of the inputs, or build it into another coverage.",
                                    subclass, input)};
}
/// Of a name.
inline constexpr MessageTemplate<1> InvalidCoverageName{
    997, "{} cannot name a coverage: give at most 13 letters, digits, \"_\" or \"-\", beginning with a letter."};

}  // namespace kessaline::msg
