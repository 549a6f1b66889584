// The logic half of the datagram transport against a scripted transport
// group: what each operation refuses before the host, what the host receives,
// how every status maps, and which host answers break the contract. The same
// operations over the real socket are tested with the native network
// services.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "qorv_entry_abi/network_group.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "scripted_groups.h"

namespace qorv_entry_abi {
namespace datagram_transport_test {
namespace {

using qorv_host_api::DatagramEndpoint;
using qorv_host_api::DatagramPoll;
using qorv_host_api::HostGroup;
using qorv_host_api::HostNetworkError;
using qorv_host_api::ReceivedDatagram;
using Kind = HostNetworkError::Kind;

// What the scripted host saw, and what it answers.
struct ScriptedTransport {
  // Every scripted function adds its name, so an empty list proves that an operation was refused
  // before the host.
  std::vector<std::string> calls;
  std::int32_t status = 0;
  // Seen by the host.
  bool host_was_null = false;
  // Shared by initialize, send and resolve (for the configured endpoint), so it holds the text of
  // whichever ran last.
  std::string host;
  std::string received_host;
  std::uint16_t port = 0;
  std::uint16_t received_port = 0;
  std::uint32_t capacity = 0;
  std::uint32_t address_capacity = 0;
  std::vector<std::uint8_t> payload;
  // Written by the host (poll, resolve, random).
  std::uint32_t out_length = 0;
  std::string out_address;
  // Separate from the text so that a row can claim a length that does not match it, such as 64 for
  // a 63-byte address.
  std::uint32_t out_address_length = 0;
  std::uint16_t out_port = 0;
};

// The script travels as the group's context pointer, so each test owns its own state. It must
// outlive the calls made through the host, which is why the tests declare it before the host.
ScriptedTransport& script(void* context) { return *static_cast<ScriptedTransport*>(context); }

std::int32_t initialize(void* c, const char* host, std::uint32_t length, std::uint16_t port) {
  script(c).calls.push_back("initialize");
  script(c).host_was_null = host == nullptr;
  // A null host means that no address was given. It must not be passed to assign, and any text
  // from an earlier call stays in place, so tests look at host_was_null instead.
  if (host != nullptr) script(c).host.assign(host, length);
  script(c).port = port;
  return script(c).status;
}
void shutdown(void* c) { script(c).calls.push_back("shutdown"); }
std::int32_t poll(void* c, std::uint8_t* payload, std::uint32_t capacity, std::uint32_t* length, char* address,
                  std::uint32_t address_capacity, std::uint32_t* address_length, std::uint16_t* port) {
  auto& s = script(c);
  s.calls.push_back("poll");
  s.capacity = capacity;
  s.address_capacity = address_capacity;
  // Fills the whole capacity whatever length is reported, so a delivered payload can be recognised
  // by 0x5A.
  std::memset(payload, 0x5A, capacity);
  *length = s.out_length;
  // The copy is bounded by the capacity, but the reported length is not. An oversized claim
  // therefore reaches the logic without writing past its buffer.
  std::memcpy(address, s.out_address.data(), std::min<std::size_t>(s.out_address.size(), address_capacity));
  *address_length = s.out_address_length;
  *port = s.out_port;
  return s.status;
}
std::int32_t send(void* c, const std::uint8_t* payload, std::uint32_t length, const char* host,
                  std::uint32_t host_length, std::uint16_t port) {
  auto& s = script(c);
  s.calls.push_back("send");
  // Copied because the payload belongs to the caller and is only looked at after the call has
  // returned.
  s.payload.assign(payload, payload + length);
  s.host.assign(host, host_length);
  s.port = port;
  return s.status;
}
std::int32_t resolve(void* c, const char* configured, std::uint32_t configured_length, std::uint16_t configured_port,
                     const char* received, std::uint32_t received_length, std::uint16_t received_port, char* address,
                     std::uint32_t capacity, std::uint32_t* address_length) {
  auto& s = script(c);
  s.calls.push_back("resolve");
  // The configured and received endpoints go into separate fields, so passing them in the wrong
  // order would show.
  s.host.assign(configured, configured_length);
  s.port = configured_port;
  s.received_host.assign(received, received_length);
  s.received_port = received_port;
  s.address_capacity = capacity;
  std::memcpy(address, s.out_address.data(), std::min<std::size_t>(s.out_address.size(), capacity));
  *address_length = s.out_address_length;
  return s.status;
}
std::int32_t random_fill(void* c, std::uint8_t* buffer, std::uint32_t length) {
  script(c).calls.push_back("random");
  std::memset(buffer, 0xC3, length);  // also on failure: the logic must clear it
  return script(c).status;
}

using scripted::fn;

RawProductHost transport_host(ScriptedTransport& s) {
  // The position in the array decides which operation a function serves, so this order must match
  // the group's layout.
  const std::array<HostFunction, 6> functions{fn(&initialize), fn(&shutdown), fn(&poll),
                                              fn(&send),       fn(&resolve),  fn(&random_fill)};
  return scripted::host_with(HostGroup::DatagramTransport, &s, functions);
}

RawProductHost empty_host() { return scripted::host_with(HostGroup::DatagramTransport, nullptr, {}); }

// Dereferences the result without a check, so pass only an address and port that try_new accepts.
DatagramEndpoint endpoint(std::string_view address, std::uint16_t port) {
  return *DatagramEndpoint::try_new(address, port);
}

// The statuses every operation maps the same way (poll's 1 and 3 aside).
struct StatusRow {
  std::int32_t status;
  HostNetworkError error;
};
// Negative statuses -1 to -4 and the positive 2 have their own kinds. -5 and 3 stand for numbers
// without one: they become HostRejected and keep the number.
const std::vector<StatusRow> kStatusRows = {
    {-1, {Kind::NotInitialized}},      {-2, {Kind::InvalidArgument}}, {-3, {Kind::Unavailable}},
    {-4, {Kind::AuthenticationFailed}}, {2, {Kind::AddressMismatch}},  {-5, {Kind::HostRejected, -5}},
    {3, {Kind::HostRejected, 3}},
};

TEST(DatagramTransportLogic, WithoutTheGroupEveryOperationIsUnavailable) {
  RawProductHost host = empty_host();
  EXPECT_EQ(host.initialize_transport({}).error(), HostNetworkError{Kind::Unavailable});
  host.shutdown_transport();
  ReceivedDatagram received;
  // Stale values are planted so that the checks below can tell a cleared record from one that was
  // never touched.
  received.payload_length = 9;
  received.sender_port = 9;
  received.sender_address = qorv_host_api::NetworkAddress::try_new("10.0.0.1");
  // Poll is the exception: without the group it reports that nothing is waiting instead of
  // Unavailable, and it still clears the record.
  EXPECT_EQ(host.poll_datagram(received), DatagramPoll::NothingWaiting);
  EXPECT_EQ(received.payload_length, 0u);
  EXPECT_EQ(received.sender_port, 0);
  EXPECT_FALSE(received.sender_address.has_value());
  const std::array<std::uint8_t, 3> payload{1, 2, 3};
  EXPECT_EQ(host.send_datagram(endpoint("127.0.0.1", 9), payload).error(), HostNetworkError{Kind::Unavailable});
  EXPECT_EQ(host.resolve_equivalent_peer(endpoint("a", 1), endpoint("b", 1)).error(),
            HostNetworkError{Kind::Unavailable});
  std::array<std::uint8_t, 8> buffer;
  // Filled with 0xFF so that the zeros expected afterwards must come from the logic.
  buffer.fill(0xFF);
  EXPECT_EQ(host.secure_random(buffer).error(), HostNetworkError{Kind::Unavailable});
  EXPECT_EQ(buffer, (std::array<std::uint8_t, 8>{}));
}

TEST(DatagramTransportLogic, InitializeChecksTheBindAddressAndPassesItAsText) {
  ScriptedTransport s;
  RawProductHost host = transport_host(s);
  // One text with a blank, one of 64 bytes, which is one over the longest accepted address, and
  // one empty. An empty address is an error, unlike a missing one, which is accepted below.
  for (const std::string& bad : {std::string("bad host"), std::string(64, 'a'), std::string()}) {
    EXPECT_EQ(host.initialize_transport({bad, 7000}).error(), HostNetworkError{Kind::InvalidArgument}) << bad;
  }
  EXPECT_TRUE(s.calls.empty()) << "a refused address never reaches the host";

  ASSERT_TRUE(host.initialize_transport({"127.0.0.1", 7000}).has_value());
  EXPECT_FALSE(s.host_was_null);
  EXPECT_EQ(s.host, "127.0.0.1");
  EXPECT_EQ(s.port, 7000);
  // The flag was false after the previous call, so it can only be true if this call passed null.
  // Port 0 is accepted for binding.
  ASSERT_TRUE(host.initialize_transport({std::nullopt, 0}).has_value());
  EXPECT_TRUE(s.host_was_null) << "no address reaches the host as null with length 0";
  EXPECT_EQ(s.port, 0);

  for (const auto& row : kStatusRows) {
    s.status = row.status;
    EXPECT_EQ(host.initialize_transport({}).error(), row.error) << row.status;
  }
  host.shutdown_transport();
  // Only the last entry is compared, because the initialize calls above have already filled the
  // list.
  EXPECT_EQ(s.calls.back(), "shutdown");
}

TEST(DatagramTransportLogic, SendRefusesEmptyAndOversizedPayloadsBeforeTheHost) {
  ScriptedTransport s;
  RawProductHost host = transport_host(s);
  // One byte over the send limit of 1200. Sending is stricter than receiving, where up to 1400
  // bytes are accepted.
  const std::vector<std::uint8_t> too_long(1201, 1);
  // Too much data is a capacity error and no data an invalid argument, so the caller can tell the
  // two refusals apart.
  EXPECT_EQ(host.send_datagram(endpoint("127.0.0.1", 9), too_long).error(), HostNetworkError{Kind::Capacity});
  EXPECT_EQ(host.send_datagram(endpoint("127.0.0.1", 9), {}).error(), HostNetworkError{Kind::InvalidArgument});
  EXPECT_TRUE(s.calls.empty());

  const std::vector<std::uint8_t> largest(1200, 7);
  ASSERT_TRUE(host.send_datagram(endpoint("peer.example", 47070), largest).has_value());
  EXPECT_EQ(s.payload, largest);
  EXPECT_EQ(s.host, "peer.example");
  EXPECT_EQ(s.port, 47070);
  for (const auto& row : kStatusRows) {
    s.status = row.status;
    EXPECT_EQ(host.send_datagram(endpoint("127.0.0.1", 9), largest).error(), row.error) << row.status;
  }
}

TEST(DatagramTransportLogic, PollChecksWhatTheHostReports) {
  struct Row {
    const char* name;
    std::int32_t status;
    std::uint32_t length;
    std::string address;
    std::uint32_t address_length;
    std::uint16_t port;
    std::optional<HostNetworkError> error;  // nothing: delivered
  };
  // The longest address accepted, equal to the address capacity that the logic offers the host.
  const std::string k63(63, 'a');
  // Each refused row breaks one rule while the rest stays valid. The limits are tested on both
  // sides: 1400 bytes pass and 1401 fail, address length 63 passes and 64 fails. A datagram of
  // zero bytes is reported as InvalidArgument, not as a broken host answer.
  const std::vector<Row> rows = {
      {"a datagram", 0, 5, "127.0.0.1", 9, 4000, std::nullopt},
      {"1,400 bytes", 0, 1400, "::1", 3, 1, std::nullopt},
      {"63-byte address", 0, 1, k63, 63, 1, std::nullopt},
      {"1,401 bytes", 0, 1401, "127.0.0.1", 9, 4000, HostNetworkError{Kind::InvalidHostResponse}},
      {"address length 64", 0, 5, k63, 64, 4000, HostNetworkError{Kind::InvalidHostResponse}},
      {"empty address", 0, 5, "", 0, 4000, HostNetworkError{Kind::InvalidHostResponse}},
      {"address not UTF-8", 0, 5, "10.0.0.\xff", 8, 4000, HostNetworkError{Kind::InvalidHostResponse}},
      {"address with a blank", 0, 5, "10.0 .1", 7, 4000, HostNetworkError{Kind::InvalidHostResponse}},
      {"port 0", 0, 5, "127.0.0.1", 9, 0, HostNetworkError{Kind::InvalidHostResponse}},
      {"zero bytes", 0, 0, "127.0.0.1", 9, 4000, HostNetworkError{Kind::InvalidArgument}},
  };
  ScriptedTransport s;
  RawProductHost host = transport_host(s);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    s.status = row.status;
    s.out_length = row.length;
    s.out_address = row.address;
    s.out_address_length = row.address_length;
    s.out_port = row.port;
    ReceivedDatagram received;
    // A sender left over from earlier use must not survive a failed poll, or the caller could
    // credit the wrong peer.
    received.sender_address = qorv_host_api::NetworkAddress::try_new("stale");
    received.sender_port = 1;
    const auto result = host.poll_datagram(received);
    // These are the capacities the logic offers, and the host's reported lengths are judged
    // against the same numbers.
    EXPECT_EQ(s.capacity, 1400u);
    EXPECT_EQ(s.address_capacity, 63u);
    if (row.error) {
      // A refused answer must leave nothing behind: no length, no port and no sender, even if only
      // one of them was wrong.
      EXPECT_EQ(result.error(), *row.error);
      EXPECT_EQ(received.payload_length, 0u);
      EXPECT_EQ(received.sender_port, 0);
      EXPECT_FALSE(received.sender_address.has_value());
      continue;
    }
    ASSERT_EQ(result, DatagramPoll::Received);
    EXPECT_EQ(received.payload().size(), row.length);
    // 0x5A is the scripted host's fill, so the bytes really came through the record.
    EXPECT_EQ(received.payload()[0], 0x5A);
    EXPECT_EQ(received.sender_address->as_str(), row.address);
    EXPECT_EQ(received.sender_port, row.port);
  }

