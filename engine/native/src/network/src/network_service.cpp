// The host functions of the two network groups: the boundary checks of every
// argument, then the UDP transport or the packet-crypto primitives.
#include "qorv_native/network_service.h"

#include <cstring>

#include "qorv_entry_abi/network_group.h"
#include "qorv_native/packet_crypto.h"
#include "qorv_native/udp_transport.h"

namespace {

namespace net = qorv_entry_abi::network;
using qorv_host_api::HostGroup;

// Bounds the variable-length inputs of the crypto calls, the HKDF output and the constant-time
// comparison.
constexpr std::uint32_t kMax = net::kMaxCryptoBytes;

// A host text of `min` to 63 bytes without a NUL byte, copied NUL-terminated
// into `field`.
bool host_text(const char* text, std::uint32_t length, std::uint32_t min, char (&field)[qorv_native::kNetworkHostField]) {
  // Zeroing first supplies the terminator for the copy below and leaves an empty text when the
  // input is refused.
  std::memset(field, 0, sizeof field);
  if (length < min || length > net::kHostTextMaxBytes) return false;
  // Reached only when `min` is 0. Accepting here, before the pointer is looked at, lets a caller
  // pass null for an absent host.
  if (length == 0) return true;
  // A NUL inside the text would make C functions see a shorter host than the one passed in.
  if (text == nullptr || std::memchr(text, 0, length) != nullptr) return false;
  std::memcpy(field, text, length);
  return true;
}

// Present, or absent with length 0, and at most 4,096 bytes.
bool optional_input(const std::uint8_t* bytes, std::uint32_t length) {
  return length <= kMax && (bytes != nullptr || length == 0);
}

// Seal and open alike: key, nonce, output and tag present; associated data
// and input optional and at most 4,096 bytes; the output as long as the input.
bool aead_arguments(const std::uint8_t* key, const std::uint8_t* nonce, const std::uint8_t* associated_data,
                    std::uint32_t associated_length, const std::uint8_t* input, std::uint32_t input_length,
                    const std::uint8_t* output, std::uint32_t output_length, const std::uint8_t* tag) {
  // Only presence can be tested for the fixed-size buffers. The caller must supply 32 bytes of
  // key, 12 of nonce and 16 of tag, and an output pointer even for an empty message.
  return key != nullptr && nonce != nullptr && output != nullptr && tag != nullptr &&
         optional_input(associated_data, associated_length) && optional_input(input, input_length) &&
         output_length == input_length;
}

// Erases the signature so that different functions fit one array. A caller has to convert the
// pointer back to the exact type before calling it, so the slot's position is what tells the
// signature.
template <typename F>
qorv_entry_abi::HostFunction fn(F f) {
  return reinterpret_cast<qorv_entry_abi::HostFunction>(f);
}

}  // namespace

extern "C" bool copyNetworkAddressOut(const char* text, char* out, std::uint32_t capacity, std::uint32_t* length) {
  if (length == nullptr) return false;
  *length = 0;
  if (text == nullptr || out == nullptr) return false;
  // The search stops at the field size, so a text without a terminator in that span is refused.
  const void* end = std::memchr(text, 0, qorv_native::kNetworkHostField);
  if (end == nullptr) return false;
  const auto size = static_cast<std::uint32_t>(static_cast<const char*>(end) - text);
  if (size == 0 || size > net::kHostTextMaxBytes || size > capacity) return false;
  std::memcpy(out, text, size);
  *length = size;
  return true;
}

// The first parameter is ignored here, as in the other host functions. An empty host is allowed
// and handed on as null, which keeps "no host given" distinct from an empty string.
extern "C" std::int32_t qorvApplicationHostInitializeNetworkV1(void*, const char* host, std::uint32_t host_length,
                                                               std::uint16_t port) {
  char field[qorv_native::kNetworkHostField];
  if (!host_text(host, host_length, 0, field)) return net::kInvalidArgument;
  return networkInit(host_length == 0 ? nullptr : field, port);
}

extern "C" void qorvApplicationHostShutdownNetworkV1(void*) { networkShutdown(); }

