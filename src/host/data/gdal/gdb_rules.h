#pragma once

#include "host/data/gdal/gdb_catalog.h"
#include "host/data/gdal/ogr.h"
#include "host/data/rules/attribute_domain.h"
#include "host/data/rules/relationship_class.h"

/// The rules of a `.gdb` where other programs look for them: domains are items of the catalogue, which GDAL reads and
/// writes; the domain of each field, the subtypes and editor tracking are part of the table's definition, which GDAL
/// keeps as it finds it.
namespace kessaline {

std::unique_ptr<OGRFieldDomain> OgrDomainOf(const AttributeDomain& domain);
/// None for a kind of domain that we do not know, such as a pattern. `definition`, the domain's text in the catalogue,
/// tells a bound that it leaves out, which the format library reads as 0, from a bound of 0: it has none there.
std::optional<AttributeDomain> DomainOf(const OGRFieldDomain& domain, StringView definition);
/// Why the definition of a domain, which the format library refuses, cannot be read, in a sentence that names it.
String WhyDomainUnreadable(const GdbItem& item);
/// Where a domain that the fields of `schema` hold to, in their own right or in a subtype, cannot be read, so that an
/// edit could not hold its rule: why the table `path` cannot be changed; else nothing.
String UnreadableDomainOf(const std::filesystem::path& gdb, const TableSchema& schema, StringView path);

/// A relationship class from the definition that the catalogue keeps of it. Throws, saying what is wrong, where it
/// cannot be read.
RelationshipClass RelationshipClassOf(StringView definition);
/// The class of the item; one whose definition cannot be read as `RelationshipClass::Unreadable` gives it, with the
/// tables that `isTable` finds, and those that the catalogue links to it, `linked`, where its text names none.
RelationshipClass ReadGdbRelationshipClass(const GdbItem& item, const std::function<bool(const String&)>& isTable = {},
                                           const StringArray& linked = {});
/// GDAL's form of a class. Its table, if it has one, is there.
std::unique_ptr<GDALRelationship> OgrRelationshipOf(const RelationshipClass& relation);
/// The definition with what GDAL cannot say of the class: how edits are told, whether it is attributed, and whether
/// it holds attachments.
String WithRelationshipRules(StringView definition, const RelationshipClass& relation);

/// Removes, within `revision`, the relationship classes that end at the table of this name or are it, their own
/// tables, and the table's attachments; the table stays. Returns the names of the tables removed.
StringArray RemoveClassesOf(GdbRevision& revision, StringView table);

/// Adds to `schema` the subtypes and editor tracking that the definition of the table `name` states. Where one of them
/// cannot be read, it is left out, and the sentence that says what is wrong is returned; else nothing.
String ReadTableRules(StringView definition, StringView name, TableSchema& schema);
/// The definition with the field domains, subtypes and editor tracking of `schema` in place of those it states.
String WithTableRules(StringView definition, const TableSchema& schema);
/// The definition naming the Global ID field of `schema`, if it has one, as such, where the field's files hold
/// GUIDs.
String WithGlobalIdField(StringView definition, const TableSchema& schema);

}  // namespace kessaline
