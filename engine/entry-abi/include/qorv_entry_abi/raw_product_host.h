#pragma once
// RawProductHost: the application's adapter over the host-services table.
// `create` reads the table once into it and keeps only the contexts and
// function pointers; it lives right behind the application in the
// application's heap block and is used only on the native host's main thread.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "qorv_entry_abi/residency_bridge.h"
#include "qorv_entry_abi/residency_request.h"
#include "qorv_host_api/host_services_layout.h"
#include "qorv_host_api/product_host.h"
#include "qorv_host_api/resource_grants.h"

namespace qorv_entry_abi {

// A host function as stored; each service casts it back to its own type.
using HostFunction = void (*)();

// One capability group as read from the table; all zero when absent.
struct HostGroupEntry {
  std::uint32_t version = 0;
  std::uint32_t size = 0;
  void* context = nullptr;
  std::array<HostFunction, qorv_host_api::kMaxGroupFunctions> functions{};
};

class RawProductHost final : public qorv_host_api::ProductHost {
 public:
  // The monotonic clock slot: returns nanoseconds, 0 on failure.
  using ClockFunction = std::uint64_t (*)(void* context);
  // The log function: (context, level, category, length, message, length) ->
  // 0 written, 2 invalid, 3 write failed.
  using WriteLogFunction = std::uint32_t (*)(void* context, std::uint32_t level, const char* category,
                                             std::uint32_t category_length, const char* message,
                                             std::uint32_t message_length);

  // Reads a host-services table. Refused with status 2 when the version is not
  // 1, the declared size is below 24 or ends inside a group from offset 1048
  // on, or a group within the declared size breaks its rule.
  static std::expected<RawProductHost, std::uint32_t> read(const void* table);

  RawProductHost(RawProductHost&&) = default;
  RawProductHost& operator=(RawProductHost&&) = default;

  std::uint32_t table_version() const { return table_version_; }
  std::uint32_t declared_size() const { return declared_size_; }
  const HostGroupEntry& group(qorv_host_api::HostGroup g) const { return groups_[static_cast<std::size_t>(g)]; }
  // Function `index` of group `g` as type F; null when absent.
  template <typename F>
  F function(qorv_host_api::HostGroup g, std::size_t index) const {
    return reinterpret_cast<F>(group(g).functions[index]);
  }

  // --- Residency slot (used by the entry functions) ---
  // Accepted only before initialize has begun and while no residency is
  // installed; otherwise both arguments are dropped and false returned.
  bool install_residency(residency::NativeResidencyHost host, std::vector<residency::ModelUriBinding> bindings);
  // Accepted only before initialize has begun and while no set is installed.
  bool install_grant_set(qorv_host_api::ResourceGrantSet grants);
  // Once per frame before the update: Busy while initializing; otherwise
  // advances the installed residency (its error is returned at once and a
  // queued request stays queued), then admits a queued extension or
  // retirement, whose result the application takes later.
  std::expected<void, residency::ResourceError> advance_residency(std::uint64_t now_nanoseconds,
                                                                  std::uint64_t frame_number);
  // The resident-audio resources of the sound that `key` leases, through the
  // audio engine's table: Busy while initializing; Unavailable without a
  // residency or without its audio promotion; the pin's or the factory's
  // error otherwise.
  std::expected<void*, residency::ResourceError> resident_audio_resources(const residency::ResidencyKey& key,
                                                                          const void* audio_table,
                                                                          std::uint64_t allocation_bytes);
  // Where the pending request is.
  residency::RequestState residency_request_state() const { return residency_request_.state(); }
  bool has_residency() const { return residency_.has_value(); }
  residency::NativeResidencyHost* residency() { return residency_ ? &*residency_ : nullptr; }
  const qorv_host_api::ResourceGrantSet* grant_set() const { return grants_ ? &*grants_ : nullptr; }

  // Set when initialize begins and never cleared.
  bool initialized() const { return initialized_; }
  // Set for the duration of initialize.
  bool initializing() const { return initializing_; }
  void begin_initialize() { initialized_ = initializing_ = true; }
  void end_initialize() { initializing_ = false; }

