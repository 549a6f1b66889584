// ticket-mint: the signing half of the community service's join tickets, for
// tests and local set-ups, and the server's own inspection of them.
//
//   ticket-mint mint KEY --worker ID --fingerprint HEX --operator ID --handle H
//       [--ticket-id ID] [--placement ID] [--party ID] [--party-revision N]
//       [--party-size N] [--issued-at S] [--lifetime S]
//   ticket-mint check KEY --worker ID --fingerprint HEX --now S
//
// KEY is `--key-hex HEX` or `--key-env NAME` (the variable holding the hex),
// at least 32 bytes. mint prints `ticket=<text>` and `packet-key=<hex>`;
// claims the claims codec refuses exit 1. check reads lines from standard
// input, each a ticket or `now S`, and prints one result per ticket. Bad
// command lines exit 2.
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_community_contract/join_ticket.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_native/network_service.h"
#include "qorv_server/admission/ticket_wire.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/base64url.h"
#include "veva_varu/hex.h"

namespace {

namespace wire = qorv_server::admission::ticket_wire;
using Bytes = std::vector<std::uint8_t>;

constexpr std::string_view kTool = "ticket-mint";
constexpr std::string_view kSynopsis =
    "ticket-mint mint (--key-hex HEX | --key-env NAME) --worker ID --fingerprint HEX --operator ID --handle H "
    "[--ticket-id ID] [--placement ID] [--party ID] [--party-revision N] [--party-size N] [--issued-at S] "
    "[--lifetime S] | ticket-mint check (--key-hex HEX | --key-env NAME) --worker ID --fingerprint HEX --now S";

// Thrown for a malformed command line; main turns it into one line and exit 2.
struct BadArgument {
  std::string text;
};

using Options = std::map<std::string, std::string, std::less<>>;

Options options_of(const std::vector<std::string_view>& arguments, std::initializer_list<std::string_view> known) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    const std::string_view name = arguments[i];
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      throw BadArgument{"unknown option " + std::string(name)};
    }
    if (i + 1 >= arguments.size()) throw BadArgument{std::string(name) + " needs a value"};
    if (!options.emplace(std::string(name), std::string(arguments[i + 1])).second) {
      throw BadArgument{std::string(name) + " is given twice"};
    }
  }
  return options;
}

const std::string& required(const Options& options, std::string_view name) {
  const auto found = options.find(name);
  if (found == options.end()) throw BadArgument{std::string(name) + " is required"};
  return found->second;
}

std::int64_t integer(std::string_view name, std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw BadArgument{std::string(name) + " is not a decimal integer"};
  }
  return value;
}

std::int64_t integer_or(const Options& options, std::string_view name, std::int64_t fallback) {
  const auto found = options.find(name);
  return found == options.end() ? fallback : integer(name, found->second);
}

Bytes key_of(const Options& options) {
  const bool hex = options.contains("--key-hex");
  const bool env = options.contains("--key-env");
  if (hex == env) throw BadArgument{"give the key as one of --key-hex HEX or --key-env NAME"};
  std::string text;
  if (hex) {
    text = options.find("--key-hex")->second;
  } else {
    const char* value = std::getenv(options.find("--key-env")->second.c_str());
    if (value == nullptr) throw BadArgument{"the variable " + options.find("--key-env")->second + " is not set"};
    text = value;
  }
  auto key = veva_varu::hex::decode_lower(text);
  if (!key) throw BadArgument{"the key is not lower-case hex"};
  if (key->size() < wire::kMinJoinTicketKeyBytes) throw BadArgument{"the key is shorter than 32 bytes"};
  return std::move(*key);
}