// Takes one datagram from the transport and reports payload, sender address and port. The three
// small outputs are cleared as soon as their pointers are known to be present, so each later
// failure leaves both lengths and the port at 0.
extern "C" std::int32_t qorvApplicationHostPollNetworkV1(void*, std::uint8_t* payload, std::uint32_t payload_capacity,
                                                         std::uint32_t* payload_length, char* address,
                                                         std::uint32_t address_capacity,
                                                         std::uint32_t* address_length, std::uint16_t* port) {
  if (payload_length == nullptr || address_length == nullptr || port == nullptr) return net::kInvalidArgument;
  *payload_length = 0;
  *address_length = 0;
  *port = 0;
  // Checked before the transport is polled, so a call with unsuitable buffers does not use up a
  // datagram. The payload capacity must match exactly, while the address buffer may be larger than
  // the longest host.
  if (payload == nullptr || payload_capacity != net::kPollPayloadCapacity || address == nullptr ||
      address_capacity < net::kHostTextMaxBytes) {
    return net::kInvalidArgument;
  }
  qorv_native::NetworkInboundDatagram inbound;
  // The transport is given the caller's own buffer, so no second payload copy is made here. After
  // a failure its contents mean nothing, whatever bytes it holds.
  inbound.buffer = payload;
  inbound.capacity = payload_capacity;
  const int status = networkPoll(&inbound);
  // Any other status is passed on unchanged, with the outputs still at zero.
  if (status != net::kOk) return status;
  // Held in a local until all checks have passed, so the caller does not see an address length
  // without a payload length.
  std::uint32_t copied = 0;
  // The transport's result is checked before it is published: an empty or oversized payload, port
  // 0 or an unusable host turns into kInvalidArgument.
  if (inbound.received_length == 0 || inbound.received_length > net::kPollPayloadCapacity ||
      inbound.sender_port == 0 || !copyNetworkAddressOut(inbound.sender_host, address, address_capacity, &copied)) {
    return net::kInvalidArgument;
  }
  *payload_length = static_cast<std::uint32_t>(inbound.received_length);
  *address_length = copied;
  *port = inbound.sender_port;
  return net::kOk;
}

extern "C" std::int32_t qorvApplicationHostSendNetworkV1(void*, const std::uint8_t* payload,
                                                         std::uint32_t payload_length, const char* host,
                                                         std::uint32_t host_length, std::uint16_t port) {
  qorv_native::NetworkOutboundDatagram outbound;
  // Unlike initialization, sending requires a host of at least one byte and a port other than 0.
  if (payload == nullptr || payload_length == 0 || payload_length > net::kMaxSendPayload || port == 0 ||
      !host_text(host, host_length, 1, outbound.host)) {
    return net::kInvalidArgument;
  }
  // Only the host is copied; the payload is referenced, so it must stay valid and unchanged until
  // networkSend returns.
  outbound.payload = payload;
  outbound.payload_length = payload_length;
  outbound.port = port;
  return networkSend(&outbound);
}

// Decides whether a received sender is the configured peer and, if so, returns the sender's
// numeric address. Both counted texts become terminated fields for networkResolvePeer, which may
// have to resolve the configured name and can therefore block.
extern "C" std::int32_t qorvApplicationHostResolveNetworkPeerV1(void*, const char* configured_host,
                                                                std::uint32_t configured_length,
                                                                std::uint16_t configured_port,
                                                                const char* received_host,
                                                                std::uint32_t received_length,
                                                                std::uint16_t received_port, char* address,
                                                                std::uint32_t address_capacity,
                                                                std::uint32_t* address_length) {
  if (address_length == nullptr) return net::kInvalidArgument;
  *address_length = 0;
  qorv_native::NetworkPeerResolution resolution;
  if (address == nullptr || configured_port == 0 || received_port == 0 ||
      !host_text(configured_host, configured_length, 1, resolution.configured_host) ||
      !host_text(received_host, received_length, 1, resolution.observed_host)) {
    return net::kInvalidArgument;
  }
  resolution.configured_port = configured_port;
  resolution.observed_port = received_port;
  const int status = networkResolvePeer(&resolution);
  // A mismatch comes back as its own status, with the address length still 0.
  if (status != net::kOk) return status;
  // The caller's length can be passed directly, since the copy resets it to 0 before it can fail.
  if (!copyNetworkAddressOut(resolution.canonical_host, address, address_capacity, address_length)) {
    return net::kInvalidArgument;
  }
  return net::kOk;
}

