#include "host/data/raster/wcs_coverage.h"

#include <cctype>
#include <mutex>

#include <pugixml.hpp>

#include "host/data/files/http.h"
#include "host/data/files/xml_decoding.h"
#include "host/data/raster/raster_format.h"
#include "platform/error.h"

namespace kessaline {
namespace {

constexpr StringView c_textStart = "<WCS_GDAL>";

size_t FindNoCase(StringView text, StringView part) {
    return ToLower(text).find(ToLower(part));
}

/// The text of the first element below `node` whose name, without its namespace prefix, is `name`.
String ChildText(const pugi::xml_node& node, StringView name) {
    for (const pugi::xml_node child : node.children()) {
        const StringView own = child.name();
        const size_t colon = own.find(':');
        if (EqualsNoCase(colon == StringView::npos ? own : own.substr(colon + 1), name))
            return String(Trim(child.text().get()));
    }
    return {};
}

String LocalName(const pugi::xml_node& node) {
    const StringView own = node.name();
    const size_t colon = own.find(':');
    return String(colon == StringView::npos ? own : own.substr(colon + 1));
}

struct CachedLogin {
    String base;
    std::optional<ServerLogin> login;
};
std::mutex c_cacheLock;
std::optional<CachedLogin> c_cache;

/// The address's own login, else the cached one of its service.
std::optional<ServerLogin> LoginOf(const WcsAddress& address) {
    if (address.login)
        return address.login;
    const std::lock_guard lock(c_cacheLock);
    return c_cache && c_cache->base == address.base ? c_cache->login : std::nullopt;
}

String Escaped(StringView text) {
    String escaped;
    for (const char c : text) {
        if (std::isalnum(static_cast<unsigned char>(c)) || String("-._~").find(c) != String::npos)
            escaped += c;
        else
            escaped += Format("%{:02X}", static_cast<unsigned char>(c));
    }
    return escaped;
}

/// The version number that requests carry: the version text up to the first character that is no digit or dot, so
/// that an address whose "version=" comes before its "coverage=" still speaks a version the service knows.
String RequestVersion(const WcsAddress& address) {
    const size_t end = address.version.find_first_not_of("0123456789.");
    const String number = address.version.substr(0, end);
    return number.empty() ? String("1.0.0") : number;
}

/// The XML document that the service answers the request with. It is held in memory alone, so that a run that ends
/// while it is read, however it ends, leaves nothing of it.
pugi::xml_document Fetch(const WcsAddress& address, StringView request, StringView what) {
    const String url = Format("{}SERVICE=WCS&VERSION={}&REQUEST={}", address.base, RequestVersion(address), request);
    ServerConnection connection;
    const ServerAnswer answer = connection.Ask({.address = url, .login = LoginOf(address), .agent = "WCS Layer"});
    if (answer.failure != 0 || answer.status >= 400) {
        const std::optional<String> problem = ServerProblem(url, answer.status, answer.failureWords);
        throw Error(Format("Cannot download {}: {}.", WithoutPassword(url),
                           problem                       ? *problem
                           : answer.failureWords.empty() ? Format("its server answered with HTTP {}", answer.status)
                                                         : answer.failureWords),
                    E_FAIL);
    }
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(answer.body.data(), answer.body.size());
    if (!parsed)
        throw Error(Format("{} answers with no {} of a coverage service: {}.", address.base, what, XmlProblem(parsed)),
                    E_FAIL);
    return document;
}

/// The first element below `node`, at any depth, whose local name is one of the names.
pugi::xml_node FindElement(const pugi::xml_node& node, std::initializer_list<StringView> names) {
    for (const pugi::xml_node child : node.children()) {
        for (const StringView name : names)
            if (EqualsNoCase(LocalName(child), name))
                return child;
        if (const pugi::xml_node found = FindElement(child, names))
            return found;
    }
    return {};
}

}  // namespace

WcsAddress ParseWcsAddress(StringView text) {
    String address(Trim(text));
    WcsAddress parsed{.version = "1.0.0"};
    if (const size_t at = FindNoCase(address, "version="); at != String::npos && at > 0) {
        parsed.version = address.substr(at + 8);
        address.resize(at);
    }
    if (const size_t at = FindNoCase(address, "coverage="); at != String::npos && at > 0) {
        parsed.coverage = address.substr(at + 9);
        if (parsed.coverage.ends_with('&'))
            parsed.coverage.pop_back();
        address.resize(at);
    }
    if (!address.ends_with('?'))
        address += '?';
    parsed.login = TakeServerLogin(address);
    parsed.base = std::move(address);
    return parsed;
}

String WcsCoverageAddress(const WcsAddress& address, StringView coverage) {
    String base = address.base;
    if (const size_t scheme = base.find("://"); address.login && scheme != String::npos)
        base.insert(scheme + 3, Format("{}:{}@", Escaped(address.login->user), Escaped(address.login->password)));
    return Format("{}coverage={}", base, coverage);
}

void ForgetWcsLogin() {
    const std::lock_guard lock(c_cacheLock);
    c_cache.reset();
}

std::vector<WcsCoverageEntry> ListWcsCoverages(const WcsAddress& address) {
    const std::optional<ServerLogin> login = LoginOf(address);
    pugi::xml_document document;
    try {
        document = Fetch(address, "GetCapabilities", "capabilities");
    } catch (const Error&) {
        ForgetWcsLogin();
        throw;
    }

    std::vector<WcsCoverageEntry> entries;
    // Version 1.0.0 lists CoverageOfferingBrief (name, label), later ones CoverageSummary (Identifier, Title).
    std::vector<pugi::xml_node> pending{document.document_element()};
    while (!pending.empty()) {
        const pugi::xml_node node = pending.back();
        pending.pop_back();
        const String name = LocalName(node);
        if (EqualsNoCase(name, "CoverageOfferingBrief")) {
            const String key = ChildText(node, "name");
            entries.push_back({.key = key, .name = key, .label = ChildText(node, "label")});
            continue;
        }
        if (EqualsNoCase(name, "CoverageSummary")) {
            const String key = ChildText(node, "Identifier");
            entries.push_back({.key = key, .name = key, .label = ChildText(node, "Title")});
            continue;
        }
        std::vector<pugi::xml_node> children(node.begin(), node.end());
        pending.insert(pending.end(), children.rbegin(), children.rend());
    }
    if (entries.empty() && !EqualsNoCase(LocalName(document.document_element()), "Capabilities") &&
        !EqualsNoCase(LocalName(document.document_element()), "WCS_Capabilities")) {
        ForgetWcsLogin();
        throw Error(Format("{} answers with no capabilities of a coverage service.", address.base), E_FAIL);
    }
    {
        const std::lock_guard lock(c_cacheLock);
        c_cache = CachedLogin{.base = address.base, .login = login};
    }
    // The coverages of the service are read with it from now on.
    if (login)
        UseServerLogin(address.base, login);
    return entries;
}

std::optional<WcsCoverageEntry> ChooseWcsCoverage(const std::vector<WcsCoverageEntry>& coverages,
                                                  const WcsAddress& address) {
    const String requested = ReplaceAll(address.coverage, "\\", "/");
    for (const WcsCoverageEntry& entry : coverages) {
        if (requested.empty() || EqualsNoCase(requested, ReplaceAll(entry.name, "\\", "/")) ||
            EqualsNoCase(requested, entry.key) || EqualsNoCase(requested, entry.label))
            return entry;
    }
    return std::nullopt;
}

String WcsCoverageText(const WcsAddress& address, const String& key) {
    // The coverage's description goes into the text, so that it is read once.
    const pugi::xml_document described =
        Fetch(address, Format("DescribeCoverage&COVERAGE={}", key), "description of the coverage");
    pugi::xml_node description = FindElement(described, {"CoverageOffering"});
    if (!description)
        description = FindElement(described, {"CoverageDescription"});
    if (!description)
        throw Error(Format("{} does not describe the coverage {}.", address.base, key), E_FAIL);
    pugi::xml_document document;
    pugi::xml_node root = document.append_child("WCS_GDAL");
    root.append_child("ServiceURL").text().set(address.base.c_str());
    root.append_child("CoverageName").text().set(key.c_str());
    root.append_child("Version").text().set(RequestVersion(address).c_str());
    root.append_copy(description);
    return PrintedXml(document, Format("The description of the coverage {} of {}", key, address.base),
                      "The service describes it with what XML does not allow: ask its keeper to mend it, or choose "
                      "another coverage.",
                      "", pugi::format_raw | pugi::format_no_declaration);
}

bool IsWcsCoverageText(StringView text) {
    return Trim(text).starts_with(c_textStart);
}

RasterDataset OpenWcsCoverage(StringView text) {
    pugi::xml_document document;
    const String own(Trim(text));
    if (!document.load_string(own.c_str()))
        throw Error(Format("{} names no coverage.", text), E_INVALIDARG);
    const pugi::xml_node root = document.child("WCS_GDAL");
    const String shown = Format("{}coverage={}", root.child_value("ServiceURL"), root.child_value("CoverageName"));
    return RasterDataset::OpenAt(
        {.catalogPath = shown, .storagePath = own, .format = RasterFormatOfKeyword(""), .workspaceFormat = {}});
}

WcsConnection ConnectWcsCoverage(const String& text, WcsLogin login) {
    if (login == WcsLogin::Forgotten)
        ForgetWcsLogin();
    const WcsAddress address = ParseWcsAddress(text);
    const std::optional<WcsCoverageEntry> entry = ChooseWcsCoverage(ListWcsCoverages(address), address);
    if (!entry)
        throw Error(Format("{} lists no coverage {}.", address.base, address.coverage), E_FAIL);
    String source = WcsCoverageText(address, entry->key);
    RasterDataset raster = OpenWcsCoverage(source);
    return WcsConnection{.source = std::move(source),
                         .input = address.coverage.empty() ? WcsCoverageAddress(address, entry->key) : text,
                         .raster = std::move(raster)};
}

std::optional<WcsConnection> ConnectWcsSource(const String& source, const String& input) {
    if (!IsWcsCoverageText(source))
        return std::nullopt;
    return WcsConnection{.source = source, .input = input, .raster = OpenWcsCoverage(source)};
}

std::optional<String> WcsLayerBaseName(StringView text) {
    const String lower = ToLower(text);
    if (lower.find("http://") == String::npos && lower.find("https://") == String::npos)
        return std::nullopt;
    const String coverage = ParseWcsAddress(text).coverage;
    return coverage.empty() ? String("1") : coverage;
}

}  // namespace kessaline