// A JSON string: quotes, backslashes and control characters escaped, so the
// claims codec reads back exactly the given text.
std::string json_text(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string random_id(qorv_entry_abi::RawProductHost& host) {
  std::array<std::uint8_t, 8> bytes{};
  if (!host.secure_random(bytes)) throw BadArgument{"the secure random source failed"};
  return veva_varu::hex::encode(bytes);
}

std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

int mint(qorv_entry_abi::RawProductHost& host, const std::vector<std::string_view>& arguments) {
  const Options o = options_of(arguments, {"--key-hex", "--key-env", "--worker", "--fingerprint", "--operator",
                                           "--handle", "--ticket-id", "--placement", "--party", "--party-revision",
                                           "--party-size", "--issued-at", "--lifetime"});
  // Everything that can refuse the command line is read before the key.
  const auto text_or_random = [&](std::string_view name) {
    const auto found = o.find(name);
    return found == o.end() ? random_id(host) : found->second;
  };
  const std::string ticket_id = text_or_random("--ticket-id");
  const std::string placement = text_or_random("--placement");
  const std::string party = text_or_random("--party");
  const std::string& worker = required(o, "--worker");
  const std::string& operator_id = required(o, "--operator");
  const std::string& handle = required(o, "--handle");
  const std::string& fingerprint = required(o, "--fingerprint");
  const std::int64_t revision = integer_or(o, "--party-revision", 1);
  const std::int64_t party_size = integer_or(o, "--party-size", 1);
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  const std::int64_t issued = integer_or(o, "--issued-at", now);
  const std::int64_t lifetime = integer_or(o, "--lifetime", wire::kMaxLifetimeSeconds);
  Bytes key = key_of(o);
  std::int64_t expires = 0;
  if (__builtin_add_overflow(issued, lifetime, &expires)) {
    host.cleanse_secret(key);
    return qorv_tool::fail(kTool, "refused: the expiry is out of range", qorv_tool::kExitRefused);
  }
  // The sixteen claims in their declaration order.
  const std::string claims =
      "{\"version\":1,\"audience\":\"skelvarn\",\"ticketId\":" + json_text(ticket_id) +
      ",\"placementId\":" + json_text(placement) +
      ",\"partyId\":" + json_text(party) +
      ",\"partyRevision\":" + std::to_string(revision) +
      ",\"partySize\":" + std::to_string(party_size) +
      ",\"workerId\":" + json_text(worker) + ",\"operatorId\":" + json_text(operator_id) +
      ",\"handle\":" + json_text(handle) +
      ",\"protocolVersion\":" + std::to_string(wire::kTicketProtocolVersion) +
      ",\"buildId\":" + json_text(wire::kTicketBuildId) + ",\"rulesetId\":" + json_text(wire::kTicketRulesetId) +
      ",\"configFingerprint\":" + json_text(fingerprint) +
      ",\"issuedAtUnix\":" + std::to_string(issued) + ",\"expiresAtUnix\":" + std::to_string(expires) + "}";
  const auto refuse = [&](std::string text) {
    host.cleanse_secret(key);
    return qorv_tool::fail(kTool, "refused: " + text, qorv_tool::kExitRefused);
  };
  namespace jt = qorv_community_contract::join_ticket;
  if (const auto checked = jt::JoinTicketClaimsCodec::decode(claims); !checked) {
    const auto& error = checked.error();
    return refuse("the claims are " + std::string(jt::kind_name(error.kind)) +
                  (error.claim.empty() ? std::string() : " (" + std::string(error.claim) + ")"));
  }

  const std::string payload = veva_varu::base64url::encode(bytes_of(claims));
  std::array<std::uint8_t, 32> signature{};
  if (const auto signed_ = host.hmac_sha256(key, bytes_of(payload), signature); !signed_) {
    return refuse("the host refused the signature: " + qorv_host_api::debug_string(signed_.error()));
  }
  const std::string ticket = payload + "." + veva_varu::base64url::encode(signature);
  host.cleanse_secret(signature);
  if (ticket.size() > wire::kMaxTicketBytes) {
    return refuse("the ticket is " + std::to_string(ticket.size()) + " bytes, more than 768");
  }
  auto packet_key = wire::derive_packet_key(host, key, ticket);
  if (!packet_key) return refuse("the host refused the packet key: " + qorv_host_api::debug_string(packet_key.error()));
  std::printf("ticket=%s\npacket-key=%s\n", ticket.c_str(), veva_varu::hex::encode(packet_key->bytes()).c_str());
  packet_key->retire(host);
  host.cleanse_secret(key);
  return qorv_tool::kExitOk;
}

int check(qorv_entry_abi::RawProductHost& host, const std::vector<std::string_view>& arguments) {
  const Options o = options_of(arguments, {"--key-hex", "--key-env", "--worker", "--fingerprint", "--now"});
  std::int64_t now = integer("--now", required(o, "--now"));
  const auto context =
      wire::CommunityJoinTicketContext::try_current(required(o, "--worker"), required(o, "--fingerprint"));
  if (!context) throw BadArgument{"the " + std::string(wire::field_name(context.error())) + " is invalid"};
  Bytes key = key_of(o);
  auto secret = wire::CommunityJoinTicketSecret::try_new(key);
  host.cleanse_secret(key);
  wire::CommunityJoinTicketAuthority authority(std::move(*secret));

  std::string line;
  std::size_t number = 0;
  int status = qorv_tool::kExitOk;
  while (std::getline(std::cin, line)) {
    ++number;
    if (line.starts_with("now ")) {
      try {
        now = integer("now", std::string_view(line).substr(4));
      } catch (const BadArgument&) {
        status = qorv_tool::fail(kTool, "line " + std::to_string(number) + ": now is not a decimal integer",
                                 qorv_tool::kExitUsage);
        break;
      }
      continue;
    }
    auto inspected = wire::inspect(host, authority, *context, line, now);
    if (!inspected) {
      std::printf("refused reason=%s\n", std::string(wire::reason_text(inspected.error().kind)).c_str());
    } else if (auto admitted = authority.consume(std::move(*inspected), now); !admitted) {
      std::printf("refused reason=%s\n", std::string(wire::reason_text(admitted.error().reason)).c_str());
      admitted.error().ticket.retire(host);
    } else {
      std::printf("admitted ticketId=%s operator=%s packet-key=%s\n",
                  std::string(admitted->claims().ticket_id.as_str()).c_str(),
                  std::string(admitted->claims().operator_id.as_str()).c_str(),
                  veva_varu::hex::encode(admitted->packet_key().bytes()).c_str());
      admitted->retire(host);
    }
    host.cleanse_secret({reinterpret_cast<std::uint8_t*>(line.data()), line.size()});
  }
  authority.retire(host);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    if (argc < 2) return qorv_tool::usage(kSynopsis);
    const std::string_view command = argv[1];
    const std::vector<std::string_view> arguments(argv + 2, argv + argc);
    const auto table = qorv_native::network_services_table();
    auto host = qorv_entry_abi::RawProductHost::read(table.data());
    if (!host) {
      return qorv_tool::fail(kTool, "the packet-crypto functions are not readable", qorv_tool::kExitUnreadable);
    }
    try {
      if (command == "mint") return mint(*host, arguments);
      if (command == "check") return check(*host, arguments);
      return qorv_tool::usage(kSynopsis);
    } catch (const BadArgument& bad) {
      return qorv_tool::fail(kTool, bad.text, qorv_tool::kExitUsage);
    }
  });
}
