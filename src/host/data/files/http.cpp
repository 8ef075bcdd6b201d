/*
 * Fetches data from web and FTP servers through libcurl, either as an answer handed back to the
 * caller or as a file put in place once it is whole. Both ways share the limits on waiting, the
 * kinds of address that redirects may lead to, and a listener that carries a cancel out of
 * libcurl's callbacks. Logins are cut out of addresses, kept in one table for the process under a
 * lock, and masked in messages. Failures of a download are turned into advice for the user from
 * libcurl's words and the HTTP status.
 */
#include "host/data/files/http.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <map>
#include <mutex>
#include <regex>

#include <unistd.h>

#include "host/data/files/file.h"
#include "host/data/files/http_client.h"
#include "platform/call_poll.h"
#include "platform/directories.h"

namespace kessaline {

bool IsServerAddress(StringView text) {
    return StartsWithNoCase(text, "http://") || StartsWithNoCase(text, "https://") || StartsWithNoCase(text, "ftp://");
}

namespace {

// Held through each use of the table below, which hands out a reference and does no locking
// itself.
std::mutex c_loginsLock;
std::map<String, ServerLogin>& Logins() {
    static std::map<String, ServerLogin> logins;
    return logins;
}

/// Where the user and the password of an address lie: between "://" and the last "@" before the host's end.
std::optional<std::pair<size_t, size_t>> LoginPart(StringView address) {
    const size_t scheme = address.find("://");
    if (scheme == StringView::npos)
        return std::nullopt;
    const size_t start = scheme + 3;
    const size_t end = std::min(address.find_first_of("/?#", start), address.size());
    const size_t at = address.substr(0, end).rfind('@');
    if (at == StringView::npos || at < start)
        return std::nullopt;
    return std::pair(start, at);
}

// Turns "%41b" into "Ab". A "%" without two hexadecimal digits after it, as in "%4" or "%zz",
// stays as it is, so that the conversion to a number cannot fail.
String Unescaped(StringView text) {
    String plain;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 1])) &&
            std::isxdigit(static_cast<unsigned char>(text[i + 2]))) {
            plain += static_cast<char>(std::stoi(String(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            plain += text[i];
        }
    }
    return plain;
}

/// A cancel heard while a transfer runs: the callback of libcurl may not throw, so what `poll` threw waits here.
struct Listener {
    // A reference: the poll must live until the transfer has ended.
    const Poll& poll;
    std::exception_ptr stopped;

    /// Has the transfer call `poll`, where there is one, while it waits and moves.
    void ListenTo(CURL* curl) {
        // Without a poll, libcurl's progress calls stay switched off, as they are by default.
        if (!poll)
            return;
        Curl().easySetopt(curl, CURLOPT_XFERINFOFUNCTION, &Listener::Heard);
        Curl().easySetopt(curl, CURLOPT_XFERINFODATA, this);
        Curl().easySetopt(curl, CURLOPT_NOPROGRESS, 0L);
    }

    static int Heard(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
        auto* listener = static_cast<Listener*>(self);
        try {
            listener->poll();
            return 0;
        } catch (...) {
            // A result other than 0 makes libcurl end the transfer with an error. The caller looks
            // here before it reads that error, so that the cancel goes on as the exception that it
            // was.
            listener->stopped = std::current_exception();
            return 1;
        }
    }
};

}  // namespace

int ServerWaitSeconds() {
    const char* const given = std::getenv("KESSALINE_SERVER_TIMEOUT");
    const std::optional<int64_t> seconds = given ? ParseInteger(given) : std::nullopt;
    // "30" gives 30. An unset variable, text that is no number, 0, a negative number and anything
    // above 86400 give 60.
    return seconds && *seconds > 0 && *seconds <= 86400 ? static_cast<int>(*seconds) : 60;
}

namespace {

/// To web and FTP servers alone.
void FollowRedirects(CURL* curl) {
    Curl().easySetopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    // This one holds for the address asked for, the next one for those that redirects lead to.
    Curl().easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
    Curl().easySetopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "http,https,ftp");
}

}  // namespace

