#pragma once

#include "host/data/gpkg/table_definition.h"
#include "host/data/workspace.h"

/// The tables that say what a file holds: the standard's, and our own catalogue for what those cannot say.
namespace kessaline::gpkg {

/// Throws when the file is a database of another sort. One without any table counts as empty.
void RequireGpkg(Database& database);
/// Adds those of the standard's tables that are missing.
void EnsureCoreTables(Database& database);

/// Whether the name is of the sort that the standard, SQLite and our catalogue keep for themselves.
bool IsReservedName(StringView name);
std::vector<DatasetEntry> ListContents(Database& database);

/// Enters a table that has just been created.
void RegisterTable(Database& database, const TableDefinition& table);
/// These see to the spatial index, and to every row that speaks of the table or the column.
void DropTable(Database& database, const String& name);
void RenameTable(Database& database, const TableDefinition& table, const String& newName);
/// Rewrites the metadata trigger that some writers made with "NEW.column_nameIS", which SQLite rejects as soon as a
/// change of a table's structure makes it read every trigger of the file, as it was meant: "NEW.column_name IS".
void MendMisspeltTriggers(Database& database);
void NoteColumnDropped(Database& database, const String& table, const String& column);
void NoteColumnAltered(Database& database, const String& table, const String& column, const String& newName);

void DeclareExtension(Database& database, const TableDefinition& table, StringView extension, StringView scope);
/// Records once that the file uses `extension` for `table` and `column` (either may be null), in the file `schema`:
/// the standard's key takes two rows of a null column for two rows, so a plain insert would add one at every call.
/// Copies that earlier writers left of the same row go.
void RecordExtension(Database& database, const Variant& table, const Variant& column, StringView extension,
                     StringView definition, StringView scope, StringView schema = "main");
/// Declares that the shape column holds a type beyond the core of the standard; does nothing for the others.
void DeclareShapeType(Database& database, const TableDefinition& table, WkbType type);

/// None where the file has recorded none.
std::optional<WKSEnvelope> RecordedExtent(Database& database, const String& table);
/// Also stamps the time of the change.
void RecordExtent(Database& database, const String& table, const WKSEnvelope& extent);

/// Our catalogue has a row for each dataset that we made or changed, with notes whose form its kind decides. Other
/// programs do not show tables with its prefix.
inline constexpr StringView c_catalogue = "gpkgext_kessaline_datasets";
String ReadCatalogueNotes(Database& database, const String& name);
/// Those of notes that are a JSON object: "{}" where there are none. Throws, saying in our words what is wrong, where
/// the text holds no object.
String ReadCatalogueObject(Database& database, const String& name);
void WriteCatalogueEntry(Database& database, const String& name, const DatasetKind& kind, const String& group,
                         const String& notes);
/// An entry of what is no dataset.
void WriteCatalogueEntry(Database& database, const String& name, StringView kind, const String& notes);
void RenameCatalogueEntry(Database& database, const String& name, const String& newName);
/// The relationship classes, each with its own entry.
std::vector<RelationshipClass> ReadRelationshipClasses(Database& database);
void WriteRelationshipClass(Database& database, const RelationshipClass& relation);
void DropRelationshipClass(Database& database, const String& name);
void DropCatalogueEntry(Database& database, const String& name);

}  // namespace kessaline::gpkg
