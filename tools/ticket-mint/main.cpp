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

#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_native/network_service.h"
#include "qorv_server/admission/ticket_wire.h"
#include "qorv_tool/tool_io.h"
#include "ticket_minting.h"
#include "veva_varu/hex.h"

namespace {

namespace wire = qorv_server::admission::ticket_wire;
namespace minting = qorv_tool::ticket_minting;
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

// Reads the arguments as name and value pairs, two at a time. Whatever follows a name is its
// value, even if it begins with dashes: `--worker -w` stores "-w" and leaves the judgement to
// later checks.
Options options_of(const std::vector<std::string_view>& arguments, std::initializer_list<std::string_view> known) {
  Options options;
  for (std::size_t i = 0; i < arguments.size(); i += 2) {
    const std::string_view name = arguments[i];
    // Each command passes its own list, so `--now` is unknown to mint although check requires it.
    if (std::find(known.begin(), known.end(), name) == known.end()) {
      throw BadArgument{"unknown option " + std::string(name)};
    }
    // With an odd number of arguments the last name has no partner; this test keeps the read of
    // arguments[i + 1] inside the vector.
    if (i + 1 >= arguments.size()) throw BadArgument{std::string(name) + " needs a value"};
    // emplace leaves an existing entry alone and reports false, so a repeated option is refused
    // rather than one of the two values winning silently.
    if (!options.emplace(std::string(name), std::string(arguments[i + 1])).second) {
      throw BadArgument{std::string(name) + " is given twice"};
    }
  }
  return options;
}

// The result refers into the map, so the map must outlive it. An option given with an empty value
// counts as present.
const std::string& required(const Options& options, std::string_view name) {
  const auto found = options.find(name);
  if (found == options.end()) throw BadArgument{std::string(name) + " is required"};
  return found->second;
}

// from_chars skips no blanks, takes no plus sign and reports values outside 64 bits. It stops at
// the first character that is not a digit, so "12s" is caught only by comparing end with the end
// of the text. "-5" is accepted here; ranges are left to the code that uses the number.
std::int64_t integer(std::string_view name, std::string_view text) {
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw BadArgument{std::string(name) + " is not a decimal integer"};
  }
  return value;
}

// The fallback stands in only for an absent option. One that is given but malformed still throws.
std::int64_t integer_or(const Options& options, std::string_view name, std::int64_t fallback) {
  const auto found = options.find(name);
  return found == options.end() ? fallback : integer(name, found->second);
}

Bytes key_of(const Options& options) {
  const bool hex = options.contains("--key-hex");
  const bool env = options.contains("--key-env");
  // The flags are equal both when neither option is given and when both are, so this one test
  // enforces exactly one source. Below it, the lookup that is made always finds its entry.
  if (hex == env) throw BadArgument{"give the key as one of --key-hex HEX or --key-env NAME"};
  std::string text;
  if (hex) {
    text = options.find("--key-hex")->second;
  } else {
    const char* value = std::getenv(options.find("--key-env")->second.c_str());
    // getenv gives null for an unset variable, and building a string from null is undefined, so
    // this must come before the assignment.
    if (value == nullptr) throw BadArgument{"the variable " + options.find("--key-env")->second + " is not set"};
    text = value;
  }
  auto key = minting::key_from_hex(text);
  // A key that key_from_hex turns down, such as one that is too short, counts as a bad command
  // line and exits 2, not 1 as refused claims do.
  if (!key) throw BadArgument{key.error()};
  return std::move(*key);
}

std::string random_id(qorv_entry_abi::RawProductHost& host) {
  auto id = minting::random_hex(host, 8);
  if (!id) throw BadArgument{"the secure random source failed"};
  return std::move(*id);
}