void LimitServerWaits(CURL* curl) {
    // Requests run on several threads at once: libcurl would otherwise set the process's handling of signals around
    // each, and restore it after, one thread undoing what another set.
    Curl().easySetopt(curl, CURLOPT_NOSIGNAL, 1L);
    const long seconds = ServerWaitSeconds();
    // Connecting has this long. After that, a transfer is ended if it stays below one byte a
    // second for as long; a slow one that keeps moving is not, for no limit is set on the whole
    // time.
    Curl().easySetopt(curl, CURLOPT_CONNECTTIMEOUT, seconds);
    Curl().easySetopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    Curl().easySetopt(curl, CURLOPT_LOW_SPEED_TIME, seconds);
}

// No login takes away the one kept for `base`; a new one replaces it.
void UseServerLogin(StringView base, const std::optional<ServerLogin>& login) {
    const std::lock_guard lock(c_loginsLock);
    if (login)
        Logins()[String(base)] = *login;
    else
        Logins().erase(String(base));
}

std::optional<ServerLogin> ServerLoginFor(StringView address) {
    const std::lock_guard lock(c_loginsLock);
    std::optional<ServerLogin> found;
    size_t longest = 0;
    for (const auto& [base, login] : Logins()) {
        if (address.starts_with(base) && base.size() >= longest) {
            found = login;
            longest = base.size();
        }
    }
    return found;
}

std::optional<ServerLogin> TakeServerLogin(String& address) {
    const std::optional<std::pair<size_t, size_t>> part = LoginPart(address);
    if (!part)
        return std::nullopt;
    const auto [start, at] = *part;
    const StringView info = StringView(address).substr(start, at - start);
    // The first colon parts the two, so a password may hold colons. The split comes before the
    // unescaping, so that an escaped colon in the user's name does not count. Without a colon, all
    // of it is the user and the password is empty.
    const size_t colon = info.find(':');
    ServerLogin login{.user = Unescaped(info.substr(0, colon)),
                      .password = colon == StringView::npos ? String() : Unescaped(info.substr(colon + 1))};
    address.erase(start, at + 1 - start);
    return login;
}

String WithoutPassword(StringView address) {
    String shown(address);
    if (const std::optional<std::pair<size_t, size_t>> part = LoginPart(address)) {
        const auto [start, at] = *part;
        if (const size_t colon = shown.find(':', start); colon != String::npos && colon < at)
            shown.replace(colon + 1, at - colon - 1, "***");
    }
    return shown;
}

