#pragma once
// Values of the artifact bundle service: the namespace a bundle is published
// under, the published locator and the service's error.
#include <array>
#include <atomic>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "veva_varu/inline_text.h"

namespace qorv_host_api {

// Error of the artifact bundle service.
struct ArtifactBundleError {
  enum class Kind : std::uint8_t {
    Cancelled = 0,
    Unavailable = 1,
    InvalidArgument = 2,
    Capacity = 3,
    Conflict = 4,
    Io = 5,
    InvalidHostResponse = 6,
    HostRejected = 7,  // carries the host's status
  };
  Kind kind;
  std::int32_t status = 0;  // the host's status; meaningful for HostRejected only
  friend bool operator==(const ArtifactBundleError&, const ArtifactBundleError&) = default;
};

// The fixed English text of the error.
std::string error_text(const ArtifactBundleError& error);

// 1 to 32 bytes of '-', '0'-'9' and 'a'-'z', held inline.
class ArtifactBundleNamespace {
 public:
  static constexpr std::size_t kMaxBytes = 32;
  static std::optional<ArtifactBundleNamespace> try_new(std::string_view text);
  std::string_view as_str() const { return text_.as_str(); }

 private:
  ArtifactBundleNamespace() = default;
  veva_varu::InlineText<32> text_;
};

// A published bundle locator: a relative path (see valid_relative_path) of 1
// to 240 bytes, held inline.
class ArtifactBundlePublication {
 public:
  static constexpr std::size_t kMaxBytes = 240;
  // InvalidArgument when the path rule fails; Capacity when it passes but the
  // path is longer than 240 bytes.
  static std::expected<ArtifactBundlePublication, ArtifactBundleError> try_new(std::string_view path);
  std::string_view as_str() const { return text_.as_str(); }

 private:
  ArtifactBundlePublication() = default;
  veva_varu::InlineText<240> text_;
};

// One file of a bundle: its relative path (see valid_relative_path, at most
// 160 bytes) and its bytes (not empty). Both borrowed.
struct ArtifactBundleEntry {
  std::string_view path;
  std::span<const std::uint8_t> bytes;
};

// A bundle to publish: 1 to 32 entries with distinct paths and at most
// 67,108,864 bytes together, named by a digest that is not all zero.
struct ArtifactBundleRequest {
  static constexpr std::size_t kMaxEntries = 32;
  static constexpr std::uint64_t kMaxTotalBytes = 67108864;
  ArtifactBundleNamespace name_space;
  std::array<std::uint8_t, 32> digest{};
  std::span<const ArtifactBundleEntry> entries;
};

// Publishes bundles of one namespace from a worker thread. Owned by one thread
// at a time; releases its host context when destroyed.
class WorkerArtifactBundleWriter {
 public:
  virtual ~WorkerArtifactBundleWriter() = default;
  // The namespace the writer was acquired for.
  virtual const ArtifactBundleNamespace& name_space() const = 0;
  // As ArtifactBundleStore::publish_artifact_bundle; a request of another
  // namespace is InvalidArgument. `cancel` (may be null) is polled before the
  // work, while writing and before the bundle is moved into place.
  virtual std::expected<ArtifactBundlePublication, ArtifactBundleError> publish(const ArtifactBundleRequest& request,
                                                                                const std::atomic<bool>* cancel) = 0;
};

}  // namespace qorv_host_api
