#pragma once
// The tool's replication commands: decoding the server's replication packets
// and cutting a frame given as JSON into the packets a server sends.
#include <cstdint>
#include <expected>
#include <string>
#include <span>
#include <string_view>

namespace wire_codec {

// Whether `kind` names one of the replication decoders: replication-kind,
// world-frame, world-frame-chunk, projectile-frame, projectile-events,
// elimination-events.
bool is_replication_kind(std::string_view kind);

// Decodes `packet` as `kind` and prints "ok <kind text>" (replication-kind) or
// "ok <canonical re-encoding>"; a refusal is one error line and exit 1.
int decode_replication(std::string_view kind, std::span<const std::uint8_t> packet);

// A chunk command line: chunk world-frame|projectile-frame --epoch E
// --sequence S --ack A --st TOKEN (options in any order; --epoch only for
// world frames).
struct ChunkCommand {
  bool world_frame = true;  // else a projectile frame
  std::int64_t epoch = 0;
  std::uint32_t sequence = 1;
  std::uint32_t ack = 0;
  std::string token;  // 32 lower-case hex characters
};

// The command of the arguments after "chunk", or the problem with them (a
// usage error, reported before the input is read).
std::expected<ChunkCommand, std::string> parse_chunk(std::span<const std::string_view> arguments);

// Reads the JSON frame `json`, builds it through the constructors and prints
// one packet's hex per line, sequences from the command's, wrapping past
// 4,294,967,295 to 1. A frame the constructors refuse is one error line and
// exit 1; input that is not JSON exit 2.
int run_chunk(const ChunkCommand& command, std::string_view json);

}  // namespace wire_codec