// Gives a clause without a full stop, to be set into the caller's sentence, or nothing where
// neither the words nor the status are known here; the caller then shows libcurl's own words. The
// words are tried before the status, and the first match wins, so the order of the tests matters.
std::optional<String> ServerProblem(StringView address, long status, StringView words) {
    // The host and port, without a login.
    const String shown = WithoutPassword(address);
    const size_t scheme = shown.find("://");
    const size_t start = scheme == String::npos ? 0 : scheme + 3;
    // Where nothing follows the host, the count is larger than what is left, and the text is taken
    // to its end.
    String host = shown.substr(start, shown.find_first_of("/?#", start) - start);
    if (const size_t at = host.rfind('@'); at != String::npos)
        host.erase(0, at + 1);
    const auto said = [&](const char* pattern) {
        return std::regex_search(words.begin(), words.end(), std::regex(pattern, std::regex::icase));
    };
    if (said("resolve host|resolve proxy|name or service not known|host not found"))
        return Format("no name server knows its host, {}, so it leads nowhere. Check the address, and that this "
                      "machine reaches the network",
                      host.substr(0, host.find(':')));
    // A connection that ran out of time is told as that ("Failed to connect ...: Timeout was reached").
    if (said("timed out|timeout|too slow"))
        return Format("{} gave no answer in time. Try again later, or check that the server runs and that the network "
                      "reaches it",
                      host);
    if (said("connection refused|couldn't connect|failed to connect"))
        return Format("nothing answers at {}: no server takes connections there. Check the address and its port, and "
                      "that the server runs",
                      host);
    // Comes before the test for SSL in general: "SSL certificate problem" matches both, and this
    // advice is the more exact.
    if (said("certificate|self[- ]signed|issuer"))
        return Format("the certificate of {} cannot be trusted: it has run out, is made out to another host, or is "
                      "signed by an authority that this machine does not know. Check the address, or have the "
                      "authority's certificate trusted on this machine",
                      host);
    if (said("\\bssl\\b|\\btls\\b|handshake"))
        return Format("no secure connection could be made with {}: it may not take https:// there. Check the address "
                      "and its port",
                      host);
    // A redirect leads only to the kinds of address that `FollowRedirects` names.
    std::match_results<StringView::const_iterator> protocol;
    static const std::regex c_protocol(R"re(protocol "?([A-Za-z][A-Za-z0-9+.-]*)"? not supported)re",
                                       std::regex::icase);
    if (std::regex_search(words.begin(), words.end(), protocol, c_protocol))
        return Format("its server sends the request on to a {}:// address, which is not followed: only http://, "
                      "https:// and ftp:// addresses are read. Give the address of the data itself",
                      ToLower(protocol[1].str()));
    // A status of 0 means that the caller has none, and the words may still hold it: "The
    // requested URL returned error: 404" gives 404. A status that was given is not overruled.
    if (status == 0) {
        std::match_results<StringView::const_iterator> code;
        static const std::regex c_status(R"((?:HTTP error code ?: ?|returned error: ?|HTTP/[0-9.]+ )([1-5][0-9][0-9]))",
                                         std::regex::icase);
        if (std::regex_search(words.begin(), words.end(), code, c_status))
            status = std::stol(code[1].str());
    }
    if (status == 404 || status == 410)
        return Format("its server has nothing at that address (HTTP {}). Check the address", status);
    if (status == 401 || status == 407)
        return Format("its server asks for a login (HTTP {}). Give a user and password that it takes in the address, "
                      "as http://user:password@{}/…",
                      status, host);
    if (status == 403)
        return Format("its server does not let {} read it (HTTP 403). Ask those who run the server for the right to "
                      "read it",
                      LoginPart(address) ? "this login" : "one without a login");
    if (status >= 500 && status < 600)
        return Format("its server failed as it answered (HTTP {}). Try again later, or tell those who run the server",
                      status);
    // What the tests above did not single out, such as 429.
    if (status >= 400 && status < 500)
        return Format("its server refused the request (HTTP {}). Check the address and what it asks for", status);
    return std::nullopt;
}

// Gives the first header of that name, in whatever case the server wrote it. After redirects, the
// headers are those of the last answer.
std::optional<String> ServerAnswer::Header(StringView name) const {
    for (const auto& [key, value] : headers)
        if (EqualsNoCase(key, name))
            return value;
    return std::nullopt;
}

namespace {

/// What libcurl gives of an answer, into it: a header line at a time, then the body.
struct Receiving {
    ServerAnswer& answer;
    // For both limits, 0 means none.
    uint64_t mostBytes = 0, mostBytesInMemory = 0;
    bool tooLarge = false;
    /// Of the body so far.
    uint64_t received = 0;
    /// Why the body could not go into its temporary file; empty where it could.
    String unkept;

    /// What a callback threw, such as memory that ran short, which may not pass through libcurl.
    std::exception_ptr thrown;

    // libcurl takes any count other than the one it offered as a failure, and ends the transfer
    // with a write error. `Ask` finds the reason in the fields above.
    static size_t Header(char* text, size_t size, size_t count, void* self) {
        auto& receiving = *static_cast<Receiving*>(self);
        return receiving.Taken([&] { return receiving.TakeHeader(StringView(text, size * count)); });
    }
    static size_t Body(char* bytes, size_t size, size_t count, void* self) {
        auto& receiving = *static_cast<Receiving*>(self);
        return receiving.Taken([&] { return receiving.TakeBody(bytes, size * count); });
    }

