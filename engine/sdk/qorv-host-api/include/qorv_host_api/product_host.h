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
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "qorv_host_api/artifact_bundle_values.h"
#include "qorv_host_api/clipboard_error.h"
#include "qorv_host_api/community_http_values.h"
#include "qorv_host_api/content_store_values.h"
#include "qorv_host_api/content_transfer_values.h"
#include "qorv_host_api/datagram_values.h"
#include "qorv_host_api/document_values.h"
#include "qorv_host_api/gameplay_recording.h"
#include "qorv_host_api/graphics_settings.h"
#include "qorv_host_api/host_input_snapshot.h"
#include "qorv_host_api/host_log.h"
#include "qorv_host_api/host_resource_error.h"
#include "qorv_host_api/host_text_values.h"
#include "qorv_host_api/host_time_error.h"
#include "qorv_host_api/network_values.h"
#include "qorv_host_api/packet_crypto_error.h"
#include "qorv_host_api/recovery_values.h"
#include "qorv_host_api/resource_grants.h"
#include "qorv_host_api/secret_values.h"
#include "qorv_host_api/physics_error.h"
#include "qorv_host_api/physics_events.h"
#include "qorv_host_api/physics_values.h"
#include "qorv_host_api/text_measurement.h"
#include "qorv_host_api/window_values.h"

// The residency types belong to the residency library (qorv_residency); they
// are only named here, so that this interface does not depend on it. Code
// that calls the residency operations includes the residency headers.
namespace qorv_residency {
enum class ResourceError : std::uint8_t;
class ResourceId;
class ResourceManifest;
class ResourceSession;
struct ModelUriBinding;
struct ResidencyLimits;
}  // namespace qorv_residency

namespace qorv_host_api {

// One explicit read grant of a residency extension: the resource it serves
// and the grant the residency's workers read it through.
using ResidencyGrant = std::pair<qorv_residency::ResourceId, ResourceReadGrant>;

// Members are never deleted through a member reference, so their destructors
// are protected.

// Immutable bundles of generated files under the host's artifacts root,
// published whole or not at all. Without the service every operation is
// Unavailable. Host codes: -1 Unavailable (no artifacts root), -2
// InvalidArgument, -3 Capacity, -4 Conflict (the digest holds other
// contents), -5 Io, -6 Cancelled, others HostRejected.
class ArtifactBundleStore {
 public:
  // A writer bound to `name_space` for one worker thread.
  virtual std::expected<std::unique_ptr<WorkerArtifactBundleWriter>, ArtifactBundleError>
  acquire_artifact_bundle_writer(const ArtifactBundleNamespace& name_space) = 0;
  // Publishes the bundle and returns its locator "generated/<namespace>/<digest
  // hex>". Publishing the same entries again succeeds without writing. Entry
  // counts outside 1 to 32 and totals beyond 64 MiB are Capacity, an empty or
  // repeated entry InvalidArgument, all before the host is asked.
  virtual std::expected<ArtifactBundlePublication, ArtifactBundleError> publish_artifact_bundle(
      const ArtifactBundleRequest& request) = 0;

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
 public:
  // Whole seconds since 1970 by the host's wall clock.
  virtual std::expected<std::uint64_t, HostTimeError> unix_seconds() = 0;

 protected:
  ~WallClock() = default;
};
// Whole content records by content kind: 2 is the launch plan the host was
// started with (offered while the application starts), other kinds come from
// the host's content bindings.
class ContentSource {
 public:
  // Found with the record in `buffer` (up to its capacity), or Absent with the
  // buffer empty. Capacity when the record is larger than the buffer's
  // capacity; the buffer is empty and zeroed after every failure.
  virtual std::expected<ContentRead, HostContentError> read_content(std::uint32_t kind,
                                                                    veva_varu::BoundedVec<std::uint8_t>& buffer) = 0;

