// udp-probe: the host's UDP transport from the command line, through the
// logic's DatagramTransport over the real host functions. Binds 127.0.0.1
// only.
//
//   udp-probe recv PORT COUNT   bind 127.0.0.1:PORT (0: any port) and print
//                               `datagram=<payload> from=<host>:<port>` for
//                               each datagram, until COUNT arrived or 5 s
//                               passed (then exit 1)
//   udp-probe send PORT COUNT   bind 127.0.0.1:0, send "1".."COUNT" to
//                               127.0.0.1:PORT, shut down
//
// The transport's own lines (bound, injected faults, shutdown) appear on
// standard output as it prints them. Payload bytes outside printable ASCII,
// and the backslash, are shown as \xNN.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_native/network_service.h"
#include "qorv_tool/tool_io.h"

namespace {

constexpr std::string_view kTool = "udp-probe";
constexpr std::string_view kSynopsis = "udp-probe recv PORT COUNT | send PORT COUNT";
// The timeout message in receive spells this out as "5 s", so the two change together.
constexpr auto kReceiveWindow = std::chrono::seconds(5);
// Also written out in main's message for a bad COUNT.
constexpr std::uint32_t kMaxCount = 1000000;

using qorv_host_api::DatagramPoll;
using qorv_host_api::error_text;

// Accepts `text` only if all of it is one number within the bounds. "9x" stops before the end,
// "-1" is no unsigned number, and 70000 does not fit a 16-bit port, so each gives none.
template <typename T>
std::optional<T> number(std::string_view text, T least, T most) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || text.empty() || value < least || value > most) {
    return std::nullopt;
  }
  return value;
}

std::string shown(std::span<const std::uint8_t> payload) {
  std::string out;
  for (const std::uint8_t b : payload) {
    // Escaping the backslash keeps the output unambiguous: a backslash followed by "x01" prints as
    // \x5cx01, while the single byte 1 prints as \x01.
    if (b >= 0x20 && b < 0x7F && b != '\\') {
      out.push_back(static_cast<char>(b));
    } else {
      // Four characters and the terminator.
      char escaped[5];
      std::snprintf(escaped, sizeof escaped, "\\x%02x", b);
      out += escaped;
    }
  }
  return out;
}

// Polls until `count` datagrams were printed or the window closes. Once the bind has succeeded,
// each way out shuts the transport down first.
int receive(qorv_entry_abi::RawProductHost& host, std::uint16_t port, std::uint32_t count) {
  if (const auto bound = host.initialize_transport({"127.0.0.1", port}); !bound) {
    return qorv_tool::fail(kTool, "cannot bind: " + error_text(bound.error()), qorv_tool::kExitRefused);
  }
  // Set once, after the bind, on a clock that does not jump with the system time. Arriving
  // datagrams do not extend it.
  const auto deadline = std::chrono::steady_clock::now() + kReceiveWindow;
  qorv_host_api::ReceivedDatagram received;
  std::uint32_t got = 0;
  while (got < count && std::chrono::steady_clock::now() < deadline) {
    const auto polled = host.poll_datagram(received);
    if (!polled) {
      host.shutdown_transport();
      return qorv_tool::fail(kTool, "receive failed: " + error_text(polled.error()), qorv_tool::kExitRefused);
    }
    if (*polled == DatagramPoll::NothingWaiting) {
      // The short sleep keeps an idle wait from using a whole processor, at the price of about a
      // millisecond of delay.
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      continue;
    }
    // A skipped datagram does not count towards COUNT, and the next poll follows without a sleep.
    if (*polled == DatagramPoll::Skipped) continue;  // nothing to show
    ++got;
    std::printf("datagram=%s from=%s:%u\n", shown(received.payload()).c_str(),
                std::string(received.sender_address->as_str()).c_str(), static_cast<unsigned>(received.sender_port));
    // Standard output is block-buffered when it goes to a pipe, so without the flush a reader
    // would not see the line until much later.
    std::fflush(stdout);
  }
  // Comes before the count is judged, so the transport's shutdown line precedes the failure
  // message.
  host.shutdown_transport();
  if (got < count) {
    return qorv_tool::fail(kTool, "received " + std::to_string(got) + " of " + std::to_string(count) +
                                      " datagrams in 5 s",
                           qorv_tool::kExitRefused);
  }
  return qorv_tool::kExitOk;
}

int send(qorv_entry_abi::RawProductHost& host, std::uint16_t port, std::uint32_t count) {
  // Port 0 lets the system choose the sending port.
  if (const auto bound = host.initialize_transport({"127.0.0.1", 0}); !bound) {
    return qorv_tool::fail(kTool, "cannot bind: " + error_text(bound.error()), qorv_tool::kExitRefused);
  }
  // Dereferenced unchecked: the address is a fixed literal, and main has already held the port to
  // 1 through 65535.
  const auto peer = *qorv_host_api::DatagramEndpoint::try_new("127.0.0.1", port);
  for (std::uint32_t i = 1; i <= count; ++i) {
    const std::string payload = std::to_string(i);
    const auto sent = host.send_datagram(
        peer, std::span(reinterpret_cast<const std::uint8_t*>(payload.data()), payload.size()));
    // The first refused datagram ends the run; its payload in the message tells how far the
    // sequence got.
    if (!sent) {
      host.shutdown_transport();
      return qorv_tool::fail(kTool, "send " + payload + " failed: " + error_text(sent.error()),
                             qorv_tool::kExitRefused);
    }
  }
  host.shutdown_transport();
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    if (argc != 4) return qorv_tool::usage(kSynopsis);
    const std::string_view command = argv[1];
    const bool receiving = command == "recv";
    if (!receiving && command != "send") return qorv_tool::usage(kSynopsis);
    // Port 0 is meaningful only for recv, where it asks for any free port; as a destination it is
    // refused.
    const auto port = number<std::uint16_t>(argv[2], receiving ? 0 : 1, 65535);
    const auto count = number<std::uint32_t>(argv[3], 1, kMaxCount);
    // Both numbers are parsed before either is judged, so when both are wrong the message is about
    // PORT.
    if (!port) return qorv_tool::fail(kTool, "PORT must be a number from " + std::string(receiving ? "0" : "1") +
                                                 " to 65535", qorv_tool::kExitUsage);
    if (!count) return qorv_tool::fail(kTool, "COUNT must be a number from 1 to 1000000", qorv_tool::kExitUsage);
    const auto table = qorv_native::network_services_table();
    auto host = qorv_entry_abi::RawProductHost::read(table.data());
    if (!host) return qorv_tool::fail(kTool, "the transport functions are not readable", qorv_tool::kExitUnreadable);
    return receiving ? receive(*host, *port, *count) : send(*host, *port, *count);
  });
}
