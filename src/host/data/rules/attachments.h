#pragma once

#include <set>

#include "host/data/edit_session.h"
#include "host/data/rules/relationship_class.h"

namespace kessaline {

/// Files kept with the rows of a table of a geodatabase or of memory. A table `T` with attachments has a table
/// "T__ATTACH" (ATTACHMENTID, REL_OBJECTID, CONTENT_TYPE, ATT_NAME, DATA_SIZE, DATA), one row per file, and a
/// composite one-to-many relationship class "T__ATTACHREL" from the ids of `T` to REL_OBJECTID, marked as one of
/// attachments. A .gpkg also shows it in the form of the standard's related tables (a "media" relation whose mapping
/// table is a view of REL_OBJECTID and ATTACHMENTID), which other programs read. Both lie where `T` lies, in its
/// feature dataset if it is in one.
///
/// Guarantees:
/// - Enabling makes the table and the class together or neither; disabling deletes both, and so does deleting `T`.
/// - Deleting a row of `T`, in any edit, deletes its attachments in the same edit (the class is composite).
/// - An attachment belongs to a row that is there when it is added; its DATA_SIZE is the length of its DATA.
class Attachments {
public:
    struct Info {
        ObjectId id = -1;
        /// The row of `T` that it belongs to.
        ObjectId row = -1;
        String name;
        String contentType;
        int64_t size = 0;
    };

    static String TableName(StringView table) { return String(table) + "__ATTACH"; }
    static String ClassName(StringView table) { return String(table) + "__ATTACHREL"; }

    /// Whether the workspace of the table can keep attachments, and the table is none of theirs itself.
    static bool CanHold(Table& table);
    /// Whether the table holds the attachments of another.
    static bool HoldsAttachments(Table& table);
    /// None when the table has none.
    static std::optional<Attachments> Of(Table& table);
    /// Throws when the table cannot hold attachments, or has them already. Returns the name of the table of its
    /// files: `TableName` of its own, or, where its workspace does not take that name, one that it does.
    static String Enable(Table& table);
    /// Throws when the table has none.
    static void Disable(Table& table);

    const RelationshipClass& Class() const { return m_class; }
    /// The table of the files, to be edited with `Add` and `Delete`.
    TablePtr Files() const { return m_files; }

    /// Whether the table has a row of this id.
    bool IsRow(ObjectId row);
    /// Throws when `row` is no row of the table. Returns the new attachment's id.
    ObjectId Add(AutoEditSession& files, ObjectId row, StringView name, StringView contentType, Blob data);
    /// Those of the rows listed, or of all rows; in the order of their ids.
    std::vector<Info> List(const std::optional<std::set<ObjectId>>& rows = std::nullopt) const;

private:
    Attachments(Table& table, RelationshipClass relation, TablePtr files);

    Table* m_table;
    RelationshipClass m_class;
    TablePtr m_files;
    /// Read when the first attachment is added.
    std::optional<std::set<ObjectId>> m_rows;
};

}  // namespace kessaline
