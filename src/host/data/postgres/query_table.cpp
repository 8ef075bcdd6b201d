/*
 * Turns the text of a query into a table that the rest of the program can read. RelationOf asks
 * the server for the layout of the result and builds a Relation from it, both for
 * DescribePostgresQuery, which hands back what was learned, and for QueryTable, which keeps the
 * relation. QueryTable then settles what a bare layout leaves open: which tables the query reads,
 * how its rows are identified and which shapes belong to the chosen geometry type. These steps
 * share one connection and change the same relation, so their order matters.
 */
#include "host/data/postgres/query_table.h"

#include "host/data/key_field.h"
#include "host/data/where_clause.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

/// The query as a subquery, which the server accepts only if it is one statement that returns rows and changes none.
/// The line break ends a last comment.
String Subquery(StringView query) {
    // Closing semicolons would be a syntax error inside the parentheses, so they go one at a time:
    // "SELECT 1 ; ;" becomes "SELECT 1". One that stands between two statements stays, and the
    // server refuses it.
    query = Trim(query);
    while (query.ends_with(';'))
        query = Trim(query.substr(0, query.size() - 1));
    return Format("({}\n) AS query", query);
}

Relation RelationOf(Connection& connection, StringView query) {
    // By itself first: a text with unbalanced parentheses could else be valid as part of ours.
    connection.Describe(String(query));
    const SqlResult result = connection.Describe("SELECT * FROM " + Subquery(query));
    const PGresult* const layout = result.Get();

    std::vector<DeclaredColumn> columns;
    StringArray names, quoted;
    for (int i = 0; i < Pq().nfields(layout); ++i) {
        String name = Pq().fname(layout, i);
        // The columns of a subquery must have distinct names to be selected. "id", "ID", "id"
        // become "id", "ID_1", "id_2". Cutting the name to 56 bytes leaves room for the suffix
        // within the 63 bytes that PostgreSQL keeps of a name.
        for (int n = 1; FindNoCase(names, name); ++n)
            name = Format("{}_{}", LeftBytes(Pq().fname(layout, i), 56), n);
        // A computed column has table 0 and column 0, so the inner SELECT finds no row and its
        // result is null. The type modifier is what makes the type come back as "numeric(10,2)"
        // and not as "numeric".
        const SqlResult about = connection.Run(
            "SELECT format_type($1, $2), (SELECT attnotnull FROM pg_attribute WHERE attrelid = $3 AND attnum = $4)",
            {std::to_string(Pq().ftype(layout, i)), std::to_string(Pq().fmod(layout, i)),
             std::to_string(Pq().ftable(layout, i)), std::to_string(Pq().ftablecol(layout, i))});
        columns.push_back({.name = name, .type = about.Text(0, 0), .nullable = !about.Boolean(0, 1)});
        quoted.push_back(QuoteIdentifier(name));
        names.push_back(std::move(name));
    }
    // The list after the alias renames the columns by position, as in AS query("id", "ID_1").
    // Without columns it is left out, since empty parentheses are not valid there.
    return Relation::Of(connection, Subquery(query) + (names.empty() ? "" : '(' + Join(quoted, ", ") + ')'), columns);
}

// One integer field serves as the key by itself, and its values are the ids. Anything else, no
// field at all included, makes the server number the rows in a fixed order.
void IdentifyRows(Relation& relation, const StringArray& oidFields) {
    const Fields& fields = relation.schema.fields;
    StringArray order;
    for (const String& name : oidFields) {
        const std::optional<int> field = fields.Find(name);
        if (!field)
            throw Error(msg::FieldNotFound(name, "the result of the query"));
        if (!QueryDescription::CanIdentifyRows(fields[*field]))
            throw Error(Format("The field {} is of a type that cannot identify rows.", name), E_INVALIDARG);
        if (oidFields.size() == 1 && IsIntegerType(fields[*field].type)) {
            relation.schema.fields[*field] = AsKeyField(fields[*field]);
            return;
        }
        // Types that have no field type of their own are read as text, and some of them, such as
        // json, cannot be sorted unless they are cast.
        order.push_back(relation.columns[*field] + (fields[*field].type == FieldType::Text ? "::text" : ""));
    }
    // Should the fields not tell all rows apart, the rest of each row keeps the numbers steady.
    order.push_back("(query.*)::text");
    // Must use the alias that Subquery gives. For a text field a and an integer field b the order
    // is "a"::text, "b", (query.*)::text.
    relation.NumberRows(Join(order, ", "));
}

