// The UDP transport end to end on loopback: the logic's DatagramTransport over
// the real host functions and socket, a raw socket on the other side, and the
// lines the transport prints. Everything binds 127.0.0.1 and never
// broadcasts.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "network_test_support.h"
#include "qorv_native/udp_transport.h"

namespace udp_transport_test {
namespace {

using network_test::bound_port;
using network_test::lines_with;
using network_test::LoopbackSocket;
using network_test::ScopedEnv;
using network_test::StdoutCapture;
using qorv_host_api::DatagramEndpoint;
using qorv_host_api::DatagramPoll;
using qorv_host_api::HostNetworkError;
using qorv_host_api::ReceivedDatagram;
using Kind = HostNetworkError::Kind;

// The span borrows the string's storage, so the text must outlive the call that reads it. A
// temporary such as bytes(std::to_string(i)) lasts until the end of the full expression, which
// covers a direct call but not a stored span.
std::span<const std::uint8_t> bytes(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::string text_of(const ReceivedDatagram& d) {
  return {reinterpret_cast<const char*>(d.payload().data()), d.payload().size()};
}

// Dereferences the result unchecked, so callers must pass an address and port that try_new
// accepts.
DatagramEndpoint endpoint(std::string_view address, std::uint16_t port) {
  return *DatagramEndpoint::try_new(address, port);
}

qorv_native::NetworkTransportTelemetry telemetry() {
  qorv_native::NetworkTransportTelemetry t;
  networkGetTransportTelemetry(&t);
  return t;
}

// The transport is process-wide state reached through free functions, so each test has to start
// and end clean. Counters are zeroed in SetUp because a shutdown keeps them, and TearDown closes
// whatever socket a test left open; otherwise the next bind would keep that socket and print no
// bound line.
class Transport : public ::testing::Test {
 protected:
  void SetUp() override { networkResetTransportTelemetry(); }
  void TearDown() override { networkShutdown(); }

  // Binds 127.0.0.1 with a system-chosen port and returns the port the bound
  // line names.
  std::uint16_t bind_loopback() {
    StdoutCapture out;
    EXPECT_TRUE(host.initialize_transport({"127.0.0.1", 0}).has_value());
    const std::string text = out.text();
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void.
    EXPECT_EQ(lines_with(text, "[network] Bound UDP socket to 127.0.0.1:").size(), 1u) << text;
    return bound_port(text);
  }

  // Polls until a datagram arrives or a second passes.
  std::expected<DatagramPoll, HostNetworkError> poll_wait(ReceivedDatagram& received) {
    for (int i = 0; i < 1000; ++i) {
      const auto result = host.poll_datagram(received);
      // An error ends the wait at once. Skipped does not: the loop polls on, so passed-over
      // datagrams are consumed without the caller seeing them.
      if (!result || *result == DatagramPoll::Received) return result;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return DatagramPoll::NothingWaiting;
  }

  qorv_entry_abi::RawProductHost host = network_test::real_host();
  LoopbackSocket peer;
};

TEST_F(Transport, BeforeBindingEveryCallIsNotInitialized) {
  ReceivedDatagram received;
  EXPECT_EQ(host.poll_datagram(received).error(), HostNetworkError{Kind::NotInitialized});
  // The endpoint and the payload are both acceptable, so the missing socket is the reason left for
  // refusing.
  EXPECT_EQ(host.send_datagram(endpoint("127.0.0.1", peer.port()), bytes("x")).error(),
            HostNetworkError{Kind::NotInitialized});
  EXPECT_EQ(networkIsInitialized(), 0);
  StdoutCapture out;
  host.shutdown_transport();
  EXPECT_EQ(out.text(), "") << "shutting down a closed transport prints nothing";
}

TEST_F(Transport, RoundTripWithARawSocket) {
  const std::uint16_t port = bind_loopback();
  ASSERT_NE(port, 0);
  EXPECT_EQ(networkIsInitialized(), 1);

  ASSERT_TRUE(peer.send_to(port, "ping"));
  ReceivedDatagram received;
  ASSERT_EQ(poll_wait(received), DatagramPoll::Received);
  EXPECT_EQ(text_of(received), "ping");
  EXPECT_EQ(received.sender_address->as_str(), "127.0.0.1");
  EXPECT_EQ(received.sender_port, peer.port());

  ASSERT_TRUE(host.send_datagram(endpoint("127.0.0.1", peer.port()), bytes("pong")).has_value());
  const auto reply = peer.receive();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->first, "pong");
  // The reply must come from the port that received the ping, which shows that one socket serves
  // both directions.
  EXPECT_EQ(reply->second, port);

  const auto t = telemetry();
  EXPECT_EQ(t.receive_packets, 1u);
  // Byte counters cover the payload alone: "ping" is 4 bytes, with no header bytes added.
  EXPECT_EQ(t.receive_bytes, 4u);
  EXPECT_EQ(t.send_packets, 1u);
  EXPECT_EQ(t.send_bytes, 4u);

  StdoutCapture out;
  host.shutdown_transport();
  EXPECT_EQ(out.text(), "[network] Networking shutdown\n");
  EXPECT_EQ(networkIsInitialized(), 0);
}

TEST_F(Transport, RefusedSendsNeverReachTheSocket) {
  bind_loopback();
  // One byte over the largest payload a send accepts; the 1200 bytes sent below go through whole.
  const std::string too_long(1201, 'x');
  EXPECT_EQ(host.send_datagram(endpoint("127.0.0.1", peer.port()), bytes(too_long)).error(),
            HostNetworkError{Kind::Capacity});
  EXPECT_EQ(host.send_datagram(endpoint("127.0.0.1", peer.port()), {}).error(),
            HostNetworkError{Kind::InvalidArgument});
  const std::string largest(1200, 'y');
  ASSERT_TRUE(host.send_datagram(endpoint("127.0.0.1", peer.port()), bytes(largest)).has_value());
  // Exactly one datagram may arrive. Had the oversized or the empty send reached the socket, the
  // list would hold more than this entry.
  EXPECT_EQ(peer.drain(), std::vector<std::string>{largest});
  EXPECT_EQ(telemetry().send_packets, 1u);
}

TEST_F(Transport, EmptyDatagramsArePassedOverOneAPollAndNeverHideWhatFollows) {
  // Each poll takes one datagram off the socket: an empty one is reported
  // passed over (never "nothing waiting"), so a caller polling on finds the
  // datagram behind two hundred of them.
  const std::uint16_t port = bind_loopback();
  constexpr int kEmpty = 200;
  for (int i = 0; i < kEmpty; ++i) ASSERT_TRUE(peer.send_to(port, ""));
  ASSERT_TRUE(peer.send_to(port, "after"));
  // Gives all 201 datagrams time to queue. The loop below calls poll_datagram directly and accepts
  // nothing but Skipped, so a late arrival would fail it.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ReceivedDatagram received;
  for (int i = 0; i < kEmpty; ++i) ASSERT_EQ(host.poll_datagram(received), DatagramPoll::Skipped) << i;
  EXPECT_EQ(telemetry().receive_no_data, std::uint64_t{kEmpty});
  // A skipped poll leaves the record empty, with length 0 and no sender, so nothing stale can be
  // taken for a datagram.
  EXPECT_EQ(received.payload_length, 0u);
  EXPECT_FALSE(received.sender_address);
  EXPECT_EQ(host.poll_datagram(received), DatagramPoll::Received);
  EXPECT_EQ(text_of(received), "after");
  EXPECT_EQ(host.poll_datagram(received), DatagramPoll::NothingWaiting);
  EXPECT_EQ(telemetry().receive_packets, 1u);
  // The counter covers empty datagrams and polls that find nothing: 200 skipped plus the one
  // NothingWaiting above make 201.
  EXPECT_EQ(telemetry().receive_no_data, std::uint64_t{kEmpty} + 1);
}

TEST_F(Transport, ALongDatagramIsPassedOverAndTheNextOneArrives) {
  const std::uint16_t port = bind_loopback();
  ASSERT_TRUE(peer.send_to(port, std::string(1500, 'L')));
  ASSERT_TRUE(peer.send_to(port, "small"));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ReceivedDatagram received;
  StdoutCapture out;
  // Both results are kept and checked after the captured text has been read, so a failure message
  // gtest writes to stdout cannot end up in the text compared below.
  const auto skipped = host.poll_datagram(received);
  const auto result = host.poll_datagram(received);
  const std::string text = out.text();
  EXPECT_EQ(skipped, DatagramPoll::Skipped);
  ASSERT_EQ(result, DatagramPoll::Received);
  EXPECT_EQ(text_of(received), "small");
  // An overlong datagram gives Skipped just as an empty one does, but it counts as a receive error
  // and not under receive_no_data.
  EXPECT_EQ(telemetry().receive_errors, 1u);
  EXPECT_EQ(telemetry().receive_packets, 1u);
  EXPECT_EQ(text, "[network-transport-error] operation=receive count=1 policy=power-of-two\n");
}

TEST_F(Transport, ErrorLinesFollowPowersOfTwo) {
  const std::uint16_t port = bind_loopback();
  // Sends to an IPv6 destination fail on the IPv4 socket.
  StdoutCapture sends;
  for (int i = 0; i < 16; ++i) {
    EXPECT_EQ(host.send_datagram(endpoint("::1", 9), bytes("x")).error(), HostNetworkError{Kind::Unavailable});
  }
  const std::string send_text = sends.text();
  std::vector<std::string> expected;
  // Of the 16 failures only these five are printed, while send_errors still counts each one.
  for (const int count : {1, 2, 4, 8, 16}) {
    expected.push_back("[network-transport-error] operation=send count=" + std::to_string(count) +
                       " policy=power-of-two");
  }
  EXPECT_EQ(lines_with(send_text, "operation=send"), expected);
  EXPECT_EQ(telemetry().send_errors, 16u);
  EXPECT_EQ(networkIsInitialized(), 1) << "a failed send leaves the transport up";

  // Truncated datagrams count as receive errors on their own schedule.
  for (int i = 0; i < 10; ++i) ASSERT_TRUE(peer.send_to(port, std::string(1401, 'L')));
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  StdoutCapture receives;
  ReceivedDatagram received;
  for (int i = 0; i < 10; ++i) EXPECT_EQ(host.poll_datagram(received), DatagramPoll::Skipped) << i;
  EXPECT_EQ(host.poll_datagram(received), DatagramPoll::NothingWaiting);
  const std::string receive_text = receives.text();
  // Ten errors print at 1, 2, 4 and 8, hence four lines. If receives shared the send counter,
  // already at 16, they would run from 17 to 26 and print nothing.
  EXPECT_EQ(lines_with(receive_text, "operation=receive").size(), 4u) << receive_text;
  EXPECT_EQ(lines_with(receive_text, "count=10").size(), 0u);
  // The trailing space ends the number, so a longer count that starts with 8 would not match.
  EXPECT_EQ(lines_with(receive_text, "count=8 ").size(), 1u);
  EXPECT_EQ(telemetry().receive_errors, 10u);
}

TEST_F(Transport, ResolvesEquivalentPeersWithoutComparingPorts) {
  struct Row {
    const char* configured;
    std::uint16_t configured_port;
    const char* received;
    std::uint16_t received_port;
    std::expected<std::string, HostNetworkError> result;
  };
  const std::vector<Row> rows = {
      {"localhost", 5000, "127.0.0.1", 5000, "127.0.0.1"},
      {"127.0.0.1", 5000, "127.0.0.1", 5000, "127.0.0.1"},
      {"localhost", 5000, "127.0.0.1", 5001, std::unexpected(HostNetworkError{Kind::AddressMismatch})},
      {"10.0.0.5", 7000, "::ffff:10.0.0.5", 7000, "::ffff:10.0.0.5"},
      {"127.0.0.2", 5000, "127.0.0.1", 5000, std::unexpected(HostNetworkError{Kind::AddressMismatch})},
      {"127.0.0.1", 5000, "localhost", 5000, std::unexpected(HostNetworkError{Kind::AddressMismatch})},
  };
  for (const Row& row : rows) {
    const auto shared = host.resolve_equivalent_peer(endpoint(row.configured, row.configured_port),
                                                     endpoint(row.received, row.received_port));
    SCOPED_TRACE(std::string(row.configured) + " / " + row.received);
    if (!row.result) {
      EXPECT_EQ(shared.error(), row.result.error());
    } else {
      ASSERT_TRUE(shared.has_value());
      EXPECT_EQ(shared->as_str(), *row.result);
    }
  }
}

TEST_F(Transport, ASecondBindKeepsTheFirstSocket) {
  const std::uint16_t port = bind_loopback();
  StdoutCapture out;
  EXPECT_TRUE(host.initialize_transport({"127.0.0.1", port}).has_value()) << "the bound endpoint";
  EXPECT_TRUE(host.initialize_transport({"127.0.0.1", 0}).has_value()) << "the bound host, any port";
  EXPECT_TRUE(host.initialize_transport({std::nullopt, 0}).has_value()) << "no host and port 0";
  // Port 65535 plus one would wrap to 0, which means any port and would be accepted as in the call
  // above, so 1 is used instead.
  const auto other_port = static_cast<std::uint16_t>(port == 65535 ? 1 : port + 1);
  EXPECT_EQ(host.initialize_transport({"127.0.0.1", other_port}).error(), HostNetworkError{Kind::AddressMismatch});
  // The host is compared as text here: localhost is refused although it names the same address.
  // Leaving out the host is accepted with port 0 but not with the bound port.
  EXPECT_EQ(host.initialize_transport({"localhost", port}).error(), HostNetworkError{Kind::AddressMismatch});
  EXPECT_EQ(host.initialize_transport({std::nullopt, port}).error(), HostNetworkError{Kind::AddressMismatch});
  EXPECT_EQ(out.text(), "") << "no second socket, no second bound line";

  ASSERT_TRUE(peer.send_to(port, "still here"));
  ReceivedDatagram received;
  ASSERT_EQ(poll_wait(received), DatagramPoll::Received);
  EXPECT_EQ(text_of(received), "still here");
}

TEST_F(Transport, ABindThatFailsPrintsWhy) {
  // This second socket holds its port for the whole test, which is what makes the transport's bind
  // to that port fail.
  LoopbackSocket taken;
  ASSERT_TRUE(taken.bound());
  StdoutCapture out;
  EXPECT_EQ(host.initialize_transport({"127.0.0.1", taken.port()}).error(), HostNetworkError{Kind::Unavailable});
  EXPECT_EQ(out.text(), "[network] Failed to bind UDP socket (Address already in use)\n");
  EXPECT_EQ(networkIsInitialized(), 0);
}

// Sends "1".."count" to the peer and returns what the peer received, in order.
std::vector<std::string> send_numbered(qorv_entry_abi::RawProductHost& host, const LoopbackSocket& peer, int count) {
  // Numbering starts at 1 to match the transport's own packet counter after a fresh bind, so the
  // payload "3" is packet 3 in the injected lines.
  for (int i = 1; i <= count; ++i) {
    // A dropped or held datagram still reports success to the sender, so this holds for every
    // packet, whatever the fault settings.
    EXPECT_TRUE(host.send_datagram(endpoint("127.0.0.1", peer.port()), bytes(std::to_string(i))).has_value());
  }
  return peer.drain();
}

TEST_F(Transport, FaultInjectionDropsAndReorders) {
  struct Row {
    const char* name;
    std::optional<std::string> drop;
    std::optional<std::string> reorder;
    int count;
    std::vector<std::string> arrived;
    std::vector<std::string> lines;
  };
  // A held datagram goes out right after the next one that is really sent. With reorder 4, packet
  // 5 leaves and then 4. With drop 5 as well, packet 5 is discarded and releases nothing, so 4
  // waits for 6 and the peer sees 1 2 3 6 4 7. The last row shows that "7abc" counts as 7 and an
  // empty text turns reordering off.
  const std::vector<Row> rows = {
      {"drop 3", "3", std::nullopt, 9, {"1", "2", "4", "5", "7", "8"},
       {"[network] injected outbound drop packet=3 every=3", "[network] injected outbound drop packet=6 every=3",
        "[network] injected outbound drop packet=9 every=3"}},
      {"reorder 4", std::nullopt, "4", 6, {"1", "2", "3", "5", "4", "6"},
       {"[network] injected outbound reorder hold packet=4 every=4",
        "[network] injected outbound reorder release packet=5"}},
      {"reorder 4, drop 5", "5", "4", 7, {"1", "2", "3", "6", "4", "7"},
       {"[network] injected outbound reorder hold packet=4 every=4",
        "[network] injected outbound drop packet=5 every=5",
        "[network] injected outbound reorder release packet=6"}},
      {"drop text 7abc", "7abc", "", 8, {"1", "2", "3", "4", "5", "6", "8"},
       {"[network] injected outbound drop packet=7 every=7"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Both variables must be in place before bind_loopback, since the periods are read at bind
    // time and later changes would go unnoticed.
    ScopedEnv drop("QORV_NETWORK_DROP_EVERY", row.drop);
    ScopedEnv reorder("QORV_NETWORK_REORDER_EVERY", row.reorder);
    bind_loopback();
    StdoutCapture out;
    const auto arrived = send_numbered(host, peer, row.count);
    const std::string text = out.text();
    EXPECT_EQ(arrived, row.arrived);
    EXPECT_EQ(lines_with(text, "injected"), row.lines);
    EXPECT_EQ(getNetworkHeldDatagramCount(), 0);
    // Without this the next row's bind would keep the open socket, with the old periods and packet
    // count.
    networkShutdown();
  }
  const auto t = telemetry();
  // Totals over all rows, as shutdown does not clear them: drops are 3 + 0 + 1 + 1, and rows two
  // and three each hold and release one datagram.
  EXPECT_EQ(t.injected_drops, 5u);
  EXPECT_EQ(t.injected_reorder_holds, 2u);
  EXPECT_EQ(t.injected_reorder_releases, 2u);
}

TEST_F(Transport, ADatagramHeldAtShutdownIsNeverSent) {
  ScopedEnv reorder("QORV_NETWORK_REORDER_EVERY", "2");
  bind_loopback();
  // With a period of 2, packet 1 goes out and packet 2 is held; no third send follows to release
  // it.
  EXPECT_EQ(send_numbered(host, peer, 2), std::vector<std::string>{"1"});
  EXPECT_EQ(getNetworkHeldDatagramCount(), 1);
  host.shutdown_transport();
  EXPECT_EQ(getNetworkHeldDatagramCount(), 0);
  // The periods are read again at the next bind, and the counter restarts.
  ScopedEnv off("QORV_NETWORK_REORDER_EVERY", std::nullopt);
  bind_loopback();
  // The list starts with "1", so the "2" held before the shutdown did not slip out on the new
  // socket.
  EXPECT_EQ(send_numbered(host, peer, 3), (std::vector<std::string>{"1", "2", "3"}));
}

TEST_F(Transport, SecureRandomFillsFromTheSystemSource) {
  std::vector<std::uint8_t> a(4096, 0);
  std::vector<std::uint8_t> b(4096, 0);
  ASSERT_TRUE(host.secure_random(a).has_value());
  ASSERT_TRUE(host.secure_random(b).has_value());
  // Two independent random fills of 4096 bytes have no realistic chance of being equal, so
  // equality would mean the buffers were not really filled. 4096 is also the largest request
  // accepted; 4097 gives Capacity.
  EXPECT_NE(a, b);
  EXPECT_NE(a, std::vector<std::uint8_t>(4096, 0));
  std::vector<std::uint8_t> too_long(4097, 1);
  EXPECT_EQ(host.secure_random(too_long).error(), HostNetworkError{Kind::Capacity});
  // These calls go to the host function itself, which answers a null buffer or a zero length with
  // the status -2.
  EXPECT_EQ(networkSecureRandom(nullptr, 8), -2);
  EXPECT_EQ(networkSecureRandom(a.data(), 0), -2);
}

TEST_F(Transport, ResetClearsEveryCounter) {
  const std::uint16_t port = bind_loopback();
  ASSERT_TRUE(peer.send_to(port, "x"));
  ReceivedDatagram received;
  ASSERT_EQ(poll_wait(received), DatagramPoll::Received);
  EXPECT_EQ(telemetry().receive_packets, 1u);
  networkShutdown();
  EXPECT_EQ(telemetry().receive_packets, 1u) << "shutdown keeps the counters";
  networkResetTransportTelemetry();
  const auto t = telemetry();
  // Counts are not negative, so a zero sum means each of the eleven is zero. A counter added to
  // the telemetry has to be added here to be covered.
  EXPECT_EQ(t.receive_packets + t.receive_bytes + t.receive_no_data + t.receive_errors + t.receive_address_errors +
                t.send_packets + t.send_bytes + t.send_errors + t.injected_drops + t.injected_reorder_holds +
                t.injected_reorder_releases,
            0u);
}

}  // namespace

}  // namespace udp_transport_test
