#include "host/data/gpkg/domains.h"

#include <cmath>
#include <limits>
#include <numeric>

#include <nlohmann/json.hpp>

#include "host/data/fault_injection.h"
#include "host/data/gpkg/columns.h"
#include "host/data/gpkg/contents.h"
#include "host/data/read_notices.h"
#include "host/data/rules/json_value.h"
#include "platform/error.h"
#include "platform/parallel.h"

namespace kessaline::gpkg {
namespace {

using Json = nlohmann::json;

/// The cache in KiB that a long list of codes is written with, unless the connection keeps a larger one.
constexpr int64_t c_listCache = 131072;

constexpr StringView c_extensionDefinition = "http://www.geopackage.org/spec/#extension_schema";
constexpr StringView c_columnsTable =
    "CREATE TABLE IF NOT EXISTS gpkg_data_columns (table_name TEXT NOT NULL, column_name TEXT NOT NULL, name TEXT, "
    "title TEXT, description TEXT, mime_type TEXT, constraint_name TEXT, CONSTRAINT pk_gdc PRIMARY KEY (table_name, "
    "column_name), CONSTRAINT gdc_tn UNIQUE (table_name, name))";
constexpr StringView c_constraintsTable =
    "CREATE TABLE IF NOT EXISTS gpkg_data_column_constraints (constraint_name TEXT NOT NULL, constraint_type TEXT NOT "
    "NULL, value TEXT, min NUMERIC, {} BOOLEAN, max NUMERIC, {} BOOLEAN, description TEXT, CONSTRAINT gdcc_ntv UNIQUE "
    "(constraint_name, constraint_type, value))";

/// The columns that say whether a range holds its bounds, as version 1.0 of the format names them and as the later
/// ones do.
constexpr std::pair<StringView, StringView> c_firstInclusiveColumns{"minIsInclusive", "maxIsInclusive"},
    c_inclusiveColumns{"min_is_inclusive", "max_is_inclusive"};
constexpr int64_t c_firstVersionId = 0x47503130;

/// Those of the file's table, which another program may have made in either version; else those of the file's
/// version.
std::pair<StringView, StringView> InclusiveColumns(Database& database) {
    if (database.Has("gpkg_data_column_constraints")) {
        const bool first = !database
                                .Value("SELECT 1 FROM pragma_table_info('gpkg_data_column_constraints') WHERE name = "
                                       "'minIsInclusive' COLLATE NOCASE")
                                .IsNull();
        return first ? c_firstInclusiveColumns : c_inclusiveColumns;
    }
    return database.Value("PRAGMA application_id").ToInteger() == c_firstVersionId ? c_firstInclusiveColumns
                                                                                   : c_inclusiveColumns;
}

/// Our notes on the domains, in one entry of the catalogue that no dataset can have.
const String c_notesEntry = "gpkgext_kessaline/domains";

/// Other programs keep the description of a list of codes in a list of its own, of one empty code.
String DescriptionName(StringView domain) {
    return Format("_{}_domain_description", domain);
}

void EnsureSchemaTables(Database& database) {
    EnsureCoreTables(database);
    database.Execute(c_columnsTable);
    const auto [minColumn, maxColumn] = InclusiveColumns(database);
    database.Execute(Format(c_constraintsTable, minColumn, maxColumn));
    for (StringView table : {"gpkg_data_columns", "gpkg_data_column_constraints"})
        RecordExtension(database, String(table), Variant(), "gpkg_schema", c_extensionDefinition, "read-write");
}

/// Our notes on the domains, by name. Where the text cannot be read, none, and the run is told once; `toKeep`, for a
/// change that writes them anew, throws instead, so that what the text holds is not written over.
Json ReadDomainNotes(Database& database, bool toKeep = false, bool* unreadable = nullptr) {
    try {
        return Json::parse(ReadCatalogueObject(database, c_notesEntry));
    } catch (const Error& error) {
        const String cause = Format("The definitions of the domains that the catalogue of the file keeps beside the "
                                    "standard's (their field types, policies and owners) cannot be read: {}.",
                                    error.what());
        if (toKeep)
            throw Error(Format("{} No domain is changed, so that what the text holds is not written over. Mend the "
                               "text, which the table {} of the file holds in the row of {}, with a program that "
                               "writes SQLite.",
                               cause, c_catalogue, c_notesEntry),
                        E_ACCESSDENIED);
        if (unreadable)
            *unreadable = true;
        ReadNotices::PostToRun({0, Format("{} The domains are read without them, their field types taken from their "
                                          "values; a tool that would change a domain is refused.",
                                          cause)});
        return Json::object();
    }
}

/// What our notes say of one domain.
struct DomainNote {
    std::optional<FieldType> fieldType;
    int splitPolicy = 3, mergePolicy = 3;
    String owner;
    /// Whether there is a note that cannot be read.
    bool damaged = false;
};

/// Throws where the note cannot be read, saying what is wrong in it.
DomainNote ReadNote(const Json& note) {
    const JsonValue noted = JsonValue::parse(note.dump());
    const JsonMembers members(noted);
    return {.fieldType = MapFieldType(members.Text("fieldType", "")),
            .splitPolicy = members.Integer("splitPolicy", 3),
            .mergePolicy = members.Integer("mergePolicy", 3),
            .owner = members.Text("owner", "")};
}

String NoteDamage(StringView name, const Error& error) {
    return Format("The definition of the domain {} that the catalogue of the file keeps beside the standard's cannot "
                  "be read: {}.",
                  name, error.what());
}

/// Where the note of `name` cannot be read, none, and the run is told once.
DomainNote NoteOf(const Json& notes, const String& name) {
    const auto found = notes.find(name);
    if (found == notes.end())
        return {};
    try {
        return ReadNote(*found);
    } catch (const Error& error) {
        ReadNotices::PostToRun({0, Format("{} It is read without it, its field type taken from its values; a tool that "
                                          "would change it is refused, so that what the text holds is not written "
                                          "over.",
                                          NoteDamage(name, error))});
        return {.damaged = true};
    }
}

/// Refuses a change of the domain `name` where its note cannot be read: written anew, it would lose what the text
/// holds, such as the domain's field type.
void RequireReadableNote(const Json& notes, const String& name) {
    for (const auto& [stored, note] : notes.items()) {
        if (!EqualsNoCase(stored, name))
            continue;
        try {
            ReadNote(note);
        } catch (const Error& error) {
            throw Error(Format("{} It is not changed, so that what the text holds is not written over. Delete it with "
                               "Delete Domain and create it anew, or mend the text, which the table {} of the file "
                               "holds in the row of {}, with a program that writes SQLite.",
                               NoteDamage(stored, error), c_catalogue, c_notesEntry),
                        E_ACCESSDENIED);
        }
    }
}

/// Of a domain that another program made: numbers if all are, else texts.
FieldType GuessedType(const std::vector<Variant>& values) {
    bool whole = true;
    for (const Variant& value : values) {
        if (value.IsNull())
            continue;
        if (!value.ToDouble())
            return FieldType::Text;
        whole = whole && ParseInteger(value.ToText()).has_value();
    }
    return whole ? FieldType::Integer : FieldType::Double;
}

/// Of two types of fields that a domain serves, the one whose values hold those of both.
FieldType WiderType(FieldType a, FieldType b) {
    const auto isNumber = [](FieldType type) { return static_cast<int>(type) <= static_cast<int>(FieldType::Double); };
    if (a == b)
        return a;
    if (!isNumber(a) || !isNumber(b))
        return FieldType::Text;
    // A Single holds no more digits of a whole number than a LONG has.
    if (std::max(a, b) == FieldType::Single && std::min(a, b) == FieldType::Integer)
        return FieldType::Double;
    return std::max(a, b);
}

/// Of each domain that fields name in the file, the widest of their types that can have a domain.
std::map<String, FieldType, LessNoCase> TypesOfNamingFields(Database& database) {
    std::map<String, FieldType, LessNoCase> types;
    if (!database.Has("gpkg_data_columns"))
        return types;
    for (const Record& row : database.Records(
             "SELECT c.constraint_name, p.type FROM gpkg_data_columns c JOIN pragma_table_info(c.table_name) p ON "
             "p.name = c.column_name COLLATE NOCASE WHERE c.constraint_name IS NOT NULL")) {
        Field field;
        if (!ApplyDeclaredType(row[1].ToText(), field) || !CanHaveDomain(field.type))
            continue;
        const auto [entry, isNew] = types.try_emplace(row[0].ToText(), field.type);
        if (!isNew)
            entry->second = WiderType(entry->second, field.type);
    }
    return types;
}

/// The codes in runs of `c_sortedRun`, each sorted by its text as SQLite's binary collation compares them.
template <class TextOf>
std::vector<size_t> IndexOrderInRuns(size_t count, const TextOf& textOf) {
    constexpr size_t c_sortedRun = 65'536;
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), 0);
    ParallelFor((count + c_sortedRun - 1) / c_sortedRun, [&](size_t run) {
        const auto start = order.begin() + static_cast<ptrdiff_t>(run * c_sortedRun);
        const auto end = order.begin() + static_cast<ptrdiff_t>(std::min(count, (run + 1) * c_sortedRun));
        std::sort(start, end, [&](size_t a, size_t b) { return textOf(a) < textOf(b); });
    });
    return order;
}

}  // namespace

