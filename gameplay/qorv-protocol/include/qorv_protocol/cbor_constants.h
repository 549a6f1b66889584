#pragma once
// The CBOR (RFC 8949) numbers the codec writes and reads by name.
#include <cstddef>
#include <cstdint>

namespace qorv_protocol::cbor {

// Major types: the top three bits of an item's initial byte.
inline constexpr std::uint8_t kUnsigned = 0;
inline constexpr std::uint8_t kNegative = 1;
inline constexpr std::uint8_t kBytes = 2;
inline constexpr std::uint8_t kText = 3;
inline constexpr std::uint8_t kArray = 4;
inline constexpr std::uint8_t kMap = 5;
inline constexpr std::uint8_t kTag = 6;
inline constexpr std::uint8_t kSimple = 7;

// Low five bits of the initial byte: 0..23 the value itself, 24..27 a 1-, 2-,
// 4- or 8-byte argument follows, 28..30 reserved, 31 indefinite length.
inline constexpr std::uint8_t kOneByteArgument = 24;
inline constexpr std::uint8_t kIndefinite = 31;

inline constexpr std::uint8_t kFalse = 0xF4;
inline constexpr std::uint8_t kTrue = 0xF5;
inline constexpr std::uint8_t kNull = 0xF6;
inline constexpr std::uint8_t kBreak = 0xFF;

// Nesting levels that skipping an unknown value may enter (depths 0..7).
inline constexpr unsigned kMaxSkipDepth = 7;

}  // namespace qorv_protocol::cbor

namespace qorv_protocol {

// The three encoder capacities, in bytes.
inline constexpr std::size_t kDatagramCapacity = 1200;  // handshakes and server replication packets
inline constexpr std::size_t kMessageCapacity = 1120;   // client messages and sealed plaintexts
inline constexpr std::size_t kDocumentCapacity = 8192;  // documents later cut into chunks

}  // namespace qorv_protocol
