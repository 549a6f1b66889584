#pragma once
// Validation of an application descriptor and entry table before a host
// drives them.
#include <cstddef>
#include <cstdint>

namespace qorv_entry_abi {

// True when `length` is 1 to 127, every byte is '-', '.', '0'-'9' or 'a'-'z',
// and the byte after the text (text[length]) is zero.
bool valid_identity(const std::uint8_t* text, std::size_t length);

}  // namespace qorv_entry_abi

extern "C" {
// Checks the descriptor (RawApplicationDescriptorV1) and the entry table
// against the capabilities the host offers. Returns 0 valid, 1 invalid, 2 an
// unsupported version or size.
std::uint32_t qorvApplicationEntryValidateV1(const void* descriptor, const void* entry,
                                             std::uint64_t host_capabilities) noexcept;
}
