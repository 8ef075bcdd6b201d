/*
 * Defines the texts that the domain, subtype, relationship class and attachment tools report. Most
 * are constants with an id and a text, whose template argument is the number of "{}" places; a
 * tool calls the constant with that many values, which fill the places in order. Functions stand
 * where a message is built from a more general one or carries the id 0. All of it is inline, so
 * that several source files can include the header. When a text changes, its places must still
 * agree with the template argument and with the order in which callers pass values.
 */
#pragma once

#include "platform/messages.h"
#include "server/messages.h"

/// The messages of the tools for domains, subtypes, relationship classes and attachments.
namespace kessaline::msg {

// This message and the next are counterparts: each is for a domain of the wrong kind and names the
// tool that fits it.
inline constexpr MessageTemplate<1> NotCodedValueDomain{
    355, "The domain {} is a range. Give a domain of coded values, or use Set Value For Range Domain."};
inline constexpr MessageTemplate<1> NotRangeDomain{
    375, "The domain {} has coded values, not a range. Give a range domain, or use Add Coded Value."};
inline Message NoDomainsToOffer(StringView workspace) {
    return HasNo(workspace, "domain of coded values");
}
inline constexpr MessageTemplate<1> NoDomainsAtAll{170, "{} has no domains."};
inline constexpr MessageTemplate<1> NoCodeGiven{397, "No code of {} was given."};
inline constexpr MessageTemplate<1> HoldsNoRules{
    535, "{} is no geodatabase, so it cannot hold domains or relationship classes. Give a .gpkg, a .gdb, a database "
         "or in_memory."};

// The value is the table that lies elsewhere, not the origin table.
inline constexpr MessageTemplate<1> TablesInTwoWorkspaces{
    139, "{} lies in another workspace than the origin table. Relate tables of one geodatabase."};
inline constexpr MessageTemplate<1> OutputInOtherWorkspace{
    177, "{} is not in the workspace of the origin table, where the relationship class must be."};
inline constexpr MessageTemplate<0> RelationshipClassNeedsName{1409, "The relationship class needs a name."};
inline constexpr MessageTemplate<2> NotAFieldOf{413, "There is no field {} in {}."};
/// A foreign key that the destination has, but of another type than the primary key whose values it is to hold.
inline Message ForeignKeyOfOtherType(StringView foreign, StringView foreignType, StringView key, StringView keyType) {
    // The values come in pairs, first the foreign key and its type, then the primary key and its
    // type. With OwnerId, Text, OBJECTID and Long the text says that OwnerId is of the type Text
    // but OBJECTID of the type Long.
    return {0, Format("The field {} is of the type {}, but the origin primary key {} is of the type {}: a foreign key "
                      "holds values of its primary key's type. Give a field of that type, or add one with Add Field.",
                      foreign, foreignType, key, keyType)};
}

// The order is the field, its type, the domain, and the type that the domain serves.
inline constexpr MessageTemplate<4> FieldTypeNotDomainType{
    307, "The field {} holds values of the type {}, but the domain {} serves fields of the type {}."};
/// Of the type, what it was taken from ("the domain's codes", "the fields that name the domain") and why the store
/// does not say it.
inline Message DomainTypeGuessed(StringView type, StringView source, StringView why) {
    // "That type" points back, so this text makes sense only after one that has named the type.
    // `source` and `why` are put into the middle of the sentence and must be phrases without a
    // full stop.
    return {0, Format("That type, {}, was guessed from {}, since {}. Where the domain serves fields of "
                      "another type, delete it with Delete Domain and create it anew with that type.",
                      type, source, why)};
}
inline constexpr MessageTemplate<1> NoSubtypeField{189,
                                                   "{} has no subtype field. Name one with Set Subtype Field first."};
// One text covers both mistakes, giving the two together and giving neither.
inline constexpr MessageTemplate<0> FieldOrClear{
    1655, "Give either a subtype field or the clearing of it, not both and not neither."};

inline constexpr MessageTemplate<1> GlobalIdsNeedGeodatabase{
    540, "{} is in a folder, whose tables cannot have Global IDs. Give tables of a geodatabase or in memory."};
inline Message CannotOpenDataset(StringView dataset) {
    return CannotOpenAs(dataset, "a dataset");
}
// The domain comes first, then the code that it lacks.
inline constexpr MessageTemplate<2> NoSuchCode{279, "The domain {} has no code {}."};
inline constexpr MessageTemplate<0> AddingGlobalIds{86001, "Adding Global IDs."};
inline constexpr MessageTemplate<0> GlobalIdsAdded{86002, "Global IDs were added."};
inline Message NothingToProcess() {
    return NotCarriedOut("No table or feature class was given to process.");
}

inline constexpr MessageTemplate<1> CannotTrackEditors{
    1216, "{} cannot track its editors. Give a table or feature class of a geodatabase or in memory."};
// The second value is the reason, set between a colon and the closing full stop, so it is passed
// without a full stop of its own.
inline constexpr MessageTemplate<2> CannotTrackSo{1217, "The editors of {} cannot be tracked so: {}."};
inline constexpr MessageTemplate<0> NoTrackingField{
    1218, "No field is named for editor tracking. Name one for at least one of the four roles."};
inline constexpr MessageTemplate<1> FieldTrackedTwice{1214, "The field {} would keep two roles of editor tracking."};
inline constexpr MessageTemplate<1> TrackingFieldMissing{1278,
                                                         "There is no field {}. Choose ADD_FIELDS to have it added."};
inline constexpr MessageTemplate<1> CannotAddTrackingField{1215, "Cannot add the field {}."};

inline constexpr MessageTemplate<1> FieldNamesEqual{
    126, "The code field and the description field cannot both be named {}."};
// The three messages from here on concern field names: the first two apply to a .dbf, whose format
// allows names of 10 characters, the third to the limit of 255.
inline constexpr MessageTemplate<1> FieldNameHasBlank{182, "A field of a .dbf cannot be named \"{}\": it has a blank."};
inline constexpr MessageTemplate<1> FieldNameTooLongForDbase{
    142, "A field of a .dbf cannot be named \"{}\": it has more than 10 characters."};
inline constexpr MessageTemplate<1> FieldNameOverLimit{143, "The field name \"{}\" has more than 255 characters."};

// The attachment switch throws this when a table neither can hold attachments nor has them
// already.
inline constexpr MessageTemplate<1> CannotHoldAttachments{
    1177, "{} cannot have attachments. Give a table or feature class of a geodatabase or in memory that is none of a "
          "relationship class or of attachments itself."};
// The attachment switch gives this and the next one as warnings, and then ends without a change.
inline constexpr MessageTemplate<1> AttachmentsAlreadyEnabled{1178, "{} has attachments already."};
inline constexpr MessageTemplate<1> AttachmentsNotEnabled{
    1179, "{} has no attachments. Switch them on with Enable Attachments first."};
// The messages that end in "it is passed over" concern one row or file, and tell the user that the
// run goes on with the others.
inline constexpr MessageTemplate<1> NoAttachmentPath{1383, "The match row {} names no file; it is passed over."};
inline constexpr MessageTemplate<1> CannotReadAttachment{
    1109, "The file {} cannot be read, or is too large to be an attachment; it is passed over."};
/// Of a file and a row, or of a key and a row.
inline constexpr MessageTemplate<2> CannotAttach{1180,
                                                 "Nothing from {} can be attached to the row {}; it is passed over."};
// The attachment comes before the row here, as in CannotRemoveAttachment.
inline constexpr MessageTemplate<2> NoSuchAttachment{1382, "There is no attachment {} of the row {}."};
// This one is for a row whose attachments all stay; CannotRemoveAttachment is for a single
// attachment.
inline constexpr MessageTemplate<1> CannotRemoveAttachments{
    1182, "The attachments of the row {} cannot be removed, and it keeps all of them."};
inline constexpr MessageTemplate<2> CannotRemoveAttachment{
    1183, "The attachment {} of the row {} cannot be removed, and is kept."};
// The value is the output table, which is what the text calls empty, not the input.
inline constexpr MessageTemplate<1> NoMatchingFiles{590, "No file matched a row of the input, so {} is empty."};

inline constexpr MessageTemplate<2> AnnotationKeepsObjectIds{
    1736, "The relationship class {} links the annotation class {}, whose features stay linked to object ids; it "
          "cannot be keyed on Global IDs."};
inline constexpr MessageTemplate<1> NoGlobalIdsToKeyOn{
    1592, "{} has no Global ID field, so its relationship class cannot be keyed on Global IDs. Run Add Global IDs "
          "first."};
// The values are the origin, the destination and the class, in that order.
inline constexpr MessageTemplate<3> NothingToMigrate{
    1593, "Neither {} nor {} is related by its object ID in {}, so there is nothing to migrate."};
// The migration adds the text of the underlying error to this one, so the cause is not lost.
inline constexpr MessageTemplate<1> CannotUpdateKeys{1595, "Cannot give the relationship class {} its new keys."};
inline constexpr MessageTemplate<2> AddingKeyField{1694, "Adding the field {} to {}..."};
inline constexpr MessageTemplate<2> NoFreeIndexName{1695, "No name is free for a copy of the index {} on {}."};
// The new index is named first, then the one that it copies.
inline constexpr MessageTemplate<2> AddingKeyIndex{1696, "Adding the index {} like {}..."};
// The migration reports this both when it drops old keys at the end and when it takes back new
// ones after a failure.
inline constexpr MessageTemplate<2> DeletingKeyField{1697, "Deleting the field {} of {}..."};
inline constexpr MessageTemplate<0> WritingNewKeys{1698, "Writing the new keys..."};
inline constexpr MessageTemplate<0> UpdatingRelationshipClass{1699, "Giving the relationship class its new keys..."};

// Unlike FieldOrClear, this objects only to both being given; neither is no mistake here.
inline constexpr MessageTemplate<0> DefaultOrClear{1654, "Give either a default value or its clearing, not both."};

}  // namespace kessaline::msg