 protected:
  ~ContentSource() = default;
};

// The staged store of downloaded map packages. Every operation first checks
// the reference's size (1 to 16,777,216: else InvalidArgument); without the
// host's store each is Unavailable. Host statuses map as
// content_store_error_from_status says; host output that breaks the contract
// is InvalidHostResponse. Main thread, except the writer it hands out.
class ContentStore {
 public:
  // A writer for a worker thread. A record that is not {1, 32} with a
  // context, a publish and a destroy function is InvalidHostResponse (what
  // can be destroyed is destroyed).
  virtual std::expected<std::unique_ptr<WorkerContentStoreWriter>, ContentStoreError>
  acquire_content_store_writer() = 0;
  // The bytes already staged (0 to the size), or already present (the
  // package is committed and verifies).
  virtual std::expected<ContentStageOpen, ContentStoreError> open_content_stage(const ContentPackageRef& package) = 0;
  // Appends `chunk` at `offset`, the stage's current end; the new end. An
  // empty chunk or one reaching past the size is InvalidArgument, one above
  // 65,536 bytes Capacity, before the host is asked.
  virtual std::expected<std::uint64_t, ContentStoreError> append_content_stage(
      const ContentPackageRef& package, std::uint64_t offset, std::span<const std::uint8_t> chunk) = 0;
  // Reads and verifies the whole file into `buffer`, which must be exactly
  // the size long; the buffer is zeroed on every failure.
  virtual std::expected<void, ContentStoreError> read_content_store(const ContentPackageRef& package,
                                                                    ContentStoreLocation location,
                                                                    std::span<std::uint8_t> buffer) = 0;
  // Reads `buffer` (1 to 65,536 bytes: 0 is InvalidArgument, more Capacity)
  // from `offset` without verification; zeroed on every failure.
  virtual std::expected<void, ContentStoreError> read_content_store_range(const ContentPackageRef& package,
                                                                          ContentStoreLocation location,
                                                                          std::uint64_t offset,
                                                                          std::span<std::uint8_t> buffer) = 0;
  // Verifies the stage and commits it.
  virtual std::expected<ContentCommit, ContentStoreError> commit_content_stage(const ContentPackageRef& package) = 0;
  // Queues the commit on the host's commit worker; Busy while it holds
  // another job or a result that was not polled.
  virtual std::expected<void, ContentStoreError> start_content_stage_commit(const ContentPackageRef& package) = 0;
  // Idle, Running with the package, or Finished with the package and the
  // result, which is handed over once.
  virtual std::expected<ContentCommitPoll, ContentStoreError> poll_content_stage_commit() = 0;
  // Removes the stage; success also when there is none.
  virtual std::expected<void, ContentStoreError> discard_content_stage(const ContentPackageRef& package) = 0;

 protected:
  ~ContentStore() = default;
};

// Map transfer between peers: one download and one server at a time, each
// driven only by the logic's polls with a byte budget (1 to 262,144: 0 is
// InvalidArgument, more Capacity). Without the host's group each operation is
// Unavailable. Host statuses map as content_transfer_error_from_status says.
class ContentTransfer {
 public:
  // Starts (or resumes) the download of one package.
  virtual std::expected<void, ContentTransferError> start_content_download(const ContentDownloadRequest& request) = 0;
  // Pumps the download: NoData when nothing arrived, Chunk with the chunk in
  // `buffer`, Complete with the last chunk. After an error the buffer's chunk
  // fields are zero.
  virtual std::expected<ContentDownloadProgress, ContentTransferError> poll_content_download(
      ContentDownloadBuffer& buffer, std::uint64_t budget) = 0;
  // Ends any download; nothing when none runs.
  virtual void stop_content_download() = 0;
  // Starts serving the package; the bound port (non-zero).
  virtual std::expected<std::uint16_t, ContentTransferError> start_content_server(
      const ContentServerRequest& request) = 0;
  // Pumps the server.
  virtual std::expected<ContentServerPoll, ContentTransferError> poll_content_server(std::uint64_t budget) = 0;
  // Stops serving; nothing when not serving.
  virtual void stop_content_server() = 0;