std::vector<AttributeDomain> ReadDomains(Database& database) {
    if (!database.Has("gpkg_data_column_constraints"))
        return {};
    bool notesUnreadable = false;
    const Json notes = ReadDomainNotes(database, false, &notesUnreadable);
    std::map<String, std::vector<Record>, LessNoCase> rowsOf;
    std::vector<String> order;
    for (Record& row : database.Records("SELECT constraint_name, constraint_type, value, min, max, description "
                                        "FROM gpkg_data_column_constraints WHERE constraint_type IN ('enum', 'range') "
                                        "ORDER BY rowid")) {
        const String name = row[0].ToText();
        if (!rowsOf.contains(name))
            order.push_back(name);
        rowsOf[name].push_back(std::move(row));
    }
    // A list without codes has only its description, or nothing but our note.
    for (const auto& [name, note] : notes.items()) {
        if (!rowsOf.contains(name)) {
            order.push_back(name);
            rowsOf[name];
        }
    }
    const auto isDescription = [&](const String& name) {
        return name.size() > 20 && name.starts_with('_') && name.ends_with("_domain_description") &&
               rowsOf.contains(name.substr(1, name.size() - 20));
    };
    const auto typesOfFields = TypesOfNamingFields(database);
    std::vector<AttributeDomain> domains;
    for (const String& name : order) {
        const std::vector<Record>& rows = rowsOf[name];
        if (isDescription(name))
            continue;
        AttributeDomain domain{.name = name};
        domain.type = !rows.empty() && rows[0][1] == "range" ? DomainType::Range : DomainType::CodedValue;
        std::vector<Variant> stored;
        for (const Record& row : rows) {
            for (int column : domain.type == DomainType::Range ? std::vector{3, 4} : std::vector{2})
                stored.push_back(row[column]);
        }
        const DomainNote noted = NoteOf(notes, name);
        if (noted.fieldType && CanHaveDomain(*noted.fieldType)) {
            domain.fieldType = *noted.fieldType;
        } else {
            // A file keeps no type of field for a domain, so that of the fields that name it serves, where its values
            // are of that type.
            const auto named = typesOfFields.find(name);
            const bool fitsFields = named != typesOfFields.end() &&
                                    (domain.type == DomainType::CodedValue || named->second != FieldType::Text) &&
                                    std::ranges::all_of(stored, [&](const Variant& text) {
                                        return text.IsNull() || std::isinf(text.ToDouble().value_or(0)) ||
                                               ValueOfText(text.ToText(), named->second).has_value();
                                    });
            domain.fieldType = fitsFields ? named->second : GuessedType(stored);
            domain.unstatedType.fromFields = fitsFields;
            domain.unstatedType.why = notesUnreadable || noted.damaged ? "its description in the file is damaged"
                                      : notes.contains(name) ? "its description in the file names no type of field"
                                                             : "the file does not say it, as another program made it";
        }
        domain.splitPolicy = static_cast<SplitPolicy>(std::clamp(noted.splitPolicy, 1, 3));
        domain.mergePolicy = static_cast<MergePolicy>(std::clamp(noted.mergePolicy, 1, 3));
        domain.owner = noted.owner;
        const auto value = [&](const Variant& text) {
            const bool none = text.IsNull() || std::isinf(text.ToDouble().value_or(0));
            return none ? Variant() : ValueOfText(text.ToText(), domain.fieldType).value_or(Variant());
        };
        if (domain.type == DomainType::Range && !rows.empty()) {
            domain.minValue = value(rows[0][3]);
            domain.maxValue = value(rows[0][4]);
            domain.description = rows[0][5].ToText();
        } else {
            for (const Record& row : rows)
                domain.codes.push_back({value(row[2]), row[5].ToText()});
            if (const auto described = rowsOf.find(DescriptionName(name)); described != rowsOf.end())
                domain.description = described->second[0][5].ToText();
        }
        domains.push_back(std::move(domain));
    }
    return domains;
}

