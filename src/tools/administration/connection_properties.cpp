#include "tools/administration/connection_properties.h"

#include "host/data/catalog.h"

namespace kessaline {
namespace {

struct Platform {
    StringView keyword, prefix;
    bool hasDatabase, hasVersions;
};

constexpr Platform c_platforms[] = {
    {"SQL_SERVER", "sqlserver:", true, true},
    {"ORACLE", "oracle$", false, true},
    {"DB2", "db2$", false, true},
    {"DB2ZOS", "db2zos:", false, true},
    {"INFORMIX", "informix:", false, true},
    {"NETEZZA", "netezza:", false, false},
    {"POSTGRESQL", "postgresql:", true, true},
    {"TERADATA", "teradata:", false, false},
    {"SAP HANA", "hana:", false, false},
    {"ALTIBASE", "altibase$", false, false},
    {"DAMENG", "dameng$", false, false},
};

const Platform* PlatformOf(StringView keyword) {
    const auto found =
        std::ranges::find_if(c_platforms, [&](const Platform& p) { return EqualsNoCase(p.keyword, keyword); });
    return found == std::end(c_platforms) ? nullptr : &*found;
}

/// ISO 8601, as the file keeps a moment.
String IsoMoment(const DateTime& moment) {
    String text = moment.Text();
    return text.size() == 10 ? text + "T00:00:00" : ReplaceAll(text, " ", "T");
}

}  // namespace

bool IsUserDatabase(StringView platform, StringView database) {
    static constexpr StringView c_sqlServerSystem[] = {"master", "model", "msdb", "tempdb"};
    if (Trim(database).empty())
        return false;
    if (EqualsNoCase(platform, "SQL_SERVER"))
        return std::ranges::none_of(c_sqlServerSystem,
                                    [&](StringView name) { return EqualsNoCase(name, Trim(database)); });
    return EqualsNoCase(platform, "POSTGRESQL") && !EqualsNoCase(Trim(database), "postgres");
}

ConnectionChoices ConnectionChoicesOf(const ParameterValues& values, const ConnectionParameters& parameters) {
    ConnectionChoices choices;
    const String& keyword = values.Text(parameters.platform);
    const String& instance = values.Parameters()[parameters.instance].text;
    const Platform* const platform = PlatformOf(keyword);
    ConnectionFile& file = choices.file;

    if (platform && platform->keyword == "DB2") {
        file.server = "local_db2";
    } else if (platform && platform->keyword == "POSTGRESQL") {
        // The instance is what SERVER takes: a host, "host,port", or the folder of a socket.
        file.server = String(Trim(instance));
    } else {
        file.server = String(Trim(StringView(instance).substr(0, instance.find('/'))));
    }
    if (file.server.empty())
        choices.missing = "The instance names no server.";

    if (!platform || !platform->hasVersions)
        choices.versionsApply = false;
    if (platform && platform->hasDatabase) {
        choices.databaseApplies = true;
        const String& database = values.Text(parameters.database);
        if (IsUserDatabase(platform->keyword, database)) {
            file.database = database;
        } else {
            choices.needsDatabase = true;
            choices.versionsApply = choices.versionsApply && Trim(database).empty();
            if (platform->keyword == "POSTGRESQL")
                file.database = "postgres";
        }
    }
    if (!platform || Trim(instance).empty()) {
        choices.missing = "Give a database platform and an instance.";
    } else {
        file.instance = Format("brv:{}{}", platform->prefix, instance);
        if (platform->keyword == "ORACLE" && !values.Text(parameters.schema).empty())
            file.instance += '$' + values.Text(parameters.schema);
    }

    if (values.Has(parameters.databaseAuthentication) ? values.Boolean(parameters.databaseAuthentication) : true) {
        choices.credentialsApply = true;
        file.authenticationMode = "DBMS";
        file.user = values.Text(parameters.user);
        choices.saveApplies = !file.user.empty() && values.Has(parameters.password);
        if (!choices.saveApplies && choices.missing.empty())
            choices.missing = "Database authentication needs a user name and a password.";
    } else {
        file.authenticationMode = "OSA";
    }

    if (choices.versionsApply) {
        const String& type = values.Text(parameters.versionType);
        const String& version = values.Text(parameters.version);
        if (EqualsNoCase(type, "TRANSACTIONAL") || EqualsNoCase(type, "HISTORICAL")) {
            choices.versionApplies = true;
            (EqualsNoCase(type, "TRANSACTIONAL") ? file.version : file.historicalName) = version;
        } else if (EqualsNoCase(type, "POINT_IN_TIME")) {
            choices.dateApplies = true;
            if (const auto moment = values.Get<DateTime>(parameters.date))
                file.historicalTimestamp = IsoMoment(*moment);
        }
    }
    return choices;
}

String ConnectionFilePath(const ParameterValues& values, int folder, int name) {
    GPCatalogPath path(values.Path(folder));
    path.AppendFile(values.Text(name));
    if (path.GetExtension().empty())
        path.SetExtension("brv");
    return path.Text();
}

}  // namespace kessaline
