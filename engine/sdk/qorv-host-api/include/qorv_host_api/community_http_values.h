#pragma once
// Values of the community HTTP service: one request and the caller-owned
// response body storage.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qorv_host_api {

// Error of the community HTTP service.
struct CommunityHttpError {
  enum class Kind : std::uint8_t {
    Unsupported = 0,         // the host has no community HTTP client
    Unavailable = 1,         // not initialized, or stopping
    InvalidArgument = 2,
    Busy = 3,                // four requests are in flight
    StartFailed = 4,         // the transfer library or the worker could not start
    ResponseTooLarge = 5,
    Stopping = 6,
    Rejected = 7,            // carries the host's status
    InvalidHostResponse = 8,
  };
  Kind kind;
  std::int32_t status = 0;  // the host's status; meaningful for Rejected only
  friend bool operator==(const CommunityHttpError&, const CommunityHttpError&) = default;
};

// The fixed English text of the error.
std::string error_text(const CommunityHttpError& error);

// A finished request; its body is in the response buffer.
struct CommunityHttpResponse {
  std::uint32_t request_id = 0;       // 1 to 2,147,483,647, as start returned it
  std::int32_t transport_result = 0;  // 0 transferred, -2 URL too long, -5 failed, -6 too large, -7 stopping
  std::int32_t http_status = 0;       // 0 when no response arrived
  friend bool operator==(const CommunityHttpResponse&, const CommunityHttpResponse&) = default;
};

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
