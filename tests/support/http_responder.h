// A local HTTP responder with canned replies, for the DDNS web lookup.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

namespace zaq::test {

// Accepts connections on a local TCP port one at a time, reads the request up to its empty line
// and then replies and closes, holds the connection open until the client closes it, or resets
// it. Keeps the last request it read.
class HttpResponder {
  public:
    // What the responder does once it has read the request.
    enum class Mode { Reply, Hold, Reset };

    HttpResponder() {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        int one = 1;
        setsockopt(m_listen, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        inet_pton(AF_INET, "127.0.0.1", &at.sin_addr);
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return;
        if (listen(m_listen, 4) != 0) return;
        socklen_t size = sizeof at;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&at), &size);
        m_port = ntohs(at.sin_port);
        m_thread = std::thread([this] { run(); });
    }
    ~HttpResponder() {
        m_stop = true;
        if (m_thread.joinable()) m_thread.join();
        close(m_listen);
    }

    uint16_t port() const { return m_port; }
    void set(Mode mode, std::string reply = {}) {
        std::lock_guard<std::mutex> lock(m_lock);
        m_mode = mode;
        m_reply = std::move(reply);
        m_request.clear();
    }
    std::string request() const {
        std::lock_guard<std::mutex> lock(m_lock);
        return m_request;
    }

  private:
    bool readable(int fd) {
        pollfd pfd{fd, POLLIN, 0};
        return poll(&pfd, 1, 20) > 0;
    }

    void run() {
        while (!m_stop) {
            if (!readable(m_listen)) continue;
            const int conn = accept(m_listen, nullptr, nullptr);
            if (conn < 0) continue;
            serve(conn);
        }
    }

    void serve(int conn) {
        std::string request;
        char chunk[1024];
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!m_stop && std::chrono::steady_clock::now() < deadline &&
               request.find("\r\n\r\n") == request.npos) {
            if (!readable(conn)) continue;
            const ssize_t n = recv(conn, chunk, sizeof chunk, 0);
            if (n <= 0) break;
            request.append(chunk, size_t(n));
        }
        Mode mode;
        std::string reply;
        {
            std::lock_guard<std::mutex> lock(m_lock);
            m_request = request;
            mode = m_mode;
            reply = m_reply;
        }
        if (mode == Mode::Reply) {
            send(conn, reply.data(), reply.size(), MSG_NOSIGNAL);
        } else if (mode == Mode::Hold) {
            while (!m_stop) {
                if (readable(conn) && recv(conn, chunk, sizeof chunk, 0) <= 0) break;
            }
        } else {
            linger reset{1, 0};
            setsockopt(conn, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        close(conn);
    }

    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_lock;
    Mode m_mode = Mode::Reply;  // --- Protected by m_lock
    std::string m_reply;
    std::string m_request;
    std::thread m_thread;
};

}  // namespace zaq::test
