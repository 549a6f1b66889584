#pragma once
// Values of the content transfer service (map packages between peers over
// HTTP/1.1): the peer address, the content-server request, the download
// buffer and the service's error.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "veva_varu/inline_text.h"

namespace qorv_host_api {

// Error of the content transfer service.
struct ContentTransferError {
  enum class Kind : std::uint8_t {
    Unavailable = 0,
    NotStarted = 1,
    InvalidArgument = 2,
    Io = 3,
    MalformedResponse = 4,
    NotFound = 5,
    EntityTagMismatch = 6,
    RangeNotSatisfiable = 7,
    TooLarge = 8,
    AlreadyRunning = 9,
    Capacity = 10,
    Rejected = 11,  // carries the host's status
    InvalidHostResponse = 12,
  };
  Kind kind;
  std::int32_t status = 0;  // the host's status; meaningful for Rejected only
  friend bool operator==(const ContentTransferError&, const ContentTransferError&) = default;
};

// The fixed English text of the error.
std::string error_text(const ContentTransferError& error);
// The variant's name, e.g. "EntityTagMismatch".
std::string_view variant_name(const ContentTransferError& error);
// -1 NotStarted, -2 InvalidArgument, -3 Unavailable, -4 Io, -5
// MalformedResponse, -6 NotFound, -7 EntityTagMismatch, -8
// RangeNotSatisfiable, -9 TooLarge, -10 AlreadyRunning; any other code
// Rejected with it.
ContentTransferError content_transfer_error_from_status(std::int32_t status);

// The largest resume offset of a download and the largest byte budget of one
// transfer poll.
inline constexpr std::uint64_t kMaxContentResumeOffset = 16777215;
inline constexpr std::uint64_t kMaxContentTransferBudget = 262144;

// A transfer peer: 1 to 255 printable ASCII bytes (33 to 126), held inline.
class ContentTransferAddress {
 public:
  static constexpr std::size_t kMaxBytes = 255;
  static std::optional<ContentTransferAddress> try_new(std::string_view bytes);
  std::string_view as_str() const { return text_.as_str(); }

 private:
  ContentTransferAddress() = default;
  veva_varu::InlineText<256> text_;
};

// One download: the package (identity, and digest as the entity tag) from
// the peer at `address`:`port` (non-zero), resumed at `resume_offset` (at
// most 16,777,215; 0 for a fresh download).
struct ContentDownloadRequest {
  std::array<std::uint8_t, 32> package_identity{};
  std::array<std::uint8_t, 32> content_digest{};
  std::uint64_t resume_offset = 0;
  std::uint16_t port = 0;
  ContentTransferAddress address;
};

// What one content-server poll did.
enum class ContentServerPoll : std::uint8_t { Progressed, Idle };

// What the content server is asked to serve: one package file, announced
// under its identity and digest. The host takes the root path as the package
// file's own path, named "<identity in lower-case hex>.kelmap".
class ContentServerRequest {
 public:
  static constexpr std::size_t kMaxRootPathBytes = 4096;
  // Checks the root path (1 to 4,096 bytes, no NUL) first, then the address.
  static std::optional<ContentServerRequest> try_new(std::string_view address, std::uint16_t port,
                                                     const std::array<std::uint8_t, 32>& package_identity,
                                                     const std::array<std::uint8_t, 32>& content_digest,
                                                     std::string_view root_path);
  const std::string& root_path() const { return root_path_; }
  const ContentTransferAddress& address() const { return address_; }
  const std::array<std::uint8_t, 32>& package_identity() const { return package_identity_; }
  const std::array<std::uint8_t, 32>& content_digest() const { return content_digest_; }
  std::uint16_t port() const { return port_; }

 private:
  ContentServerRequest(std::string root, ContentTransferAddress address) : root_path_(std::move(root)), address_(address) {}
  std::string root_path_;
  ContentTransferAddress address_;
  std::array<std::uint8_t, 32> package_identity_{};
  std::array<std::uint8_t, 32> content_digest_{};
  std::uint16_t port_ = 0;
};

// What one download pump delivered.
enum class ContentDownloadProgress : std::uint8_t { NoData, Chunk, Complete };

// Where the host says a chunk lies: its offset in the package, the package's
// total size in bytes and the HTTP status of the response.
struct ContentDownloadChunk {
  std::uint64_t offset = 0;
  std::uint64_t total = 0;
  std::uint32_t http_status = 0;
};

// The caller-owned storage that a download pump writes one chunk into, with
// the last chunk that was accepted.
class ContentDownloadBuffer {
 public:
  static constexpr std::uint64_t kMaxPackageBytes = 16777216;
  explicit ContentDownloadBuffer(std::span<std::uint8_t> storage) : storage_(storage) {}

  // Accepts the `length` bytes the host wrote when the chunk lies inside a
  // package of 1 to 16 MiB, fits the storage, came with HTTP 200 or 206, and
  // `complete` is set exactly when it ends the package. A refused chunk zeroes
  // the recorded chunk fields.
  std::expected<ContentDownloadProgress, ContentTransferError> commit_receive(std::uint64_t length,
                                                                              const ContentDownloadChunk& chunk,
                                                                              bool complete);

  // Zeroes the recorded chunk fields (length, offset, total, status).
  void clear_chunk() {
    length_ = offset_ = total_ = 0;
    http_status_ = 0;
  }

  std::span<std::uint8_t> storage() const { return storage_; }
  std::uint64_t capacity() const { return storage_.size(); }
  std::uint64_t length() const { return length_; }
  std::uint64_t offset() const { return offset_; }
  std::uint64_t total() const { return total_; }
  std::uint32_t http_status() const { return http_status_; }
  // The bytes of the last accepted chunk.
  std::span<const std::uint8_t> chunk() const { return storage_.first(length_); }

 private:
  std::span<std::uint8_t> storage_;
  std::uint64_t length_ = 0;
  std::uint64_t offset_ = 0;
  std::uint64_t total_ = 0;
  std::uint32_t http_status_ = 0;
};

}  // namespace qorv_host_api