 protected:
  ~ContentTransfer() = default;
};
// Requests to the community service through the host's worker, at most four
// in flight; responses are polled. Without the service every operation is
// Unsupported (supported is false).
class CommunityHttp {
 public:
  // True only when the host reports a client (the desktop host).
  virtual bool community_http_supported() = 0;
  // Starts the client once with the service's base URL (1 to 1,024 bytes
  // without NUL; the host wants https, or http to a loopback host, and no
  // trailing '/'). Again with the same URL succeeds, with another is
  // InvalidArgument.
  virtual std::expected<void, CommunityHttpError> initialize_community_http(std::string_view base_url) = 0;
  // Queues a request (CommunityHttpRequest::is_valid, else InvalidArgument
  // without a host call) and returns its id.
  virtual std::expected<std::uint32_t, CommunityHttpError> start_community_http(
      const CommunityHttpRequest& request) = 0;
  // Clears `buffer` first, then takes the first finished response, its body
  // into `buffer` (capacity at least 524,288 bytes): nothing when none has
  // finished. A failed transfer is a response with a non-zero transport result.
  virtual std::expected<std::optional<CommunityHttpResponse>, CommunityHttpError> poll_community_http(
      CommunityHttpResponseBuffer& buffer) = 0;
  // Stops the client; every pending and finished request is dropped.
  virtual void shutdown_community_http() = 0;

 protected:
  ~CommunityHttp() = default;
};

// User documents chosen in the host's open and save panels. Paths crossing
// the boundary must be absolute (a leading '/'), free of control characters
// and backslashes, without ".." segments. Without the service every operation
// is Unavailable. Host codes: 1 Cancelled, -1 Unavailable, -2
// InvalidArgument, -3 InvalidPath (a path that does not fit, or a buffer too
// small), -4 Io, others HostRejected.
class DocumentStore {
 public:
  // A writer of `path` for one worker thread, with the path it writes.
  // Backslashes become '/' first; a path the rule refuses is InvalidArgument.
  virtual std::expected<DocumentWriteGrant, DocumentError> grant_document_write(std::string_view path) = 0;
  // A read grant of `path` for worker threads; the path as above.
  virtual std::expected<ResourceReadGrant, DocumentError> grant_document_read(std::string_view path) = 0;
  // Runs the panel: the chosen path, or nothing when the user cancelled.
  virtual std::expected<std::optional<DocumentPath>, DocumentError> select_document(
      const DocumentDialogRequest& request) = 0;
  // Reads the whole document into `buffer` (up to its capacity; a larger one
  // is InvalidPath); the buffer is empty after any failure.
  virtual std::expected<void, DocumentError> read_document(const DocumentPath& path,
                                                           veva_varu::BoundedVec<std::uint8_t>& buffer) = 0;
  // Replaces the document with `bytes` whole, or leaves it as it was.
  virtual std::expected<void, DocumentError> write_document_atomic(const DocumentPath& path,
                                                                   std::span<const std::uint8_t> bytes) = 0;

 protected:
  ~DocumentStore() = default;
};
// Logical resources: read whole on the main thread, or granted to a worker
// thread. A missing service answers absent, never an error.
class LogicalResourceSource {
 public:
  // A shared grant of the resource, or nothing when the host has none.
  virtual std::expected<std::optional<ResourceReadGrant>, HostResourceError> grant_resource(
      const HostResourceRequest& request) = 0;
  // Reads the whole resource into `buffer` (up to its capacity): Read with
  // the buffer holding it, or Absent with the buffer empty.
  virtual std::expected<ResourceRead, HostResourceError> read_resource(const HostResourceRequest& request,
                                                                       veva_varu::BoundedVec<std::uint8_t>& buffer) = 0;

