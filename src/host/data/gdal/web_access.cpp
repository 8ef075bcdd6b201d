#include "host/data/gdal/web_access.h"

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

#include <cpl_conv.h>
#include <cpl_error.h>
#include <cpl_http.h>
#include <cpl_string.h>
#include <cpl_vsi.h>
#include <sys/stat.h>
#include <unistd.h>

#include "host/data/files/http.h"
#include "host/data/files/library_transfers.h"
#include "host/data/gdal/ogr.h"
#include "host/data/messages.h"
#include "host/data/read_notices.h"
#include "platform/debug_output.h"
#include "platform/directories.h"
#include "platform/fault.h"

namespace kessaline {
namespace {

using Clock = std::chrono::steady_clock;

/// libcurl's numbers of a transfer that ran out of time, of one that a callback stopped, and of a connection that
/// broke as the request was sent or its answer came.
constexpr int c_timedOut = 28;
constexpr int c_stopped = 42;
constexpr int c_sendBroke = 55, c_receiveBroke = 56;
constexpr StringView c_agent = "Kessaline";

/// Values by address, for every thread, each for a while: those whose time is up go as the next is kept.
template <class Value>
class KeptAWhile {
public:
    std::optional<Value> Find(const String& address) {
        const std::lock_guard lock(m_mutex);
        const auto found = m_kept.find(address);
        if (found == m_kept.end())
            return std::nullopt;
        if (Clock::now() >= found->second.until) {
            m_kept.erase(found);
            return std::nullopt;
        }
        return found->second.value;
    }
    void Keep(const String& address, Value value, Clock::duration kept) {
        const std::lock_guard lock(m_mutex);
        const Clock::time_point now = Clock::now();
        std::erase_if(m_kept, [now](const auto& entry) { return now >= entry.second.until; });
        if (m_kept.size() >= c_most)
            m_kept.clear();
        m_kept[address] = {std::move(value), now + kept};
    }
    void Forget(const String& address) {
        const std::lock_guard lock(m_mutex);
        m_kept.erase(address);
    }

private:
    static constexpr size_t c_most = 1000;
    struct Entry {
        Value value;
        Clock::time_point until;
    };
    std::mutex m_mutex;
    std::map<String, Entry> m_kept;
};

/// The addresses whose servers took no connection, or kept silent, past their limits of late, with the words of the
/// failure: asking again within the wait of `ServerWaitSeconds` would most likely only wait again. A format library
/// tries several ways to read an address, each of which would wait so long.
KeptAWhile<String>& Silent() {
    static KeptAWhile<String> addresses;
    return addresses;
}

void Heard(const ServerRequest& request, const ServerAnswer& answer) {
    // A limit of the whole request's time, which a server that answers slowly overruns, says nothing of the next
    // request. Otherwise the next would wait as long as the limit that ran out: the connection's, where none was
    // made, else that of a transfer that stands still.
    if (answer.failure == c_timedOut && request.mostSeconds <= 0) {
        const long limit = !answer.connected && request.connectSeconds > 0 ? request.connectSeconds
                           : answer.connected && request.slowSeconds > 0   ? request.slowSeconds
                                                                           : ServerWaitSeconds();
        Silent().Keep(request.address, answer.failureWords, std::chrono::seconds(limit));
    } else {
        Silent().Forget(request.address);
    }
}

/// How often the library's settings have a request sent again where the server could not answer it for now, and
/// after how long: GDAL_HTTP_MAX_RETRY and GDAL_HTTP_RETRY_DELAY, or a fetch's MAX_RETRY and RETRY_DELAY.
struct Retries {
    int most = std::max(0, std::atoi(CPLGetConfigOption("GDAL_HTTP_MAX_RETRY", "0")));
    double delay = CPLAtof(CPLGetConfigOption("GDAL_HTTP_RETRY_DELAY", "30"));
};

/// Whether the server may answer the request if asked again a little later: it is busy (429), failed for now (500,
/// 502, 503, 504), or broke the connection.
bool AskAgainLater(const ServerAnswer& answer) {
    if (answer.failure != 0)
        return answer.failure == c_sendBroke || answer.failure == c_receiveBroke;
    return answer.status == 429 || answer.status == 500 || (answer.status >= 502 && answer.status <= 504);
}

/// Waits so many seconds, hearing the cancel of the tool call meanwhile.
void WaitHearing(const Poll* poll, double seconds) {
    const Clock::time_point until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                                       std::chrono::duration<double>(std::max(0.0, seconds)));
    for (Clock::time_point now = Clock::now(); now < until; now = Clock::now()) {
        if (poll)
            (*poll)();
        std::this_thread::sleep_for(std::min<Clock::duration>(until - now, std::chrono::milliseconds(50)));
    }
}

/// Asks, for the tool call that GDAL works for, unless the address gave no answer in time of late; asks again as
/// `retries` say, each wait twice as long as the one before. What the cancel threw is thrown.
ServerAnswer Ask(ServerConnection& connection, const ServerRequest& request, const Retries& retries = {}) {
    const std::shared_ptr<const Poll> poll = GdalCallPoll();
    double delay = retries.delay;
    for (int tries = 0;; ++tries) {
        if (std::optional<String> silence = Silent().Find(request.address))
            return {.failure = c_timedOut, .failureWords = std::move(*silence)};
        ServerAnswer answer = connection.Ask(request, poll ? *poll : Poll());
        Heard(request, answer);
        if (tries >= retries.most || !AskAgainLater(answer))
            return answer;
        OutputDebugString(Format("{} answered {} ({}): asked again in {} s\n", WithoutPassword(request.address),
                                 answer.status, answer.failureWords, delay));
        WaitHearing(poll && *poll ? poll.get() : nullptr, delay);
        delay *= 2;
    }
}

/// The address of a file that GDAL names by `c_webAccessPrefix`.
String AddressOf(const char* path) {
    StringView address(path);
    if (address.starts_with(c_webAccessPrefix))
        address.remove_prefix(std::strlen(c_webAccessPrefix));
    return String(address);
}

/// The limits of the library's own fetches that this process set, with their values: any other value is the user's.
std::map<String, String>& OurLimits() {
    static std::map<String, String> limits;
    return limits;
}

/// The library's own fetches, which reach the servers that no request of ours does, give up as ours do, unless the
/// user set its limits.
void LimitLibrarysWaits() {
    // Once: the limits that this process set are not the user's.
    static std::once_flag limited;
    std::call_once(limited, [] {
        const String wait = std::to_string(ServerWaitSeconds());
        for (const auto& [option, value] :
             {std::pair{"GDAL_HTTP_CONNECTTIMEOUT", wait}, std::pair{"GDAL_HTTP_LOW_SPEED_TIME", wait},
              std::pair{"GDAL_HTTP_LOW_SPEED_LIMIT", String("1")}}) {
            if (!CPLGetConfigOption(option, nullptr)) {
                CPLSetConfigOption(option, value.c_str());
                OurLimits()[option] = value;
            }
        }
    });
}

/// The limit of the library's setting where the user gave it; 0 where not.
long UsersLimit(const char* option) {
    const char* const value = CPLGetConfigOption(option, nullptr);
    const auto ours = OurLimits().find(option);
    return value && (ours == OurLimits().end() || ours->second != value) ? std::atol(value) : 0L;
}

/// A login as GDAL's settings give it, "user:password".
ServerLogin LoginOfText(StringView text) {
    const size_t colon = text.find(':');
    return {.user = String(text.substr(0, colon)),
            .password = colon == StringView::npos ? String() : String(text.substr(colon + 1))};
}

/// The lines of a request's header that GDAL_HTTP_HEADERS gives: separated by line ends, else by commas, where a
/// value in double quotes may hold commas, \\ standing for a backslash and \" for a quote.
StringArray HeaderLinesOf(StringView text) {
    if (text.find('\n') != StringView::npos)
        return Split(ReplaceAll(text, "\r\n", "\n"), '\n');
    StringArray lines(1);
    bool quoted = false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (quoted && c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"'))
            lines.back() += text[++i];
        else if (c == '"')
            quoted = !quoted;
        else if (c == ',' && !quoted)
            lines.emplace_back();
        else
            lines.back() += c;
    }
    return lines;
}

/// Adds the lines of a request's header that a file of GDAL_HTTP_HEADER_FILE gives, one a line.
void AddHeaderFile(ServerRequest& request, const char* file) {
    String text;
    try {
        text = ReadFile(file);
    } catch (const std::exception&) {
        throw Error(Format("the file of header lines that GDAL_HTTP_HEADER_FILE names, {}, cannot be read. Check the "
                           "setting",
                           file));
    }
    for (const String& line : Split(ReplaceAll(text, "\r\n", "\n"), '\n'))
        if (!Trim(line).empty())
            request.headers.push_back(String(Trim(line)));
}

/// A request of GDAL's, with the login for the address, else the one that GDAL's setting gives, and what else GDAL's
/// settings ask of its own fetches: a proxy, header lines, cookies, certificates.
ServerRequest RequestFor(const String& address) {
    ServerRequest request{.address = address, .login = ServerLoginFor(address), .agent = String(c_agent)};
    const auto setting = [](const char* option) { return String(CPLGetConfigOption(option, "")); };
    if (const String login = setting("GDAL_HTTP_USERPWD"); !request.login && !login.empty())
        request.login = LoginOfText(login);
    for (const char* option : {"GDAL_CURL_CA_BUNDLE", "CURL_CA_BUNDLE", "SSL_CERT_FILE"})
        if (const char* file = CPLGetConfigOption(option, nullptr); file && *file) {
            request.certificates = file;
            break;
        }
    request.authentication = setting("GDAL_HTTP_AUTH");
    // An https:// address goes through the proxy for such addresses where one is set.
    request.proxy = setting("GDAL_HTTP_PROXY");
    if (const String https = setting("GDAL_HTTPS_PROXY"); !https.empty() && StartsWithNoCase(address, "https://"))
        request.proxy = https;
    if (const String login = setting("GDAL_HTTP_PROXYUSERPWD"); !login.empty())
        request.proxyLogin = LoginOfText(login);
    request.proxyAuthentication = setting("GDAL_PROXY_AUTH");
    if (const char* lines = CPLGetConfigOption("GDAL_HTTP_HEADERS", nullptr))
        for (const String& line : HeaderLinesOf(lines))
            if (!Trim(line).empty())
                request.headers.push_back(String(Trim(line)));
    if (const char* file = CPLGetConfigOption("GDAL_HTTP_HEADER_FILE", nullptr); file && *file)
        AddHeaderFile(request, file);
    request.cookies = setting("GDAL_HTTP_COOKIE");
    request.loginFile = setting("GDAL_HTTP_NETRC_FILE");
    request.useLoginFile = !request.loginFile.empty() || CPLTestBool(CPLGetConfigOption("GDAL_HTTP_NETRC", "NO"));
    request.clientCertificate = setting("GDAL_HTTP_SSLCERT");
    request.clientCertificateType = setting("GDAL_HTTP_SSLCERTTYPE");
    request.clientKey = setting("GDAL_HTTP_SSLKEY");
    request.clientKeyPassword = setting("GDAL_HTTP_KEYPASSWD");
    request.unchecked = CPLTestBool(CPLGetConfigOption("GDAL_HTTP_UNSAFESSL", "NO"));
    // The library's own limits where the user set them.
    request.mostSeconds = CPLAtof(CPLGetConfigOption("GDAL_HTTP_TIMEOUT", "0"));
    request.connectSeconds = UsersLimit("GDAL_HTTP_CONNECTTIMEOUT");
    request.slowSeconds = UsersLimit("GDAL_HTTP_LOW_SPEED_TIME");
    request.slowBytes = UsersLimit("GDAL_HTTP_LOW_SPEED_LIMIT");
    return request;
}

/// The most bytes of a file that its server hands out whole, rather than in ranges, that are held in memory.
constexpr uint64_t c_mostBytesInMemory = uint64_t{16} << 20;

/// A file that its server handed out whole for a range: in memory where it is small, else in a nameless temporary
/// file, so that a large one does not fill the memory. Any thread may read it.
class WholeFile {
public:
    explicit WholeFile(ServerAnswer&& answer) : m_bytes(std::move(answer.body)), m_file(std::move(answer.bodyFile)) {
        struct stat status {};
        m_size = !m_file ? m_bytes.size() : fstat(fileno(m_file.get()), &status) == 0 ? status.st_size : 0;
    }

