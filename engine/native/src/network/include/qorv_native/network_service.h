#pragma once
// The host functions of the datagram transport and packet-crypto groups of
// the host-services table (types and slots in qorv_entry_abi/network_group.h).
// Each checks its arguments again (-2 when one is refused) and forwards to
// the UDP transport or the packet-crypto primitives. The group context (the
// host context) is not used: the socket is process-wide.
#include <array>
#include <cstdint>

#include "qorv_entry_abi/host_services_table.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_host_api/host_services_layout.h"

namespace qorv_native {

// The functions of the transport or packet-crypto group in slot order; none
// for any other group.
std::array<qorv_entry_abi::HostFunction, qorv_host_api::kMaxGroupFunctions> network_group_functions(
    qorv_host_api::HostGroup group);

// A host-services table that offers only the two network groups, with a null
// context: what a program needs to reach the transport and packet crypto
// through RawProductHost without starting an application host.
qorv_entry_abi::HostServicesTableV1 network_services_table();

}  // namespace qorv_native

extern "C" {
// Copies a host text of 1 to 63 bytes whose NUL comes within its 64-byte
// field into `out` (capacity bytes, no NUL written) and sets `*length`.
// False, with `*length` 0, for an empty or unterminated text or one that does
// not fit.
bool copyNetworkAddressOut(const char* text, char* out, std::uint32_t capacity, std::uint32_t* length);

std::int32_t qorvApplicationHostInitializeNetworkV1(void* context, const char* host, std::uint32_t host_length,
                                                    std::uint16_t port);
void qorvApplicationHostShutdownNetworkV1(void* context);
std::int32_t qorvApplicationHostPollNetworkV1(void* context, std::uint8_t* payload, std::uint32_t payload_capacity,
                                              std::uint32_t* payload_length, char* address,
                                              std::uint32_t address_capacity, std::uint32_t* address_length,
                                              std::uint16_t* port);
std::int32_t qorvApplicationHostSendNetworkV1(void* context, const std::uint8_t* payload,
                                              std::uint32_t payload_length, const char* host,
                                              std::uint32_t host_length, std::uint16_t port);
std::int32_t qorvApplicationHostResolveNetworkPeerV1(void* context, const char* configured_host,
                                                     std::uint32_t configured_length, std::uint16_t configured_port,
                                                     const char* received_host, std::uint32_t received_length,
                                                     std::uint16_t received_port, char* address,
                                                     std::uint32_t address_capacity, std::uint32_t* address_length);
std::int32_t qorvApplicationHostSecureRandomV1(void* context, std::uint8_t* buffer, std::uint32_t length);

std::int32_t qorvApplicationHostPacketCryptoAvailableV1(void* context);
std::int32_t qorvApplicationHostPacketCryptoHmacSha256V1(void* context, const std::uint8_t* key,
                                                         std::uint32_t key_length, const std::uint8_t* message,
                                                         std::uint32_t message_length, std::uint8_t* out32);
std::int32_t qorvApplicationHostPacketCryptoHkdfSha256V1(void* context, const std::uint8_t* key_material,
                                                         std::uint32_t key_material_length, const std::uint8_t* salt,
                                                         std::uint32_t salt_length, const std::uint8_t* info,
                                                         std::uint32_t info_length, std::uint8_t* out,
                                                         std::uint32_t out_length);
std::int32_t qorvApplicationHostPacketCryptoGenerateX25519V1(void* context, std::uint8_t* private_out32,
                                                             std::uint8_t* public_out32);
std::int32_t qorvApplicationHostPacketCryptoX25519V1(void* context, const std::uint8_t* private32,
                                                     const std::uint8_t* peer32, std::uint8_t* shared_out32);
std::int32_t qorvApplicationHostPacketCryptoAeadSealV1(void* context, const std::uint8_t* key32,
                                                       const std::uint8_t* nonce12,
                                                       const std::uint8_t* associated_data,
                                                       std::uint32_t associated_length, const std::uint8_t* plaintext,
                                                       std::uint32_t plaintext_length, std::uint8_t* output,
                                                       std::uint32_t output_length, std::uint8_t* tag_out16);
std::int32_t qorvApplicationHostPacketCryptoAeadOpenV1(void* context, const std::uint8_t* key32,
                                                       const std::uint8_t* nonce12,
                                                       const std::uint8_t* associated_data,
                                                       std::uint32_t associated_length,
                                                       const std::uint8_t* ciphertext,
                                                       std::uint32_t ciphertext_length, std::uint8_t* output,
                                                       std::uint32_t output_length, const std::uint8_t* tag16);
void qorvApplicationHostPacketCryptoCleanseV1(void* context, std::uint8_t* buffer, std::uint32_t length);
std::int32_t qorvApplicationHostPacketCryptoConstantTimeEqualV1(void* context, const std::uint8_t* first,
                                                                const std::uint8_t* second, std::uint32_t length);
}
