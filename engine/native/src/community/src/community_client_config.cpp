// The configuration reader. Its JSON reading is its own on purpose: the file
// is tiny and its accepted form is narrower than JSON (see the header).
#include "qorv_native/community_client_config.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <optional>
#include <string_view>

#include "qorv_native/community_base_url.h"

namespace qorv_native::community {

namespace {

// A cursor over the text.
class Reader {
 public:
  // The reader borrows the text and stops at its end, so no NUL is needed; the buffer must outlive
  // the views that string() returns.
  Reader(const char* text, std::size_t length) : at_(text), end_(text + length) {}

  bool at_end() const { return at_ == end_; }

  void skip_space() {
    while (at_ != end_ && (*at_ == ' ' || *at_ == '\t' || *at_ == '\r' || *at_ == '\n')) ++at_;
  }

  // On a mismatch the cursor stays put, so the caller can try another character at the same place.
  bool take(char c) {
    if (at_ == end_ || *at_ != c) return false;
    ++at_;
    return true;
  }

  // A string of bytes 0x20 to 0x7E without a backslash; its bytes between the
  // quotes.
  std::optional<std::string_view> string() {
    if (!take('"')) return std::nullopt;
    const char* start = at_;
    while (at_ != end_ && *at_ != '"') {
      const auto u = static_cast<unsigned char>(*at_);
      // Refusing the backslash means the first quote found is the closing one, and the view can be
      // used as it stands without decoding.
      if (u < 0x20 || u > 0x7E || *at_ == '\\') return std::nullopt;
      ++at_;
    }
    // The text ended before a closing quote.
    if (at_ == end_) return std::nullopt;
    const std::string_view text(start, static_cast<std::size_t>(at_ - start));
    ++at_;
    return text;
  }

  // A decimal integer without sign or leading zero that fits 32 bits.
  std::optional<std::uint32_t> number() {
    if (at_ == end_ || *at_ < '0' || *at_ > '9') return std::nullopt;
    // A lone "0" passes, "01" does not.
    if (*at_ == '0' && at_ + 1 != end_ && at_[1] >= '0' && at_[1] <= '9') return std::nullopt;
    std::uint64_t value = 0;
    while (at_ != end_ && *at_ >= '0' && *at_ <= '9') {
      value = value * 10 + static_cast<std::uint64_t>(*at_ - '0');
      // Checking after each digit keeps the value below 2^32 before the next multiplication, so
      // the 64-bit sum cannot wrap: 4294967295 is accepted, 4294967296 is not. Reading stops at
      // the first other character, so "1.0" gives 1 and parse then rejects the '.'.
      if (value > 0xFFFFFFFFu) return std::nullopt;
      ++at_;
    }
    return static_cast<std::uint32_t>(value);
  }

 private:
  const char* at_;
  const char* end_;
};

// Reads the members in one pass, collects them in two optionals and writes to out only after the
// last check, so a failed parse leaves the caller's record untouched.
int parse(const char* text, std::size_t length, CommunityClientConfig* out) {
  if (text == nullptr || length == 0 || out == nullptr) return kConfigInvalidJson;
  if (length > kMaxConfigBytes) return kConfigTooLarge;
  Reader reader(text, length);
  reader.skip_space();
  if (!reader.take('{')) return kConfigInvalidJson;
  std::optional<std::string_view> url;
  std::optional<std::uint32_t> schema;
  reader.skip_space();
  // An empty object skips the loop and fails below, where both members are required.
  if (!reader.take('}')) {
    while (true) {
      reader.skip_space();
      const auto key = reader.string();
      if (!key) return kConfigInvalidJson;
      reader.skip_space();
      if (!reader.take(':')) return kConfigInvalidJson;
      reader.skip_space();
      if (*key == "communityBaseUrl") {
        // A value already present means the member is repeated.
        if (url) return kConfigInvalidJson;
        url = reader.string();
        if (!url) return kConfigInvalidJson;
        // The URL is judged as soon as it is read, so a bad one is reported even when the schema
        // version is also unsupported or later text is malformed.
        if (!valid_base_url(*url, Schemes::HttpsOnly)) return kConfigInvalidBaseUrl;
      } else if (*key == "schemaVersion") {
        if (schema) return kConfigInvalidJson;
        schema = reader.number();
        if (!schema) return kConfigInvalidJson;
      } else {
        return kConfigInvalidJson;
      }
      reader.skip_space();
      // After a comma the loop demands another key, which is what rejects a trailing comma.
      if (reader.take(',')) continue;
      if (reader.take('}')) break;
      return kConfigInvalidJson;
    }
  }
  reader.skip_space();
  if (!reader.at_end() || !url || !schema) return kConfigInvalidJson;
  if (*schema != 1) return kConfigUnsupportedSchema;
  *out = CommunityClientConfig{};
  out->schema_version = *schema;
  // No NUL is copied: the URL is at most 1,024 bytes and the array was just zeroed over 1,028, so
  // at least four zero bytes remain behind it.
  std::memcpy(out->base_url, url->data(), url->size());
  return kConfigOk;
}

}  // namespace

}  // namespace qorv_native::community

