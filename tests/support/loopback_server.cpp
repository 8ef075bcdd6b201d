/*
 * Runs a small HTTP/1.1 server for tests on a thread of its own. A constructor opens the listening
 * socket and starts the thread, where Serve takes one connection after another: ReadRequest turns
 * the bytes into a Request, the handler makes a Reply of it, and Send writes the answer. Each
 * connection carries one request and is then closed. The destructor ends the thread through
 * m_stopping and the socket, the only state that both threads use while it runs.
 */
#include "support/loopback_server.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kessaline {
namespace {

// MSG_NOSIGNAL makes a client that has hung up a false result here, where SIGPIPE would end the
// test program.
bool Send(int client, StringView text) {
    return send(client, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
}

/// The request on the connection, its body read as far as its length says; none where the client went away.
std::optional<LoopbackServer::Request> ReadRequest(int client) {
    String received;
    char buffer[65536];
    size_t headEnd = String::npos;
    // The header may come in several pieces, so the search covers everything received so far, and
    // finds a blank line that is split between two reads.
    while ((headEnd = received.find("\r\n\r\n")) == String::npos) {
        const ssize_t read = recv(client, buffer, sizeof buffer, 0);
        if (read <= 0)
            return std::nullopt;
        received.append(buffer, static_cast<size_t>(read));
    }
    LoopbackServer::Request request;
    const StringArray lines = Split(received.substr(0, headEnd), '\n');
    const StringArray first = Split(Trim(lines.front()), ' ');
    request.method = first.size() > 0 ? first[0] : String();
    request.path = first.size() > 1 ? first[1] : String();
    for (size_t i = 1; i < lines.size(); ++i) {
        const size_t colon = lines[i].find(':');
        if (colon != String::npos)
            request.headers[ToLower(Trim(lines[i].substr(0, colon)))] = String(Trim(lines[i].substr(colon + 1)));
    }
    // A client that asks this holds its body back until it is told to go on. Looking a name up
    // with [] also adds it, so handlers find "expect" and "content-length" in the map, empty where
    // the client sent none.
    if (EqualsNoCase(request.headers["expect"], "100-continue"))
        Send(client, "HTTP/1.1 100 Continue\r\n\r\n");
    const size_t length = ParseInteger(request.headers["content-length"]).value_or(0);
    // The last read of the header may have brought the start of the body along. With a blank line
    // found at byte 60, the body starts at byte 64.
    request.body = received.substr(headEnd + 4);
    while (request.body.size() < length) {
        const ssize_t read = recv(client, buffer, sizeof buffer, 0);
        if (read <= 0)
            return std::nullopt;
        request.body.append(buffer, static_cast<size_t>(read));
    }
    return request;
}

}  // namespace

// The keys of the map have no leading slash: "/a.html" is looked up as "a.html".
LoopbackServer::LoopbackServer(std::map<String, String> files)
    : LoopbackServer([files = std::move(files)](const Request& request) {
          const auto found = files.find(request.path.substr(1));
          return found != files.end() ? Reply{.body = found->second}
                                      : Reply{.status = 404, .body = "<html>Not Found</html>"};
      }) {}

LoopbackListener ListenOnLoopback(int backlog) {
    LoopbackListener listener{.socket = socket(AF_INET, SOCK_STREAM, 0),
                              .address = {.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}}};
    if (bind(listener.socket, reinterpret_cast<sockaddr*>(&listener.address), sizeof listener.address) != 0) {
        close(listener.socket);
        throw std::runtime_error("The loopback server cannot bind a port.");
    }
    // Port 0 in the address let the system choose, so the real port must be read back before
    // Port() can tell it.
    socklen_t length = sizeof listener.address;
    getsockname(listener.socket, reinterpret_cast<sockaddr*>(&listener.address), &length);
    listen(listener.socket, backlog);
    return listener;
}

LoopbackServer::LoopbackServer(Handler handler) : m_handler(std::move(handler)) {
    const LoopbackListener listener = ListenOnLoopback(8);
    // Set before the thread starts, as Serve reads the socket at once. Clients may connect as soon
    // as the constructor returns: they wait in the queue until accepted.
    m_socket = listener.socket;
    m_port = listener.Port();
    m_thread = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
    // The flag comes first, to end a stalled answer; the shutdown then wakes an accept that is
    // waiting, whose failure ends Serve.
    m_stopping = true;
    shutdown(m_socket, SHUT_RDWR);
    close(m_socket);
    m_thread.join();
}

void LoopbackServer::Serve() {
    for (;;) {
        const int client = accept(m_socket, nullptr, nullptr);
        if (client < 0)
            return;
        if (const std::optional<Request> request = ReadRequest(client)) {
            const Reply reply = m_handler(*request);
            String further;
            for (const auto& [name, value] : reply.headers)
                further += Format("{}: {}\r\n", name, value);
            const String answer =
                Format("HTTP/1.1 {} {}\r\nContent-Type: {}\r\nContent-Length: {}\r\n{}Connection: close\r\n\r\n{}",
                       reply.status,
                       reply.status == 200   ? "OK"
                       : reply.status == 206 ? "Partial Content"
                       : reply.status == 404 ? "Not Found"
                                             : "Error",
                       reply.contentType, reply.body.size(), further, reply.body);
            // Content-Length still tells the whole body's size when the answer is cut, so the
            // client goes on waiting for the rest.
            Send(client, StringView(answer).substr(0, reply.stallAfter.value_or(answer.size())));
            if (reply.stallAfter) {
                // Silent until the client hangs up, or the server ends.
                pollfd watched{.fd = client, .events = POLLIN, .revents = 0};
                char ignored[4096];
                while (!m_stopping) {
                    // The wait ends every 50 milliseconds to look at m_stopping again. Whatever
                    // the client still sends is dropped; a result of 0 or less means that it is
                    // gone.
                    if (poll(&watched, 1, 50) > 0 && recv(client, ignored, sizeof ignored, 0) <= 0)
                        break;
                }
            }
        }
        close(client);
    }
}

}  // namespace kessaline