    /// What `take` took, or nothing where it threw, which stops the transfer.
    template <class Take>
    size_t Taken(const Take& take) {
        try {
            return take();
        } catch (...) {
            // An exception must not unwind through libcurl's C code. It waits here until the
            // transfer is over, and `Ask` throws it again.
            thrown = std::current_exception();
            return 0;
        }
    }

    size_t TakeHeader(StringView line) {
        // Each answer of a redirect begins again with its status line.
        if (line.starts_with("HTTP/"))
            answer.headers.clear();
        // Parted at the first colon, so that a value such as an address keeps its own. Lines
        // without a colon, such as the empty one that ends the headers, are taken but not kept.
        if (const size_t colon = line.find(':'); colon != StringView::npos && colon > 0)
            answer.headers.emplace_back(Trim(line.substr(0, colon)), Trim(line.substr(colon + 1)));
        return line.size();
    }

    size_t TakeBody(const char* bytes, size_t length) {
        // Tested before anything is counted or kept. With a limit of 10, 8 bytes received and a
        // block of 4, the sum is 12: the whole block is refused, and not just the 2 bytes over.
        if (mostBytes > 0 && received + length > mostBytes) {
            tooLarge = true;
            // Taking less than given stops the transfer.
            return 0;
        }
        received += length;
        // The body moves to a file once, at the block that would pass the limit. With a limit of
        // 100, 90 bytes held and a block of 20, the 90 are written first and the 20 after them,
        // which keeps their order; later blocks go straight to the file.
        if (!answer.bodyFile && mostBytesInMemory > 0 && answer.body.size() + length > mostBytesInMemory) {
            try {
                answer.bodyFile = OpenNamelessFile();
            } catch (const std::exception& error) {
                // Kept as words rather than as an exception, so that `Ask` gives back an answer
                // that tells of the failure instead of throwing.
                unkept = error.what();
                return 0;
            }
            if (!Keep(answer.body.data(), answer.body.size()))
                return 0;
            // The swap gives the memory back, where clearing the string could hold on to it.
            String().swap(answer.body);
        }
        if (answer.bodyFile)
            return Keep(bytes, length) ? length : 0;
        answer.body.append(bytes, length);
        return length;
    }

    /// Writes bytes of the body into its temporary file.
    bool Keep(const char* bytes, size_t length) {
        if (std::fwrite(bytes, 1, length, answer.bodyFile.get()) == length)
            return true;
        // The stream is buffered, so a full disk may show only at a later write, or at the flush
        // in `Ask`.
        unkept = std::strerror(errno);
        return false;
    }
};

/// libcurl's ways of offering a login, by their names in `ServerRequest`; BASIC for a name it does not know.
long AuthenticationOf(StringView name) {
    static const std::map<String, unsigned long, std::less<>> c_ways{
        {"BASIC", CURLAUTH_BASIC},         {"DIGEST", CURLAUTH_DIGEST}, {"NTLM", CURLAUTH_NTLM},
        {"NEGOTIATE", CURLAUTH_NEGOTIATE}, {"ANY", CURLAUTH_ANY},       {"ANYSAFE", CURLAUTH_ANYSAFE}};
    const auto found = c_ways.find(ToUpper(name));
    // libcurl reads this option as a long, while its constants are unsigned.
    return static_cast<long>(found == c_ways.end() ? CURLAUTH_BASIC : found->second);
}

}  // namespace

// libcurl keeps its open connections in this handle, which is why it lives as long as the object
// and is used for request after request. Two threads may not use it at once.
ServerConnection::ServerConnection() : m_curl(Curl().easyInit()) {
    if (!m_curl)
        throw Error("Cannot reach web servers: the web client could not start.", E_FAIL);
}

ServerConnection::~ServerConnection() {
    Curl().easyCleanup(static_cast<CURL*>(m_curl));
}

