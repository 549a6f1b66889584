#pragma once
// The application descriptor: who the application is and which host services
// it asks for, and its 416-byte boundary form.
#include <array>
#include <cstdint>
#include <string_view>

namespace qorv_entry_abi {

// Kinds of application.
inline constexpr std::uint32_t kKindWindowedClient = 1;  // window and presentation
inline constexpr std::uint32_t kKindHeadless = 2;

struct ApplicationDescriptor {
  std::string_view identity;      // 1 to 127 bytes of '-', '.', '0'-'9', 'a'-'z'
  std::string_view display_name;  // 1 to 255 bytes, no byte below 0x20 or 0x7F
  std::uint64_t capabilities = 0; // qorv_host_api::capability bits
  std::uint32_t kind = 0;
};

// The descriptors of the two executables.
inline constexpr ApplicationDescriptor kGameDescriptor{"qorv-game", "Vortanis", 0x7FFFF1, kKindWindowedClient};
inline constexpr ApplicationDescriptor kHeadlessDescriptor{"qorv-headless", "QORV Headless", 0xFE000, kKindHeadless};

// Boundary form of the descriptor (little-endian):
//   0 u32 version 1 | 4 u32 size 416 | 8 u32 kind | 12 u32 reserved 0
//  16 u64 capability mask | 24 u32 identity length | 28 u32 display-name length
//  32 identity, 128 bytes zero-filled | 160 display name, 256 bytes zero-filled
class RawApplicationDescriptorV1 {
 public:
  static constexpr std::uint32_t kVersion = 1;
  static constexpr std::uint32_t kSize = 416;
  static constexpr std::size_t kKindOffset = 8;
  static constexpr std::size_t kReservedOffset = 12;
  static constexpr std::size_t kCapabilitiesOffset = 16;
  static constexpr std::size_t kIdentityLengthOffset = 24;
  static constexpr std::size_t kDisplayNameLengthOffset = 28;
  static constexpr std::size_t kIdentityOffset = 32;
  static constexpr std::size_t kIdentityBytes = 128;
  static constexpr std::size_t kDisplayNameOffset = 160;
  static constexpr std::size_t kDisplayNameBytes = 256;
  static_assert(kIdentityOffset + kIdentityBytes == kDisplayNameOffset);
  static_assert(kDisplayNameOffset + kDisplayNameBytes == kSize);

  // Encodes `descriptor`. A text longer than its array is an invariant
  // failure ("validated identity", "validated name"); the validator refuses
  // what does not leave room for the terminating zero.
  static RawApplicationDescriptorV1 from(const ApplicationDescriptor& descriptor);

  const void* data() const { return bytes_.data(); }
  void* data() { return bytes_.data(); }

 private:
  RawApplicationDescriptorV1() = default;
  alignas(8) std::array<std::uint8_t, kSize> bytes_{};
};

static_assert(sizeof(RawApplicationDescriptorV1) == RawApplicationDescriptorV1::kSize);
static_assert(alignof(RawApplicationDescriptorV1) == 8);

}  // namespace qorv_entry_abi
