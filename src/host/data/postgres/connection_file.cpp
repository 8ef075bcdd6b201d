/*
 * Turns the KEY=value text of a connection file into the properties that open a PostgreSQL
 * session, and a `ConnectionFile` back into such text. `ConnectionProperties::Read` parses with
 * `ConnectionFile::Read`, which judges the form of the lines, then hands the result to `Of`, which
 * checks what the values mean together. One table of keys drives both parsing and writing, so the
 * two know the same names.
 */
#include "host/data/postgres/connection_file.h"

#include <map>

#include "host/data/files/text_encoding.h"
#include "platform/directories.h"
#include "platform/error.h"
#include "platform/messages.h"

namespace kessaline {
namespace {

constexpr StringView c_instancePrefix = "brv:";

// Ties a key's spelling to the member that holds its value. A new key needs a row in the table
// below and a mention in the error of `Read` that lists them.
struct Key {
    StringView name;
    String ConnectionFile::*value;
};

/// In the order in which they are written.
const Key c_keys[] = {
    {"SERVER", &ConnectionFile::server},
    {"INSTANCE", &ConnectionFile::instance},
    {"DATABASE", &ConnectionFile::database},
    {"AUTHENTICATION_MODE", &ConnectionFile::authenticationMode},
    {"USER", &ConnectionFile::user},
    {"VERSION", &ConnectionFile::version},
    {"HISTORICAL_NAME", &ConnectionFile::historicalName},
    {"HISTORICAL_TIMESTAMP", &ConnectionFile::historicalTimestamp},
};

/// Neither key nor value may break a line, or a value could add a key of its own.
String OneLine(StringView value) {
    String line(Trim(value));
    std::ranges::replace_if(
        line, [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return line;
}

}  // namespace

ConnectionFile ConnectionFile::Read(const String& path) {
    ConnectionFile file;
    for (int number = 0; const String& line : Split(WithoutByteOrderMark(ReadFile(path)), '\n')) {
        // Counted before blank and comment lines are skipped, so that a message gives the line's
        // place in the file.
        ++number;
        if (Trim(line).empty() || Trim(line).starts_with('#'))
            continue;
        const size_t equals = line.find('=');
        const String key = equals == String::npos ? "" : ToUpper(Trim(line.substr(0, equals)));
        if (key == "PASSWORD")
            throw Error("A connection file must not hold a password. Move it to ~/.pgpass, or give it in PGPASSWORD.");
        // A line without "=" arrives here with an empty key, which the table lacks, so it throws
        // before `equals + 1` could wrap to 0.
        const auto known = std::ranges::find(c_keys, StringView(key), &Key::name);
        if (known == std::end(c_keys))
            throw Error(Format("Line {} is not KEY=value with one of the keys SERVER, INSTANCE, DATABASE, "
                               "AUTHENTICATION_MODE, USER, VERSION, HISTORICAL_NAME and HISTORICAL_TIMESTAMP.",
                               number));
        // The split is at the first "=", so later ones stay in the value; a repeated key
        // overwrites what came before.
        file.*known->value = String(Trim(StringView(line).substr(equals + 1)));
        if (key == "SERVER" || key == "INSTANCE")
            file.mixedCaseServerKeys =
                Trim(line.substr(0, equals)).starts_with(key == "SERVER" ? "Server" : "Instance");
    }
    return file;
}

String ConnectionFile::Text() const {
    String text;
    for (const Key& key : c_keys) {
        const String value = OneLine(this->*key.value);
        if (value.empty())
            continue;
        const bool mixed = mixedCaseServerKeys && (key.name == "SERVER" || key.name == "INSTANCE");
        text += Format("{}={}\n", mixed ? (key.name == "SERVER" ? "Server" : "Instance") : key.name, value);
    }
    return text;
}

String ConnectionFile::Platform() const {
    const StringView instance = Trim(this->instance);
    if (!StartsWithNoCase(instance, c_instancePrefix))
        return "postgresql";
    const StringView rest = instance.substr(c_instancePrefix.size());
    // Without ":" or "$" the search gives npos, which `min` cuts to the length of the rest.
    return ToLower(rest.substr(0, std::min(rest.find_first_of(":$"), rest.size())));
}

ConnectionProperties ConnectionProperties::Read(const String& path) {
    return Of(ConnectionFile::Read(path), path);
}

ConnectionProperties ConnectionProperties::Of(const ConnectionFile& file, const String& path) {
    const String platform = file.Platform();
    if (platform != "postgresql")
        throw Error(msg::CannotOpenWorkspace(path).With(Format("No client for {} is installed.", platform)));
    const int named = !file.version.empty() + !file.historicalName.empty() + !file.historicalTimestamp.empty();
    if (named > 1)
        throw Error(msg::CannotOpenWorkspace(path).With(
            "It names more than one of VERSION, HISTORICAL_NAME and HISTORICAL_TIMESTAMP; a connection reads one."));
    ArchiveMoment historical{.marker = file.historicalName};
    if (!file.historicalTimestamp.empty()) {
        historical.at = DateTime::Parse(file.historicalTimestamp);
        // Let through, a moment that did not parse would leave `historical` unset, and the present
        // rows would be read instead.
        if (!historical.at)
            throw Error(msg::CannotOpenWorkspace(path).With(
                "Its HISTORICAL_TIMESTAMP is no date and time, such as 2024-03-01T10:00:00Z."));
    }

    String instance(Trim(file.instance));
    if (StartsWithNoCase(instance, c_instancePrefix))
        instance = Trim(instance.substr(instance.find(':', c_instancePrefix.size()) + 1));
    ConnectionProperties properties{.database = file.database, .version = file.version, .historical = historical};
    // Under OSA a user named in the file is dropped and left to libpq; any other mode, even an
    // empty one, passes it on.
    if (!EqualsNoCase(file.authenticationMode, "OSA"))
        properties.user = file.user;
    // Each is "host" or "host,port", and the instance may be the port alone.
    for (const String& address : {ParseInteger(instance) ? ',' + instance : instance, file.server}) {
        // The server comes second, so its host or port replaces the instance's.
        // "brv:postgresql:db1,5433" has become "db1,5433" and sets both; "5433" has become
        // ",5433", whose comma at 0 sets the port alone; "db1" has no comma, so its size stands in
        // and only the host is set.
        const size_t comma = std::min(address.rfind(','), address.size());
        if (comma > 0)
            properties.host = Trim(address.substr(0, comma));
        if (comma < address.size())
            properties.port = Trim(address.substr(comma + 1));
    }
    if (properties == ConnectionProperties())
        throw Error("It names no server and no database.");
    return properties;
}

}  // namespace kessaline
