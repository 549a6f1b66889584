#pragma once
// The host functions of the community HTTP group: they check the logic's
// arguments, make NUL-terminated copies on the stack (wiped afterwards) and
// call the process's community HTTP client (qorv_native/community_http.h).
// Codes in qorv_entry_abi/community_http_functions.h. Main thread.
#include <cstdint>

extern "C" {
// 0 for a null context, else the client's answer (1 supported).
int qorvApplicationHostCommunityHttpSupportedV1(void* host) noexcept;
// -2 for a null context or a URL that is not 1 to 1,024 bytes without NUL.
int qorvApplicationHostInitializeCommunityHttpV1(void* host, const char* base_url, std::uint32_t length) noexcept;
void qorvApplicationHostShutdownCommunityHttpV1(void* host) noexcept;
// -2 for a null context, a method above 2, a path that is not 1 to 1,024
// bytes without NUL, a token of more than 512 bytes or holding a NUL, a body
// of more than 16,384 bytes, or a pointer missing for a non-zero length.
int qorvApplicationHostStartCommunityHttpV1(void* host, std::uint32_t method, const char* path,
                                            std::uint32_t path_length, const char* token, std::uint32_t token_length,
                                            const void* body, std::uint64_t body_length) noexcept;
// -2 for a null context, record or body buffer; on 0 the id, transport
// result, HTTP status and body length are written into the record.
int qorvApplicationHostPollCommunityHttpV1(void* host, void* record) noexcept;
}