 protected:
  ~LogicalResourceSource() = default;
};
class SecretSource {
 public:
  // The secret the reference names (1 to 4,096 bytes). Unavailable without a
  // secret service or when the secret is not set; Capacity, HostRejected with
  // the host's status, or InvalidHostResponse otherwise. No copy of the bytes
  // is left behind on any path.
  virtual std::expected<SecretValue, HostNetworkError> read_secret(const SecretReference& reference) = 0;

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
 public:
  // The input of this frame: nothing without an input service or when the
  // host answers 1; HostRejected for another status; InvalidSnapshot when the
  // host's record breaks any of its rules (nothing of it is used then).
  virtual std::expected<std::optional<HostInputSnapshot>, HostInputError> read_input() = 0;

 protected:
  ~InputSource() = default;
};
// What a preference read or write did.
enum class PreferenceRead : std::uint8_t { Unavailable, Missing, Found };
enum class PreferenceWrite : std::uint8_t { Unavailable, Written, Unchanged };

// The player's preferences: short texts by key (1 to 63 bytes of 'a'-'z',
// '0'-'9', '-', '.', '_'; the host checks). Not for reading every frame.
class PreferenceStore {
 public:
  // Found with the value in `buffer` (up to its capacity), Missing with the
  // buffer empty, or Unavailable without a preference service.
  virtual std::expected<PreferenceRead, HostResourceError> read_preference(
      std::string_view key, veva_varu::BoundedVec<std::uint8_t>& buffer) = 0;
  // Stores `value` (at most 2,047 bytes, no control bytes). Unchanged when the
  // key already held it (nothing is written); any other host answer is
  // HostRejected with its status.
  virtual std::expected<PreferenceWrite, HostResourceError> write_preference(std::string_view key,
                                                                             std::string_view value) = 0;

 protected:
  ~PreferenceStore() = default;
};
// One crash-safe autosave per recovery key, written and removed by the host's
// recovery worker (one job at a time). Without the service every operation
// is Unavailable. Host codes: -1 Unavailable (no recovery root), -2
// InvalidArgument, -3 Capacity, -4 Busy, -5 Io, others HostRejected.
class RecoveryStore {
 public:
  // A read grant of the key's document for worker threads.
  virtual std::expected<ResourceReadGrant, RecoveryError> grant_recovery_read(const RecoveryKey& key) = 0;
  // Reads the key's document (1 to 1,310,720 bytes) into `buffer`: Found, or
  // Absent with the buffer empty. A size beyond the buffer's capacity is
  // Capacity.
  virtual std::expected<RecoveryRead, RecoveryError> read_recovery(const RecoveryKey& key,
                                                                   veva_varu::BoundedVec<std::uint8_t>& buffer) = 0;
  // Queues a write of 1 to 1,310,720 bytes (else Capacity without a host
  // call); the bytes are copied. Busy until the previous result was polled.
  virtual std::expected<void, RecoveryError> start_recovery_write(const RecoveryKey& key, RecoveryJobToken token,
                                                                  std::span<const std::uint8_t> bytes) = 0;
  // Queues the removal of the key's document (an absent one is fine).
  virtual std::expected<void, RecoveryError> start_recovery_discard(const RecoveryKey& key,
                                                                    RecoveryJobToken token) = 0;
  // Idle, Running, or Finished with the job's result (reported once).
  virtual std::expected<RecoveryPoll, RecoveryError> poll_recovery() = 0;

