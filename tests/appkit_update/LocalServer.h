/*
 * Runs the accept loop on one worker thread, which the constructor starts only after the socket is
 * listening, so port() and origin() are final once construction returns. For each connection
 * serve() reads the request head, records it and lends the socket to the handler as a Connection,
 * then closes it. The stop flag is shared by the destructor, the loop and the handlers; waiting is
 * done in polls of 20 ms so that the flag is noticed soon. Tests read the counter and the recorded
 * heads from their own thread, hence the atomic and the mutex.
 */
#pragma once

// A tiny HTTP server on 127.0.0.1 for the update checker's tests: it listens
// on a port of the system's choosing, answers one connection at a time with
// the test's handler, and stops when the test ends or its lifetime is up.
// Nothing here ever connects anywhere.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace quorvel::testing
{
class LocalServer
{
public:
    // Borrows both the socket and the stop flag: serve() closes the socket as soon as the handler
    // returns, so a handler must not keep a copy for later.
    class Connection
    {
    public:
        Connection(int socket, std::string requestHead, const std::atomic<bool>& stopFlag)
            : fd(socket), head(std::move(requestHead)), stop(stopFlag)
        {
        }

        const std::string& requestHead() const { return head; }

        // The path of the request line, with its query.
        std::string path() const
        {
            // "GET /v?x=1 HTTP/1.1" gives "/v?x=1". Without any space a + 1 wraps round to 0,
            // which is harmless as the check below then returns an empty path.
            const auto a = head.find(' ');
            const auto b = head.find(' ', a + 1);
            return (a == std::string::npos || b == std::string::npos) ? std::string() : head.substr(a + 1, b - a - 1);
        }

        bool send(std::string_view bytes) const
        {
            while (!bytes.empty())
            {
                // The kernel may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a
                // client that has hung up into a false result instead of a SIGPIPE that would end
                // the test process.
                const auto n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
                if (n <= 0)
                    return false;
                bytes.remove_prefix(size_t(n));
            }
            return true;
        }

        // Each line in extraHeaders must bring its own "\r\n", since the blank line that ends the
        // head follows directly. The body is not sent if the head could not be.
        bool reply(int status, std::string_view contentType, std::string_view body, std::string_view extraHeaders = {}) const
        {
            std::string out = "HTTP/1.1 " + std::to_string(status) + " Test\r\n";
            if (!contentType.empty())
                out += "Content-Type: " + std::string(contentType) + "\r\n";
            out += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n";
            out += extraHeaders;
            out += "\r\n";
            return send(out) && send(body);
        }

        // False once the server is being stopped: slow handlers end then.
        bool running() const { return !stop.load(); }

        // Waits until the client hangs up (true) or the time is up or the
        // server stops (false); for handlers that answer slowly or never.
        bool waitForHangUp(std::chrono::milliseconds limit) const
        {
            const auto end = std::chrono::steady_clock::now() + limit;
            char byte;
            while (running() && std::chrono::steady_clock::now() < end)
            {
                pollfd p { fd, POLLIN, 0 };
                // Peeking leaves a waiting byte unread. A result of 0 means the client closed its
                // side, a negative one an error; both count as a hang-up.
                if (::poll(&p, 1, 20) > 0 && ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) <= 0)
                    return true;
            }
            return false;
        }

    private:
        int fd;
        std::string head;
        const std::atomic<bool>& stop;
    };

    using Handler = std::function<void(const Connection&)>;

    // If a socket call fails, no thread starts and port() stays 0.
    explicit LocalServer(Handler h, std::chrono::milliseconds lifetime = std::chrono::seconds(30))
        : handler(std::move(h))
    {
        listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = 0;
        socklen_t len = sizeof(a);
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(listener, 8) != 0
            || ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len) != 0)
            return;
        boundPort = ntohs(a.sin_port);
        worker = std::thread([this, lifetime] { serve(lifetime); });
    }

    // The order matters: the worker polls the listener until it is joined, so the socket is closed
    // last. The join also waits for a handler still at work, which should therefore watch
    // running().
    ~LocalServer()
    {
        stop.store(true);
        if (worker.joinable())
            worker.join();
        if (listener >= 0)
            ::close(listener);
    }

    int port() const { return boundPort; }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(boundPort); }
    int connections() const { return accepted.load(); }

    std::vector<std::string> requestHeads() const
    {
        const std::lock_guard<std::mutex> hold(lock);
        return heads;
    }

    // A port on 127.0.0.1 that nothing listens on (it was free a moment ago).
    static int unusedPort()
    {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        int port = 0;
        if (::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0
            && ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
        ::close(s);
        return port;
    }

private:
    void serve(std::chrono::milliseconds lifetime)
    {
        const auto end = std::chrono::steady_clock::now() + lifetime;
        while (!stop.load() && std::chrono::steady_clock::now() < end)
        {
            pollfd p { listener, POLLIN, 0 };
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                continue;
            accepted.fetch_add(1);
            std::string head = readHead(fd);
            {
                const std::lock_guard<std::mutex> hold(lock);
                // An empty head is recorded too, though the handler is not called for it.
                heads.push_back(head);
            }
            if (!head.empty())
                handler(Connection(fd, std::move(head), stop));
            ::shutdown(fd, SHUT_RDWR);
            ::close(fd);
        }
    }

    // Gives up after three seconds or on a hang-up and returns what has arrived, so the head can
    // be empty or cut short. It can also hold the start of a body. The size is checked before a
    // read, so the most it returns is 65535 + 2048 = 67583 bytes.
    std::string readHead(int fd) const
    {
        std::string head;
        char buffer[2048];
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536 && !stop.load()
               && std::chrono::steady_clock::now() < end)
        {
            pollfd p { fd, POLLIN, 0 };
            if (::poll(&p, 1, 20) <= 0)
                continue;
            const auto n = ::recv(fd, buffer, sizeof(buffer), 0);
            if (n <= 0)
                break;
            head.append(buffer, size_t(n));
        }
        return head;
    }

    Handler handler;
    int listener = -1;
    int boundPort = 0;
    std::atomic<bool> stop { false };
    std::atomic<int> accepted { 0 };
    mutable std::mutex lock;
    std::vector<std::string> heads;
    std::thread worker;
};
} // namespace quorvel::testing
