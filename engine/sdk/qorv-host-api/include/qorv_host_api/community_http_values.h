#pragma once
// Values of the community HTTP service: one request and the caller-owned
// response body storage.
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace qorv_host_api {

// One request to the community service. The caller fills it (the texts are
// borrowed) and asks is_valid() before handing it to the host.
struct CommunityHttpRequest {
  static constexpr std::uint8_t kGet = 0;
  static constexpr std::uint8_t kPost = 1;
  static constexpr std::uint8_t kDelete = 2;

  std::string_view path;                        // begins with '/', 1 to 1,024 bytes, no NUL
  std::span<const std::uint8_t> body;           // 0 to 16,384 bytes; non-empty only for POST
  std::optional<std::string_view> bearer_token; // 0 to 512 bytes, no NUL; absent counts as empty
  std::uint8_t method = kGet;

  bool is_valid() const;
};

// Caller-owned storage that the host fills with a response body. The filled
// length never exceeds the capacity.
class CommunityHttpResponseBuffer {
 public:
  explicit CommunityHttpResponseBuffer(std::span<std::uint8_t> storage) : storage_(storage) {}
  std::uint8_t* data() const { return storage_.data(); }
  std::size_t capacity() const { return storage_.size(); }
  // Records how much the host wrote; false (and nothing changes) beyond the capacity.
  bool set_filled(std::size_t length);
  // The filled part.
  std::span<const std::uint8_t> body() const { return storage_.first(filled_); }
  // Overwrites the filled part with zeros and empties the buffer.
  void clear_sensitive();

 private:
  std::span<std::uint8_t> storage_;
  std::size_t filled_ = 0;
};

}  // namespace qorv_host_api