  // The script still holds the outputs of the last row. Statuses 1 and 3 give their own results
  // regardless, which shows that the status is judged before the fields.
  s.status = 1;
  ReceivedDatagram received;
  EXPECT_EQ(host.poll_datagram(received), DatagramPoll::NothingWaiting);
  s.status = 3;
  EXPECT_EQ(host.poll_datagram(received), DatagramPoll::Skipped);
  EXPECT_EQ(received.payload_length, 0u);
  EXPECT_FALSE(received.sender_address);
  for (const auto& row : kStatusRows) {
    // For poll, 3 means a skipped datagram and was checked above; in the table it is a rejection,
    // which holds for the other operations.
    if (row.status == 3) continue;
    s.status = row.status;
    EXPECT_EQ(host.poll_datagram(received).error(), row.error) << row.status;
  }
}

TEST(DatagramTransportLogic, ResolvePassesBothEndpointsAndChecksTheSharedAddress) {
  ScriptedTransport s;
  RawProductHost host = transport_host(s);
  s.out_address = "127.0.0.1";
  s.out_address_length = 9;
  // The two endpoints differ in both text and port, so swapping or mixing them would fail the
  // checks below.
  const auto shared = host.resolve_equivalent_peer(endpoint("localhost", 5000), endpoint("127.0.0.1", 5001));
  ASSERT_TRUE(shared.has_value());
  EXPECT_EQ(shared->as_str(), "127.0.0.1");
  EXPECT_EQ(s.host, "localhost");
  EXPECT_EQ(s.port, 5000);
  EXPECT_EQ(s.received_host, "127.0.0.1");
  EXPECT_EQ(s.received_port, 5001);
  EXPECT_EQ(s.address_capacity, 63u);

  // An empty address, a length of 64, invalid UTF-8 and a blank. The bytes C0 AF are an overlong
  // encoding of a slash, which UTF-8 forbids, so a check for high bytes alone would not be enough
  // to tell them from valid text.
  const std::vector<std::pair<std::string, std::uint32_t>> broken = {
      {"", 0}, {std::string(63, 'a'), 64}, {"\xc0\xaf", 2}, {"a b", 3}};
  for (const auto& [text, length] : broken) {
    s.out_address = text;
    s.out_address_length = length;
    EXPECT_EQ(host.resolve_equivalent_peer(endpoint("a", 1), endpoint("b", 1)).error(),
              HostNetworkError{Kind::InvalidHostResponse})
        << length;
  }
  // The script still answers with the malformed "a b" from the last case, yet each status maps to
  // its own error. A failing status is therefore judged before the address.
  for (const auto& row : kStatusRows) {
    s.status = row.status;
    EXPECT_EQ(host.resolve_equivalent_peer(endpoint("a", 1), endpoint("b", 1)).error(), row.error) << row.status;
  }
}

TEST(DatagramTransportLogic, SecureRandomClearsTheBufferOnEveryFailure) {
  ScriptedTransport s;
  RawProductHost host = transport_host(s);
  std::vector<std::uint8_t> empty;
  EXPECT_EQ(host.secure_random(empty).error(), HostNetworkError{Kind::InvalidArgument});
  // One byte over the limit of 4096. The host is never called, yet the whole buffer must be
  // zeroed, so a caller that ignores the error does not go on using old contents as random bytes.
  std::vector<std::uint8_t> too_long(4097, 0xFF);
  EXPECT_EQ(host.secure_random(too_long).error(), HostNetworkError{Kind::Capacity});
  EXPECT_EQ(too_long, std::vector<std::uint8_t>(4097, 0));
  EXPECT_TRUE(s.calls.empty());

  // The largest request accepted. It starts as zeros, so 0xC3 throughout shows that the host
  // filled all of it.
  std::vector<std::uint8_t> buffer(4096, 0);
  ASSERT_TRUE(host.secure_random(buffer).has_value());
  EXPECT_EQ(buffer, std::vector<std::uint8_t>(4096, 0xC3));
  for (const auto& row : kStatusRows) {
    // The buffer holds 0xC3 from the success above, and the host writes it again on each failing
    // call. Finding zeros after every row means the logic clears it after the host returns, not
    // only before.
    s.status = row.status;
    EXPECT_EQ(host.secure_random(buffer).error(), row.error) << row.status;
    EXPECT_EQ(buffer, std::vector<std::uint8_t>(4096, 0)) << "what the host wrote is cleared";
  }
}

}  // namespace
}  // namespace datagram_transport_test
}  // namespace qorv_entry_abi
