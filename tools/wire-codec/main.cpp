// wire-codec: decodes protocol packets, cuts frames into replication packets,
// drives a replay window, and computes the official session's proofs,
// transcript, keys and sealed packets, for checking them by hand and from
// scripts.
//
//   wire-codec decode KIND   reads one packet as hex on standard input (white
//                            space ignored) and prints "ok <lower-case hex of
//                            its canonical re-encoding>"; for the kinds
//                            client-kind and replication-kind it prints "ok
//                            <kind text>", for address-challenge "ok
//                            sequence=N hn=.. ac=.. sp=..", for
//                            server-config-kind "ok server-config" or "ok
//                            other". A refused packet is "wire-codec: error:
//                            <text>" on standard error and exit 1. Kinds:
//                            official-hello (the server's reading of a
//                            client's hello; it prints "ok sequence=N
//                            identity=ticket|reconnect protocolVersion=N
//                            buildId=.. requestedSession=..|none
//                            preferredTeam=..|none hn=.. ck=.. ap=..
//                            ac=..|none sc=<24 hex>|none"),
//                            client-kind, control, input, address-challenge,
//                            session-reset, replication-kind, world-frame,
//                            world-frame-chunk, projectile-frame,
//                            projectile-events, elimination-events,
//                            trusted-handshake, map-offer (a bare offer map),
//                            discovery-query, discovery-advertisement,
//                            server-config, server-config-kind, lobby-state,
//                            strategic-state (documents), lobby-chunk,
//                            strategic-chunk; the chunk kinds print "ok <hex>
//                            epoch=<n> timeline=<n> index=<n> count=<n>
//                            payload=<hex>".
//   wire-codec encode address-challenge --sequence N --hn TEXT --ac TEXT
//            --sp TEXT
//                            prints "ok <hex>" of the challenge an official
//                            server answers a hello with; a value its field
//                            refuses is a bad command line.
//   wire-codec encode strategic-state
//                            reads a strategic state as JSON with the wire
//                            keys (lanes as arrays, deployables as 26-item
//                            arrays, null for absent) and prints "ok <hex>
//                            level=<n>": the fullest publication that fits.
//   wire-codec chunk lobby-state|strategic-state --epoch E --tick T
//            --sequence S [--ack A] --st TOKEN
//                            reads a document as hex and prints the hex of
//                            each chunk packet of its canonical encoding, one
//                            a line (--ack only for the strategic state).
//   wire-codec chunk world-frame|projectile-frame --epoch E --sequence S
//            --ack A --st TOKEN
//                            reads a frame as JSON with the wire keys on
//                            standard input ({"t":5,"s":[ship maps]} or
//                            {"t":5,"p":[projectile maps]}), builds it through
//                            the record and frame constructors and prints the
//                            hex of each packet a server sends for it, one a
//                            line, sequences from S (--epoch is for world
//                            frames). A refused frame is "wire-codec: error:
//                            <text>" and exit 1.
//   wire-codec window        reads tokens on standard input: a decimal
//                            sequence (1..4294967295) prints "accept" or
//                            "refuse"; "floor:N" advances the window's floor
//                            and prints nothing.
//   wire-codec proof --key HEX LABEL PART...
//                            prints the 64 hex characters of the proof over
//                            the framed parts ("text:..." or "hex:...").
//   wire-codec transcript --identity TEXT --nonce TEXT --client-key HEX
//                         --server-key HEX
//                            prints the key transcript in hex.
//   wire-codec keys --packet-key HEX --shared HEX --transcript HEX
//                            prints the 96 derived key bytes in hex.
//   wire-codec seal --key HEX --counter N --binding c2s:TOKEN|s2c:TOKEN|boot:HEX
//                            seals the plaintext given as hex on standard
//                            input: "ok <datagram hex> counter=<next>".
//   wire-codec open --key HEX --binding ... [--window HIGHEST:MASKHEX]
//                            opens one datagram per line of standard input,
//                            printing per line "ok <plaintext hex>
//                            window=<highest>:<16-digit mask hex>" or "error:
//                            <variant>"; the window carries from line to line.
//
// proof, transcript, keys and seal print a refusal as "wire-codec: error:
// <variant>" on standard error and exit 1. Input that is not hex (or JSON), a
// bad token or a bad command line exit 2.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <iostream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "document_commands.h"
#include "lan_messages.h"
#include "official_messages.h"
#include "qorv_protocol/address_challenge_packet.h"
#include "qorv_protocol/client_control_packet.h"
#include "qorv_protocol/client_packet_kind.h"
#include "qorv_protocol/input_packet_codec.h"
#include "qorv_protocol/session_reset_packet.h"
#include "qorv_session/inbound_sequence_window.h"
#include "qorv_tool/tool_io.h"
#include "replication_commands.h"
#include "session_commands.h"
#include "veva_varu/hex.h"
#include "wire_input.h"
#include "wire_output.h"

