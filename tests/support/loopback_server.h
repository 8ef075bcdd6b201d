#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include <netinet/in.h>

#include "platform/string.h"

namespace kessaline {

/// A socket that listens on the loopback interface at a port that the system gives, with a queue of `backlog`
/// connections; throws where it cannot be bound.
struct LoopbackListener {
    int socket = -1;
    sockaddr_in address{};
    int Port() const { return ntohs(address.sin_port); }
};
LoopbackListener ListenOnLoopback(int backlog);

/// A web server on the loopback interface that answers one request at a time until it is destroyed: by a handler, or
/// with the files of a map (any other path with an error page).
class LoopbackServer {
public:
    struct Request {
        String method, path;
        /// Names in lower case.
        std::map<String, String> headers;
        String body;
    };
    struct Reply {
        int status = 200;
        String body;
        String contentType = "text/html";
        /// Further lines of the answer's header.
        std::vector<std::pair<String, String>> headers;
        /// Sends only so many bytes of the answer, its header counted, then holds the connection open and silent
        /// until the client goes away or the server ends: 0 accepts the request and never answers.
        std::optional<size_t> stallAfter;
    };
    using Handler = std::function<Reply(const Request&)>;

    explicit LoopbackServer(std::map<String, String> files);
    explicit LoopbackServer(Handler handler);
    ~LoopbackServer();

    String Address(StringView file) const { return Format("http://127.0.0.1:{}/{}", m_port, file); }

private:
    void Serve();

    Handler m_handler;
    int m_socket = -1, m_port = 0;
    std::atomic<bool> m_stopping = false;
    std::thread m_thread;
};

}  // namespace kessaline
