#pragma once
// The tool's document commands: decoding the lobby and strategic state
// documents and their chunk packets, encoding a strategic state given as
// JSON for publication, and cutting a document into its chunk packets.
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace wire_codec {

// Whether `kind` names a document decoder: lobby-state, strategic-state,
// lobby-chunk, strategic-chunk.
bool is_document_kind(std::string_view kind);

// Decodes `bytes` as `kind`. Documents print "ok <canonical hex>"; chunk
// packets "ok <canonical hex> epoch=<n> timeline=<n> index=<n> count=<n>
// payload=<hex>". A refusal is one error line and exit 1.
int decode_document(std::string_view kind, std::span<const std::uint8_t> bytes);

// Reads a strategic state as JSON (strategic_document.h), encodes it for
// publication and prints "ok <hex> level=<n>"; a state the constructors
// refuse, or one no level fits, is one error line and exit 1; input that is
// not JSON exit 2.
int encode_strategic_state(std::string_view json);

// A document chunk command line: chunk lobby-state|strategic-state --epoch E
// --tick T --sequence S [--ack A] --st TOKEN (options in any order; --ack
// only for the strategic state, whose packets carry it, 0 when left out).
struct DocumentChunkCommand {
  bool strategic = false;  // else the lobby state
  std::int64_t epoch = 0;
  std::int64_t tick = 0;  // the timeline value of the publication
  std::uint32_t sequence = 1;
  std::uint32_t ack = 0;
  std::string token;  // 32 lower-case hex characters
};

// Whether the arguments after "chunk" name a document.
bool is_document_chunk(std::span<const std::string_view> arguments);

// The command of the arguments after "chunk", or the problem with them.
std::expected<DocumentChunkCommand, std::string> parse_document_chunk(std::span<const std::string_view> arguments);

// Decodes the document given as hex (refused: one error line, exit 1),
// cuts its canonical encoding and prints one packet's hex per line,
// sequences from the command's, wrapping past 4,294,967,295 to 1.
int run_document_chunk(const DocumentChunkCommand& command, std::span<const std::uint8_t> document);

}  // namespace wire_codec
