/*
 * Converts lobby and strategic state documents, and the chunk packets that carry pieces of them,
 * between bytes and printed hex. Decoded values are encoded again before printing, so the hex
 * shown is the codec's own output and not an echo of the input. A strategic state can also be
 * built from JSON. Cutting a document into packets takes two steps: the options are parsed into a
 * command, then the document is decoded, encoded and its pieces wrapped under advancing sequence
 * numbers. Results are printed only once everything has succeeded; a refusal gives an error line
 * and an exit status instead.
 */
#include "document_commands.h"

#include <array>
#include <iostream>
#include <limits>

#include "qorv_protocol/lobby_codec.h"
#include "qorv_protocol/lobby_snapshot_chunk.h"
#include "qorv_protocol/strategic_codec.h"
#include "qorv_protocol/strategic_snapshot_chunk.h"
#include "qorv_tool/tool_io.h"
#include "strategic_document.h"
#include "veva_varu/hex.h"
#include "veva_varu/int_math.h"
#include "wire_input.h"

namespace wire_codec {

namespace {

using namespace qorv_protocol;

// decode_document tests for the first three of these and takes the last as its default, so a new
// kind needs a branch there as well as an entry here.
constexpr std::array<std::string_view, 4> kKinds = {"lobby-state", "strategic-state", "lobby-chunk", "strategic-chunk"};

// Returns the exit status as well as reporting, so a caller can end with "return refuse(...)".
int refuse(std::string_view text) {
  return qorv_tool::fail(kTool, "error: " + std::string(text), qorv_tool::kExitRefused);
}

// Decoding checks the bytes and encoding gives the form to print; either step can refuse, and each
// refusal carries the codec's own message.
template <typename Codec>
int print_document(std::span<const std::uint8_t> bytes) {
  const auto decoded = Codec::decode(bytes);
  if (!decoded) return refuse(message(decoded.error()));
  const auto encoded = Codec::encode(*decoded);
  if (!encoded) return refuse(message(encoded.error()));
  std::cout << "ok " << veva_varu::hex::encode(encoded->bytes()) << "\n";
  return qorv_tool::kExitOk;
}

// Does the same round trip for one chunk packet, then shows the fields of the chunk inside it. The
// payload is printed apart from the packet hex so that the piece of the document can be read on
// its own.
template <typename Codec>
int print_chunk(std::span<const std::uint8_t> bytes) {
  const auto decoded = Codec::decode(bytes);
  if (!decoded) return refuse(message(decoded.error()));
  const auto encoded = Codec::encode(*decoded);
  if (!encoded) return refuse(message(encoded.error()));
  const auto& chunk = decoded->chunk;
  // The int{} around index and count makes byte-sized values print as numbers; a stream would
  // write them as characters.
  std::cout << "ok " << veva_varu::hex::encode(encoded->bytes()) << " epoch=" << chunk.epoch()
            << " timeline=" << chunk.timeline() << " index=" << int{chunk.index()} << " count=" << int{chunk.count()}
            << " payload=" << veva_varu::hex::encode(chunk.payload()) << "\n";
  return qorv_tool::kExitOk;
}

// Prints the packets of every piece of `encoded`, numbered from the
// command's sequence.
template <typename Encoded, typename MakePacket>
int print_packets(const DocumentChunkCommand& command, const Encoded& encoded, MakePacket&& make_packet) {
  // Dereferenced without a check: the token must already have passed SessionToken::try_new, as
  // parse_document_chunk makes sure.
  const SessionToken token = *SessionToken::try_new(command.token);
  std::uint32_t sequence = command.sequence;
  // Lines are collected here and printed after the loop, so a piece that fails midway leaves no
  // partial list of packets on standard output.
  std::string out;
  for (std::uint8_t index = 0; index < encoded.chunk_count(); ++index) {
    const auto chunk = encoded.chunk(command.epoch, command.tick, index);
    if (!chunk) return refuse(message(chunk.error()));
    const auto packet = make_packet(sequence, token, *chunk);
    if (!packet) return refuse(message(packet.error()));
    out += veva_varu::hex::encode(packet->bytes()) + "\n";
    // A plain increment would go from 4294967295 to 0, a number that --sequence itself does not
    // accept.
    sequence = veva_varu::next_sequence_nonzero(sequence);
  }
  std::cout << out;
  return qorv_tool::kExitOk;
}

}  // namespace

bool is_document_kind(std::string_view kind) { return std::ranges::find(kKinds, kind) != kKinds.end(); }

int decode_document(std::string_view kind, std::span<const std::uint8_t> bytes) {
  if (kind == "lobby-state") return print_document<LobbyStateCodec>(bytes);
  if (kind == "strategic-state") return print_document<StrategicStateCodec>(bytes);
  if (kind == "lobby-chunk") return print_chunk<LobbySnapshotChunkPacketCodec>(bytes);
  // Any other kind ends up here, so callers should ask is_document_kind first.
  return print_chunk<StrategicSnapshotChunkPacketCodec>(bytes);
}

// Keeps two failures apart by exit status: input that is not JSON is unreadable, while JSON that
// does not describe a valid state is refused. On success the level reported by the encoder is
// printed after the hex.
int encode_strategic_state(std::string_view json) {
  const auto state = read_strategic_document(json);
  if (!state) {
    if (state.error().not_json) {
      return qorv_tool::fail(kTool, "standard input is not JSON: " + state.error().text, qorv_tool::kExitUnreadable);
    }
    return refuse(state.error().text);
  }
  const auto published = StrategicStateCodec::encode_for_publication(*state);
  if (!published) return refuse(message(published.error()));
  std::cout << "ok " << veva_varu::hex::encode(published->encoded.bytes()) << " level=" << int{published->level}
            << "\n";
  return qorv_tool::kExitOk;
}

// The two chunk kinds are left out, since only a whole document can be cut into pieces.
bool is_document_chunk(std::span<const std::string_view> arguments) {
  return !arguments.empty() && (arguments[0] == "lobby-state" || arguments[0] == "strategic-state");
}

// Reads the document kind, then name and value pairs in any order. Errors are returned as text and
// nothing is printed here. For a strategic state, "--epoch 5 --tick 9 --sequence 1 --st T" leaves
// ack at the command's default, provided T is a valid token.
std::expected<DocumentChunkCommand, std::string> parse_document_chunk(std::span<const std::string_view> arguments) {
  if (!is_document_chunk(arguments)) return std::unexpected("expected lobby-state or strategic-state");
  DocumentChunkCommand command;
  command.strategic = arguments[0] == "strategic-state";
  const auto options = arguments.subspan(1);
  // Ensures that options[i + 1] exists for every name the loop reads.
  if (options.size() % 2 != 0) return std::unexpected("every option needs a value");
  constexpr std::int64_t kI64Max = std::numeric_limits<std::int64_t>::max();
  constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
  std::array<bool, 5> seen{};  // --epoch, --tick, --sequence, --ack, --st
  for (std::size_t i = 0; i < options.size(); i += 2) {
    const std::string_view name = options[i];
    const std::string_view value = options[i + 1];
    std::size_t slot = 0;
    bool good = false;
    if (name == "--epoch") {
      slot = 0;
      const auto number = parse_number<std::int64_t>(value, 0, kI64Max);
      good = number.has_value();
      // The fallback value never leaves this function: good is false then, and the check after the
      // branches returns an error.
      command.epoch = number.value_or(0);
    } else if (name == "--tick") {
      slot = 1;
      const auto number = parse_number<std::int64_t>(value, 0, kI64Max);
      good = number.has_value();
      command.tick = number.value_or(0);
    } else if (name == "--sequence") {
      slot = 2;
      const auto number = parse_number<std::uint32_t>(value, 1, kU32Max);
      good = number.has_value();
      command.sequence = number.value_or(1);
    } else if (name == "--ack" && command.strategic) {
      slot = 3;
      const auto number = parse_number<std::uint32_t>(value, 0, kU32Max);
      good = number.has_value();
      command.ack = number.value_or(0);
    } else if (name == "--st") {
      slot = 4;
      good = SessionToken::try_new(value).has_value();
      command.token = value;
    } else {
      return std::unexpected("unknown option " + std::string(name) +
                             (name == "--ack" ? " (lobby-state-chunk packets carry no ack)" : ""));
    }
    // Comes before the value check, so a repeated option is reported as given twice even when its
    // second value is bad.
    if (seen[slot]) return std::unexpected(std::string(name) + " given twice");
    seen[slot] = true;
    if (!good) return std::unexpected("bad value for " + std::string(name) + ": " + std::string(value));
  }
  // Slot 3, --ack, is not required: it is optional for a strategic state and not accepted for a
  // lobby state.
  if (!seen[0] || !seen[1] || !seen[2] || !seen[4])
    return std::unexpected("--epoch, --tick, --sequence and --st are needed");
  return command;
}

// The document is decoded and encoded again before it is cut, so invalid bytes are refused before
// any packet is made and the pieces come from the encoder's output.
int run_document_chunk(const DocumentChunkCommand& command, std::span<const std::uint8_t> document) {
  if (command.strategic) {
    const auto state = StrategicStateCodec::decode(document);
    if (!state) return refuse(message(state.error()));
    const auto encoded = StrategicStateCodec::encode(*state);
    if (!encoded) return refuse(message(encoded.error()));
    return print_packets(
        command, *encoded, [&](std::uint32_t sequence, const SessionToken& token, const StrategicSnapshotChunk& chunk) {
          // The ack is the same in all packets of the run; only the sequence and the chunk change
          // from one to the next.
          return StrategicSnapshotChunkPacketCodec::encode({ReplicationHeader{sequence, command.ack, 0, token}, chunk});
        });
  }
  const auto state = LobbyStateCodec::decode(document);
  if (!state) return refuse(message(state.error()));
  const auto encoded = LobbyStateCodec::encode(*state);
  if (!encoded) return refuse(message(encoded.error()));
  return print_packets(command, *encoded,
                       [](std::uint32_t sequence, const SessionToken& token, const LobbySnapshotChunk& chunk) {
                         return LobbySnapshotChunkPacketCodec::encode({sequence, token, chunk});
                       });
}

}  // namespace wire_codec
