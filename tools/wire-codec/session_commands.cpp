/*
 * Runs the session security commands: computing a proof, encoding a key transcript, deriving keys,
 * and sealing or opening packets. run_session_command parses the arguments into a CommandLine with
 * the options that command allows, then calls the command's function. The value helpers turn
 * option text into typed values and throw BadArgument, which run_session_command catches and turns
 * into the usage exit status. Failures of the session library are returned as values instead and
 * mostly end in refused. The exception is open, which prints them among its results and goes on.
 */
#include "session_commands.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_native/network_service.h"
#include "qorv_session/handshake_auth.h"
#include "qorv_session/key_schedule.h"
#include "qorv_session/official_packet.h"
#include "qorv_session/transcript.h"
#include "qorv_tool/tool_io.h"
#include "wire_input.h"
#include "veva_varu/hex.h"

namespace wire_codec {

namespace {

using namespace qorv_session;
using Bytes = std::vector<std::uint8_t>;

// A command line value that is not what its option takes; main turns it
// into one line and exit 2.
struct BadArgument {
  std::string text;
};

// The options and the positional arguments of a command line. Every option
// takes one value; `allowed` lists the option names.
struct CommandLine {
  std::map<std::string_view, std::string_view> options;
  std::vector<std::string_view> positional;

  // An argument that starts with two dashes must be an allowed option and takes the next argument
  // as its value, whatever that looks like: "--key --window" makes "--window" the text of the key.
  // Everything else is positional and keeps its order. The line holds views, so the argument texts
  // must outlive it.
  static CommandLine parse(std::span<const std::string_view> arguments, std::initializer_list<std::string_view> allowed) {
    CommandLine line;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      const std::string_view argument = arguments[i];
      if (!argument.starts_with("--")) {
        line.positional.push_back(argument);
        continue;
      }
      if (std::ranges::find(allowed, argument) == allowed.end()) {
        throw BadArgument{"unknown option " + std::string(argument)};
      }
      if (i + 1 == arguments.size()) throw BadArgument{std::string(argument) + " needs a value"};
      // Stepping i here keeps the value from being read again as an argument. emplace refuses a
      // name already present, which is how a repeat is found.
      if (!line.options.emplace(argument, arguments[++i]).second) {
        throw BadArgument{std::string(argument) + " is given twice"};
      }
    }
    return line;
  }

  // Absence is found when a command asks for the option, so the order of these calls decides which
  // missing option is reported first.
  std::string_view required(std::string_view name) const {
    const auto found = options.find(name);
    if (found == options.end()) throw BadArgument{std::string(name) + " is required"};
    return found->second;
  }
  std::optional<std::string_view> optional(std::string_view name) const {
    const auto found = options.find(name);
    if (found == options.end()) return std::nullopt;
    return found->second;
  }
};

Bytes hex_value(std::string_view name, std::string_view text) {
  auto bytes = veva_varu::hex::decode_lower(text);
  if (!bytes) throw BadArgument{std::string(name) + " is not lower-case hex"};
  return std::move(*bytes);
}

// Reads exactly N bytes, two digits for each: with N = 32 the text must have 64 digits. A wrong
// length and a wrong digit share one message.
template <std::size_t N>
std::array<std::uint8_t, N> fixed_value(std::string_view name, std::string_view text) {
  std::array<std::uint8_t, N> out{};
  if (!veva_varu::hex::decode_lower_into(text, out)) {
    throw BadArgument{std::string(name) + " must be " + std::to_string(2 * N) + " lower-case hex digits"};
  }
  return out;
}

std::uint64_t decimal_value(std::string_view name, std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so the end must be compared as well:
  // "12x" parses as 12 but is refused for the rest. Signs and leading spaces are not accepted, and
  // 18446744073709551616 fails as out of range.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) {
    throw BadArgument{std::string(name) + " is not a decimal number of at most 64 bits"};
  }
  return value;
}

// "c2s:TOKEN", "s2c:TOKEN" or "boot:HEX".
OfficialPacketBinding binding_value(std::string_view text) {
  // Without a colon the whole text is the kind and the value is empty. A misspelt kind therefore
  // reaches the last message, while a bare "boot" fails on its key.
  const auto colon = text.find(':');
  const std::string_view kind = text.substr(0, colon);
  const std::string_view value = colon == std::string_view::npos ? std::string_view{} : text.substr(colon + 1);
  if (kind == "c2s" || kind == "s2c") {
    const auto token = qorv_protocol::SessionToken::try_new(value);
    if (!token) throw BadArgument{"--binding token must be 32 lower-case hex digits"};
    if (kind == "c2s") return {OfficialPacketBinding::ClientToServer{*token}};
    return {OfficialPacketBinding::ServerToClient{*token}};
  }
  if (kind == "boot") {
    // The length and the digits are checked first by fixed_value, then the key type may still
    // refuse the bytes, which gets a message of its own.
    const auto key = X25519PublicKey::try_from_bytes(fixed_value<32>("--binding key", value));
    if (!key) throw BadArgument{"--binding key must not be all zero"};
    return {OfficialPacketBinding::Bootstrap{*key}};
  }
  throw BadArgument{"--binding must be c2s:TOKEN, s2c:TOKEN or boot:HEX"};
}

