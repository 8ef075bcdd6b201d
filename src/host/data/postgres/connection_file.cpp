#include "host/data/postgres/connection_file.h"

#include <map>

#include "host/data/files/text_encoding.h"
#include "platform/directories.h"
#include "platform/error.h"

namespace kessaline {
namespace {

constexpr StringView c_instancePrefix = "brv:", c_platformPrefix = "brv:postgresql:";
constexpr StringView c_connectionKeys[] = {"SERVER", "INSTANCE", "DATABASE", "AUTHENTICATION_MODE", "USER"};
constexpr StringView c_versionKeys[] = {"VERSION", "HISTORICAL_NAME", "HISTORICAL_TIMESTAMP"};

/// No message repeats the file's content, for a wrong line may be a password.
std::map<String, String> ReadValues(const String& path) {
    std::map<String, String> values;
    for (int number = 0; const String& line : Split(WithoutByteOrderMark(ReadFile(path)), '\n')) {
        ++number;
        if (Trim(line).empty() || Trim(line).starts_with('#'))
            continue;
        const size_t equals = line.find('=');
        const String key = equals == String::npos ? "" : ToUpper(Trim(line.substr(0, equals)));
        const String value(Trim(StringView(line).substr(equals + 1)));
        if (key == "PASSWORD")
            throw Error("A connection file must not hold a password. Move it to ~/.pgpass, or give it in PGPASSWORD.");
        const bool isVersion = std::ranges::count(c_versionKeys, key) > 0;
        if (isVersion && !value.empty())
            throw Error(Format("It names a version in {}, and this database has no versions.", key));
        if (!isVersion && std::ranges::count(c_connectionKeys, key) == 0)
            throw Error(Format("Line {} is not KEY=value with one of the keys SERVER, INSTANCE, DATABASE, "
                               "AUTHENTICATION_MODE and USER.",
                               number));
        values[key] = value;
    }
    return values;
}

}  // namespace

ConnectionProperties ConnectionProperties::Read(const String& path) {
    std::map<String, String> values = ReadValues(path);
    String instance = values["INSTANCE"];
    if (StartsWithNoCase(instance, c_platformPrefix))
        instance = Trim(instance.substr(c_platformPrefix.size()));
    else if (StartsWithNoCase(instance, c_instancePrefix))
        throw Error("It is for another kind of database than PostgreSQL.");

    ConnectionProperties properties{.database = values["DATABASE"]};
    if (!EqualsNoCase(values["AUTHENTICATION_MODE"], "OSA"))
        properties.user = values["USER"];
    // Each is "host" or "host,port", and the instance may be the port alone.
    for (const String& address : {ParseInteger(instance) ? ',' + instance : instance, values["SERVER"]}) {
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