 protected:
  ~RecoveryStore() = default;
};
// The process's one UDP socket. Without the host's transport group every
// operation is Unavailable (a poll finds nothing waiting). Host statuses map
// as network_error_from_status says.
class DatagramTransport {
 public:
  // Opens the socket. A given bind address that NetworkAddress refuses is
  // InvalidArgument without a host call. Opening again succeeds only for the
  // bound endpoint (or no address and port 0); another is AddressMismatch.
  virtual std::expected<void, HostNetworkError> initialize_transport(const TransportConfiguration& configuration) = 0;
  // Closes the socket when it is open; a held datagram is dropped.
  virtual void shutdown_transport() = 0;
  // Takes at most one datagram into `received`, or passes one over that
  // cannot be handed over (Skipped: the caller counts it against its own
  // budget and may poll again). Host output that breaks the contract is
  // InvalidHostResponse; a reported empty datagram is InvalidArgument.
  virtual std::expected<DatagramPoll, HostNetworkError> poll_datagram(ReceivedDatagram& received) = 0;
  // Sends 1 to 1,200 bytes: empty is InvalidArgument and longer is Capacity,
  // both before the host is asked.
  virtual std::expected<void, HostNetworkError> send_datagram(const DatagramEndpoint& endpoint,
                                                              std::span<const std::uint8_t> payload) = 0;
  // The numeric address that a configured endpoint (a name or a number) and a
  // received sender share; AddressMismatch when they are different endpoints.
  virtual std::expected<NetworkAddress, HostNetworkError> resolve_equivalent_peer(
      const DatagramEndpoint& configured, const DatagramEndpoint& received) = 0;
  // Fills 1 to 4,096 bytes from the system's secure random source; the
  // buffer is all zero after any failure.
  virtual std::expected<void, HostNetworkError> secure_random(std::span<std::uint8_t> buffer) = 0;

 protected:
  ~DatagramTransport() = default;
};

// The host's packet crypto: X25519, HMAC-SHA-256, HKDF-SHA-256 and
// ChaCha20-Poly1305. Every operation zeroes its outputs first and again on
// any failure, so a caller never sees partial key material or unauthenticated
// plaintext. Variable-length inputs and outputs hold at most 4,096 bytes
// (Capacity); empty optional inputs reach the host as null with length 0.
class PacketCrypto {
 public:
  // True only when the host reports all four primitives available.
  virtual bool packet_crypto_available() = 0;
  // An empty key is InvalidArgument.
  virtual std::expected<void, PacketCryptoError> hmac_sha256(std::span<const std::uint8_t> key,
                                                             std::span<const std::uint8_t> message,
                                                             std::span<std::uint8_t, kCryptoKeyBytes> out) = 0;
  // Extract-and-expand into all of `out`; empty key material or an empty
  // output is InvalidArgument.
  virtual std::expected<void, PacketCryptoError> hkdf_sha256(std::span<const std::uint8_t> input_key_material,
                                                             std::span<const std::uint8_t> salt,
                                                             std::span<const std::uint8_t> info,
                                                             std::span<std::uint8_t> out) = 0;
  virtual std::expected<void, PacketCryptoError> generate_x25519_key_pair(
      std::span<std::uint8_t, kCryptoKeyBytes> private_key_out,
      std::span<std::uint8_t, kCryptoKeyBytes> public_key_out) = 0;
  // A low-order peer key (an all-zero secret) is Unavailable.
  virtual std::expected<void, PacketCryptoError> x25519(std::span<const std::uint8_t, kCryptoKeyBytes> private_key,
                                                        std::span<const std::uint8_t, kCryptoKeyBytes> peer_public_key,
                                                        std::span<std::uint8_t, kCryptoKeyBytes> shared_out) = 0;
  // `ciphertext_out` must be exactly as long as the plaintext.
  virtual std::expected<void, PacketCryptoError> aead_seal(std::span<const std::uint8_t, kCryptoKeyBytes> key,
                                                           std::span<const std::uint8_t, kAeadNonceBytes> nonce,
                                                           std::span<const std::uint8_t> associated_data,
                                                           std::span<const std::uint8_t> plaintext,
                                                           std::span<std::uint8_t> ciphertext_out,
                                                           std::span<std::uint8_t, kAeadTagBytes> tag_out) = 0;
  // `plaintext_out` must be exactly as long as the ciphertext; a tag that
  // does not verify is AuthenticationFailed with `plaintext_out` all zero.
  virtual std::expected<void, PacketCryptoError> aead_open(std::span<const std::uint8_t, kCryptoKeyBytes> key,
                                                           std::span<const std::uint8_t, kAeadNonceBytes> nonce,
                                                           std::span<const std::uint8_t> associated_data,
                                                           std::span<const std::uint8_t> ciphertext,
                                                           std::span<const std::uint8_t, kAeadTagBytes> tag,
                                                           std::span<std::uint8_t> plaintext_out) = 0;
  // Compares in constant time. An empty first input is InvalidArgument;
  // inputs of different lengths are unequal without a host call.
  virtual std::expected<bool, PacketCryptoError> constant_time_equal(std::span<const std::uint8_t> first,
                                                                     std::span<const std::uint8_t> second) = 0;
  // Overwrites the buffer with zeros here and through the host.
  virtual void cleanse_secret(std::span<std::uint8_t> buffer) = 0;

