#pragma once
// The host functions of the content-download and content-server groups of
// the host-services table (types, slots and statuses in
// qorv_entry_abi/content_group.h). Each checks the table's limits (-2 when
// one is refused), renders both 32-byte digests as 64 lower-case hexadecimal
// characters and forwards to the map client or the map host. The group
// context is not used: both services are process-wide.
#include <array>
#include <cstdint>

#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_host_api/host_services_layout.h"

namespace qorv_native {

// The functions of the content-download or content-server group in slot
// order; none for any other group.
std::array<qorv_entry_abi::HostFunction, qorv_host_api::kMaxGroupFunctions> content_transfer_group_functions(
    qorv_host_api::HostGroup group);

}  // namespace qorv_native

extern "C" {
// An address of 1 to 255 bytes of 33 to 126, a non-zero port, both digests
// and a resume offset of at most 16,777,215.
std::int32_t qorvApplicationHostStartContentDownloadV1(void* context, const char* address,
                                                       std::uint32_t address_length, std::uint16_t port,
                                                       const std::uint8_t* identity, const std::uint8_t* digest,
                                                       std::uint64_t resume_offset) noexcept;
void qorvApplicationHostStopContentDownloadV1(void* context) noexcept;
// The 48-byte chunk record's outputs are zeroed first; then a buffer with a
// capacity of 1 to 65,536 and a budget of 1 to 262,144 are required.
std::int32_t qorvApplicationHostPumpContentDownloadV1(void* context, void* chunk_record,
                                                      std::uint64_t budget) noexcept;
// An address as for the download (the listen host), a path of 1 to 4,096
// bytes without NUL naming "<identity hex>.kelmap", and an out port (zeroed
// first). A bound port that reads 0 stops the host again and gives -5.
std::int32_t qorvApplicationHostStartContentServerV1(void* context, const char* address,
                                                     std::uint32_t address_length, std::uint16_t port,
                                                     const std::uint8_t* identity, const std::uint8_t* digest,
                                                     const char* path, std::uint32_t path_length,
                                                     std::uint16_t* out_port) noexcept;
void qorvApplicationHostStopContentServerV1(void* context) noexcept;
// A budget of 1 to 262,144.
std::int32_t qorvApplicationHostPumpContentServerV1(void* context, std::uint64_t budget) noexcept;
}