    uint64_t Size() const { return m_size; }

    /// Copies the bytes from `offset`, as many of `length` as there are; how many.
    uint64_t Read(uint64_t offset, char* target, uint64_t length) const {
        if (offset >= m_size)
            return 0;
        length = std::min(length, m_size - offset);
        if (!m_file) {
            std::memcpy(target, m_bytes.data() + offset, length);
            return length;
        }
        for (uint64_t done = 0; done < length;) {
            const ssize_t got =
                pread(fileno(m_file.get()), target + done, length - done, static_cast<off_t>(offset + done));
            if (got <= 0)
                throw Error(Format("its copy in a temporary file cannot be read: {}",
                                   got < 0 ? std::strerror(errno) : "it ends early"));
            done += static_cast<uint64_t>(got);
        }
        return length;
    }

private:
    String m_bytes;
    std::shared_ptr<std::FILE> m_file;
    uint64_t m_size = 0;
};

/// What the server says of a file: its size, or that it has none there.
struct KnownFile {
    std::optional<uint64_t> size;
    /// The whole file, where the server handed it out whole for a range.
    std::shared_ptr<const WholeFile> whole;
};

/// Kept a little while, since GDAL asks for a file and the files beside it several times as it opens it.
constexpr std::chrono::seconds c_knownFor{30};

KeptAWhile<KnownFile>& Known() {
    static KeptAWhile<KnownFile> files;
    return files;
}

/// No exception may pass through GDAL: a failure is reported to it in our words, as a cancel is.
void Report(StringView address, StringView words) {
    CPLError(CE_Failure, CPLE_FileIO, "%s: %s", WithoutPassword(address).c_str(), String(words).c_str());
}

template <class Work>
bool Reporting(StringView address, Work&& work) noexcept {
    try {
        work();
        return true;
    } catch (const std::exception& error) {
        Report(address, CauseText(error));
        return false;
    }
}

/// The size of the file from the server, asked for its header, else for its first byte; none where it has no file
/// there or gave no answer, which is reported where it did not answer.
std::optional<KnownFile> Look(ServerConnection& connection, const String& address) {
    if (std::optional<KnownFile> known = Known().Find(address))
        return known;
    ServerRequest request = RequestFor(address);
    request.method = "HEAD";
    ServerAnswer answer = Ask(connection, request);
    KnownFile known;
    const std::optional<String> length = answer.Header("Content-Length");
    const std::optional<int64_t> size = length ? ParseInteger(*length) : std::nullopt;
    if (answer.failure == 0 && answer.status >= 200 && answer.status < 300 && size && *size >= 0) {
        known.size = static_cast<uint64_t>(*size);
    } else if (answer.failure == 0 && answer.status != 404 && answer.status != 410) {
        // Some servers take no HEAD, or do not say the length in it.
        request.method.clear();
        request.range = std::pair(0, 0);
        request.mostBytesInMemory = c_mostBytesInMemory;
        answer = Ask(connection, request);
        const std::optional<String> range = answer.Header("Content-Range");
        const size_t slash = range ? range->rfind('/') : String::npos;
        if (answer.failure == 0 && answer.status == 206 && slash != String::npos) {
            if (const std::optional<int64_t> total = ParseInteger(Trim(range->substr(slash + 1))); total && *total >= 0)
                known.size = static_cast<uint64_t>(*total);
        } else if (answer.failure == 0 && answer.status >= 200 && answer.status < 300) {
            known.whole = std::make_shared<const WholeFile>(std::move(answer));
            known.size = known.whole->Size();
        }
    }
    if (answer.failure != 0) {
        Report(address, answer.failureWords);
        return std::nullopt;
    }
    Known().Keep(address, known, c_knownFor);
    return known;
}

/// A file at a server, open for reading.
struct WebFile {
    String address;
    uint64_t size = 0;
    std::shared_ptr<const WholeFile> whole;
    uint64_t position = 0;
    bool atEnd = false;
    ServerConnection connection;
};

/// The scheme, host and port of an address, as "http://127.0.0.1:8080".
String OriginOf(StringView address) {
    const size_t scheme = address.find("://");
    const size_t path = scheme == StringView::npos ? StringView::npos : address.find('/', scheme + 3);
    return String(address.substr(0, path));
}

/// A file of this machine that names data on a server, as a .vrt names its sources or a GeoJSON the link of its
/// coordinate system, makes the library reach that server as the file is read, though the user named only the file:
/// the run says so, once for each server.
void SayWhatAFileReaches(StringView address) {
    const String file(GdalWatch::OutermostPath());
    std::error_code unknown;
    if (file.empty() || IsServerAddress(file) || !std::filesystem::is_regular_file(file.c_str(), unknown))
        return;
    ReadNotices::PostToRun(msg::FileReachesServer(file, OriginOf(WithoutPassword(address))));
}

WebFile& FileOf(void* handle) {
    return *static_cast<WebFile*>(handle);
}

int Stat(void*, const char* path, VSIStatBufL* status, int) {
    const String address = AddressOf(path);
    SayWhatAFileReaches(address);
    std::optional<KnownFile> known;
    if (!Reporting(address,
                   [&] {
                       ServerConnection connection;
                       known = Look(connection, address);
                   }) ||
        !known || !known->size)
        return -1;
    std::memset(status, 0, sizeof(*status));
    status->st_mode = S_IFREG | 0444;
    status->st_size = static_cast<off_t>(*known->size);
    return 0;
}

void* Open(void*, const char* path, const char* access) {
    const String address = AddressOf(path);
    if (access[0] != 'r' || std::strchr(access, '+'))
        return nullptr;
    SayWhatAFileReaches(address);
    WebFile* file = nullptr;
    Reporting(address, [&] {
        auto opened = std::make_unique<WebFile>();
        opened->address = address;
        const std::optional<KnownFile> known = Look(opened->connection, address);
        if (!known || !known->size)
            return;
        opened->size = *known->size;
        opened->whole = known->whole;
        file = opened.release();
    });
    return file;
}

/// Where the bytes of an answer of part of a file begin, as its Content-Range says ("bytes 0-499/1234").
std::optional<uint64_t> FirstByteOf(const ServerAnswer& answer) {
    const std::optional<String> range = answer.Header("Content-Range");
    if (!range || !StartsWithNoCase(*range, "bytes "))
        return std::nullopt;
    const String bounds(Trim(StringView(*range).substr(6)));
    const std::optional<int64_t> first = ParseInteger(bounds.substr(0, bounds.find('-')));
    return first && *first >= 0 ? std::optional<uint64_t>(static_cast<uint64_t>(*first)) : std::nullopt;
}

size_t Read(void* handle, void* target, size_t size, size_t count) {
    WebFile& file = FileOf(handle);
    const uint64_t wanted = static_cast<uint64_t>(size) * count;
    if (wanted == 0)
        return 0;
    const uint64_t length = file.position >= file.size ? 0 : std::min(wanted, file.size - file.position);
    file.atEnd = length < wanted;
    if (length == 0)
        return 0;
    uint64_t got = 0;
    const bool read = Reporting(file.address, [&] {
        if (!file.whole) {
            ServerRequest request = RequestFor(file.address);
            request.mostBytesInMemory = c_mostBytesInMemory;
            // A server may hand out less of a range than was asked for, saying where what it gives begins.
            while (got < length && !file.whole) {
                const uint64_t from = file.position + got;
                request.range = std::pair(from, file.position + length - 1);
                ServerAnswer answer = Ask(file.connection, request);
                if (answer.failure != 0)
                    throw Error(answer.failureWords);
                if (answer.status == 206) {
                    const uint64_t start = FirstByteOf(answer).value_or(from);
                    if (answer.body.empty() || start != from)
                        throw Error(Format("its server gave other bytes than those asked for, from byte {} where "
                                           "they were asked from byte {}. Tell those who run the server",
                                           start, from));
                    const uint64_t part = std::min<uint64_t>(answer.body.size(), length - got);
                    std::memcpy(static_cast<char*>(target) + got, answer.body.data(), part);
                    got += part;
                    continue;
                }
                if (answer.status < 200 || answer.status >= 300)
                    throw Error(Format("HTTP error code : {}", answer.status));
                // The server hands out no ranges: the whole file came.
                file.whole = std::make_shared<const WholeFile>(std::move(answer));
                file.size = file.whole->Size();
                Known().Keep(file.address, {.size = file.size, .whole = file.whole}, c_knownFor);
            }
            if (!file.whole)
                return;
        }
        got = file.whole->Read(file.position, static_cast<char*>(target), length);
    });
    if (!read)
        return 0;
    file.position += got;
    file.atEnd = got < wanted;
    return static_cast<size_t>(got / size);
}

int Seek(void* handle, vsi_l_offset offset, int from) {
    WebFile& file = FileOf(handle);
    file.position = offset + (from == SEEK_SET ? 0 : from == SEEK_CUR ? file.position : file.size);
    file.atEnd = false;
    return 0;
}

// GDAL's own fetches (CPLHTTPFetch): the service drivers' requests, such as a coverage of a WCS service.

/// Thrown where a fetch asks for something that our requests do not do, so that GDAL's own does it.
struct NotOurs {};

/// Our request for a fetch of GDAL's, from its options, and how often it is sent again; throws `NotOurs` for one that
/// asks for more.
ServerRequest RequestOf(const char* url, CSLConstList options, Retries& retries) {
    // A login that the fetch names goes before the one for the address, and that before the library's setting.
    ServerRequest request = RequestFor(url);
    for (CSLConstList option = options; option && *option; ++option) {
        char* key = nullptr;
        const char* value = CPLParseNameValue(*option, &key);
        const String name = key ? ToUpper(key) : String();
        CPLFree(key);
        if (!value)
            continue;
        if (name == "HEADERS") {
            for (const String& line : Split(ReplaceAll(value, "\r\n", "\n"), '\n'))
                if (!Trim(line).empty())
                    request.headers.push_back(String(Trim(line)));
        } else if (name == "HEADER_FILE") {
            AddHeaderFile(request, value);
        } else if (name == "POSTFIELDS") {
            request.body = value;
        } else if (name == "CUSTOMREQUEST") {
            request.method = value;
        } else if (name == "NO_BODY") {
            if (CPLTestBool(value))
                request.method = "HEAD";
        } else if (name == "USERAGENT") {
            request.agent = value;
        } else if (name == "USERPWD") {
            request.login = LoginOfText(value);
        } else if (name == "HTTPAUTH") {
            request.authentication = value;
        } else if (name == "PROXY") {
            request.proxy = value;
        } else if (name == "HTTPS_PROXY") {
            if (StartsWithNoCase(url, "https://"))
                request.proxy = value;
        } else if (name == "PROXYUSERPWD") {
            request.proxyLogin = LoginOfText(value);
        } else if (name == "PROXYAUTH") {
            request.proxyAuthentication = value;
        } else if (name == "COOKIE") {
            request.cookies = value;
        } else if (name == "NETRC") {
            request.useLoginFile = CPLTestBool(value);
        } else if (name == "NETRC_FILE") {
            request.loginFile = value;
            request.useLoginFile = true;
        } else if (name == "CAINFO") {
            request.certificates = value;
        } else if (name == "SSLCERT") {
            request.clientCertificate = value;
        } else if (name == "SSLCERTTYPE") {
            request.clientCertificateType = value;
        } else if (name == "SSLKEY") {
            request.clientKey = value;
        } else if (name == "KEYPASSWD") {
            request.clientKeyPassword = value;
        } else if (name == "UNSAFESSL") {
            request.unchecked = CPLTestBool(value);
        } else if (name == "MAX_RETRY") {
            retries.most = std::max(0, std::atoi(value));
        } else if (name == "RETRY_DELAY") {
            retries.delay = CPLAtof(value);
        } else if (name == "TIMEOUT") {
            request.mostSeconds = CPLAtof(value);
        } else if (name == "CONNECTTIMEOUT") {
            request.connectSeconds = std::atol(value);
        } else if (name == "LOW_SPEED_TIME") {
            request.slowSeconds = std::atol(value);
        } else if (name == "LOW_SPEED_LIMIT") {
            request.slowBytes = std::atol(value);
        } else if (name == "MAX_FILE_SIZE") {
            if (const std::optional<int64_t> most = ParseInteger(value); most && *most > 0)
                request.mostBytes = static_cast<uint64_t>(*most);
        } else if (name != "PERSISTENT") {
            OutputDebugString(Format("GDAL fetches {} with {}: left to its own fetch\n", WithoutPassword(url), name));
            throw NotOurs();
        }
    }
    return request;
}

/// A result as GDAL's own fetch gives it, which GDAL frees.
CPLHTTPResult* ResultOf(ServerAnswer answer, CPLHTTPFetchWriteFunc write, void* writeArgument) {
    auto* result = static_cast<CPLHTTPResult*>(CPLCalloc(1, sizeof(CPLHTTPResult)));
    result->nStatus = answer.failure;
    if (!answer.contentType.empty())
        result->pszContentType = CPLStrdup(answer.contentType.c_str());
    for (const auto& [name, value] : answer.headers)
        result->papszHeaders = CSLAddNameValue(result->papszHeaders, name.c_str(), value.c_str());
    if (write) {
        if (!answer.body.empty())
            write(answer.body.data(), 1, answer.body.size(), writeArgument);
    } else if (!answer.body.empty()) {
        result->pabyData = static_cast<GByte*>(CPLMalloc(answer.body.size() + 1));
        std::memcpy(result->pabyData, answer.body.data(), answer.body.size());
        result->pabyData[answer.body.size()] = 0;
        result->nDataLen = static_cast<int>(answer.body.size());
        result->nDataAlloc = result->nDataLen + 1;
    }
    String failure = answer.failure != 0                           ? answer.failureWords
                     : answer.status >= 400 && answer.status < 600 ? Format("HTTP error code : {}", answer.status)
                                                                   : String();
    if (!failure.empty()) {
        result->pszErrBuf = CPLStrdup(failure.c_str());
        CPLError(CE_Failure, CPLE_AppDefined, "%s", failure.c_str());
    }
    return result;
}

CPLHTTPResult* Fetch(const char* url, CSLConstList options, GDALProgressFunc, void*, CPLHTTPFetchWriteFunc write,
                     void* writeArgument, void*) {
    if (CSLFetchNameValue(options, "CLOSE_PERSISTENT"))
        return static_cast<CPLHTTPResult*>(CPLCalloc(1, sizeof(CPLHTTPResult)));
    if (!IsServerAddress(url))
        return nullptr;
    SayWhatAFileReaches(url);
    try {
        Retries retries;
        const ServerRequest request = RequestOf(url, options, retries);
        ServerConnection connection;
        return ResultOf(Ask(connection, request, retries), write, writeArgument);
    } catch (const NotOurs&) {
        return nullptr;
    } catch (const Error& error) {
        return ResultOf({.failure = error.IsCancellation() ? c_stopped : 1, .failureWords = error.what()}, nullptr,
                        nullptr);
    } catch (const std::exception& error) {
        return ResultOf({.failure = 1, .failureWords = CauseText(error)}, nullptr, nullptr);
    }
}

}  // namespace