/// To be asked in the transaction that described the query, which holds a lock on all that it mentions.
StringArray TablesLocked(Connection& connection) {
    // DISTINCT, since one relation may be locked in several modes. The kinds kept are tables,
    // partitioned tables, views, materialized views and foreign tables, which leaves out indexes.
    const SqlResult rows = connection.Run(
        "SELECT DISTINCT n.nspname || '.' || c.relname FROM pg_locks l JOIN pg_class c ON c.oid = l.relation "
        "JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE l.pid = pg_backend_pid() AND c.relkind IN ('r', 'p', 'v', 'm', 'f') AND n.nspname <> 'pg_catalog'");
    StringArray names;
    for (int row = 0; row < rows.RowCount(); ++row)
        names.push_back(rows.Text(row, 0));
    return names;
}

class QueryTable final : public RelationTable {
public:
    QueryTable(std::shared_ptr<ServerWorkspace> server, StringView name, const QueryDescription& description)
        : RelationTable(std::move(server)), m_name(name) {
        const ConnectionPtr connection = m_server->BeginReading();
        m_relation = RelationOf(*connection, description.query);
        for (const String& source : TablesLocked(*connection)) {
            if (m_server->Find(source))
                m_sources.push_back(m_server->OpenTable(source));
        }
        // An outer join puts nulls where the column's own table allows none.
        for (Field& field : m_relation.schema.fields)
            field.nullable = true;
        // After the loop above, which would else make the numbered id nullable again.
        IdentifyRows(m_relation, description.oidFields);
        if (!m_relation.ShapeField())
            return;
        m_relation.schema.geometry = description.geometry;
        // Only a column whose declared type does not settle the dimension needs the test. Solids
        // count as polygons through least. Null shapes stay: for lines, least skips the null and
        // gives 2, so the test is null OR false, which is null, and coalesce makes it true.
        if (Dimension(ShapeTypeOf(m_relation.shapes.container)) != Dimension(description.geometry.type)) {
            m_relation.condition =
                kessaline::Format("coalesce(ST_IsEmpty({0}) OR least(ST_Dimension({0}), 2) = {1}, true)",
                                  m_relation.ShapeSql(), Dimension(description.geometry.type));
        }
    }

    String Name() const override { return m_name; }

    String Path() const override { return m_server->Path(); }
    std::vector<TablePtr> Sources() const override { return m_sources; }

private:
    const Relation& GetRelation() const override { return m_relation; }

    String m_name;
    Relation m_relation;
    std::vector<TablePtr> m_sources;
};

}  // namespace

bool QueryDescription::CanIdentifyRows(const Field& field) {
    return IsIntegerType(field.type) || field.type == FieldType::Text || field.type == FieldType::Guid ||
           field.type == FieldType::Date;
}

// The SRID is taken before the return moves the fields out of the relation; it is empty where the
// result has no shapes.
QueryDescription DescribePostgresQuery(const ServerWorkspace& server, StringView query) {
    Relation relation = RelationOf(*server.BeginReading(), query);
    const String srid = relation.ShapeField() ? std::to_string(relation.shapes.srid) : "";
    return {String(query), std::move(relation.schema.fields), relation.schema.geometry, srid};
}

// The constructor already asks the server, so a query that no longer works throws here and not at
// the first read.
TablePtr OpenPostgresQuery(std::shared_ptr<ServerWorkspace> server, StringView name,
                           const QueryDescription& description) {
    return std::make_shared<QueryTable>(std::move(server), name, description);
}

}  // namespace kessaline
