// A UDP socket bound to 127.0.0.1 at an ephemeral port, for tests of what the
// plug-in sends to local services.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

// Binding happens in the constructor, so datagrams sent to port() queue in the kernel until
// received() drains them. That call sends its own marker to the same port and collects payloads
// until the marker comes back. Reading consumes the queue, so a second call returns only what came
// after the first one's marker.
class LoopbackReceiver {
public:
    using Bytes = std::vector<uint8_t>;

    LoopbackReceiver() {
        m_fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        EXPECT_GE(m_fd, 0);
        // Port 0 lets the kernel pick a free port; getsockname then overwrites this address with
        // the real one.
        sockaddr_in at = loopback(0);
        EXPECT_EQ(::bind(m_fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
        socklen_t len = sizeof at;
        EXPECT_EQ(::getsockname(m_fd, reinterpret_cast<sockaddr*>(&at), &len), 0);
        m_port = ntohs(at.sin_port);
    }
    ~LoopbackReceiver() { ::close(m_fd); }
    LoopbackReceiver(const LoopbackReceiver&) = delete;
    LoopbackReceiver& operator=(const LoopbackReceiver&) = delete;

    uint16_t port() const { return m_port; }

    // Every datagram that arrived before a marker sent now: the marker keeps
    // "nothing was sent" free of any waiting time.
    std::vector<Bytes> received() {
        // Payloads under test must differ from these bytes, because the loop stops at the first
        // equal datagram.
        const Bytes marker{'e', 'n', 'd', '-', 'o', 'f', '-', 't', 'e', 's', 't'};
        const int out = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        const sockaddr_in to = loopback(m_port);
        EXPECT_EQ(::sendto(out, marker.data(), marker.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(marker.size()));
        ::close(out);
        std::vector<Bytes> got;
        for (;;) {
            pollfd p{m_fd, POLLIN, 0};
            // A timeout (0) or an error (-1) fails the test, yet the datagrams read so far are
            // still returned.
            if (::poll(&p, 1, 30000) != 1) {
                ADD_FAILURE() << "the marker did not arrive";
                break;
            }
            // Larger than the biggest IPv4 UDP payload (65507 bytes), so nothing is cut off. An
            // empty datagram gives n = 0 and is kept as an empty entry.
            Bytes buf(65536);
            const ssize_t n = ::recv(m_fd, buf.data(), buf.size(), 0);
            if (n < 0) break;
            buf.resize(static_cast<size_t>(n));
            if (buf == marker) break;
            got.push_back(buf);
        }
        return got;
    }

private:
    static sockaddr_in loopback(uint16_t port) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        return a;
    }

    int m_fd = -1;
    uint16_t m_port = 0;
};
