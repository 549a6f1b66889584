// official-probe join: the script of join_client.h over the host's UDP
// transport and the steady clock, printing its lines to standard output.
#include "join.h"

#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <thread>

#include "join_client.h"
#include "qorv_protocol/handshake_identity.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_native/network_service.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/hex.h"

namespace official_probe {

namespace {

constexpr std::string_view kTool = "official-probe";
// Polls of one pass over the socket.
constexpr int kPollsPerPass = 256;

// Flushed line by line, because output to a pipe or file is otherwise held in a buffer and a
// reader would see it late.
void print_line(const std::string& line) {
  std::fputs(line.c_str(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

// Checks the option values themselves, port and seconds included, so a JoinOptions not filled by
// parse_command() meets the same limits. Map files are read last, after the cheap checks have
// passed.
std::expected<JoinScript, std::string> script_of(const JoinOptions& options) {
  JoinScript script;
  if (options.port == 0) return std::unexpected("PORT must be 1 to 65535");
  if (!qorv_protocol::HandshakeIdentity::try_admission_ticket(options.ticket)) {
    return std::unexpected("the ticket is not an admission identity");
  }
  if (!std::isfinite(options.seconds) || options.seconds < 0.0) return std::unexpected("--seconds must be 0 or more");
  if (options.silent_after && (!std::isfinite(*options.silent_after) || *options.silent_after < 0.0)) {
    return std::unexpected("--silent-after must be 0 or more");
  }
  // 64 hex digits are the 32 bytes of a packet key. The length is tested first, so the decoder
  // only sees text of the right size.
  if (options.packet_key_hex.size() != 64 || !veva_varu::hex::decode_lower_into(options.packet_key_hex, script.packet_key)) {
    return std::unexpected("--packet-key must be 64 lower-case hex characters");
  }
  // An absent option and the word "none" both leave the script without a catalogue identity.
  if (!options.ship_catalogue.empty() && options.ship_catalogue != "none") {
    qorv_protocol::ShipCatalogueIdentity catalogue{};
    if (options.ship_catalogue.size() != 24 || !veva_varu::hex::decode_lower_into(options.ship_catalogue, catalogue)) {
      return std::unexpected("--sc must be 24 lower-case hex characters or none");
    }
    script.ship_catalogue = catalogue;
  }
  // The arenas keep the order of the command line, and the first one that cannot be read ends the
  // join.
  for (const std::string& path : options.maps) {
    auto arena = read_held_arena(path);
    if (!arena) return std::unexpected(arena.error());
    script.arenas.push_back(std::move(*arena));
  }
  script.ticket = options.ticket;
  script.ready = options.ready;
  script.inputs = options.inputs;
  script.silent_after = options.silent_after;
  script.fault = options.fault;
  return script;
}

// The client's datagrams: the host's one socket, and for the other-port
// fault a socket of its own, opened when first used.
class SocketLink final : public JoinLink {
 public:
  // The host is kept by reference and must outlive the link; the endpoint and name are the link's
  // own.
  SocketLink(qorv_entry_abi::RawProductHost& host, const qorv_host_api::DatagramEndpoint& server, std::string name,
             std::uint16_t port)
      : host_(host), server_(server), name_(std::move(name)), port_(port) {}
  // 0 is a valid descriptor, so -1 marks a socket that was never opened.
  ~SocketLink() {
    if (other_ >= 0) ::close(other_);
  }
  SocketLink(const SocketLink&) = delete;
  SocketLink& operator=(const SocketLink&) = delete;

  bool send(std::span<const std::uint8_t> datagram) override {
    return host_.send_datagram(server_, datagram).has_value();
  }

  // Resolves the server again because the system call needs a raw address, which the host's
  // endpoint is not used for here. A failed lookup, socket or send gives false.
  bool send_from_other_port(std::span<const std::uint8_t> datagram) override {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port_);
    if (::getaddrinfo(name_.c_str(), service.c_str(), &hints, &found) != 0 || found == nullptr) return false;
    // Kept open between calls, so repeated sends leave from the same second port. Its family comes
    // from the first address found, IPv4 or IPv6.
    if (other_ < 0) other_ = ::socket(found->ai_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    // The result is stored before the address list is freed, since the destination address belongs
    // to that list. The cast keeps the comparison signed, so a -1 from sendto() counts as not
    // sent.
    const bool sent = other_ >= 0 && ::sendto(other_, datagram.data(), datagram.size(), 0, found->ai_addr,
                                              found->ai_addrlen) == static_cast<ssize_t>(datagram.size());
    ::freeaddrinfo(found);
    return sent;
  }

 private:
  qorv_entry_abi::RawProductHost& host_;
  qorv_host_api::DatagramEndpoint server_;
  std::string name_;
  std::uint16_t port_;
  int other_ = -1;
};

int run(qorv_entry_abi::RawProductHost& host, const qorv_host_api::DatagramEndpoint& server, JoinScript script,
        const JoinOptions& options) {
  // Declared before the client, which uses the link, so that it is destroyed after it.
  SocketLink link(host, server, options.host, options.port);
  auto client = JoinClient::start(host, std::move(script), link, print_line);
  if (!client) return qorv_tool::fail(kTool, client.error(), qorv_tool::kExitUsage);

  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto elapsed = [&] { return std::chrono::duration<double>(Clock::now() - start).count(); };
  qorv_host_api::ReceivedDatagram received;
  int status = qorv_tool::kExitOk;
  // The first pass runs at exactly 0.0. With `--seconds 0` there is no pass at all, and only the
  // summary is printed.
  for (double now = 0.0; now < options.seconds; now = elapsed()) {
    (*client)->update(now);
    // The limit keeps a steady stream of datagrams from holding back update() and the time check;
    // what is left waits for the next pass.
    for (int poll = 0; poll < kPollsPerPass; ++poll) {
      const auto polled = host.poll_datagram(received);
      if (!polled) {
        status = qorv_tool::fail(kTool, "receive failed: " + qorv_host_api::error_text(polled.error()),
                                 qorv_tool::kExitRefused);
        // Leaves only the polling loop; the status test after it ends the outer one, so the wipe,
        // summary and retirement below still happen.
        break;
      }
      if (*polled == qorv_host_api::DatagramPoll::NothingWaiting) break;
      // A skipped datagram uses up one of the 256 polls but does not end the pass.
      if (*polled == qorv_host_api::DatagramPoll::Skipped) continue;  // one odd datagram taken
      const auto sender = received.sender_address
                              ? qorv_host_api::DatagramEndpoint::try_new(*received.sender_address, received.sender_port)
                              : std::nullopt;
      // Only a sender the host resolves to the same peer as the server reaches receive(). One
      // without a usable address goes to ignore(). The time is read afresh, as `now` dates from
      // the start of the pass.
      if (sender && host.resolve_equivalent_peer(server, *sender)) {
        (*client)->receive(received.payload(), elapsed());
      } else {
        (*client)->ignore();
      }
    }
    if (status != qorv_tool::kExitOk) break;
    // Without this pause an idle join would keep a processor core busy.
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The buffer still holds bytes of received datagrams, so it is wiped after a failed receive too.
  host.cleanse_secret(received.payload_buffer);
  // Printed before retire(), while the client still has its state.
  print_line((*client)->summary());
  (*client)->retire();
  return status;
}

}  // namespace

// Settles everything the user typed before touching the transport, so a bad option gives the usage
// status and a host failure the refused one.
int join(const JoinOptions& options) {
  auto script = script_of(options);
  if (!script) return qorv_tool::fail(kTool, script.error(), qorv_tool::kExitUsage);
  const auto server = qorv_host_api::DatagramEndpoint::try_new(options.host, options.port);
  if (!server) return qorv_tool::fail(kTool, "HOST is not an address", qorv_tool::kExitUsage);
  const auto table = qorv_native::network_services_table();
  auto host = qorv_entry_abi::RawProductHost::read(table.data());
  if (!host) return qorv_tool::fail(kTool, "the transport functions are not readable", qorv_tool::kExitRefused);
  int status = qorv_tool::kExitOk;
  // Tested before binding, so no socket is opened for a join that could not protect its packets.
  if (!host->packet_crypto_available()) {
    status = qorv_tool::fail(kTool, "packet crypto is unavailable", qorv_tool::kExitRefused);
  } else if (const auto bound = host->initialize_transport({std::nullopt, 0}); !bound) {
    status = qorv_tool::fail(kTool, "cannot bind: " + qorv_host_api::error_text(bound.error()), qorv_tool::kExitRefused);
  } else {
    status = run(*host, *server, std::move(*script), options);
    // Reached only when the transport was initialized, whatever status run() returned.
    host->shutdown_transport();
  }
  // Moving the script into run() copies the bytes of a fixed-size key and leaves these in place,
  // so this copy needs its own wipe.
  host->cleanse_secret(script->packet_key);
  return status;
}

}  // namespace official_probe
