// The host's log line and wall clock.
#include <time.h>

#include <cstdio>

#include "qorv_native/small_services.h"

namespace {

constexpr std::uint32_t kMaxCategoryBytes = 64;
constexpr std::uint32_t kMaxMessageBytes = 131072;

bool category_byte(char c) { return c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z'); }

}  // namespace

// The output is 0 on every failure past the null check: 1 when the clock cannot be read, 2 for a
// time before 1970, which the unsigned result could not hold.
extern "C" std::uint32_t qorvApplicationHostReadUnixSecondsV1(void*, std::uint64_t* out_seconds) noexcept {
  if (out_seconds == nullptr) return 3;
  *out_seconds = 0;
  timespec now{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0) return 1;
  if (now.tv_sec < 0) return 2;
  *out_seconds = static_cast<std::uint64_t>(now.tv_sec);
  return 0;
}

extern "C" std::uint32_t qorvApplicationHostWriteLogV1(void*, std::uint32_t level, const char* category,
                                                       std::uint32_t category_length, const char* message,
                                                       std::uint32_t message_length) noexcept {
  constexpr std::uint32_t kInvalid = 2;
  constexpr std::uint32_t kWriteFailed = 3;
  if (level < 1 || level > 3 || category == nullptr || category_length == 0 || category_length > kMaxCategoryBytes ||
      message == nullptr || message_length == 0 || message_length > kMaxMessageBytes) {
    return kInvalid;
  }
  for (std::uint32_t i = 0; i < category_length; ++i) {
    if (!category_byte(category[i])) return kInvalid;
  }
  // Control bytes, line feed included, are refused so that one call writes one line. The unsigned
  // cast matters: bytes from 128 up, as in UTF-8 text, would be negative in a signed char and fail
  // the test against 32.
  for (std::uint32_t i = 0; i < message_length; ++i) {
    const auto c = static_cast<unsigned char>(message[i]);
    if (c < 32 || c == 127) return kInvalid;
  }
  std::FILE* stream = level == 3 ? stderr : stdout;
  if (std::fwrite(message, 1, message_length, stream) != message_length) return kWriteFailed;
  if (std::fputc('\n', stream) == EOF) return kWriteFailed;
  // Flushing here makes a failure of buffered output show up in this call's status.
  return std::fflush(stream) == 0 ? 0 : kWriteFailed;
}
