#pragma once
// The launch plan writer: composes the 24-line "QRN6" record in which the
// desktop launcher tells the client how this launch was configured, from the
// option state of qorv_native/runtime_options.h and the environment. The
// record is UTF-8 text of 1 to 4,095 bytes, lines joined by single line
// feeds, no final line feed and no terminator (docs/launch-plan.md). The
// writer fails as a whole when any value breaks a rule, and prints nothing.
// Main thread only, after configureRuntimeOptions.
#include <cstdint>

namespace qorv_native {

// The most bytes of a record, and of the buffer the launcher writes it into.
inline constexpr std::uint32_t kMaxLaunchPlanBytes = 4095;
inline constexpr std::int32_t kLaunchPlanBufferBytes = 4096;

// Writes the record. `outLength` must not be null and is set to 0 first; the
// buffer may be null only with capacity 0. Every rule holding: the record's
// length goes to `outLength` and, with a null buffer, 1 is returned (a size
// query), with a buffer smaller than the record 0 (the needed length stays in
// `outLength`), otherwise the record is copied and 1 returned. A broken rule:
// 0 with `outLength` 0, nothing copied.
int runtimeOptionsWriteGameLaunchPlan(char* buffer, std::int32_t capacity, std::uint32_t* outLength);

// False for null; `allowEmpty` for ""; otherwise true only for 1 to 64 bytes
// of 'a'-'z', '0'-'9' and '-', neither first nor last being '-'.
bool isSafeStableId(const char* text, bool allowEmpty);

}  // namespace qorv_native
