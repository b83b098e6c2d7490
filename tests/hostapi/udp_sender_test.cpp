// The socket layer's local datagram: 127.0.0.1 only, whole or not at all.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>

#include "hostapi/udp_sender.h"

namespace {

TEST(UdpSender, SendsOneDatagramToTheLoopbackPort) {
    const int rx = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(rx, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(rx, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
    socklen_t len = sizeof at;
    ASSERT_EQ(::getsockname(rx, reinterpret_cast<sockaddr*>(&at), &len), 0);
    const uint16_t port = ntohs(at.sin_port);

    const char payload[] = "abc\0def";
    EXPECT_TRUE(SendLocalDatagram(port, payload, sizeof payload));
    pollfd p{rx, POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 30000), 1);
    char buf[64];
    sockaddr_in from{};
    socklen_t fromLen = sizeof from;
    const ssize_t n = ::recvfrom(rx, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
    ASSERT_EQ(n, static_cast<ssize_t>(sizeof payload));
    EXPECT_EQ(std::memcmp(buf, payload, sizeof payload), 0);
    EXPECT_EQ(ntohl(from.sin_addr.s_addr), INADDR_LOOPBACK);
    ::close(rx);
}

TEST(UdpSender, RefusesPortZeroAndEmptyData) {
    const char payload[] = "x";
    EXPECT_FALSE(SendLocalDatagram(0, payload, 1));
    EXPECT_FALSE(SendLocalDatagram(9, nullptr, 1));
    EXPECT_FALSE(SendLocalDatagram(9, payload, 0));
}

}  // namespace