  // --- ProductHost operations ---
  std::uint64_t monotonic_nanoseconds() override;
  std::expected<std::optional<qorv_host_api::HostInputSnapshot>, qorv_host_api::HostInputError> read_input() override;
  std::expected<void, qorv_host_api::HostLogError> write_log(std::uint32_t level, std::string_view category,
                                                             qorv_host_api::HostLogMessage message) override;
  std::expected<std::uint64_t, qorv_host_api::HostTimeError> unix_seconds() override;
  // Answered from the installed grant set alone while one is installed.
  std::expected<std::optional<qorv_host_api::ResourceReadGrant>, qorv_host_api::HostResourceError> grant_resource(
      const qorv_host_api::HostResourceRequest& request) override;
  std::expected<qorv_host_api::ResourceRead, qorv_host_api::HostResourceError> read_resource(
      const qorv_host_api::HostResourceRequest& request, veva_varu::BoundedVec<std::uint8_t>& buffer) override;
  std::expected<qorv_host_api::SecretValue, qorv_host_api::HostNetworkError> read_secret(
      const qorv_host_api::SecretReference& reference) override;
  // A key longer than 2^32 - 1 bytes is refused without a host call as the
  // host would refuse it: HostRejected with 4 (read) or 0 (write).
  std::expected<qorv_host_api::PreferenceRead, qorv_host_api::HostResourceError> read_preference(
      std::string_view key, veva_varu::BoundedVec<std::uint8_t>& buffer) override;
  std::expected<qorv_host_api::PreferenceWrite, qorv_host_api::HostResourceError> write_preference(
      std::string_view key, std::string_view value) override;

  // ContentSource: the content read group's one function, by the two-call
  // sized read; an absent function answers Absent.
  std::expected<qorv_host_api::ContentRead, qorv_host_api::HostContentError> read_content(
      std::uint32_t kind, veva_varu::BoundedVec<std::uint8_t>& buffer) override;

  // ContentStore: each operation checks its arguments, calls one function of
  // the content-store or writer group with its context and checks the answer;
  // an absent function is Unavailable.
  using StoreResult = std::expected<void, qorv_host_api::ContentStoreError>;
  using Package = qorv_host_api::ContentPackageRef;
  std::expected<std::unique_ptr<qorv_host_api::WorkerContentStoreWriter>, qorv_host_api::ContentStoreError>
  acquire_content_store_writer() override;
  std::expected<qorv_host_api::ContentStageOpen, qorv_host_api::ContentStoreError> open_content_stage(
      const Package& package) override;
  std::expected<std::uint64_t, qorv_host_api::ContentStoreError> append_content_stage(
      const Package& package, std::uint64_t offset, std::span<const std::uint8_t> chunk) override;
  StoreResult read_content_store(const Package& package, qorv_host_api::ContentStoreLocation location,
                                 std::span<std::uint8_t> buffer) override;
  StoreResult read_content_store_range(const Package& package, qorv_host_api::ContentStoreLocation location,
                                       std::uint64_t offset, std::span<std::uint8_t> buffer) override;
  std::expected<qorv_host_api::ContentCommit, qorv_host_api::ContentStoreError> commit_content_stage(
      const Package& package) override;
  StoreResult start_content_stage_commit(const Package& package) override;
  std::expected<qorv_host_api::ContentCommitPoll, qorv_host_api::ContentStoreError> poll_content_stage_commit()
      override;
  StoreResult discard_content_stage(const Package& package) override;

  // ContentTransfer: each operation calls one function of the content-download
  // or content-server group; an absent function is Unavailable (a stop does
  // nothing).
  using TransferResult = std::expected<void, qorv_host_api::ContentTransferError>;
  TransferResult start_content_download(const qorv_host_api::ContentDownloadRequest& request) override;
  std::expected<qorv_host_api::ContentDownloadProgress, qorv_host_api::ContentTransferError> poll_content_download(
      qorv_host_api::ContentDownloadBuffer& buffer, std::uint64_t budget) override;
  void stop_content_download() override;
  // A host that reports port 0 with success is InvalidHostResponse, and the
  // server it may have started is stopped again.
  std::expected<std::uint16_t, qorv_host_api::ContentTransferError> start_content_server(
      const qorv_host_api::ContentServerRequest& request) override;
  std::expected<qorv_host_api::ContentServerPoll, qorv_host_api::ContentTransferError> poll_content_server(
      std::uint64_t budget) override;
  void stop_content_server() override;