// Sets up the handle, runs the transfer and sorts its outcome. A cancel and an exception from a
// callback are thrown; a transfer that failed comes back in `failure` and `failureWords`. A status
// such as 404 is no failure here: it comes back with its body, for the caller to judge.
ServerAnswer ServerConnection::Ask(const ServerRequest& request, const Poll& poll) {
    const Poll& heard = poll ? poll : CallPoll();
    // A request after the cancel is not sent.
    if (heard)
        heard();
    CURL* const curl = static_cast<CURL*>(m_curl);
    // The connection stays open; the settings of the last request go.
    Curl().easyReset(curl);
    ServerAnswer answer;
    Receiving receiving{
        .answer = answer, .mostBytes = request.mostBytes, .mostBytesInMemory = request.mostBytesInMemory};
    // Starts empty, so that its first character tells whether libcurl wrote a message. It must
    // outlive the transfer.
    char problem[CURL_ERROR_SIZE] = "";
    Curl().easySetopt(curl, CURLOPT_URL, request.address.c_str());
    if (!request.agent.empty())
        Curl().easySetopt(curl, CURLOPT_USERAGENT, request.agent.c_str());
    Curl().easySetopt(curl, CURLOPT_ERRORBUFFER, problem);
    FollowRedirects(curl);
    // A range, and the length that the header of an answer gives, are of the bytes as they are sent: of a compressed
    // answer, of its compressed bytes. Those of the file itself are asked for.
    if (!request.range && !EqualsNoCase(request.method, "HEAD"))
        Curl().easySetopt(curl, CURLOPT_ACCEPT_ENCODING, "");
    Curl().easySetopt(curl, CURLOPT_HEADERFUNCTION, &Receiving::Header);
    Curl().easySetopt(curl, CURLOPT_HEADERDATA, &receiving);
    Curl().easySetopt(curl, CURLOPT_WRITEFUNCTION, &Receiving::Body);
    Curl().easySetopt(curl, CURLOPT_WRITEDATA, &receiving);
    if (!request.certificates.empty())
        Curl().easySetopt(curl, CURLOPT_CAINFO, request.certificates.c_str());
    if (request.login) {
        Curl().easySetopt(curl, CURLOPT_USERNAME, request.login->user.c_str());
        Curl().easySetopt(curl, CURLOPT_PASSWORD, request.login->password.c_str());
    }
    if (!request.authentication.empty())
        Curl().easySetopt(curl, CURLOPT_HTTPAUTH, AuthenticationOf(request.authentication));
    if (!request.proxy.empty())
        Curl().easySetopt(curl, CURLOPT_PROXY, request.proxy.c_str());
    if (request.proxyLogin) {
        Curl().easySetopt(curl, CURLOPT_PROXYUSERNAME, request.proxyLogin->user.c_str());
        Curl().easySetopt(curl, CURLOPT_PROXYPASSWORD, request.proxyLogin->password.c_str());
    }
    if (!request.proxyAuthentication.empty())
        Curl().easySetopt(curl, CURLOPT_PROXYAUTH, AuthenticationOf(request.proxyAuthentication));
    if (!request.cookies.empty())
        Curl().easySetopt(curl, CURLOPT_COOKIE, request.cookies.c_str());
    if (request.useLoginFile) {
        // Optional means that the file need not have an entry for the host. Where no file is
        // named, libcurl looks for the one in the user's home folder.
        Curl().easySetopt(curl, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_OPTIONAL));
        if (!request.loginFile.empty())
            Curl().easySetopt(curl, CURLOPT_NETRC_FILE, request.loginFile.c_str());
    }
    if (!request.clientCertificate.empty())
        Curl().easySetopt(curl, CURLOPT_SSLCERT, request.clientCertificate.c_str());
    if (!request.clientCertificateType.empty())
        Curl().easySetopt(curl, CURLOPT_SSLCERTTYPE, request.clientCertificateType.c_str());
    if (!request.clientKey.empty())
        Curl().easySetopt(curl, CURLOPT_SSLKEY, request.clientKey.c_str());
    if (!request.clientKeyPassword.empty())
        Curl().easySetopt(curl, CURLOPT_KEYPASSWD, request.clientKeyPassword.c_str());
    if (request.unchecked) {
        Curl().easySetopt(curl, CURLOPT_SSL_VERIFYPEER, 0L);
        Curl().easySetopt(curl, CURLOPT_SSL_VERIFYHOST, 0L);
    }
    // Both ends are included: (0, 99) becomes "0-99" and asks for 100 bytes.
    const String range = request.range ? Format("{}-{}", request.range->first, request.range->second) : String();
    if (request.range)
        Curl().easySetopt(curl, CURLOPT_RANGE, range.c_str());
    if (request.body) {
        // With the size given, the body may hold zero bytes. libcurl does not copy the body, so
        // the request must stay unchanged until the transfer is over.
        Curl().easySetopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body->size()));
        Curl().easySetopt(curl, CURLOPT_POSTFIELDS, request.body->c_str());
    }
    // A HEAD sent merely as another method name would leave libcurl waiting for a body that does
    // not come. The other names replace just the word in the request; whether a body is sent was
    // settled above.
    if (EqualsNoCase(request.method, "HEAD"))
        Curl().easySetopt(curl, CURLOPT_NOBODY, 1L);
    else if (!request.method.empty())
        Curl().easySetopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    // libcurl reads this list during the transfer, so it is freed after that, and before anything
    // is thrown again.
    curl_slist* headers = nullptr;
    for (const String& line : request.headers)
        headers = Curl().slistAppend(headers, line.c_str());
    if (headers)
        Curl().easySetopt(curl, CURLOPT_HTTPHEADER, headers);
    // Sets the usual limits first; those of the request, where above 0, then replace them.
    LimitServerWaits(curl);
    // At least 1 ms: 0.0002 seconds would round to 0, which libcurl takes as no limit at all.
    if (request.mostSeconds > 0)
        Curl().easySetopt(curl, CURLOPT_TIMEOUT_MS, std::max(1L, std::lround(request.mostSeconds * 1000)));
    if (request.connectSeconds > 0)
        Curl().easySetopt(curl, CURLOPT_CONNECTTIMEOUT, request.connectSeconds);
    if (request.slowSeconds > 0)
        Curl().easySetopt(curl, CURLOPT_LOW_SPEED_TIME, request.slowSeconds);
    if (request.slowBytes > 0)
        Curl().easySetopt(curl, CURLOPT_LOW_SPEED_LIMIT, request.slowBytes);
    Listener listener{.poll = heard, .stopped = nullptr};
    listener.ListenTo(curl);
    const CURLcode result = Curl().easyPerform(curl);
    Curl().slistFreeAll(headers);
    if (listener.stopped)
        std::rethrow_exception(listener.stopped);
    if (receiving.thrown)
        std::rethrow_exception(receiving.thrown);
    Curl().easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &answer.status);
    // Also over a connection kept open from the request before, which made none of its own.
    if (curl_off_t ready = 0; Curl().easyGetinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &ready) == CURLE_OK)
        answer.connected = ready > 0;
    if (char* type = nullptr; Curl().easyGetinfo(curl, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type)
        answer.contentType = type;
    // Our own reasons come before libcurl's result, which in these cases would tell just of a
    // failed write. The part of the body that came is dropped.
    if (receiving.tooLarge) {
        answer.failure = CURLE_WRITE_ERROR;
        answer.failureWords = Format("The answer of {} is larger than the {} bytes that may be read of it.",
                                     WithoutPassword(request.address), request.mostBytes);
        answer.body.clear();
        answer.bodyFile.reset();
    } else if (!receiving.unkept.empty()) {
        answer.failure = CURLE_WRITE_ERROR;
        answer.failureWords = Format("The answer of {} is larger than the {} bytes that are held in memory, and "
                                     "cannot be kept in a temporary file: {}.",
                                     WithoutPassword(request.address), request.mostBytesInMemory, receiving.unkept);
        answer.bodyFile.reset();
    } else if (answer.bodyFile && std::fflush(answer.bodyFile.get()) != 0) {
        // The last bytes may have lain in the stream's buffer until this flush, so a full disk can
        // first show here.
        answer.failure = CURLE_WRITE_ERROR;
        answer.failureWords = Format("The answer of {} cannot be kept in a temporary file: {}.",
                                     WithoutPassword(request.address), std::strerror(errno));
        answer.bodyFile.reset();
    } else if (result != CURLE_OK) {
        // What came of the body before the failure stays in the answer.
        answer.failure = result;
        answer.failureWords = problem[0] ? problem : Curl().easyStrerror(result);
    }
    return answer;
}