void InstallWebAccess() {
    LimitLibrarysWaits();
    // The tiles of services that the library reads by descriptions of its own, which no fetch callback reaches.
    HearCancelInTransfersOf(reinterpret_cast<const void*>(&GDALVersionInfo), &GdalCallPoll);
    CPLHTTPSetFetchCallback(Fetch, nullptr);
    VSIFilesystemPluginCallbacksStruct* const calls = VSIAllocFilesystemPluginCallbacksStruct();
    calls->stat = Stat;
    calls->open = Open;
    calls->read_dir = [](void*, const char*, int) -> char** { return nullptr; };
    // A server is asked only for the file that the user named: no files beside it are looked for, such as the
    // .aux.xml, .ovr, .msk and a score of others that a raster may have beside it on a disk.
    calls->sibling_files = [](void*, const char*) { return static_cast<char**>(CPLCalloc(1, sizeof(char*))); };
    calls->tell = [](void* handle) -> vsi_l_offset { return FileOf(handle).position; };
    calls->seek = Seek;
    calls->read = Read;
    calls->eof = [](void* handle) -> int { return FileOf(handle).atEnd; };
    calls->close = [](void* handle) {
        delete &FileOf(handle);
        return 0;
    };
    // Small reads are gathered into requests of this size, and the last few kept.
    calls->nBufferSize = 64 * 1024;
    calls->nCacheSize = 16 * 1024 * 1024;
    VSIInstallPluginHandler(c_webAccessPrefix, calls);
    VSIFreeFilesystemPluginCallbacksStruct(calls);
}

}  // namespace kessaline