 protected:
  ~PacketCrypto() = default;
};
// The host's rigid-body world: at most one per host, at most 672 bodies at a
// time, named by the caller's non-zero body ids. Every operation is refused
// with HostFailure while a step runs (that is, from inside a sink).
class PhysicsWorld {
 public:
  // Creates the world with `gravity` in m/s^2 (finite).
  virtual std::expected<void, HostPhysicsError> create_physics_world(PhysicsVector3 gravity) = 0;
  // Destroys the world and every body in it; nothing when there is none.
  virtual void destroy_physics_world() = 0;
  // A body of 1 to 16 shapes; more than 16 is Capacity without a host call.
  virtual std::expected<void, HostPhysicsError> create_physics_body(const PhysicsBodySpec& request) = 0;
  // Prepares variant 1 to 3 of a switched-off dynamic body.
  virtual std::expected<void, HostPhysicsError> prepare_physics_body_variant(const PhysicsBodyVariantSpec& request) = 0;
  // Makes variant 0 (as created) to 3 current on a switched-off body.
  virtual std::expected<void, HostPhysicsError> select_physics_body_variant(PhysicsBodyId id,
                                                                            std::uint8_t variant) = 0;
  virtual std::expected<void, HostPhysicsError> create_physics_heightfield(const PhysicsHeightfieldSpec& request) = 0;
  virtual std::expected<void, HostPhysicsError> destroy_physics_body(PhysicsBodyId id) = 0;
  // Places the body and sets its linear velocity; its angular velocity stays.
  virtual std::expected<void, HostPhysicsError> set_physics_body_transform(PhysicsBodyId id,
                                                                           const PhysicsTransform& transform) = 0;
  // Radians per second, world frame.
  virtual std::expected<void, HostPhysicsError> set_physics_body_angular_velocity(PhysicsBodyId id,
                                                                                  PhysicsVector3 velocity) = 0;
  // Switching off freezes the body and drops its contacts; switching on
  // restores the collision group and mask it was created with.
  virtual std::expected<void, HostPhysicsError> set_physics_body_active(PhysicsBodyId id, bool active) = 0;
  // Advances the world by `time_step` seconds (finite, above 0) and hands its
  // events to `sink` before returning. EventRejected when an event was not
  // accepted; the other events still arrive.
  virtual std::expected<void, HostPhysicsError> step_physics_world(float time_step, PhysicsEventSink& sink) = 0;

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
 public:
  using ResidencyResult = std::expected<void, qorv_residency::ResourceError>;

  // --- Clipboard and text measurement ---
  // Puts 1 to 4,096 bytes without NUL on the system clipboard: InvalidText
  // without a host call otherwise; Unavailable without a clipboard service;
  // host 2 InvalidText, above 2 Rejected.
  virtual std::expected<void, ClipboardError> write_clipboard(std::string_view text) = 0;
  // The clipboard's text (UTF-8 without NUL, at most 4,096 bytes), or nothing
  // when it is empty.
  virtual std::expected<std::optional<std::string>, ClipboardError> read_clipboard() = 0;
  // Lays `request` out with the interface fonts. Nothing without a service,
  // for a request that breaks its bounds (the host is not asked), when the
  // host fails, or when its answer is not a possible measurement.
  virtual std::optional<TextMeasurement> measure_text(const TextMeasureRequest& request) = 0;