  // ArtifactBundleStore, CommunityHttp, DocumentStore and RecoveryStore: each
  // operation calls one function of its group; an absent function is
  // Unavailable (Unsupported for community HTTP).
  std::expected<std::unique_ptr<qorv_host_api::WorkerArtifactBundleWriter>, qorv_host_api::ArtifactBundleError>
  acquire_artifact_bundle_writer(const qorv_host_api::ArtifactBundleNamespace& name_space) override;
  std::expected<qorv_host_api::ArtifactBundlePublication, qorv_host_api::ArtifactBundleError> publish_artifact_bundle(
      const qorv_host_api::ArtifactBundleRequest& request) override;
  bool community_http_supported() override;
  std::expected<void, qorv_host_api::CommunityHttpError> initialize_community_http(std::string_view base_url) override;
  std::expected<std::uint32_t, qorv_host_api::CommunityHttpError> start_community_http(
      const qorv_host_api::CommunityHttpRequest& request) override;
  std::expected<std::optional<qorv_host_api::CommunityHttpResponse>, qorv_host_api::CommunityHttpError>
  poll_community_http(qorv_host_api::CommunityHttpResponseBuffer& buffer) override;
  void shutdown_community_http() override;
  std::expected<qorv_host_api::DocumentWriteGrant, qorv_host_api::DocumentError> grant_document_write(
      std::string_view path) override;
  std::expected<qorv_host_api::ResourceReadGrant, qorv_host_api::DocumentError> grant_document_read(
      std::string_view path) override;
  std::expected<std::optional<qorv_host_api::DocumentPath>, qorv_host_api::DocumentError> select_document(
      const qorv_host_api::DocumentDialogRequest& request) override;
  std::expected<void, qorv_host_api::DocumentError> read_document(const qorv_host_api::DocumentPath& path,
                                                                  veva_varu::BoundedVec<std::uint8_t>& buffer) override;
  std::expected<void, qorv_host_api::DocumentError> write_document_atomic(
      const qorv_host_api::DocumentPath& path, std::span<const std::uint8_t> bytes) override;
  std::expected<qorv_host_api::ResourceReadGrant, qorv_host_api::RecoveryError> grant_recovery_read(
      const qorv_host_api::RecoveryKey& key) override;
  std::expected<qorv_host_api::RecoveryRead, qorv_host_api::RecoveryError> read_recovery(
      const qorv_host_api::RecoveryKey& key, veva_varu::BoundedVec<std::uint8_t>& buffer) override;
  std::expected<void, qorv_host_api::RecoveryError> start_recovery_write(const qorv_host_api::RecoveryKey& key,
                                                                         qorv_host_api::RecoveryJobToken token,
                                                                         std::span<const std::uint8_t> bytes) override;
  std::expected<void, qorv_host_api::RecoveryError> start_recovery_discard(
      const qorv_host_api::RecoveryKey& key, qorv_host_api::RecoveryJobToken token) override;
  std::expected<qorv_host_api::RecoveryPoll, qorv_host_api::RecoveryError> poll_recovery() override;

  // DatagramTransport: each operation calls one function of the transport
  // group with its context; an absent function is Unavailable.
  using NetworkResult = std::expected<void, qorv_host_api::HostNetworkError>;
  NetworkResult initialize_transport(const qorv_host_api::TransportConfiguration& configuration) override;
  void shutdown_transport() override;
  std::expected<qorv_host_api::DatagramPoll, qorv_host_api::HostNetworkError> poll_datagram(
      qorv_host_api::ReceivedDatagram& received) override;
  NetworkResult send_datagram(const qorv_host_api::DatagramEndpoint& endpoint,
                              std::span<const std::uint8_t> payload) override;
  std::expected<qorv_host_api::NetworkAddress, qorv_host_api::HostNetworkError> resolve_equivalent_peer(
      const qorv_host_api::DatagramEndpoint& configured, const qorv_host_api::DatagramEndpoint& received) override;
  NetworkResult secure_random(std::span<std::uint8_t> buffer) override;

  // PacketCrypto: each operation calls one function of the packet-crypto
  // group; an absent function is Unavailable.
  using CryptoResult = std::expected<void, qorv_host_api::PacketCryptoError>;
  using Key = std::span<const std::uint8_t, qorv_host_api::kCryptoKeyBytes>;
  using KeyOut = std::span<std::uint8_t, qorv_host_api::kCryptoKeyBytes>;
  bool packet_crypto_available() override;
  CryptoResult hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message,
                           KeyOut out) override;
  CryptoResult hkdf_sha256(std::span<const std::uint8_t> input_key_material, std::span<const std::uint8_t> salt,
                           std::span<const std::uint8_t> info, std::span<std::uint8_t> out) override;
  CryptoResult generate_x25519_key_pair(KeyOut private_key_out, KeyOut public_key_out) override;
  CryptoResult x25519(Key private_key, Key peer_public_key, KeyOut shared_out) override;
  CryptoResult aead_seal(Key key, std::span<const std::uint8_t, qorv_host_api::kAeadNonceBytes> nonce,
                         std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> plaintext,
                         std::span<std::uint8_t> ciphertext_out,
                         std::span<std::uint8_t, qorv_host_api::kAeadTagBytes> tag_out) override;
  CryptoResult aead_open(Key key, std::span<const std::uint8_t, qorv_host_api::kAeadNonceBytes> nonce,
                         std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> ciphertext,
                         std::span<const std::uint8_t, qorv_host_api::kAeadTagBytes> tag,
                         std::span<std::uint8_t> plaintext_out) override;
  std::expected<bool, qorv_host_api::PacketCryptoError> constant_time_equal(
      std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) override;
  void cleanse_secret(std::span<std::uint8_t> buffer) override;