// "HIGHEST:MASKHEX", the mask of 1 to 16 hex digits.
OfficialReceiveWindow window_value(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos) throw BadArgument{"--window must be HIGHEST:MASKHEX"};
  const std::string_view mask = text.substr(colon + 1);
  std::uint64_t bits = 0;
  // from_chars also takes upper-case digits, hence the separate is_lower_hex test. The length
  // limit turns away long runs of leading zeros that would still fit in 64 bits. For "10:ff" the
  // highest is 10 and the mask is 255.
  const auto [end, error] = std::from_chars(mask.data(), mask.data() + mask.size(), bits, 16);
  if (mask.empty() || mask.size() > 16 || error != std::errc() || end != mask.data() + mask.size() ||
      !veva_varu::hex::is_lower_hex(mask)) {
    throw BadArgument{"--window mask must be 1 to 16 lower-case hex digits"};
  }
  return {decimal_value("--window highest", text.substr(0, colon)), bits};
}

// Writes the form window_value reads, with the mask padded to 16 digits: highest 7 and mask 5 give
// "7:0000000000000005". The window printed by one open can thus be passed to the next as --window.
std::string window_text(const OfficialReceiveWindow& window) {
  char mask[17] = {};
  const auto written = std::to_chars(mask, mask + 16, window.mask, 16);
  // to_chars writes no terminator, so the end it returns sets the length of the text.
  const std::string digits(mask, written.ptr);
  return std::to_string(window.highest) + ":" + std::string(16 - digits.size(), '0') + digits;
}

std::string hex(std::span<const std::uint8_t> bytes) { return veva_varu::hex::encode(bytes); }

// The commands that need the host ask for it only once their arguments have been checked, so a bad
// command line ends before the service table is fetched.
qorv_entry_abi::RawProductHost crypto_host() {
  const auto table = qorv_native::network_services_table();
  return std::move(*qorv_entry_abi::RawProductHost::read(table.data()));
}

int refused(std::string_view debug) {
  return qorv_tool::fail(kTool, "error: " + std::string(debug), qorv_tool::kExitRefused);
}

// The first positional argument is the label and the rest are the parts, which are passed on in
// the order given. A label alone is accepted and gives an empty list of parts.
int proof(const CommandLine& line) {
  const auto key = fixed_value<32>("--key", line.required("--key"));
  if (line.positional.empty()) throw BadArgument{"proof needs a LABEL"};
  std::vector<Bytes> parts;
  for (std::size_t i = 1; i < line.positional.size(); ++i) {
    const std::string_view part = line.positional[i];
    if (part.starts_with("text:")) {
      // Skips the five characters of "text:" and takes the remaining bytes as they stand, so
      // "text:ab" gives the bytes 61 62 in hex and "text:" adds an empty part.
      parts.emplace_back(part.begin() + 5, part.end());
    } else if (part.starts_with("hex:")) {
      parts.push_back(hex_value("a hex: part", part.substr(4)));
    } else {
      throw BadArgument{"each PART must start with text: or hex:"};
    }
  }
  const std::vector<FramePart> views(parts.begin(), parts.end());
  auto host = crypto_host();
  const auto text = handshake_auth::authenticated_hex(host, key, line.positional[0], views);
  if (!text) return refused(debug_string(text.error()));
  std::cout << text->as_str() << "\n";
  return qorv_tool::kExitOk;
}

X25519PublicKey public_key_value(std::string_view name, std::string_view text) {
  const auto key = X25519PublicKey::try_from_bytes(fixed_value<32>(name, text));
  if (!key) throw BadArgument{std::string(name) + " must not be all zero"};
  return *key;
}

// Needs no crypto host, as it only encodes its inputs. The hex it prints is the transcript that
// keys takes through --transcript.
int transcript(const CommandLine& line) {
  if (!line.positional.empty()) throw BadArgument{"transcript takes no PART"};
  const auto nonce = qorv_protocol::HandshakeNonce::try_new(line.required("--nonce"));
  if (!nonce) throw BadArgument{"--nonce must be 32 lower-case hex digits"};
  // Braced initializers are evaluated from left to right, so with several bad options the identity
  // is complained about first, then the client key, then the server key.
  const KeyTranscriptInput input{line.required("--identity"), *nonce,
                                 public_key_value("--client-key", line.required("--client-key")),
                                 public_key_value("--server-key", line.required("--server-key"))};
  const auto encoded = key_schedule::encode_key_transcript(input);
  if (!encoded) return refused(debug_string(encoded.error()));
  std::cout << hex(encoded->view()) << "\n";
  return qorv_tool::kExitOk;
}

