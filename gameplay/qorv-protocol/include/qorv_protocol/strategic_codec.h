#pragma once
// The strategic state document: one CBOR map of at most 8,192 bytes, with no
// message kind or header, sent in "strategic-snapshot-chunk" pieces
// (strategic_snapshot_chunk.h). Column-oriented: socket, hangar and
// designation values travel as parallel arrays ("lanes") keyed by two-letter
// names. Every map and array is written indefinite; the decoder accepts
// either form and the keys in any order. docs/strategic-state.md gives the
// keys, their order and bounds.
#include <cstdint>
#include <span>

#include "qorv_protocol/document_chunk.h"
#include "qorv_protocol/protocol_codec_error.h"
#include "qorv_protocol/strategic_state.h"

namespace qorv_protocol {

// An encoded strategic state of 1..=8,192 bytes.
using EncodedStrategicState = EncodedDocument<StrategicStateDocumentTag>;

// What a publication leaves out to fit 8,192 bytes, each level adding to the
// one before: 0 nothing; 1 the ships' launch and flare history ("ll", "lo",
// "fl", "fc", "fa", "fx"); 2 every deployable's target and each team's
// designator ("du"), written as null; 3 the ships' deployable request
// records ("dc").
inline constexpr std::uint8_t kFullPublication = 0;
inline constexpr std::uint8_t kLeanestPublication = 3;

// A publication: the document and the level it was written at.
struct PublishedStrategicState {
  EncodedStrategicState encoded;
  std::uint8_t level = kFullPublication;
};

struct StrategicStateCodec {
  // The whole state; Capacity when it does not fit in 8,192 bytes.
  static CodecResult<EncodedStrategicState> encode(const StrategicState& state);

  // The fullest document that fits: levels 0, 1, 2, 3 in turn (see
  // kFullPublication); Capacity only when even level 3 passes 8,192 bytes.
  // Never a cut document. Level 0 is byte for byte what `encode` writes; a
  // client decodes a level-L document to the state less what L leaves out.
  static CodecResult<PublishedStrategicState> encode_for_publication(const StrategicState& state);

  // Reads a reassembled document and validates it through the constructors.
  // Errors, first met first: over 8,192 bytes Capacity; empty
  // UnexpectedEnd; not a map Malformed; a key over 16 bytes Capacity; a
  // repeated key InvalidField naming it; values out of their bounds as they
  // are read (InvalidField naming the key, "s.<key>" inside a ship, the
  // item's name inside a deployable, "s" and "deployable" for records their
  // try_new refuses; arrays past their capacity Capacity); trailing bytes
  // Malformed; the socket lanes (missing in lane order, lengths unlike "so"
  // "socket lanes", entries out of bounds socket by socket); the hangar
  // lanes (missing, not two entries "hangar lanes", team A's then B's
  // bounds); the designation lanes ("designation lanes", "of", then their
  // bounds); missing scalars in the order "r", "rh", "a", "t", "q", "p",
  // "w", "x", "o"; and a state StrategicState::try_new refuses
  // InvalidField "strategic state". Valid CBOR of the wrong type is
  // Malformed.
  static CodecResult<StrategicState> decode(std::span<const std::uint8_t> bytes);
};

}  // namespace qorv_protocol
