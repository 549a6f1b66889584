// Sealing, opening, sending and polling through the logic's host allocate
// nothing on the logic side: the counting allocator sees no global operator
// new over 10,000 rounds against the real transport and OpenSSL.
#include <gtest/gtest.h>

#include <array>

#include "network_test_support.h"
#include "qorv_native/udp_transport.h"
#include "qorv_testing/counting_allocator.h"

namespace network_allocation_test {
namespace {

using qorv_host_api::DatagramPoll;

TEST(NetworkAllocation, SealOpenSendAndPollAllocateNothing) {
  qorv_entry_abi::RawProductHost host = network_test::real_host();
  network_test::StdoutCapture out;
  ASSERT_TRUE(host.initialize_transport({"127.0.0.1", 0}).has_value());
  const std::uint16_t port = network_test::bound_port(out.text());
  ASSERT_NE(port, 0);
  const auto self = *qorv_host_api::DatagramEndpoint::try_new("127.0.0.1", port);

  const std::array<std::uint8_t, 32> key{1, 2, 3};
  std::array<std::uint8_t, 12> nonce{};
  std::array<std::uint8_t, 64> header{};
  std::array<std::uint8_t, 1120> plaintext{};
  std::array<std::uint8_t, 1120> sealed{};
  std::array<std::uint8_t, 1120> opened{};
  std::array<std::uint8_t, 16> tag{};
  qorv_host_api::ReceivedDatagram received;

  std::uint64_t delivered = 0;
  const auto round = [&](std::uint32_t i) {
    nonce[0] = static_cast<std::uint8_t>(i);
    plaintext[0] = static_cast<std::uint8_t>(i >> 8);
    bool ok = host.aead_seal(key, nonce, header, plaintext, sealed, tag).has_value();
    ok = host.aead_open(key, nonce, header, sealed, tag, opened).has_value() && ok;
    ok = host.send_datagram(self, sealed).has_value() && ok;
    const auto polled = host.poll_datagram(received);
    ok = polled.has_value() && ok;
    if (polled && *polled == DatagramPoll::Received) ++delivered;
    return ok;
  };
  ASSERT_TRUE(round(0));  // the first round may set up what the library keeps

  const std::uint64_t before = qorv_testing::allocation_count();
  bool all_ok = true;
  for (std::uint32_t i = 1; i <= 10000; ++i) all_ok = round(i) && all_ok;
  const std::uint64_t after = qorv_testing::allocation_count();
  networkShutdown();

  EXPECT_TRUE(all_ok);
  EXPECT_EQ(after - before, 0u);
  EXPECT_EQ(opened, plaintext);
  EXPECT_GT(delivered, 9000u) << "nearly every datagram came back to its own socket";
}

}  // namespace

}  // namespace network_allocation_test
