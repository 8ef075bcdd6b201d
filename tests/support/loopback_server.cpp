#include "support/loopback_server.h"

#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kessaline {

LoopbackServer::LoopbackServer(std::map<String, String> files) : m_files(std::move(files)) {
    m_socket = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{.sin_family = AF_INET, .sin_port = 0, .sin_addr = {htonl(INADDR_LOOPBACK)}};
    if (bind(m_socket, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        throw std::runtime_error("The loopback server cannot bind a port.");
    socklen_t length = sizeof address;
    getsockname(m_socket, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    listen(m_socket, 8);
    m_thread = std::thread([this] { Serve(); });
}

LoopbackServer::~LoopbackServer() {
    shutdown(m_socket, SHUT_RDWR);
    close(m_socket);
    m_thread.join();
}

void LoopbackServer::Serve() {
    for (;;) {
        const int client = accept(m_socket, nullptr, nullptr);
        if (client < 0)
            return;
        char request[4096] = {};
        const ssize_t read = recv(client, request, sizeof request - 1, 0);
        const String line(request, read > 0 ? static_cast<size_t>(read) : 0);
        const size_t start = line.find('/') + 1, end = line.find(' ', start);
        const auto found = m_files.find(line.substr(start, end - start));
        const String body = found != m_files.end() ? found->second : String("<html>Not Found</html>");
        const String reply = Format("HTTP/1.1 {}\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
                                    found != m_files.end() ? "200 OK" : "404 Not Found", body.size(), body);
        send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
        close(client);
    }
}

}  // namespace kessaline