std::vector<std::pair<String, String>> ReadUnkeptDomains(Database& database) {
    std::vector<std::pair<String, String>> unkept;
    if (!database.Has("gpkg_data_column_constraints"))
        return unkept;
    for (const Record& row : database.Records(
             "SELECT constraint_name, value FROM gpkg_data_column_constraints WHERE constraint_type = 'glob' AND "
             "constraint_name NOT IN (SELECT constraint_name FROM gpkg_data_column_constraints WHERE constraint_type "
             "IN ('enum', 'range')) GROUP BY constraint_name COLLATE NOCASE ORDER BY min(rowid)")) {
        unkept.emplace_back(row[0].ToText(),
                            Format("The domain {} is a pattern that texts must match ({}), a kind of domain that is "
                                   "not kept here, so it is read as no domain.",
                                   row[0].ToText(), row[1].ToText()));
    }
    return unkept;
}

void WriteDomain(Database& database, const AttributeDomain& domain) {
    RequireReadableNote(ReadDomainNotes(database, true), domain.name);
    EnsureSchemaTables(database);
    DropDomain(database, domain.name);
    InjectedFault::Check(DataOperation::Write);
    const auto stored = [](const Variant& value) {
        return value.GetKind() == Variant::Kind::Date ? Variant(value.ToText()) : value;
    };
    if (domain.type == DomainType::Range) {
        // The standard wants both bounds of a range, so one that has none is an infinity, which is no bound either.
        constexpr double c_infinity = std::numeric_limits<double>::infinity();
        const auto bound = [&](const Variant& value, double none) {
            return value.IsNull() ? Variant(none) : stored(value);
        };
        const auto [minColumn, maxColumn] = InclusiveColumns(database);
        database.Execute(
            Format("INSERT INTO gpkg_data_column_constraints (constraint_name, constraint_type, value, min, {}, max, "
                   "{}, description) VALUES (?, 'range', NULL, ?, 1, ?, 1, ?)",
                   minColumn, maxColumn),
            {domain.name, bound(domain.minValue, -c_infinity), bound(domain.maxValue, c_infinity), domain.description});
    } else {
        // A long list would otherwise spill its index pages to the file again and again before the commit; the
        // cache grows only as far as the list needs, and is the connection's own again after it. One that is larger
        // already, as that of our write transactions, stays as it is.
        struct LargerCache {
            Database& database;
            // In KiB where it is negative, else in pages.
            const int64_t before = database.Value("PRAGMA cache_size").Integer();
            const bool raised =
                (before < 0 ? -before : before * database.Value("PRAGMA page_size").Integer() / 1024) < c_listCache;
            explicit LargerCache(Database& connection) : database(connection) {
                if (raised)
                    database.Execute(Format("PRAGMA cache_size = -{}", c_listCache));
            }
            ~LargerCache() {
                if (raised)
                    sqlite3_exec(database.Get(), Format("PRAGMA cache_size = {}", before).c_str(), nullptr, nullptr,
                                 nullptr);
            }
        } const larger(database);
        // Bound as they stand, so the texts of codes that are not texts outlive the statements. A failure keeps the
        // rows before it in its statement, which the share then undoes with the rest; so SQLite need not first copy
        // aside each page of the index that a statement of many codes changes.
        StringArray texts(domain.codes.size());
        for (size_t i = 0; i < texts.size(); ++i) {
            if (!domain.codes[i].code.IsText())
                texts[i] = domain.codes[i].code.ToText();
        }
        const auto textOf = [&](size_t row) -> StringView {
            const Variant& code = domain.codes[row].code;
            return code.IsText() ? StringView(code.Text()) : StringView(texts[row]);
        };
        // Each code keeps the rowid that it would have taken in its turn, so the codes are read in their order; but
        // they are inserted in runs sorted as the table's unique index orders them, so that a list too long for the
        // processor's caches walks that index from one end to the other in each run instead of landing anywhere in
        // it, while the rows of a run stay among the table's last pages.
        const int64_t firstRowid =
            database.Value("SELECT max(rowid) FROM gpkg_data_column_constraints").ToInteger().value_or(0) + 1;
        const std::vector<size_t> order = IndexOrderInRuns(texts.size(), textOf);
        database.InsertRows("INSERT OR FAIL INTO gpkg_data_column_constraints (rowid, constraint_name, "
                            "constraint_type, value, description)",
                            5, order.size(), [&](Statement& insert, int first, size_t turn) {
                                const size_t row = order[turn];
                                insert.BindInteger(first, firstRowid + static_cast<int64_t>(row));
                                insert.BindText(first + 1, domain.name);
                                insert.BindText(first + 2, "enum");
                                insert.BindText(first + 3, textOf(row));
                                insert.BindText(first + 4, domain.codes[row].name);
                            });
        if (!domain.description.empty()) {
            database.Execute("INSERT INTO gpkg_data_column_constraints (constraint_name, constraint_type, value, "
                             "description) VALUES (?, 'enum', '', ?)",
                             {DescriptionName(domain.name), domain.description});
        }
    }
    Json notes = ReadDomainNotes(database, true);
    notes[domain.name] = {{"fieldType", GetFieldType(domain.fieldType)},
                          {"splitPolicy", static_cast<int>(domain.splitPolicy)},
                          {"mergePolicy", static_cast<int>(domain.mergePolicy)},
                          {"owner", domain.owner}};
    WriteCatalogueEntry(database, c_notesEntry, "Domains", notes.dump(-1, ' ', false, Json::error_handler_t::replace));
}