void DownloadFile(StringView address, const std::filesystem::path& target, StringView agent,
                  const std::optional<ServerLogin>& login, const Poll& poll) {
    // Without a name until it is whole, so that a run that ends meanwhile, however it ends, leaves nothing of it.
    const std::filesystem::path partial = target.string() + ".partial";
    // A negative number means that no unnamed file could be had: the bytes then go to the
    // ".partial" file, which is moved to `target` at the end.
    const int unnamed = OpenUnnamedFile(target.parent_path());
    std::FILE* file = unnamed >= 0 ? fdopen(unnamed, "wb") : std::fopen(partial.c_str(), "wb");
    if (!file) {
        // The stream would have closed the descriptor, but there is none, so it is closed by hand.
        if (unnamed >= 0)
            close(unnamed);
        throw FileError("create", target);
    }
    CURL* curl = Curl().easyInit();
    char problem[CURL_ERROR_SIZE] = "";
    const String url(address), name(agent);
    Curl().easySetopt(curl, CURLOPT_URL, url.c_str());
    Curl().easySetopt(curl, CURLOPT_USERAGENT, name.c_str());
    // With no write function set, libcurl writes to this stream itself.
    Curl().easySetopt(curl, CURLOPT_WRITEDATA, file);
    Curl().easySetopt(curl, CURLOPT_ERRORBUFFER, problem);
    // An error page is no file of the raster.
    Curl().easySetopt(curl, CURLOPT_FAILONERROR, 1L);
    FollowRedirects(curl);
    if (login) {
        Curl().easySetopt(curl, CURLOPT_USERNAME, login->user.c_str());
        Curl().easySetopt(curl, CURLOPT_PASSWORD, login->password.c_str());
    }
    LimitServerWaits(curl);
    // Without a poll of its own, the transfer hears the cancel of the tool call that waits for it.
    const Poll& heard = poll ? poll : CallPoll();
    Listener listener{.poll = heard, .stopped = nullptr};
    listener.ListenTo(curl);
    const CURLcode result = Curl().easyPerform(curl);
    long status = 0;
    // Must be read before the cleanup, which ends the handle.
    Curl().easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    Curl().easyCleanup(curl);
    // The file gets its name after the flush, so that it does not appear under `target` with bytes
    // still in the buffer, and before the close, with which a file without a name is gone.
    bool written = std::fflush(file) == 0;
    if (written && result == CURLE_OK && unnamed >= 0) {
        try {
            NameUnnamedFile(unnamed, target);
        } catch (const Error&) {
            std::fclose(file);
            throw;
        }
    }
    // The close stands first in the test, so that it runs even where the flush failed.
    written = std::fclose(file) == 0 && written;
    if (result != CURLE_OK || !written) {
        // An unnamed file went with its descriptor; the partial one has to be removed, also after
        // a cancel, which is thrown on below.
        if (unnamed < 0)
            RemoveFile(partial);
        if (listener.stopped)
            std::rethrow_exception(listener.stopped);
        // Stays empty where the transfer went well and the writing failed; the message then tells
        // of the file, not of the server.
        const String words = result != CURLE_OK ? String(problem[0] ? problem : Curl().easyStrerror(result)) : "";
        const std::optional<String> problemOfServer =
            result != CURLE_OK ? ServerProblem(address, status, words) : std::nullopt;
        throw Error(Format("Cannot download {}: {}.", WithoutPassword(address),
                           problemOfServer      ? *problemOfServer
                           : result != CURLE_OK ? words
                                                : String("the file could not be written")),
                    E_FAIL);
    }
    if (unnamed < 0)
        MoveFile(partial, target);
}

}  // namespace kessaline
