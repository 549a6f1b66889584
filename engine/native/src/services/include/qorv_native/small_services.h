#pragma once
// The host functions of the small service groups: wall clock, log, secrets,
// preferences, content and resource reads and grants, and the two locator
// resolvers.
// Types, slots and statuses in qorv_entry_abi/small_service_functions.h. Each
// takes the host context first; main thread only.
#include <cstdint>

extern "C" {
// Seconds since 1970 from the wall clock.
std::uint32_t qorvApplicationHostReadUnixSecondsV1(void* host, std::uint64_t* out_seconds) noexcept;
// Writes the message alone and a line feed: levels 1 and 2 to standard
// output, 3 to standard error, then flushes. 2 for a level outside 1-3, a
// category that is not 1 to 64 bytes of '-', '0'-'9', 'a'-'z', or a message
// that is not 1 to 131,072 bytes free of bytes below 32 and 127; 3 when the
// write or flush failed.
std::uint32_t qorvApplicationHostWriteLogV1(void* host, std::uint32_t level, const char* category,
                                            std::uint32_t category_length, const char* message,
                                            std::uint32_t message_length) noexcept;
// The secret named by "env:NAME": from the variable NAME or from the
// owner-only file named by NAME_FILE (a variable set to "" counts as unset).
std::uint32_t qorvApplicationHostReadSecretV1(void* host, std::uint32_t kind, const char* locator,
                                              std::uint32_t locator_length, void* buffer, std::uint64_t capacity,
                                              std::uint64_t* out_length) noexcept;
// A preference from the player-settings file of the host's storage.
std::uint32_t qorvApplicationHostReadPreferenceV1(void* host, const char* key, std::uint32_t key_length, void* buffer,
                                                  std::uint64_t capacity, std::uint64_t* out_length) noexcept;
std::uint32_t qorvApplicationHostWritePreferenceV1(void* host, const char* key, std::uint32_t key_length,
                                                   const char* value, std::uint64_t value_length) noexcept;
// Content kind 2 answers the launch data while the host's start runs (1 when
// there is none, 2 when the capacity is smaller; a null buffer asks for the
// size); every other kind goes to the content read of the bindings given at
// start (1 when there is none). 4 for a null host or out length, or a null
// buffer with a non-zero capacity; the out length starts at 0.
std::uint32_t qorvApplicationHostReadContentV1(void* host, std::uint32_t kind, void* buffer, std::uint64_t capacity,
                                               std::uint64_t* out_length) noexcept;
// Forwards to the resource read of the content bindings given at start (1
// when there is none).
std::uint32_t qorvApplicationHostReadResourceV1(void* host, std::uint32_t kind, const char* locator,
                                                std::uint32_t locator_length, void* buffer, std::uint64_t capacity,
                                                std::uint64_t* out_length) noexcept;
// An artifact (kind 0xFFFF0001) by its locator under the artifacts root, any
// other kind through the bindings' grant function (1 when there is none).
std::uint32_t qorvApplicationHostGrantResourceV1(void* host, std::uint32_t kind, const char* locator,
                                                 std::uint32_t locator_length, void* out_grant) noexcept;
// The bindings' asset resolver: 1 resolved, 0 none or not a preview locator,
// -1 invalid argument or failure.
int qorvApplicationHostResolveAssetLocatorV1(void* host, const char* locator, char* out_path, std::uint64_t capacity) noexcept;
// An artifact locator (NUL-terminated) to the path of an existing regular
// file inside a published bundle under the host's artifacts root: 1, else 0.
int qorvApplicationHostResolveArtifactLocatorV1(void* host, const char* locator, char* out_path,
                                                std::uint64_t capacity) noexcept;
}
