#pragma once
// ProductHost: the logic's whole view of the platform, made of one member
// interface per service so that code needing one service can take just that
// member. Every ProductHost reference converts to each member. All operations
// run on the native host's main thread.
//
// A member whose service is not wired yet declares no operations; each
// service adds its operations to its member, in the member's fixed order.
#include <cstdint>
#include <expected>
#include <string_view>

#include "qorv_host_api/host_log.h"
#include "qorv_host_api/host_text_values.h"

namespace qorv_host_api {

// Members are never deleted through a member reference, so their destructors
// are protected.
class ArtifactBundleStore {
 protected:
  ~ArtifactBundleStore() = default;
};

class Clock {
 public:
  // The host's monotonic clock in nanoseconds; 0 when the host has no clock.
  virtual std::uint64_t monotonic_nanoseconds() = 0;

 protected:
  ~Clock() = default;
};

class WallClock {
 protected:
  ~WallClock() = default;
};
class ContentSource {
 protected:
  ~ContentSource() = default;
};
class ContentStore {
 protected:
  ~ContentStore() = default;
};
class ContentTransfer {
 protected:
  ~ContentTransfer() = default;
};
class CommunityHttp {
 protected:
  ~CommunityHttp() = default;
};
class DocumentStore {
 protected:
  ~DocumentStore() = default;
};
class LogicalResourceSource {
 protected:
  ~LogicalResourceSource() = default;
};
class SecretSource {
 protected:
  ~SecretSource() = default;
};

class LogSink {
 public:
  // Writes one line: `level` 1 to 3, `category` of '-', '0'-'9', 'a'-'z'
  // already checked by the caller. Unavailable without a log group; any host
  // status but 0 is HostRejected.
  virtual std::expected<void, HostLogError> write_log(std::uint32_t level, std::string_view category,
                                                      HostLogMessage message) = 0;

 protected:
  ~LogSink() = default;
};

class InputSource {
 protected:
  ~InputSource() = default;
};
class PreferenceStore {
 protected:
  ~PreferenceStore() = default;
};
class RecoveryStore {
 protected:
  ~RecoveryStore() = default;
};
class DatagramTransport {
 protected:
  ~DatagramTransport() = default;
};
class PacketCrypto {
 protected:
  ~PacketCrypto() = default;
};
class PhysicsWorld {
 protected:
  ~PhysicsWorld() = default;
};

class ProductHost : public ArtifactBundleStore,
                    public Clock,
                    public WallClock,
                    public ContentSource,
                    public ContentStore,
                    public ContentTransfer,
                    public CommunityHttp,
                    public DocumentStore,
                    public LogicalResourceSource,
                    public SecretSource,
                    public LogSink,
                    public InputSource,
                    public PreferenceStore,
                    public RecoveryStore,
                    public DatagramTransport,
                    public PacketCrypto,
                    public PhysicsWorld {
 protected:
  ~ProductHost() = default;
};

// Logs one line through `sink`. The category must consist of '-', '0'-'9' and
// 'a'-'z' (InvalidCategory); the message must be 1 to 131,072 bytes without
// control characters (InvalidMessage). Neither refusal reaches the host.
std::expected<void, HostLogWriteError> log(LogSink& sink, std::uint32_t level, std::string_view category,
                                           std::string_view message);

}  // namespace qorv_host_api
