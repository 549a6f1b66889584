// wire-codec: decodes protocol packets and drives a replay window, for
// checking packets by hand and from scripts.
//
//   wire-codec decode KIND   reads one packet as hex on standard input (white
//                            space ignored) and prints "ok <lower-case hex of
//                            its canonical re-encoding>"; for the kind
//                            client-kind it prints "ok <kind text>". A refused
//                            packet is "wire-codec: error: <text>" on standard
//                            error and exit 1. Kinds: client-kind, control,
//                            input.
//   wire-codec window        reads tokens on standard input: a decimal
//                            sequence (1..4294967295) prints "accept" or
//                            "refuse"; "floor:N" advances the window's floor
//                            and prints nothing.
//
// Input that is not hex, a bad token or a bad command line exit 2.
#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/client_packet_kind.h"
#include "qorv_protocol/input_packet_codec.h"
#include "qorv_session/inbound_sequence_window.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/hex.h"

namespace {

constexpr std::string_view kTool = "wire-codec";
constexpr std::string_view kSynopsis = "wire-codec decode client-kind|control|input < HEX, or wire-codec window < TOKENS";
// Far above any packet's hex, so an over-long packet still reaches the
// decoder and is refused by its own bound.
constexpr std::size_t kMaxInputBytes = 1 << 20;

std::optional<std::vector<std::uint8_t>> parse_hex(std::string_view text) {
  std::string compact;
  for (const char c : text) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
    compact += (c >= 'A' && c <= 'F') ? static_cast<char>(c - 'A' + 'a') : c;
  }
  return veva_varu::hex::decode_lower(compact);
}

int refuse(const qorv_protocol::ProtocolCodecError& error) {
  return qorv_tool::fail(kTool, "error: " + qorv_protocol::message(error), qorv_tool::kExitRefused);
}

template <std::size_t N>
int print_reencoding(const qorv_protocol::CodecResult<qorv_protocol::Encoder<N>>& encoded) {
  if (!encoded) return refuse(encoded.error());
  std::cout << "ok " << veva_varu::hex::encode(encoded->bytes()) << "\n";
  return qorv_tool::kExitOk;
}

int decode(std::string_view kind, const std::vector<std::uint8_t>& packet) {
  using namespace qorv_protocol;
  if (kind == "client-kind") {
    const auto inspected = client_packet_kind::inspect(packet);
    if (!inspected) return refuse(inspected.error());
    std::cout << "ok " << kind_text(*inspected) << "\n";
    return qorv_tool::kExitOk;
  }
  if (kind == "control") {
    const auto decoded = ClientControlPacketCodec::decode(packet);
    if (!decoded) return refuse(decoded.error());
    return print_reencoding(ClientControlPacketCodec::encode(*decoded));
  }
  const auto decoded = InputPacketCodec::decode(packet);
  if (!decoded) return refuse(decoded.error());
  return print_reencoding(InputPacketCodec::encode(*decoded));
}

std::optional<std::uint32_t> parse_sequence(std::string_view text) {
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value == 0) return std::nullopt;
  return value;
}

int window(std::string_view tokens) {
  qorv_session::InboundSequenceWindow sequences;
  std::istringstream stream{std::string(tokens)};
  std::string token;
  while (stream >> token) {
    const std::string_view text = token;
    const bool floor = text.starts_with("floor:");
    const auto sequence = parse_sequence(floor ? text.substr(6) : text);
    if (!sequence) {
      return qorv_tool::fail(kTool, "bad token \"" + token + "\": expected 1..4294967295 or floor:N",
                             qorv_tool::kExitUsage);
    }
    if (floor) {
      sequences.advance_floor(*sequence);
    } else {
      std::cout << (sequences.accept(*sequence) ? "accept" : "refuse") << "\n";
    }
  }
  return qorv_tool::kExitOk;
}

}  // namespace

int main(int argc, char** argv) {
  return qorv_tool::run_guarded(kTool, [&]() -> int {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const bool decoding = args.size() == 2 && args[0] == "decode" &&
                          (args[1] == "client-kind" || args[1] == "control" || args[1] == "input");
    const bool windowing = args.size() == 1 && args[0] == "window";
    if (!decoding && !windowing) return qorv_tool::usage(kSynopsis);

    const auto input = qorv_tool::read_bounded_text("/dev/stdin", kMaxInputBytes);
    if (!input) return qorv_tool::report(kTool, input.error());
    if (windowing) return window(*input);
    const auto packet = parse_hex(*input);
    if (!packet) return qorv_tool::fail(kTool, "standard input is not hexadecimal", qorv_tool::kExitUnreadable);
    return decode(args[1], *packet);
  });
}