int keys(const CommandLine& line) {
  if (!line.positional.empty()) throw BadArgument{"keys takes no PART"};
  const auto packet_key = fixed_value<32>("--packet-key", line.required("--packet-key"));
  auto shared = fixed_value<32>("--shared", line.required("--shared"));
  Bytes transcript = hex_value("--transcript", line.required("--transcript"));
  auto host = crypto_host();
  auto derived = OfficialPacketKeySchedule::derive(host, packet_key, shared, transcript);
  if (!derived) return refused(debug_string(derived.error()));
  std::cout << hex(derived->bytes()) << "\n";
  // Has to follow the printing, since the derived bytes are not to be used after it.
  derived->cleanse(host);
  return qorv_tool::kExitOk;
}

int seal(const CommandLine& line) {
  if (!line.positional.empty()) throw BadArgument{"seal takes no PART"};
  const auto key = fixed_value<32>("--key", line.required("--key"));
  // A named, changeable counter rather than a temporary, because the output line reports its next
  // value once the seal is done.
  OfficialSendCounter counter{decimal_value("--counter", line.required("--counter"))};
  const OfficialPacketBinding binding = binding_value(line.required("--binding"));
  // Read only after all options have been checked, so a bad command line is answered without
  // waiting for standard input.
  const auto input = qorv_tool::read_bounded_text("/dev/stdin", kMaxInputBytes);
  if (!input) return qorv_tool::report(kTool, input.error());
  const auto plaintext = parse_hex(*input);
  if (!plaintext) return qorv_tool::fail(kTool, "standard input is not hexadecimal", qorv_tool::kExitUnreadable);
  auto host = crypto_host();
  const auto sealed = OfficialPacketEnvelope::seal(host, key, counter, binding, *plaintext);
  if (!sealed) return refused(debug_string(sealed.error()));
  std::cout << "ok " << hex(sealed->datagram()) << " counter=" << counter.next << "\n";
  return qorv_tool::kExitOk;
}

// Takes one datagram in hex on each line of standard input. All lines go through the same window
// in the order given, so moving a line can change the outcome of those after it.
int open(const CommandLine& line) {
  if (!line.positional.empty()) throw BadArgument{"open takes no PART"};
  const auto key = fixed_value<32>("--key", line.required("--key"));
  const OfficialPacketBinding binding = binding_value(line.required("--binding"));
  // Without --window the run starts from the default-constructed window.
  OfficialReceiveWindow window;
  if (const auto given = line.optional("--window")) window = window_value(*given);
  const auto input = qorv_tool::read_bounded_text("/dev/stdin", kMaxInputBytes);
  if (!input) return qorv_tool::report(kTool, input.error());
  auto host = crypto_host();
  std::istringstream lines{*input};
  std::size_t number = 0;
  for (std::string text; std::getline(lines, text);) {
    ++number;
    const auto datagram = parse_hex(text);
    // A line that is not hex ends the whole run with a failure status, though results of earlier
    // lines have already been written.
    if (!datagram) {
      return qorv_tool::fail(kTool, "line " + std::to_string(number) + " is not hexadecimal",
                             qorv_tool::kExitUnreadable);
    }
    // Blank lines are skipped but still counted, so the number in an error message matches the
    // line of the input.
    if (datagram->empty()) continue;
    auto opened = OfficialPacketEnvelope::open(host, key, binding, *datagram, window);
    // A refused datagram is a result here: it goes to standard output and the loop goes on. The
    // exit status stays Ok, so a caller has to read the lines to learn of refusals.
    if (!opened) {
      std::cout << "error: " << debug_string(opened.error()) << "\n";
      continue;
    }
    std::cout << "ok " << hex(opened->bytes()) << " window=" << window_text(window) << "\n";
    // Comes after the hex has been written, because the opened bytes are needed until then.
    opened->cleanse(host);
  }
  return qorv_tool::kExitOk;
}

}  // namespace

// Must accept exactly the names run_session_command handles. That function takes any name it does
// not match as open.
bool is_session_command(std::string_view command) {
  return command == "proof" || command == "transcript" || command == "keys" || command == "seal" ||
         command == "open";
}

int run_session_command(std::string_view command, std::span<const std::string_view> arguments) {
  // The parse calls lie inside the try as well, so an unknown option and a bad value found later
  // in a command end in the same handler. Other exceptions pass through.
  try {
    if (command == "proof") return proof(CommandLine::parse(arguments, {"--key"}));
    if (command == "transcript") {
      return transcript(CommandLine::parse(arguments, {"--identity", "--nonce", "--client-key", "--server-key"}));
    }
    if (command == "keys") return keys(CommandLine::parse(arguments, {"--packet-key", "--shared", "--transcript"}));
    if (command == "seal") return seal(CommandLine::parse(arguments, {"--key", "--counter", "--binding"}));
    return open(CommandLine::parse(arguments, {"--key", "--binding", "--window"}));
  } catch (const BadArgument& bad) {
    return qorv_tool::fail(kTool, bad.text, qorv_tool::kExitUsage);
  }
}

}  // namespace wire_codec