namespace community = qorv_native::community;

extern "C" int communityClientConfigParse(const char* text, std::size_t length,
                                          community::CommunityClientConfig* out) noexcept {
  return community::parse(text, length, out);
}

extern "C" int communityClientConfigLoadFile(const char* path, community::CommunityClientConfig* out) noexcept {
  if (path == nullptr || out == nullptr) return community::kConfigIoError;
  struct stat st{};
  // Only a missing file counts as not found; a directory that may not be searched, for example, is
  // an I/O error.
  if (::stat(path, &st) != 0) return errno == ENOENT ? community::kConfigNotFound : community::kConfigIoError;
  if (!S_ISREG(st.st_mode)) return community::kConfigIoError;
  if (st.st_size <= 0) return community::kConfigInvalidJson;
  if (static_cast<std::uint64_t>(st.st_size) > community::kMaxConfigBytes) return community::kConfigTooLarge;
  // The path may name something else by now than it did for stat. O_NONBLOCK keeps the open from
  // hanging if it has become a FIFO.
  const int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return community::kConfigIoError;
  // The one extra byte shows a file that grew past the limit after stat: reading 4,097 bytes means
  // too large.
  char text[community::kMaxConfigBytes + 1];
  std::size_t length = 0;
  bool failed = false;
  // A read may return fewer bytes than asked for, so the loop runs until end of file, an error or
  // a full buffer.
  while (length < sizeof text) {
    const ssize_t n = ::read(fd, text + length, sizeof text - length);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) failed = true;
    if (n <= 0) break;
    length += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0) failed = true;
  if (failed) return community::kConfigIoError;
  if (length > community::kMaxConfigBytes) return community::kConfigTooLarge;
  return community::parse(text, length, out);
}

extern "C" int communityClientConfigValidExplicitBaseUrl(const char* text) noexcept {
  if (text == nullptr) return 0;
  // The scan stops after 1,025 bytes, so text without a NUL in that range is refused without
  // reading further.
  const std::size_t length = strnlen(text, community::kMaxBaseUrlBytes + 1);
  if (length == 0 || length > community::kMaxBaseUrlBytes) return 0;
  return community::valid_base_url({text, length}, community::Schemes::HttpsOrLoopbackHttp) ? 1 : 0;
}

// The names are string literals, so the caller must not free them.
extern "C" const char* communityClientConfigResultName(int code) noexcept {
  switch (code) {
    case community::kConfigNotFound: return "not-found";
    case community::kConfigOk: return "ok";
    case community::kConfigIoError: return "io-error";
    case community::kConfigTooLarge: return "too-large";
    case community::kConfigInvalidJson: return "invalid-json";
    case community::kConfigUnsupportedSchema: return "unsupported-schema";
    case community::kConfigInvalidBaseUrl: return "invalid-base-url";
    default: return "unknown";
  }
}