void DropDomain(Database& database, const String& name) {
    if (database.Has("gpkg_data_column_constraints")) {
        database.Execute("DELETE FROM gpkg_data_column_constraints WHERE constraint_name IN (?, ?) COLLATE NOCASE",
                         {name, DescriptionName(name)});
    }
    Json notes = ReadDomainNotes(database, true);
    for (auto entry = notes.begin(); entry != notes.end();)
        entry = EqualsNoCase(entry.key(), name) ? notes.erase(entry) : std::next(entry);
    if (database.Has("gpkgext_kessaline_datasets"))
        WriteCatalogueEntry(database, c_notesEntry, "Domains",
                            notes.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::map<String, String, LessNoCase> ReadColumnDomains(Database& database, const String& table) {
    std::map<String, String, LessNoCase> domains;
    if (!database.Has("gpkg_data_columns"))
        return domains;
    for (const Record& row : database.Records("SELECT column_name, constraint_name FROM gpkg_data_columns "
                                              "WHERE table_name = ? COLLATE NOCASE AND constraint_name IS NOT NULL",
                                              {table}))
        domains[row[0].ToText()] = row[1].ToText();
    return domains;
}

void WriteColumnDomains(Database& database, const String& table,
                        const std::vector<std::pair<String, String>>& domains) {
    const bool any = std::ranges::any_of(domains, [](const auto& entry) { return !entry.second.empty(); });
    if (!any && !database.Has("gpkg_data_columns"))
        return;
    EnsureSchemaTables(database);
    for (const auto& [column, domain] : domains) {
        if (!domain.empty()) {
            database.Execute(
                "INSERT INTO gpkg_data_columns (table_name, column_name, constraint_name) VALUES (?, ?, ?) "
                "ON CONFLICT (table_name, column_name) DO UPDATE SET constraint_name = excluded.constraint_name",
                {table, column, domain});
        } else {
            database.Execute("UPDATE gpkg_data_columns SET constraint_name = NULL WHERE table_name = ? COLLATE NOCASE "
                             "AND column_name = ? COLLATE NOCASE",
                             {table, column});
        }
    }
}

void WriteColumnDescriptions(Database& database, const String& table, const std::vector<ColumnDescription>& columns) {
    const bool any = std::ranges::any_of(
        columns, [](const ColumnDescription& column) { return !column.title.empty() || !column.mimeType.empty(); });
    if (!any && !database.Has("gpkg_data_columns"))
        return;
    EnsureSchemaTables(database);
    for (const ColumnDescription& column : columns) {
        const Variant title = column.title.empty() ? Variant() : Variant(column.title);
        const Variant mimeType = column.mimeType.empty() ? Variant() : Variant(column.mimeType);
        if (!title.IsNull() || !mimeType.IsNull()) {
            database.Execute(
                "INSERT INTO gpkg_data_columns (table_name, column_name, title, mime_type) VALUES (?, ?, ?, ?) "
                "ON CONFLICT (table_name, column_name) DO UPDATE SET title = excluded.title, "
                "mime_type = excluded.mime_type",
                {table, column.column, title, mimeType});
        } else {
            database.Execute("UPDATE gpkg_data_columns SET title = NULL, mime_type = NULL WHERE table_name = ? "
                             "COLLATE NOCASE AND column_name = ? COLLATE NOCASE",
                             {table, column.column});
        }
    }
}

}  // namespace kessaline::gpkg
