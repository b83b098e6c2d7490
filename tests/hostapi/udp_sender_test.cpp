// The socket layer's local datagram: 127.0.0.1 only, whole or not at all.
#include <gtest/gtest.h>

#include "hostapi/udp_sender.h"
#include "support/loopback_receiver.h"

namespace {

// Sends bytes to a receiver on the loopback address and compares what arrives; the zero byte
// inside the payload shows that the length argument, not a terminator, sets the size.
TEST(UdpSender, SendsOneDatagramToTheLoopbackPort) {
    LoopbackReceiver rx;
    const uint8_t payload[] = {'a', 'b', 'c', 0, 'd'};
    EXPECT_TRUE(SendLocalDatagram(rx.port(), payload, sizeof payload));
    EXPECT_EQ(rx.received(), std::vector<LoopbackReceiver::Bytes>{LoopbackReceiver::Bytes(payload, payload + 5)});
}

TEST(UdpSender, RefusesPortZeroAndEmptyData) {
    const char payload[] = "x";
    EXPECT_FALSE(SendLocalDatagram(0, payload, 1));
    // Port 9 is not zero, so these refusals can only come from the data.
    EXPECT_FALSE(SendLocalDatagram(9, nullptr, 1));
    EXPECT_FALSE(SendLocalDatagram(9, payload, 0));
}

}  // namespace
