/*
 * Decodes replication packets and prints them encoded again, and cuts a frame given as JSON into
 * numbered packets. For decoding, is_replication_kind has to accept the kind before
 * decode_replication runs, because the last kind there is not tested. For cutting, parse_chunk
 * turns the arguments into a ChunkCommand and run_chunk hands it to the world or the projectile
 * path. Both paths read a document, build the frame and let print_packets number and print the
 * chunks. Refusals of packets and frames go through refuse and so share one exit status.
 */
#include "replication_commands.h"

#include <array>
#include <charconv>
#include <iostream>
#include <limits>
#include <optional>
#include <string>

#include "frame_document.h"
#include "qorv_protocol/elimination_events_codec.h"
#include "qorv_protocol/projectile_events_codec.h"
#include "qorv_protocol/projectile_frame_codec.h"
#include "qorv_protocol/server_replication_packet_kind.h"
#include "qorv_protocol/world_frame_codec.h"
#include "qorv_tool/tool_io.h"
#include "veva_varu/hex.h"
#include "veva_varu/int_math.h"
#include "wire_input.h"

namespace wire_codec {

namespace {

using namespace qorv_protocol;

int refuse(std::string_view text) {
  return qorv_tool::fail(kTool, "error: " + std::string(text), qorv_tool::kExitRefused);
}

// The hex printed comes from the decoded value and not from the input bytes, so any difference
// between a packet and its canonical form shows in the output. A value that decodes but cannot be
// encoded is refused too.
template <typename Codec>
int print_reencoding(std::span<const std::uint8_t> packet) {
  const auto decoded = Codec::decode(packet);
  if (!decoded) return refuse(message(decoded.error()));
  const auto encoded = Codec::encode(*decoded);
  if (!encoded) return refuse(message(encoded.error()));
  std::cout << "ok " << veva_varu::hex::encode(encoded->bytes()) << "\n";
  return qorv_tool::kExitOk;
}

// Prints each packet's hex on its own line, numbering them from the first
// sequence; `packet(header, index)` gives packet `index`.
template <typename MakePacket>
int print_packets(const ChunkCommand& command, std::uint8_t count, MakePacket&& packet) {
  // Dereferenced without a test because parse_chunk returns a command only after its token has
  // passed the same try_new. A ChunkCommand built by hand must keep that rule, as the default
  // token is empty.
  const SessionToken token = *SessionToken::try_new(command.token);
  std::uint32_t sequence = command.sequence;
  // Lines are gathered here and printed after the loop, so a refusal at a later chunk leaves no
  // partial list on standard output.
  std::string out;
  for (std::uint8_t index = 0; index < count; ++index) {
    const auto encoded = packet(ReplicationHeader{sequence, command.ack, 0, token}, index);
    if (!encoded) return refuse(encoded.error());
    out += veva_varu::hex::encode(encoded->bytes()) + "\n";
    // Advances once for each packet and skips zero on wrapping: three packets from 4294967295
    // carry 4294967295, 1 and 2.
    sequence = veva_varu::next_sequence_nonzero(sequence);
  }
  std::cout << out;
  return qorv_tool::kExitOk;
}

// A document the input does not give: not JSON at all is unreadable input
// (exit 2), anything else a refusal (exit 1).
int report(const DocumentError& error) {
  if (error.not_json) {
    return qorv_tool::fail(kTool, "standard input is not JSON: " + error.text, qorv_tool::kExitUnreadable);
  }
  return refuse(error.text);
}

using PacketResult = std::expected<EncodedSnapshotPacket, std::string>;

// The checks run in order: document, frame, epoch, then each chunk. Errors inside the callback are
// turned into text because print_packets passes them to refuse as they are.
int chunk_world_frame(const ChunkCommand& command, std::string_view json) {
  const auto document = read_ship_document(json);
  if (!document) return report(document.error());
  const auto frame = WorldFrame::try_new(document->tick, document->ships);
  if (!frame) return refuse(message(frame.error()));
  // parse_chunk takes any signed 64-bit epoch, so a negative one gets this far and is refused as a
  // bad value rather than reported as a usage error.
  if (command.epoch < 0) return refuse(message(SnapshotValueError::Timeline));
  return print_packets(command, frame->chunk_count(), [&](const ReplicationHeader& header, std::uint8_t index) {
    const auto chunk = frame->chunk(command.epoch, index);
    if (!chunk) return PacketResult(std::unexpected(std::string(message(SnapshotValueError::Chunk))));
    const auto encoded = WorldFrameChunkPacketCodec::encode({header, *chunk});
    if (!encoded) return PacketResult(std::unexpected(message(encoded.error())));
    return PacketResult(*encoded);
  });
}

int chunk_projectile_frame(const ChunkCommand& command, std::string_view json) {
  const auto document = read_projectile_document(json);
  if (!document) return report(document.error());
  // Has room for the largest number of chunks. The cut reports how many it made, and the callback
  // is asked only for indexes below that count. The callback holds the array by reference, which
  // works because print_packets calls it before this function returns.
  std::array<ProjectileFrame, ProjectileFrame::kMaxChunks> frames;
  const auto count = ProjectileFrame::cut(document->tick, document->projectiles, frames);
  if (!count) return refuse(message(count.error()));
  return print_packets(command, *count, [&](const ReplicationHeader& header, std::uint8_t index) {
    const auto encoded = ProjectileFramePacketCodec::encode({header, frames[index]});
    if (!encoded) return PacketResult(std::unexpected(message(encoded.error())));
    return PacketResult(*encoded);
  });
}

// These names must match the branches of decode_replication. One added here without a branch there
// would be decoded as elimination events.
constexpr std::array<std::string_view, 6> kDecodeKinds = {
    "replication-kind",  "world-frame",       "world-frame-chunk",
    "projectile-frame",  "projectile-events", "elimination-events",
};

}  // namespace

bool is_replication_kind(std::string_view kind) { return std::ranges::find(kDecodeKinds, kind) != kDecodeKinds.end(); }

int decode_replication(std::string_view kind, std::span<const std::uint8_t> packet) {
  // This kind only looks at what the packet is and prints a name for it, while the others decode
  // it and encode it again.
  if (kind == "replication-kind") {
    const auto inspected = server_replication_packet_kind::inspect(packet);
    if (!inspected) return refuse(message(inspected.error()));
    std::cout << "ok " << kind_text(*inspected) << "\n";
    return qorv_tool::kExitOk;
  }
  if (kind == "world-frame") return print_reencoding<WorldFramePacketCodec>(packet);
  if (kind == "world-frame-chunk") return print_reencoding<WorldFrameChunkPacketCodec>(packet);
  if (kind == "projectile-frame") return print_reencoding<ProjectileFramePacketCodec>(packet);
  if (kind == "projectile-events") return print_reencoding<ProjectileEventsPacketCodec>(packet);
  // Reached for any kind not matched above, so callers have to ask is_replication_kind first.
  return print_reencoding<EliminationEventsPacketCodec>(packet);
}

std::expected<ChunkCommand, std::string> parse_chunk(std::span<const std::string_view> arguments) {
  if (arguments.empty() || (arguments[0] != "world-frame" && arguments[0] != "projectile-frame")) {
    return std::unexpected("expected world-frame or projectile-frame");
  }
  ChunkCommand command;
  command.world_frame = arguments[0] == "world-frame";
  const auto options = arguments.subspan(1);
  // An even count keeps options[i + 1] in range in the loop below.
  if (options.size() % 2 != 0) return std::unexpected("every option needs a value");
  bool epoch = false, sequence = false, ack = false, token = false;
  for (std::size_t i = 0; i < options.size(); i += 2) {
    const std::string_view name = options[i];
    const std::string_view value = options[i + 1];
    // Each branch points this at the flag of its option and records in good whether the value was
    // accepted, so the checks for repeats and bad values are written once, after the branches.
    bool* seen = nullptr;
    bool good = false;
    if (name == "--epoch") {
      seen = &epoch;
      const auto number = parse_number(value, std::numeric_limits<std::int64_t>::min(),
                                       std::numeric_limits<std::int64_t>::max());
      good = number.has_value();
      // The fallback never leaves this function, since good is then false and the command is
      // dropped for an error.
      command.epoch = number.value_or(0);
    } else if (name == "--sequence") {
      seen = &sequence;
      const auto number = parse_number<std::uint32_t>(value, 1, std::numeric_limits<std::uint32_t>::max());
      good = number.has_value();
      command.sequence = number.value_or(1);
    } else if (name == "--ack") {
      seen = &ack;
      const auto number = parse_number<std::uint32_t>(value, 0, std::numeric_limits<std::uint32_t>::max());
      good = number.has_value();
      command.ack = number.value_or(0);
    } else if (name == "--st") {
      seen = &token;
      good = SessionToken::try_new(value).has_value();
      command.token = value;
    } else {
      return std::unexpected("unknown option " + std::string(name));
    }
    // Tested before the value, so a second --ack with a bad number is reported as given twice.
    if (*seen) return std::unexpected(std::string(name) + " given twice");
    *seen = true;
    if (!good) return std::unexpected("bad value for " + std::string(name) + ": " + std::string(value));
  }
  // The projectile path does not read the epoch, so only a world frame insists on it.
  if (command.world_frame && !epoch) return std::unexpected("--epoch is needed for a world frame");
  // The flags are tested and not the values, because the defaults 1 and 0 are also legal input and
  // could not show that an option was left out.
  if (!sequence || !ack || !token) return std::unexpected("--sequence, --ack and --st are needed");
  return command;
}

int run_chunk(const ChunkCommand& command, std::string_view json) {
  return command.world_frame ? chunk_world_frame(command, json) : chunk_projectile_frame(command, json);
}

}  // namespace wire_codec