extern "C" std::int32_t qorvApplicationHostSecureRandomV1(void*, std::uint8_t* buffer, std::uint32_t length) {
  // A request for zero bytes is an error here, not an empty success.
  if (buffer == nullptr || length == 0 || length > net::kMaxRandomBytes) return net::kInvalidArgument;
  return networkSecureRandom(buffer, length);
}

// Returns 1 or 0 from the algorithm probe, not a status code, so it must not be compared with kOk.
extern "C" std::int32_t qorvApplicationHostPacketCryptoAvailableV1(void*) { return networkCryptoAvailable(); }

extern "C" std::int32_t qorvApplicationHostPacketCryptoHmacSha256V1(void*, const std::uint8_t* key,
                                                                    std::uint32_t key_length,
                                                                    const std::uint8_t* message,
                                                                    std::uint32_t message_length,
                                                                    std::uint8_t* out32) {
  // An empty key is refused at this boundary although the primitive below accepts one; an empty
  // message is allowed. `out32` must have room for 32 bytes.
  if (key == nullptr || key_length == 0 || key_length > kMax || !optional_input(message, message_length) ||
      out32 == nullptr) {
    return net::kInvalidArgument;
  }
  return networkCryptoHmacSha256(key, key_length, message, message_length, out32);
}

extern "C" std::int32_t qorvApplicationHostPacketCryptoHkdfSha256V1(void*, const std::uint8_t* key_material,
                                                                    std::uint32_t key_material_length,
                                                                    const std::uint8_t* salt,
                                                                    std::uint32_t salt_length,
                                                                    const std::uint8_t* info,
                                                                    std::uint32_t info_length, std::uint8_t* out,
                                                                    std::uint32_t out_length) {
  // Salt and info may be absent, but key material may not. The output limit of 4,096 bytes stays
  // below the most that HKDF-SHA256 can produce, 255 blocks of 32 bytes or 8,160.
  if (key_material == nullptr || key_material_length == 0 || key_material_length > kMax ||
      !optional_input(salt, salt_length) || !optional_input(info, info_length) || out == nullptr ||
      out_length == 0 || out_length > kMax) {
    return net::kInvalidArgument;
  }
  return networkCryptoHkdfSha256(key_material, key_material_length, salt, salt_length, info, info_length, out,
                                 out_length);
}

// Writes 32 bytes to each output. If generation fails, the primitive wipes both, so half a pair is
// not left behind.
extern "C" std::int32_t qorvApplicationHostPacketCryptoGenerateX25519V1(void*, std::uint8_t* private_out32,
                                                                        std::uint8_t* public_out32) {
  if (private_out32 == nullptr || public_out32 == nullptr) return net::kInvalidArgument;
  return networkCryptoGenerateX25519KeyPair(private_out32, public_out32);
}

// Each of the three buffers is 32 bytes. A failure status also covers a peer key that leads to an
// all-zero secret, so the output may be used only after kOk.
extern "C" std::int32_t qorvApplicationHostPacketCryptoX25519V1(void*, const std::uint8_t* private32,
                                                                const std::uint8_t* peer32,
                                                                std::uint8_t* shared_out32) {
  if (private32 == nullptr || peer32 == nullptr || shared_out32 == nullptr) return net::kInvalidArgument;
  return networkCryptoX25519(private32, peer32, shared_out32);
}

// Encrypts into `output`, which has exactly the plaintext's length, and writes the 16-byte tag
// separately. The caller must use a fresh nonce for each message under a key, since a repeat
// breaks the protection of ChaCha20-Poly1305.
extern "C" std::int32_t qorvApplicationHostPacketCryptoAeadSealV1(void*, const std::uint8_t* key32,
                                                                  const std::uint8_t* nonce12,
                                                                  const std::uint8_t* associated_data,
                                                                  std::uint32_t associated_length,
                                                                  const std::uint8_t* plaintext,
                                                                  std::uint32_t plaintext_length,
                                                                  std::uint8_t* output, std::uint32_t output_length,
                                                                  std::uint8_t* tag_out16) {
  if (!aead_arguments(key32, nonce12, associated_data, associated_length, plaintext, plaintext_length, output,
                      output_length, tag_out16)) {
    return net::kInvalidArgument;
  }
  return networkCryptoAeadSeal(key32, nonce12, associated_data, associated_length, plaintext, plaintext_length, output,
                               output_length, tag_out16);
}

