#pragma once

#include <map>
#include <thread>

#include "platform/string.h"

namespace kessaline {

/// A web server on the loopback interface that answers each request for a file of `files` with it, and any other
/// with an error page, until it is destroyed.
class LoopbackServer {
public:
    explicit LoopbackServer(std::map<String, String> files);
    ~LoopbackServer();

    String Address(StringView file) const { return Format("http://127.0.0.1:{}/{}", m_port, file); }

private:
    void Serve();

    std::map<String, String> m_files;
    int m_socket = -1, m_port = 0;
    std::thread m_thread;
};

}  // namespace kessaline