  // PhysicsWorld: each operation calls one function of the physics groups and
  // maps its status; an absent function is Unavailable.
  using PhysicsResult = std::expected<void, qorv_host_api::HostPhysicsError>;
  PhysicsResult create_physics_world(qorv_host_api::PhysicsVector3 gravity) override;
  void destroy_physics_world() override;
  PhysicsResult create_physics_body(const qorv_host_api::PhysicsBodySpec& request) override;
  PhysicsResult prepare_physics_body_variant(const qorv_host_api::PhysicsBodyVariantSpec& request) override;
  PhysicsResult select_physics_body_variant(qorv_host_api::PhysicsBodyId id, std::uint8_t variant) override;
  PhysicsResult create_physics_heightfield(const qorv_host_api::PhysicsHeightfieldSpec& request) override;
  PhysicsResult destroy_physics_body(qorv_host_api::PhysicsBodyId id) override;
  PhysicsResult set_physics_body_transform(qorv_host_api::PhysicsBodyId id,
                                           const qorv_host_api::PhysicsTransform& transform) override;
  PhysicsResult set_physics_body_angular_velocity(qorv_host_api::PhysicsBodyId id,
                                                  qorv_host_api::PhysicsVector3 velocity) override;
  PhysicsResult set_physics_body_active(qorv_host_api::PhysicsBodyId id, bool active) override;
  PhysicsResult step_physics_world(float time_step, qorv_host_api::PhysicsEventSink& sink) override;

  // Clipboard and text measurement (groups filled by the desktop host's
  // providers).
  std::expected<void, qorv_host_api::ClipboardError> write_clipboard(std::string_view text) override;
  std::expected<std::optional<std::string>, qorv_host_api::ClipboardError> read_clipboard() override;
  std::optional<qorv_host_api::TextMeasurement> measure_text(const qorv_host_api::TextMeasureRequest& request) override;

  // Residency bridge. The grant source handed to the residency is the
  // installed grant set when there is one, else the host's grant function.
  using SessionResult = std::expected<std::unique_ptr<qorv_residency::ResourceSession>, residency::ResourceError>;
  SessionResult open_residency(const qorv_residency::ResourceManifest& manifest,
                               const qorv_residency::ResidencyLimits& limits) override;
  SessionResult open_residency_with_model_uris(const qorv_residency::ResourceManifest& manifest,
                                               const qorv_residency::ResidencyLimits& limits,
                                               std::vector<residency::ModelUriBinding> bindings) override;
  ResidencyResult queue_residency_extension(qorv_residency::ResourceManifest manifest,
                                            std::vector<residency::ModelUriBinding> bindings) override;
  ResidencyResult queue_residency_extension_with_grants(qorv_residency::ResourceManifest manifest,
                                                        std::vector<residency::ModelUriBinding> bindings,
                                                        residency::ResidencyGrants grants) override;
  ResidencyResult queue_residency_retirement(qorv_residency::ResourceManifest manifest) override;
  std::optional<ResidencyResult> take_residency_extension_result() override;

  // Presentation side, exit, graphics and recording.
  std::optional<qorv_host_api::PresentationSurfaceSnapshot> read_presentation_surface() override;
  std::optional<qorv_host_api::DisplayMetrics> read_display_metrics() override;
  std::optional<qorv_host_api::LocalLightingTelemetry> read_local_lighting_telemetry() override;
  bool request_exit() override;
  std::optional<qorv_host_api::GraphicsSettings> graphics_settings() override;
  qorv_host_api::GraphicsQualitySave save_graphics_quality(qorv_host_api::GraphicsQuality quality) override;
  bool sound_output_available() override;
  std::optional<qorv_host_api::GameplayRecordingSnapshot> gameplay_recording_snapshot() override;
  bool start_gameplay_recording(const qorv_host_api::GameplayRecordingRequest& request) override;
  bool stop_gameplay_recording() override;
  bool perform_gameplay_recording_action(std::uint8_t action) override;

 private:
  RawProductHost() = default;

  // Residency slot.
  std::optional<residency::NativeResidencyHost> residency_;
  std::vector<residency::ModelUriBinding> model_bindings_;
  std::optional<qorv_host_api::ResourceGrantSet> grants_;
  residency::RequestSlot residency_request_;
  bool initialized_ = false;
  bool initializing_ = false;

  std::uint32_t table_version_ = 0;
  std::uint32_t declared_size_ = 0;
  void* clock_context_ = nullptr;
  ClockFunction clock_ = nullptr;
  std::array<HostGroupEntry, qorv_host_api::kHostGroupCount> groups_{};
};

}  // namespace qorv_entry_abi
