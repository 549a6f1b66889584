#pragma once
// Borrowed text values handed to the host: log messages and resource locators.
// A value that exists has passed its rule; it refers to the caller's text,
// which must outlive it.
#include <cstddef>
#include <optional>
#include <string_view>

namespace qorv_host_api {

// One log message: 1 to 131,072 bytes of UTF-8 without control characters.
class HostLogMessage {
 public:
  static constexpr std::size_t kMaxBytes = 131072;
  static std::optional<HostLogMessage> try_new(std::string_view text);
  std::string_view as_str() const { return text_; }

 private:
  explicit HostLogMessage(std::string_view text) : text_(text) {}
  std::string_view text_;
};

// A logical resource locator: 1 to 4,096 bytes of UTF-8 without surrounding
// white space, control characters or backslashes.
class HostResourceLocator {
 public:
  static constexpr std::size_t kMaxBytes = 4096;
  static std::optional<HostResourceLocator> try_new(std::string_view text);
  std::string_view as_str() const { return text_; }

 private:
  explicit HostResourceLocator(std::string_view text) : text_(text) {}
  std::string_view text_;
};

}  // namespace qorv_host_api