  // --- Residency (qorv_residency) ---
  // Opens the residency session for `manifest` with the installed model
  // bindings. Only while initialize runs (else Busy) and with an installed
  // residency (else Unavailable).
  virtual std::expected<std::unique_ptr<qorv_residency::ResourceSession>, qorv_residency::ResourceError>
  open_residency(const qorv_residency::ResourceManifest& manifest, const qorv_residency::ResidencyLimits& limits) = 0;
  // The same with the caller's bindings in place of the installed ones.
  virtual std::expected<std::unique_ptr<qorv_residency::ResourceSession>, qorv_residency::ResourceError>
  open_residency_with_model_uris(const qorv_residency::ResourceManifest& manifest,
                                 const qorv_residency::ResidencyLimits& limits,
                                 std::vector<qorv_residency::ModelUriBinding> bindings) = 0;
  // Queues the switch to the extended `manifest`, admitted at the start of the
  // next frame. Only after initialize has returned and while no other request
  // is queued or unread (Busy); Unavailable without a residency; Budget beyond
  // 1,024 grants or 256 KiB of request memory. A refused call drops
  // everything it was given.
  virtual ResidencyResult queue_residency_extension(qorv_residency::ResourceManifest manifest,
                                                    std::vector<qorv_residency::ModelUriBinding> bindings) = 0;
  virtual ResidencyResult queue_residency_extension_with_grants(qorv_residency::ResourceManifest manifest,
                                                                std::vector<qorv_residency::ModelUriBinding> bindings,
                                                                std::vector<ResidencyGrant> grants) = 0;
  // Queues the switch to the smaller `manifest` on the same terms.
  virtual ResidencyResult queue_residency_retirement(qorv_residency::ResourceManifest manifest) = 0;
  // Nothing until the queued request was admitted; then its result, once.
  virtual std::optional<ResidencyResult> take_residency_extension_result() = 0;

  // --- Presentation side, exit, graphics and recording ---
  // The surface captured this frame; nothing without one or when it is not
  // valid.
  virtual std::optional<PresentationSurfaceSnapshot> read_presentation_surface() = 0;
  // Nothing unless all four sizes are known.
  virtual std::optional<DisplayMetrics> read_display_metrics() = 0;
  // Nothing without telemetry or when the host's record breaks its rules.
  virtual std::optional<LocalLightingTelemetry> read_local_lighting_telemetry() = 0;
  // Asks the host to end the frame loop; false when no host takes the request.
  virtual bool request_exit() = 0;
  // Nothing until the host has configured graphics, or for values out of
  // range.
  virtual std::optional<GraphicsSettings> graphics_settings() = 0;
  // Saves the quality for the next launch.
  virtual GraphicsQualitySave save_graphics_quality(GraphicsQuality quality) = 0;
  // Nothing without a recorder or when its record is invalid.
  virtual std::optional<GameplayRecordingSnapshot> gameplay_recording_snapshot() = 0;
  // True when the recorder accepted the request. Frames per second other
  // than 30 and 60 or maximum minutes other than 15, 30, 60 and 120 are
  // refused without asking it.
  virtual bool start_gameplay_recording(const GameplayRecordingRequest& request) = 0;
  // True when a clip was stopped.
  virtual bool stop_gameplay_recording() = 0;
  // True when the recorder performed the action (recording_action).
  virtual bool perform_gameplay_recording_action(std::uint8_t action) = 0;

 protected:
  ~ProductHost() = default;
};

// Logs one line through `sink`. The category must consist of '-', '0'-'9' and
// 'a'-'z' (InvalidCategory); the message must be 1 to 131,072 bytes without
// control characters (InvalidMessage). Neither refusal reaches the host.
std::expected<void, HostLogWriteError> log(LogSink& sink, std::uint32_t level, std::string_view category,
                                           std::string_view message);

}  // namespace qorv_host_api
