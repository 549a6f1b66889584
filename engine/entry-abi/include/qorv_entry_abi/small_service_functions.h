#pragma once
// The host functions of the small service groups of the host-services table:
// wall clock, log, secrets, preferences, resource reads and resource grants,
// with their types, slots and statuses, and the read grant record they hand
// out. Every function takes the group's context (the host) first and runs on
// the main thread; only a grant's read runs on any thread.
#include <cstddef>
#include <cstdint>

namespace qorv_entry_abi::small_services {

// (context, out seconds) -> 0 ok, 1 unavailable, 2 the clock is before 1970,
// 3 null out.
using ReadUnixSecondsFunction = std::uint32_t (*)(void* host, std::uint64_t* out_seconds);

// (context, level 1-3, category, length, message, length) -> 0 written,
// 2 invalid, 3 the write failed. Declared in raw_product_host.h as
// RawProductHost::WriteLogFunction.

// Secret kinds: only the wording of the host's diagnostic differs.
inline constexpr std::uint32_t kSecretGeneric = 1;
inline constexpr std::uint32_t kSecretJoinTicket = 2;
inline constexpr std::uint32_t kSecretPacketKey = 3;
// The largest secret, and the buffer every secret read uses.
inline constexpr std::uint64_t kSecretBytes = 4096;
// (context, kind, locator, length, buffer, capacity, out length) -> 0 ok,
// 1 not set, 2 buffer too small (out length set), 3 invalid value or file,
// 4 invalid argument.
using ReadSecretFunction = std::uint32_t (*)(void* host, std::uint32_t kind, const char* locator,
                                             std::uint32_t locator_length, void* buffer, std::uint64_t capacity,
                                             std::uint64_t* out_length);

// (context, key, key length, buffer or null, capacity, out length) -> 0 found
// (a null buffer asks for the size only), 1 absent, 2 too small, 4 invalid.
using ReadPreferenceFunction = std::uint32_t (*)(void* host, const char* key, std::uint32_t key_length,
                                                 void* buffer, std::uint64_t capacity, std::uint64_t* out_length);
// (context, key, key length, value, value length) -> 1 written, 2 unchanged,
// 3 no settings file, 0 failed or invalid.
using WritePreferenceFunction = std::uint32_t (*)(void* host, const char* key, std::uint32_t key_length,
                                                  const char* value, std::uint64_t value_length);
inline constexpr std::size_t kReadPreferenceSlot = 0;
inline constexpr std::size_t kWritePreferenceSlot = 1;
inline constexpr std::uint32_t kPreferenceWritten = 1;
inline constexpr std::uint32_t kPreferenceUnchanged = 2;
inline constexpr std::size_t kMaxPreferenceKeyBytes = 63;
inline constexpr std::size_t kMaxPreferenceValueBytes = 2047;

// (context, kind, locator or null, length, buffer or null, capacity, out
// length) -> 0 ok, 1 absent, 2 too small, other refusals.
using ReadResourceFunction = std::uint32_t (*)(void* host, std::uint32_t kind, const char* locator,
                                               std::uint32_t locator_length, void* buffer, std::uint64_t capacity,
                                               std::uint64_t* out_length);
// (context, kind, locator or null, length, out grant record) -> 0 ok, 1 absent,
// other refusals. The record is zeroed first.
using GrantResourceFunction = std::uint32_t (*)(void* host, std::uint32_t kind, const char* locator,
                                                std::uint32_t locator_length, void* out_grant);
// The resource kind of an artifact inside a published bundle.
inline constexpr std::uint32_t kArtifactResourceKind = 0xFFFF0001;

// The read grant record (32 bytes): {u32 1, u32 32, context, read, destroy}.
namespace grant {
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::uint32_t kSize = 32;
inline constexpr std::size_t kContext = 8;
inline constexpr std::size_t kRead = 16;
inline constexpr std::size_t kDestroy = 24;
// Statuses of a read.
inline constexpr std::uint32_t kFound = 0;
inline constexpr std::uint32_t kAbsent = 1;
inline constexpr std::uint32_t kTooSmall = 2;  // the needed size is in the out length
inline constexpr std::uint32_t kCancelled = 5;
// Asked between pieces of work on the reading thread; non-zero cancels.
using CancelledFunction = int (*)(void* token);
using ReadFunction = std::uint32_t (*)(void* context, void* buffer, std::uint64_t capacity, std::uint64_t* out_length,
                                       void* token, CancelledFunction cancelled);
using DestroyFunction = void (*)(void* context);
}  // namespace grant

}  // namespace qorv_entry_abi::small_services
