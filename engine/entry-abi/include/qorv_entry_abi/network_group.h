#pragma once
// The host functions of the datagram transport and packet-crypto groups of
// the host-services table (both offered with capability 0x2000): their types,
// slots and statuses. Every function takes the group's context first and runs
// on the main thread. Texts cross as pointer and length without a NUL byte;
// lengths are checked to fit 32 bits before the call.
#include <cstddef>
#include <cstdint>

namespace qorv_entry_abi::network {

// Statuses of the transport and crypto functions.
inline constexpr std::int32_t kOk = 0;
inline constexpr std::int32_t kNothingWaiting = 1;  // poll only
inline constexpr std::int32_t kMismatch = 2;        // resolve, and a second initialize for another endpoint
inline constexpr std::int32_t kSkipped = 3;         // poll only: one datagram passed over, more may wait
inline constexpr std::int32_t kNotInitialized = -1;
inline constexpr std::int32_t kInvalidArgument = -2;
inline constexpr std::int32_t kFailed = -3;                // lookup, bind, receive, send, random source, library
inline constexpr std::int32_t kAuthenticationFailed = -4;  // AEAD open only

// The only payload capacity a poll accepts, the most a send takes, the least
// address capacity of a poll, and the most bytes of a host text.
inline constexpr std::uint32_t kPollPayloadCapacity = 1400;
inline constexpr std::uint32_t kMaxSendPayload = 1200;
inline constexpr std::uint32_t kHostTextMaxBytes = 63;
// The most bytes of a secure-random request and of any crypto input or output.
inline constexpr std::uint32_t kMaxRandomBytes = 4096;
inline constexpr std::uint32_t kMaxCryptoBytes = 4096;

// --- Transport group ---
// host may be null when host_length is 0 (bind the IPv4 wildcard).
using InitializeFunction = std::int32_t (*)(void* context, const char* host, std::uint32_t host_length,
                                            std::uint16_t port);
using ShutdownFunction = void (*)(void* context);
// payload_capacity must be 1,400 and address_capacity at least 63. On 0 the
// outputs hold 1 to 1,400 bytes, the sender's numeric text (no NUL) and a
// non-zero port; on any other status they are zero. kSkipped: one datagram
// was taken off the socket but cannot be handed over (empty, longer than
// 1,400 bytes, or a sender without numeric text).
using PollFunction = std::int32_t (*)(void* context, std::uint8_t* payload, std::uint32_t payload_capacity,
                                      std::uint32_t* payload_length, char* address, std::uint32_t address_capacity,
                                      std::uint32_t* address_length, std::uint16_t* port);
using SendFunction = std::int32_t (*)(void* context, const std::uint8_t* payload, std::uint32_t payload_length,
                                      const char* host, std::uint32_t host_length, std::uint16_t port);
// On 0 `address` holds the shared numeric text (no NUL) and its length.
using ResolvePeerFunction = std::int32_t (*)(void* context, const char* configured_host,
                                             std::uint32_t configured_length, std::uint16_t configured_port,
                                             const char* received_host, std::uint32_t received_length,
                                             std::uint16_t received_port, char* address,
                                             std::uint32_t address_capacity, std::uint32_t* address_length);
using SecureRandomFunction = std::int32_t (*)(void* context, std::uint8_t* buffer, std::uint32_t length);

inline constexpr std::size_t kInitializeSlot = 0;
inline constexpr std::size_t kShutdownSlot = 1;
inline constexpr std::size_t kPollSlot = 2;
inline constexpr std::size_t kSendSlot = 3;
inline constexpr std::size_t kResolvePeerSlot = 4;
inline constexpr std::size_t kSecureRandomSlot = 5;

// --- Packet-crypto group ---
// Key, nonce and tag pointers address 32, 12 and 16 bytes. Optional inputs
// (message, salt, info, associated data, plaintext) may be null with length 0.
// Returns 1 when every primitive is available, else 0.
using CryptoAvailableFunction = std::int32_t (*)(void* context);
using HmacSha256Function = std::int32_t (*)(void* context, const std::uint8_t* key, std::uint32_t key_length,
                                            const std::uint8_t* message, std::uint32_t message_length,
                                            std::uint8_t* out32);
using HkdfSha256Function = std::int32_t (*)(void* context, const std::uint8_t* key_material,
                                            std::uint32_t key_material_length, const std::uint8_t* salt,
                                            std::uint32_t salt_length, const std::uint8_t* info,
                                            std::uint32_t info_length, std::uint8_t* out, std::uint32_t out_length);
using GenerateX25519Function = std::int32_t (*)(void* context, std::uint8_t* private_out32,
                                                std::uint8_t* public_out32);
using X25519Function = std::int32_t (*)(void* context, const std::uint8_t* private32, const std::uint8_t* peer32,
                                        std::uint8_t* shared_out32);
// output_length must equal plaintext_length.
using AeadSealFunction = std::int32_t (*)(void* context, const std::uint8_t* key32, const std::uint8_t* nonce12,
                                          const std::uint8_t* associated_data, std::uint32_t associated_length,
                                          const std::uint8_t* plaintext, std::uint32_t plaintext_length,
                                          std::uint8_t* output, std::uint32_t output_length, std::uint8_t* tag_out16);
// output_length must equal ciphertext_length.
using AeadOpenFunction = std::int32_t (*)(void* context, const std::uint8_t* key32, const std::uint8_t* nonce12,
                                          const std::uint8_t* associated_data, std::uint32_t associated_length,
                                          const std::uint8_t* ciphertext, std::uint32_t ciphertext_length,
                                          std::uint8_t* output, std::uint32_t output_length,
                                          const std::uint8_t* tag16);
using CleanseFunction = void (*)(void* context, std::uint8_t* buffer, std::uint32_t length);
// 1 equal, 0 different, -2 for a length outside 1..4,096.
using ConstantTimeEqualFunction = std::int32_t (*)(void* context, const std::uint8_t* first,
                                                   const std::uint8_t* second, std::uint32_t length);

inline constexpr std::size_t kCryptoAvailableSlot = 0;
inline constexpr std::size_t kHmacSha256Slot = 1;
inline constexpr std::size_t kHkdfSha256Slot = 2;
inline constexpr std::size_t kGenerateX25519Slot = 3;
inline constexpr std::size_t kX25519Slot = 4;
inline constexpr std::size_t kAeadSealSlot = 5;
inline constexpr std::size_t kAeadOpenSlot = 6;
inline constexpr std::size_t kCleanseSlot = 7;
inline constexpr std::size_t kConstantTimeEqualSlot = 8;

}  // namespace qorv_entry_abi::network
