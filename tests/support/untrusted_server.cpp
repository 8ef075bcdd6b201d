/*
 * Accepts TLS connections one after another on a thread of its own, offers each a self-signed
 * certificate and closes it. The constructor makes the context before the socket and the thread,
 * so a failure there leaves neither behind. The thread uses both context and socket, which is why
 * the destructor first wakes it, then joins it, and frees the context last.
 */
#include "support/untrusted_server.h"

#include <csignal>
#include <stdexcept>

#include <openssl/evp.h>
#include <openssl/rsa.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <pthread.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/loopback_server.h"

namespace kessaline {
namespace {

/// A context that presents a new certificate for 127.0.0.1, signed with its own key, valid for an hour.
SSL_CTX* SelfSignedContext() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    X509* certificate = X509_new();
    SSL_CTX* context = SSL_CTX_new(TLS_server_method());
    bool made = key && certificate && context;
    if (made) {
        // The number counts from zero, so 2 means X.509 version 3.
        X509_set_version(certificate, 2);
        ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
        X509_gmtime_adj(X509_getm_notBefore(certificate), 0);
        X509_gmtime_adj(X509_getm_notAfter(certificate), 3600);
        X509_set_pubkey(certificate, key);
        X509_NAME* name = X509_get_subject_name(certificate);
        X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1,
                                   -1, 0);
        // The issuer equals the subject and the key signs itself, so no outside authority vouches
        // for it.
        X509_set_issuer_name(certificate, name);
        made = X509_sign(certificate, key, EVP_sha256()) > 0 && SSL_CTX_use_certificate(context, certificate) == 1 &&
               SSL_CTX_use_PrivateKey(context, key) == 1;
    }
    // The context keeps references of its own to both, so these are released on success as well as
    // on failure; null is accepted.
    X509_free(certificate);
    EVP_PKEY_free(key);
    if (!made) {
        SSL_CTX_free(context);
        throw std::runtime_error("The untrusted server cannot make its certificate.");
    }
    return context;
}

}  // namespace

UntrustedServer::UntrustedServer() : m_context(SelfSignedContext()) {
    const LoopbackListener listener = ListenOnLoopback(8);
    m_socket = listener.socket;
    m_port = listener.Port();
    m_thread = std::thread([this] { Serve(); });
}

UntrustedServer::~UntrustedServer() {
    // Shutting the socket down makes the waiting `accept` fail, which ends Serve; without that the
    // join could wait forever.
    shutdown(m_socket, SHUT_RDWR);
    close(m_socket);
    m_thread.join();
    SSL_CTX_free(static_cast<SSL_CTX*>(m_context));
}

void UntrustedServer::Serve() {
    // The library writes to a connection that the client may have closed, which must not end the process.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    // Blocks the signal for this thread only; a write to a closed connection then fails with an
    // error.
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
    for (;;) {
        const int client = accept(m_socket, nullptr, nullptr);
        if (client < 0)
            return;
        // A client that checks the certificate ends the handshake.
        SSL* connection = SSL_new(static_cast<SSL_CTX*>(m_context));
        SSL_set_fd(connection, client);
        if (SSL_accept(connection) == 1)
            SSL_shutdown(connection);
        SSL_free(connection);
        close(client);
    }
}

}  // namespace kessaline
