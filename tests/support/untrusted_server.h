#pragma once

#include <thread>

#include "platform/string.h"

namespace kessaline {

/// A server on the loopback interface that takes https:// connections with a certificate that it signed itself, which
/// no client that checks certificates trusts: it makes the secure connection where the client goes on regardless, and
/// then closes it without an answer. It serves until it is destroyed.
class UntrustedServer {
public:
    UntrustedServer();
    ~UntrustedServer();
    UntrustedServer(const UntrustedServer&) = delete;
    UntrustedServer& operator=(const UntrustedServer&) = delete;

    String Address(StringView path) const { return Format("https://127.0.0.1:{}/{}", m_port, path); }

private:
    void Serve();

    int m_socket = -1, m_port = 0;
    /// The library's context, with the certificate and its key.
    void* m_context = nullptr;
    std::thread m_thread;
};

}  // namespace kessaline
