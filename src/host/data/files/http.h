#pragma once

#include <cstdio>
#include <memory>

// Files fetched from web and FTP servers, by libcurl.
//
// Guarantees, each tested under its name:
// - OnlyWhatArrivedWhole: a file appears at its target only when the server answered with success and sent all of
//   it; an error page, a refused or broken transfer leaves nothing there and throws, naming the address.
// - ServersThatKeepSilentAreGivenUpOnInTime: a server that takes no connection, that accepts a request and never
//   answers, or that stops sending half-way, is given up on after `ServerWaitSeconds`, in our words; a cancel is
//   heard meanwhile.

#include <filesystem>
#include <optional>
#include <utility>
#include <vector>

#include "platform/error.h"
#include "platform/parallel.h"

namespace kessaline {

/// Whether the text is an address of a file on a server: http://, https:// or ftp://, in any case.
bool IsServerAddress(StringView text);

/// A user and a password for a server. They are kept in memory only: nothing writes, logs or shows them.
struct ServerLogin {
    String user, password;
    bool operator==(const ServerLogin&) const = default;
};

/// How long a server may keep a request waiting, in seconds: for a connection, and with less than a byte a second
/// during a transfer. The environment variable KESSALINE_SERVER_TIMEOUT gives it; 60 where it gives no positive whole
/// number. The format library's reads from servers keep the same limits where its own settings give none.
int ServerWaitSeconds();

/// Fetches the file at the address into `target`, which it replaces; `agent` is the name by which the program
/// introduces itself. A login is sent to that server only, not to one that it redirects to. `poll` is called while
/// the transfer waits and moves, and what it throws stops it; without one, the thread's `CallPoll`.
void DownloadFile(StringView address, const std::filesystem::path& target, StringView agent,
                  const std::optional<ServerLogin>& login = std::nullopt, const Poll& poll = {});

/// A request to a web or FTP server.
struct ServerRequest {
    String address;
    /// GET where empty and no body is sent, POST where one is; HEAD asks for the header of the answer alone.
    String method;
    /// Lines of the request's header, "Name: value".
    StringArray headers;
    std::optional<String> body;
    std::optional<ServerLogin> login;
    /// The bytes from the first to the last, both counted.
    std::optional<std::pair<uint64_t, uint64_t>> range;
    String agent;
    /// A file of the certificates of the authorities to trust, where not those that the system trusts.
    String certificates;
    /// How long the whole request may take at most, where more than 0, beside the limits of `ServerWaitSeconds`.
    double mostSeconds = 0;
    /// Other limits than those of `ServerWaitSeconds` where more than 0: for the connection, and for a transfer that
    /// sends less than `slowBytes` a second.
    long connectSeconds = 0, slowSeconds = 0, slowBytes = 0;
    /// Where more than 0, the most bytes of the answer's body that are taken: a larger one stops the transfer.
    uint64_t mostBytes = 0;
    /// Where more than 0, the most bytes of the answer's body that are held in memory: a larger body goes into a
    /// nameless temporary file instead (`ServerAnswer::bodyFile`).
    uint64_t mostBytesInMemory = 0;
    /// How the login is offered: BASIC, DIGEST, NTLM, NEGOTIATE, ANY (the server's choice) or ANYSAFE (any but
    /// BASIC); BASIC where empty.
    String authentication;
    /// The proxy that the request goes through, "host:port" or an address, with its login and how that is offered;
    /// where empty, those that the environment names.
    String proxy;
    std::optional<ServerLogin> proxyLogin;
    String proxyAuthentication;
    /// The cookies to send, "name=value; name=value".
    String cookies;
    /// A file of logins by host, read where `useLoginFile` is set: the file given, else the user's ~/.netrc.
    bool useLoginFile = false;
    String loginFile;
    /// The client's certificate and its key, by their files, with the certificate's type (PEM where empty) and the
    /// key's password.
    String clientCertificate, clientCertificateType, clientKey, clientKeyPassword;
    /// Whether the server's certificate and host go unchecked, as the user may ask for.
    bool unchecked = false;
};

/// What a server answered, or why no answer came.
struct ServerAnswer {
    /// libcurl's number of what kept the transfer from its end, and its words; 0 where it ended.
    int failure = 0;
    String failureWords;
    long status = 0;
    /// Whether a connection with the server was made, or one kept open was used.
    bool connected = false;
    String contentType;
    /// The lines of the answer's header, names as they came.
    std::vector<std::pair<String, String>> headers;
    /// Empty where the body went into `bodyFile`, which then holds all of it from its start.
    String body;
    std::shared_ptr<std::FILE> bodyFile;

    /// The first value of the header line of that name, in any case.
    std::optional<String> Header(StringView name) const;
};

/// Requests to servers, one after the other, over connections that are kept open between them.
class ServerConnection {
public:
    ServerConnection();
    ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    /// Sends the request and waits for the whole answer, within the limits of `ServerWaitSeconds`, redirects
    /// followed. `poll` is called while the transfer waits and moves, and what it throws stops it and is thrown
    /// here; without one, the thread's `CallPoll`. A login is sent to that server only. A transfer that fails, or an
    /// answer of failure, is told in the answer.
    ServerAnswer Ask(const ServerRequest& request, const Poll& poll = {});

private:
    void* m_curl;
};

/// What kept a request to the server of `address` from an answer, in our words with what to do: its host unknown,
/// its port refusing connections, no answer in time, or an answer of failure (`status`, else one that the library's
/// `words` name: 404, 401 and 403, 5xx). None where the words tell of none of these.
std::optional<String> ServerProblem(StringView address, long status, StringView words);

/// From now on in this process, what GDAL reads from addresses that begin with `base` is read with that login; none
/// forgets it.
void UseServerLogin(StringView base, const std::optional<ServerLogin>& login);
/// The login for an address that begins with a base that has one, the longest such base first.
std::optional<ServerLogin> ServerLoginFor(StringView address);

/// Splits "user:password@" off the host of an address, both undoing %-escapes; none where it has no "@" there.
std::optional<ServerLogin> TakeServerLogin(String& address);
/// The address with its password, if it holds one, replaced by "***", as messages show it.
String WithoutPassword(StringView address);

}  // namespace kessaline