// Decrypts only when the tag fits the key, nonce, associated data and ciphertext. After any status
// other than kOk the output holds no plaintext.
extern "C" std::int32_t qorvApplicationHostPacketCryptoAeadOpenV1(void*, const std::uint8_t* key32,
                                                                  const std::uint8_t* nonce12,
                                                                  const std::uint8_t* associated_data,
                                                                  std::uint32_t associated_length,
                                                                  const std::uint8_t* ciphertext,
                                                                  std::uint32_t ciphertext_length,
                                                                  std::uint8_t* output, std::uint32_t output_length,
                                                                  const std::uint8_t* tag16) {
  if (!aead_arguments(key32, nonce12, associated_data, associated_length, ciphertext, ciphertext_length, output,
                      output_length, tag16)) {
    return net::kInvalidArgument;
  }
  // The primitive takes the tag before the output, whereas this function takes it last; swapping
  // the two would still fail to compile only because the tag is const.
  return networkCryptoAeadOpen(key32, nonce12, associated_data, associated_length, ciphertext, ciphertext_length,
                               tag16, output, output_length);
}

// Has no status and no length limit; a null buffer or a length of 0 does nothing.
extern "C" void qorvApplicationHostPacketCryptoCleanseV1(void*, std::uint8_t* buffer, std::uint32_t length) {
  networkCryptoCleanse(buffer, length);
}

// One return value carries three outcomes: 1 for equal, 0 for different and kInvalidArgument for
// unusable arguments. Callers should test for 1.
extern "C" std::int32_t qorvApplicationHostPacketCryptoConstantTimeEqualV1(void*, const std::uint8_t* first,
                                                                           const std::uint8_t* second,
                                                                           std::uint32_t length) {
  if (first == nullptr || second == nullptr || length == 0 || length > kMax) return net::kInvalidArgument;
  return networkCryptoConstantTimeEqual(first, second, length);
}

namespace qorv_native {

// The position in the array is the slot a caller uses, so reordering or inserting entries changes
// which function is called. Slots after the last entry are null: the transport group fills six and
// the crypto group nine.
std::array<qorv_entry_abi::HostFunction, qorv_host_api::kMaxGroupFunctions> network_group_functions(HostGroup group) {
  switch (group) {
    case HostGroup::DatagramTransport:
      return {fn(&qorvApplicationHostInitializeNetworkV1), fn(&qorvApplicationHostShutdownNetworkV1),
              fn(&qorvApplicationHostPollNetworkV1),       fn(&qorvApplicationHostSendNetworkV1),
              fn(&qorvApplicationHostResolveNetworkPeerV1), fn(&qorvApplicationHostSecureRandomV1)};
    case HostGroup::PacketCrypto:
      return {fn(&qorvApplicationHostPacketCryptoAvailableV1),      fn(&qorvApplicationHostPacketCryptoHmacSha256V1),
              fn(&qorvApplicationHostPacketCryptoHkdfSha256V1),     fn(&qorvApplicationHostPacketCryptoGenerateX25519V1),
              fn(&qorvApplicationHostPacketCryptoX25519V1),         fn(&qorvApplicationHostPacketCryptoAeadSealV1),
              fn(&qorvApplicationHostPacketCryptoAeadOpenV1),       fn(&qorvApplicationHostPacketCryptoCleanseV1),
              fn(&qorvApplicationHostPacketCryptoConstantTimeEqualV1)};
    // A group not served here gets an array of null slots.
    default: return {};
  }
}

// Builds the table for both groups, taking sizes and function counts from the shared layouts and
// the pointers from network_group_functions.
qorv_entry_abi::HostServicesTableV1 network_services_table() {
  qorv_entry_abi::HostServicesTableV1 table;
  for (const HostGroup group : {HostGroup::DatagramTransport, HostGroup::PacketCrypto}) {
    const auto& layout = qorv_host_api::host_group_layout(group);
    const auto functions = network_group_functions(group);
    // Only the layout's count of leading slots is written. A function added to a group's array
    // must be counted in its layout too, or it stays out of the table.
    table.write_group(group, 1, layout.size(), nullptr, std::span(functions).first(layout.function_count));
  }
  return table;
}

}  // namespace qorv_native