// Fills the claims from the options, has them signed and prints the result. Identifiers not given
// are drawn at random, so two runs with the same command line normally give different tickets.
int mint(qorv_entry_abi::RawProductHost& host, const std::vector<std::string_view>& arguments) {
  const Options o = options_of(arguments, {"--key-hex", "--key-env", "--worker", "--fingerprint", "--operator",
                                           "--handle", "--ticket-id", "--placement", "--party", "--party-revision",
                                           "--party-size", "--issued-at", "--lifetime"});
  // Everything that can refuse the command line is read before the key.
  const auto text_or_random = [&](std::string_view name) {
    const auto found = o.find(name);
    return found == o.end() ? random_id(host) : found->second;
  };
  minting::TicketClaims claims;
  claims.ticket_id = text_or_random("--ticket-id");
  claims.placement_id = text_or_random("--placement");
  claims.party_id = text_or_random("--party");
  claims.worker_id = required(o, "--worker");
  claims.operator_id = required(o, "--operator");
  claims.handle = required(o, "--handle");
  claims.fingerprint = required(o, "--fingerprint");
  claims.party_revision = integer_or(o, "--party-revision", 1);
  claims.party_size = integer_or(o, "--party-size", 1);
  const std::int64_t now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  // A given issue time replaces the system clock, which lets a caller work with fixed times on
  // both the mint and the check side.
  claims.issued_at = integer_or(o, "--issued-at", now);
  claims.lifetime = integer_or(o, "--lifetime", wire::kMaxLifetimeSeconds);
  // An option that failed to parse after this line would throw past cleanse_secret and leave the
  // key bytes in memory, so new options belong above it.
  Bytes key = key_of(o);
  auto minted = minting::mint(host, key, claims);
  // Comes before the result is looked at, so that the refused and the successful path both wipe
  // the key.
  host.cleanse_secret(key);
  if (!minted) return qorv_tool::fail(kTool, "refused: " + minted.error(), qorv_tool::kExitRefused);
  // Both strings must be read before retire is called on the result. The order and the line breaks
  // are a format that callers parse.
  std::printf("ticket=%s\npacket-key=%s\n", minted->ticket.c_str(), minted->packet_key_hex.c_str());
  minted->retire(host);
  return qorv_tool::kExitOk;
}

// One authority serves the whole input, so a ticket admitted on one line is refused as used on a
// later one. Nothing is kept between runs: a new process starts with a new authority. The worker
// and fingerprint are fixed for the run, while the clock can be moved by input lines.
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
    // Counts each line, clock lines and refused tickets included, so the number in an error
    // message matches the input.
    ++number;
    // The blank is part of the prefix: "now 5" sets the clock to 5, while a bare "now" is treated
    // as a ticket. The new time may lie before the old one.
    if (line.starts_with("now ")) {
      try {
        now = integer("now", std::string_view(line).substr(4));
      } catch (const BadArgument&) {
        // Caught here and not in main, so that the message can give the line and the loop ends by
        // break, which still reaches authority.retire. Results already printed stand.
        status = qorv_tool::fail(kTool, "line " + std::to_string(number) + ": now is not a decimal integer",
                                 qorv_tool::kExitUsage);
        break;
      }
      continue;
    }
    auto inspected = wire::inspect(host, authority, *context, line, now);
    if (!inspected) {
      // A refused ticket is an answer, not a failure of the tool: the status stays 0 and the next
      // line is read.
      std::printf("refused reason=%s\n", std::string(wire::reason_text(inspected.error().kind)).c_str());
    } else if (auto admitted = authority.consume(std::move(*inspected), now); !admitted) {
      std::printf("refused reason=%s\n", std::string(wire::reason_text(admitted.error().reason)).c_str());
      // On refusal consume hands the ticket back inside its error, so it has to be retired on this
      // path as well as on the admitted one.
      admitted.error().ticket.retire(host);
    } else {
      std::printf("admitted ticketId=%s operator=%s packet-key=%s\n",
                  std::string(admitted->claims().ticket_id.as_str()).c_str(),
                  std::string(admitted->claims().operator_id.as_str()).c_str(),
                  veva_varu::hex::encode(admitted->packet_key().bytes()).c_str());
      admitted->retire(host);
    }
    // The buffer still holds the ticket text and is used again by getline, so it is wiped after
    // each ticket. Clock lines skip this through continue, as they carry no ticket.
    host.cleanse_secret({reinterpret_cast<std::uint8_t*>(line.data()), line.size()});
  }
  authority.retire(host);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&] {
    // Must come first: without a command argv[1] is null, and argv + 2 would lie beyond argv +
    // argc.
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
      // BadArgument does not derive from std::exception, so it is turned into its message and
      // status here, inside the guarded function. Other exceptions go on to run_guarded.
      return qorv_tool::fail(kTool, bad.text, qorv_tool::kExitUsage);
    }
  });
}
