/*
 * Works out which tables a maintenance tool offers and which it then treats. Offer lists the
 * tables and feature classes of the connection as suggestions, and Chosen puts the system tables,
 * if asked for, before the user's choice.
 */
#include "tools/administration/database_maintenance.h"

#include "host/data/catalog.h"
#include "tools/administration/database_tools.h"
#include "tools/administration/messages.h"

namespace kessaline {

void MaintainedTables::Offer(Validation& validation) const {
    if (!validation.Has(connection) || validation.HasError(connection))
        return;
    try {
        StringArray names;
        for (const DatasetEntry& entry : OpenWorkspace(validation.Path(connection))->List()) {
            // Cuts off the feature dataset: in "transport/roads" the slash is at 9, so the name
            // starts at 10, "roads". Without a slash, npos + 1 wraps to 0 and the whole name
            // stays.
            if (entry.kind == &DatasetKind::Table || entry.kind == &DatasetKind::FeatureClass)
                names.push_back(entry.name.substr(entry.name.find('/') + 1));
        }
        validation.SetDomain(datasets, Domain::Suggestions(names));
    } catch (const Error&) {
        // The standard checks say what is wrong with the connection.
    }
}

StringArray MaintainedTables::Chosen(const ParameterValues& values) const {
    StringArray tables;
    if (values.Boolean(includeSystem)) {
        const AdministeredDatabase database(values, connection);
        // Tested before the kind of database, so a user without the rights gets an error even
        // where no system tables exist.
        if (!database->IsAdministrator())
            throw Error(msg::NotAdministrator(values.Path(connection)), E_ACCESSDENIED);
        if (database->IsGeodatabase()) {
            for (const char* table :
                 {"releases", "keywords", "settings", "registrations", "compressions", "versions", "states",
                  "state_lineages", "versioned_tables", "conflicts", "historical_markers"})
                tables.push_back(Format("brv.{}", table));
        }
    }
    for (const String& name : values.Texts(datasets))
        tables.push_back(name);
    return tables;
}

}  // namespace kessaline