namespace {

using wire_codec::kTool;
using wire_codec::print_reencoding;
using wire_codec::refuse;

constexpr std::string_view kSynopsis =
    "wire-codec decode official-hello|client-kind|control|input|address-challenge|session-reset|replication-kind|world-frame|"
    "world-frame-chunk|projectile-frame|projectile-events|elimination-events|trusted-handshake|map-offer|"
    "discovery-query|discovery-advertisement|server-config|server-config-kind|lobby-state|strategic-state|"
    "lobby-chunk|strategic-chunk < HEX | window < TOKENS | "
    "chunk world-frame|projectile-frame --epoch E --sequence S --ack A --st TOKEN < JSON | "
    "chunk lobby-state|strategic-state --epoch E --tick T --sequence S [--ack A] --st TOKEN < HEX | "
    "encode strategic-state < JSON | encode address-challenge --sequence N --hn TEXT --ac TEXT --sp TEXT | "
    "proof --key HEX LABEL PART... | transcript --identity TEXT --nonce TEXT --client-key HEX --server-key HEX | "
    "keys --packet-key HEX --shared HEX --transcript HEX | "
    "seal --key HEX --counter N --binding c2s:TOKEN|s2c:TOKEN|boot:HEX < HEX | "
    "open --key HEX --binding BINDING [--window HIGHEST:MASKHEX] < LINES";

constexpr std::string_view kKinds[] = {"client-kind", "control", "input", "address-challenge", "session-reset"};

int decode(std::string_view kind, const std::vector<std::uint8_t>& packet) {
  using namespace qorv_protocol;
  if (wire_codec::is_replication_kind(kind)) return wire_codec::decode_replication(kind, packet);
  if (wire_codec::is_lan_kind(kind)) return wire_codec::decode_lan_message(kind, packet);
  if (wire_codec::is_document_kind(kind)) return wire_codec::decode_document(kind, packet);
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
  if (kind == "address-challenge") {
    // The client has no encoder of this server message: its fields instead.
    const auto decoded = AddressChallengePacketCodec::decode(packet);
    if (!decoded) return refuse(decoded.error());
    std::cout << "ok sequence=" << decoded->sequence << " hn=" << decoded->nonce.as_str()
              << " ac=" << decoded->address_cookie.as_str() << " sp=" << decoded->server_proof.as_str() << "\n";
    return qorv_tool::kExitOk;
  }
  if (kind == "session-reset") {
    const auto decoded = SessionResetPacketCodec::decode(packet);
    if (!decoded) return refuse(decoded.error());
    return print_reencoding(SessionResetPacketCodec::encode(*decoded));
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
    if (wire_codec::is_official_message(args)) return wire_codec::run_official_message(args);
    if (!args.empty() && wire_codec::is_session_command(args[0])) {
      return wire_codec::run_session_command(args[0], std::span(args).subspan(1));
    }
    const bool decoding = args.size() == 2 && args[0] == "decode" &&
                          (std::ranges::find(kKinds, args[1]) != std::end(kKinds) ||
                           wire_codec::is_replication_kind(args[1]) || wire_codec::is_lan_kind(args[1]) ||
                           wire_codec::is_document_kind(args[1]));
    const bool windowing = args.size() == 1 && args[0] == "window";
    const bool encoding = args.size() == 2 && args[0] == "encode" && args[1] == "strategic-state";
    const bool document_chunking =
        args.size() >= 2 && args[0] == "chunk" && wire_codec::is_document_chunk(std::span(args).subspan(1));
    const bool chunking = !args.empty() && args[0] == "chunk" && !document_chunking;
    if (!decoding && !windowing && !chunking && !encoding && !document_chunking) return qorv_tool::usage(kSynopsis);
    const auto document_chunk = document_chunking
                                    ? wire_codec::parse_document_chunk(std::span(args).subspan(1))
                                    : std::expected<wire_codec::DocumentChunkCommand, std::string>{};
    if (!document_chunk) {
      return qorv_tool::fail(kTool, document_chunk.error() + "; usage: " + std::string(kSynopsis),
                             qorv_tool::kExitUsage);
    }
    const auto chunk = chunking ? wire_codec::parse_chunk(std::span(args).subspan(1))
                                : std::expected<wire_codec::ChunkCommand, std::string>{};
    if (!chunk) {
      return qorv_tool::fail(kTool, chunk.error() + "; usage: " + std::string(kSynopsis), qorv_tool::kExitUsage);
    }

    const auto input = qorv_tool::read_bounded_text("/dev/stdin", wire_codec::kMaxInputBytes);
    if (!input) return qorv_tool::report(kTool, input.error());
    if (windowing) return window(*input);
    if (chunking) return wire_codec::run_chunk(*chunk, *input);
    if (encoding) return wire_codec::encode_strategic_state(*input);
    const auto packet = wire_codec::parse_hex(*input);
    if (!packet) return qorv_tool::fail(kTool, "standard input is not hexadecimal", qorv_tool::kExitUnreadable);
    if (document_chunking) return wire_codec::run_document_chunk(*document_chunk, *packet);
    return decode(args[1], *packet);
  });
}
