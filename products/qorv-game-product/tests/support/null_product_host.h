/*
 * Gives tests a concrete ProductHost whose overrides all go through one helper, unavailable<R>(),
 * which picks the answer from the return type alone. A void operation does nothing, a
 * std::expected result carries a value-initialised error, and any other type comes back
 * value-initialised. The overrides ignore their arguments, leave callers' buffers unwritten and
 * keep no state, so calls may come in any order and repeat with the same answer. A test overrides
 * the operations its subject depends on, and operations that depend on one another have to be
 * overridden together.
 */
#pragma once
// A ProductHost that offers no service: every operation answers as a host
// without that service would (absent, unavailable, false, zero). Tests derive
// from it and override what they drive. Generated from the interface; keep
// the list in the interface's order.
#include <memory>
#include <type_traits>

#include "qorv_host_api/product_host.h"
#include "qorv_residency/model_uri_binding.h"
#include "qorv_residency/residency_limits.h"
#include "qorv_residency/resource_error.h"
#include "qorv_residency/resource_id.h"
#include "qorv_residency/resource_manifest.h"
#include "qorv_residency/resource_session.h"

namespace qorv_game_product_testing {

template <typename T>
struct is_expected : std::false_type {};
// Matches a std::expected of any value type, void included, and sees through aliases, since an
// alias is the same type. A std::optional does not match, even when it holds a std::expected.
template <typename T, typename E>
struct is_expected<std::expected<T, E>> : std::true_type {};

// Chooses the answer at compile time from R, so each override passes its own return type. For
// example, bool gives false, std::optional<DisplayMetrics> gives an empty optional, and
// std::expected<void, DocumentError> gives a failure holding DocumentError{}. A result type, or
// the error type of a std::expected, that cannot be value-initialised does not compile here and
// needs a branch of its own.
template <typename R>
R unavailable() {
  // The branches not taken are discarded when the template is instantiated, so typename
  // R::error_type is looked up only for a std::expected, and void never reaches R{}.
  if constexpr (std::is_void_v<R>) {
    return;
  } else if constexpr (is_expected<R>::value) {
    // Without this branch a std::expected would fall through to R{}, which is a success:
    // std::expected<void, E>{} has a value, and one of a std::unique_ptr would hand back a null
    // writer or session as if it had been acquired. The error is value-initialised, so for an
    // enumeration it is the value zero; a test that cares which error it gets overrides the
    // operation.
    return std::unexpected(typename R::error_type{});
  } else {
    // Gives zero or false for scalars and an empty optional. For a class or enumeration such as
    // GraphicsQualitySave, that type decides what its value-initialised form means, not this
    // helper.
    return R{};
  }
}

// Every signature below is in qorv_host_api's namespace.
using namespace qorv_host_api;  // NOLINT: the generated signatures name its types unqualified

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

// Each operation is marked override, so a signature that changes in ProductHost stops this class
// compiling instead of leaving a stale overload beside the new one. Parameters keep their names
// although unused, which is why the unused-parameter warning is switched off around the class and
// restored after it. There are no data members, so one instance can serve several subjects with no
// carry-over.
class NullProductHost : public qorv_host_api::ProductHost {
 public:
  virtual ~NullProductHost() = default;

  std::expected<std::unique_ptr<WorkerArtifactBundleWriter>, ArtifactBundleError> acquire_artifact_bundle_writer(const ArtifactBundleNamespace& name_space) override { return unavailable<std::expected<std::unique_ptr<WorkerArtifactBundleWriter>, ArtifactBundleError>>(); }
  std::expected<ArtifactBundlePublication, ArtifactBundleError> publish_artifact_bundle( const ArtifactBundleRequest& request) override { return unavailable<std::expected<ArtifactBundlePublication, ArtifactBundleError>>(); }
  // Zero at every call, so this clock stands still: two readings differ by 0, and a positive
  // timeout measured with it does not elapse. A test of timing overrides it with a clock it can
  // advance.
  std::uint64_t monotonic_nanoseconds() override { return unavailable<std::uint64_t>(); }
  std::expected<std::uint64_t, HostTimeError> unix_seconds() override { return unavailable<std::expected<std::uint64_t, HostTimeError>>(); }
  // Fails without touching the buffer, so what the caller had there before the call is still there
  // afterwards. The same holds for the other operations that fill a buffer or an output span.
  std::expected<ContentRead, HostContentError> read_content(std::uint32_t kind, veva_varu::BoundedVec<std::uint8_t>& buffer) override { return unavailable<std::expected<ContentRead, HostContentError>>(); }
  std::expected<std::unique_ptr<WorkerContentStoreWriter>, ContentStoreError> acquire_content_store_writer() override { return unavailable<std::expected<std::unique_ptr<WorkerContentStoreWriter>, ContentStoreError>>(); }
  // No stage is remembered between this call and the append, commit, poll and discard operations
  // below; each fails by itself. A fake that lets a stage open also has to override the later
  // steps its subject calls, or the sequence breaks at the first one left out.
  std::expected<ContentStageOpen, ContentStoreError> open_content_stage(const ContentPackageRef& package) override { return unavailable<std::expected<ContentStageOpen, ContentStoreError>>(); }
  std::expected<std::uint64_t, ContentStoreError> append_content_stage( const ContentPackageRef& package, std::uint64_t offset, std::span<const std::uint8_t> chunk) override { return unavailable<std::expected<std::uint64_t, ContentStoreError>>(); }
  std::expected<void, ContentStoreError> read_content_store(const ContentPackageRef& package, ContentStoreLocation location, std::span<std::uint8_t> buffer) override { return unavailable<std::expected<void, ContentStoreError>>(); }
  std::expected<void, ContentStoreError> read_content_store_range(const ContentPackageRef& package, ContentStoreLocation location, std::uint64_t offset, std::span<std::uint8_t> buffer) override { return unavailable<std::expected<void, ContentStoreError>>(); }
  std::expected<ContentCommit, ContentStoreError> commit_content_stage(const ContentPackageRef& package) override { return unavailable<std::expected<ContentCommit, ContentStoreError>>(); }
  std::expected<void, ContentStoreError> start_content_stage_commit(const ContentPackageRef& package) override { return unavailable<std::expected<void, ContentStoreError>>(); }
  std::expected<ContentCommitPoll, ContentStoreError> poll_content_stage_commit() override { return unavailable<std::expected<ContentCommitPoll, ContentStoreError>>(); }
  std::expected<void, ContentStoreError> discard_content_stage(const ContentPackageRef& package) override { return unavailable<std::expected<void, ContentStoreError>>(); }
  std::expected<void, ContentTransferError> start_content_download(const ContentDownloadRequest& request) override { return unavailable<std::expected<void, ContentTransferError>>(); }
  std::expected<ContentDownloadProgress, ContentTransferError> poll_content_download( ContentDownloadBuffer& buffer, std::uint64_t budget) override { return unavailable<std::expected<ContentDownloadProgress, ContentTransferError>>(); }
  // Does nothing, so a subject may stop on any path, including after start_content_download has
  // failed, and more than once.
  void stop_content_download() override { return unavailable<void>(); }
  std::expected<std::uint16_t, ContentTransferError> start_content_server( const ContentServerRequest& request) override { return unavailable<std::expected<std::uint16_t, ContentTransferError>>(); }
  std::expected<ContentServerPoll, ContentTransferError> poll_content_server(std::uint64_t budget) override { return unavailable<std::expected<ContentServerPoll, ContentTransferError>>(); }
  void stop_content_server() override { return unavailable<void>(); }
  // Agrees with initialize_community_http, which fails as well. A test that answers true here also
  // overrides the initialize, start and poll operations if its subject is to get past them.
  bool community_http_supported() override { return unavailable<bool>(); }
  std::expected<void, CommunityHttpError> initialize_community_http(std::string_view base_url) override { return unavailable<std::expected<void, CommunityHttpError>>(); }
  std::expected<std::uint32_t, CommunityHttpError> start_community_http( const CommunityHttpRequest& request) override { return unavailable<std::expected<std::uint32_t, CommunityHttpError>>(); }
  // The type allows an error, a success without a response and a success with one. The helper
  // looks only at the outer std::expected, so the answer is the error; an override that wants
  // success without a response returns std::nullopt. select_document, grant_resource, read_input
  // and read_clipboard follow the same pattern.
  std::expected<std::optional<CommunityHttpResponse>, CommunityHttpError> poll_community_http( CommunityHttpResponseBuffer& buffer) override { return unavailable<std::expected<std::optional<CommunityHttpResponse>, CommunityHttpError>>(); }
  void shutdown_community_http() override { return unavailable<void>(); }
  std::expected<DocumentWriteGrant, DocumentError> grant_document_write(std::string_view path) override { return unavailable<std::expected<DocumentWriteGrant, DocumentError>>(); }
  std::expected<ResourceReadGrant, DocumentError> grant_document_read(std::string_view path) override { return unavailable<std::expected<ResourceReadGrant, DocumentError>>(); }
  std::expected<std::optional<DocumentPath>, DocumentError> select_document( const DocumentDialogRequest& request) override { return unavailable<std::expected<std::optional<DocumentPath>, DocumentError>>(); }
  std::expected<void, DocumentError> read_document(const DocumentPath& path, veva_varu::BoundedVec<std::uint8_t>& buffer) override { return unavailable<std::expected<void, DocumentError>>(); }
  std::expected<void, DocumentError> write_document_atomic(const DocumentPath& path, std::span<const std::uint8_t> bytes) override { return unavailable<std::expected<void, DocumentError>>(); }
  std::expected<std::optional<ResourceReadGrant>, HostResourceError> grant_resource( const HostResourceRequest& request) override { return unavailable<std::expected<std::optional<ResourceReadGrant>, HostResourceError>>(); }
  std::expected<ResourceRead, HostResourceError> read_resource(const HostResourceRequest& request, veva_varu::BoundedVec<std::uint8_t>& buffer) override { return unavailable<std::expected<ResourceRead, HostResourceError>>(); }
  std::expected<SecretValue, HostNetworkError> read_secret(const SecretReference& reference) override { return unavailable<std::expected<SecretValue, HostNetworkError>>(); }
  // Logging fails too, so a subject that passes log errors on stops at its first log line. Its
  // test overrides this with a success, or with a recorder of the messages.
  std::expected<void, HostLogError> write_log(std::uint32_t level, std::string_view category, HostLogMessage message) override { return unavailable<std::expected<void, HostLogError>>(); }
  std::expected<std::optional<HostInputSnapshot>, HostInputError> read_input() override { return unavailable<std::expected<std::optional<HostInputSnapshot>, HostInputError>>(); }
  std::expected<PreferenceRead, HostResourceError> read_preference( std::string_view key, veva_varu::BoundedVec<std::uint8_t>& buffer) override { return unavailable<std::expected<PreferenceRead, HostResourceError>>(); }
  // Nothing is stored, so a write and a following read_preference both fail. A round trip needs
  // two overrides that share a store.
  std::expected<PreferenceWrite, HostResourceError> write_preference(std::string_view key, std::string_view value) override { return unavailable<std::expected<PreferenceWrite, HostResourceError>>(); }
  std::expected<ResourceReadGrant, RecoveryError> grant_recovery_read(const RecoveryKey& key) override { return unavailable<std::expected<ResourceReadGrant, RecoveryError>>(); }
  std::expected<RecoveryRead, RecoveryError> read_recovery(const RecoveryKey& key, veva_varu::BoundedVec<std::uint8_t>& buffer) override { return unavailable<std::expected<RecoveryRead, RecoveryError>>(); }
  // The token is dropped with the bytes, and poll_recovery fails as well, so no completion comes
  // back for it. A fake that accepts the write has to keep the token if its own poll is to report
  // on it.
  std::expected<void, RecoveryError> start_recovery_write(const RecoveryKey& key, RecoveryJobToken token, std::span<const std::uint8_t> bytes) override { return unavailable<std::expected<void, RecoveryError>>(); }
  std::expected<void, RecoveryError> start_recovery_discard(const RecoveryKey& key, RecoveryJobToken token) override { return unavailable<std::expected<void, RecoveryError>>(); }
  std::expected<RecoveryPoll, RecoveryError> poll_recovery() override { return unavailable<std::expected<RecoveryPoll, RecoveryError>>(); }
  std::expected<void, HostNetworkError> initialize_transport(const TransportConfiguration& configuration) override { return unavailable<std::expected<void, HostNetworkError>>(); }
  void shutdown_transport() override { return unavailable<void>(); }
  std::expected<DatagramPoll, HostNetworkError> poll_datagram(ReceivedDatagram& received) override { return unavailable<std::expected<DatagramPoll, HostNetworkError>>(); }
  std::expected<void, HostNetworkError> send_datagram(const DatagramEndpoint& endpoint, std::span<const std::uint8_t> payload) override { return unavailable<std::expected<void, HostNetworkError>>(); }
  std::expected<NetworkAddress, HostNetworkError> resolve_equivalent_peer( const DatagramEndpoint& configured, const DatagramEndpoint& received) override { return unavailable<std::expected<NetworkAddress, HostNetworkError>>(); }
  // Writes no bytes and says so through the error. A test that needs repeatable keys or nonces
  // overrides this with a fixed fill and returns success.
  std::expected<void, HostNetworkError> secure_random(std::span<std::uint8_t> buffer) override { return unavailable<std::expected<void, HostNetworkError>>(); }
  // In step with the crypto operations below that return a std::expected, all of which fail.
  // Overriding this alone sends a subject on to operations that still answer with an error.
  bool packet_crypto_available() override { return unavailable<bool>(); }
  std::expected<void, PacketCryptoError> hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> message, std::span<std::uint8_t, kCryptoKeyBytes> out) override { return unavailable<std::expected<void, PacketCryptoError>>(); }
  std::expected<void, PacketCryptoError> hkdf_sha256(std::span<const std::uint8_t> input_key_material, std::span<const std::uint8_t> salt, std::span<const std::uint8_t> info, std::span<std::uint8_t> out) override { return unavailable<std::expected<void, PacketCryptoError>>(); }
  std::expected<void, PacketCryptoError> generate_x25519_key_pair( std::span<std::uint8_t, kCryptoKeyBytes> private_key_out, std::span<std::uint8_t, kCryptoKeyBytes> public_key_out) override { return unavailable<std::expected<void, PacketCryptoError>>(); }
  std::expected<void, PacketCryptoError> x25519(std::span<const std::uint8_t, kCryptoKeyBytes> private_key, std::span<const std::uint8_t, kCryptoKeyBytes> peer_public_key, std::span<std::uint8_t, kCryptoKeyBytes> shared_out) override { return unavailable<std::expected<void, PacketCryptoError>>(); }
  std::expected<void, PacketCryptoError> aead_seal(std::span<const std::uint8_t, kCryptoKeyBytes> key, std::span<const std::uint8_t, kAeadNonceBytes> nonce, std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> plaintext, std::span<std::uint8_t> ciphertext_out, std::span<std::uint8_t, kAeadTagBytes> tag_out) override { return unavailable<std::expected<void, PacketCryptoError>>(); }
  std::expected<void, PacketCryptoError> aead_open(std::span<const std::uint8_t, kCryptoKeyBytes> key, std::span<const std::uint8_t, kAeadNonceBytes> nonce, std::span<const std::uint8_t> associated_data, std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t, kAeadTagBytes> tag, std::span<std::uint8_t> plaintext_out) override { return unavailable<std::expected<void, PacketCryptoError>>(); }
  // An error and not false, although the value type is bool: the caller can tell that no
  // comparison took place from two spans that differ.
  std::expected<bool, PacketCryptoError> constant_time_equal(std::span<const std::uint8_t> first, std::span<const std::uint8_t> second) override { return unavailable<std::expected<bool, PacketCryptoError>>(); }
  // Leaves the bytes of the buffer as they were. A test that checks whether a secret is wiped
  // overrides this and writes the zeros or notes the call itself.
  void cleanse_secret(std::span<std::uint8_t> buffer) override { return unavailable<void>(); }
  // No world is made or tracked, so creating bodies, stepping and destroying give the same answers
  // before this call, after it and after destroy_physics_world.
  std::expected<void, HostPhysicsError> create_physics_world(PhysicsVector3 gravity) override { return unavailable<std::expected<void, HostPhysicsError>>(); }
  void destroy_physics_world() override { return unavailable<void>(); }
  std::expected<void, HostPhysicsError> create_physics_body(const PhysicsBodySpec& request) override { return unavailable<std::expected<void, HostPhysicsError>>(); }
  std::expected<void, HostPhysicsError> prepare_physics_body_variant(const PhysicsBodyVariantSpec& request) override { return unavailable<std::expected<void, HostPhysicsError>>(); }
  std::expected<void, HostPhysicsError> select_physics_body_variant(PhysicsBodyId id, std::uint8_t variant) override { return unavailable<std::expected<void, HostPhysicsError>>(); }
  std::expected<void, HostPhysicsError> create_physics_heightfield(const PhysicsHeightfieldSpec& request) override { return unavailable<std::expected<void, HostPhysicsError>>(); }
  std::expected<void, HostPhysicsError> destroy_physics_body(PhysicsBodyId id) override { return unavailable<std::expected<void, HostPhysicsError>>(); }
  std::expected<void, HostPhysicsError> set_physics_body_transform(PhysicsBodyId id, const PhysicsTransform& transform) override { return unavailable<std::expected<void, HostPhysicsError>>(); }
  std::expected<void, HostPhysicsError> set_physics_body_angular_velocity(PhysicsBodyId id, PhysicsVector3 velocity) override { return unavailable<std::expected<void, HostPhysicsError>>(); }
  std::expected<void, HostPhysicsError> set_physics_body_active(PhysicsBodyId id, bool active) override { return unavailable<std::expected<void, HostPhysicsError>>(); }
  std::expected<void, HostPhysicsError> step_physics_world(float time_step, PhysicsEventSink& sink) override { return unavailable<std::expected<void, HostPhysicsError>>(); }
  std::expected<void, ClipboardError> write_clipboard(std::string_view text) override { return unavailable<std::expected<void, ClipboardError>>(); }
  std::expected<std::optional<std::string>, ClipboardError> read_clipboard() override { return unavailable<std::expected<std::optional<std::string>, ClipboardError>>(); }
  std::optional<TextMeasurement> measure_text(const TextMeasureRequest& request) override { return unavailable<std::optional<TextMeasurement>>(); }
  std::expected<std::unique_ptr<qorv_residency::ResourceSession>, qorv_residency::ResourceError> open_residency(const qorv_residency::ResourceManifest& manifest, const qorv_residency::ResidencyLimits& limits) override { return unavailable<std::expected<std::unique_ptr<qorv_residency::ResourceSession>, qorv_residency::ResourceError>>(); }
  std::expected<std::unique_ptr<qorv_residency::ResourceSession>, qorv_residency::ResourceError> open_residency_with_model_uris(const qorv_residency::ResourceManifest& manifest, const qorv_residency::ResidencyLimits& limits, std::vector<qorv_residency::ModelUriBinding> bindings) override { return unavailable<std::expected<std::unique_ptr<qorv_residency::ResourceSession>, qorv_residency::ResourceError>>(); }
  // ResidencyResult goes through the same choice as the other types: if it is an alias of a
  // std::expected the answer is a failure, otherwise it is value-initialised. The manifest and
  // bindings are taken by value and are gone when the call ends; nothing stays queued.
  ResidencyResult queue_residency_extension(qorv_residency::ResourceManifest manifest, std::vector<qorv_residency::ModelUriBinding> bindings) override { return unavailable<ResidencyResult>(); }
  ResidencyResult queue_residency_extension_with_grants(qorv_residency::ResourceManifest manifest, std::vector<qorv_residency::ModelUriBinding> bindings, std::vector<ResidencyGrant> grants) override { return unavailable<ResidencyResult>(); }
  ResidencyResult queue_residency_retirement(qorv_residency::ResourceManifest manifest) override { return unavailable<ResidencyResult>(); }
  // Empty at every call, since the queue operations above keep nothing. A subject that waits for a
  // result goes on waiting unless the test overrides this or bounds the wait.
  std::optional<ResidencyResult> take_residency_extension_result() override { return unavailable<std::optional<ResidencyResult>>(); }
  std::optional<PresentationSurfaceSnapshot> read_presentation_surface() override { return unavailable<std::optional<PresentationSurfaceSnapshot>>(); }
  std::optional<DisplayMetrics> read_display_metrics() override { return unavailable<std::optional<DisplayMetrics>>(); }
  std::optional<LocalLightingTelemetry> read_local_lighting_telemetry() override { return unavailable<std::optional<LocalLightingTelemetry>>(); }
  bool request_exit() override { return unavailable<bool>(); }
  std::optional<GraphicsSettings> graphics_settings() override { return unavailable<std::optional<GraphicsSettings>>(); }
  GraphicsQualitySave save_graphics_quality(GraphicsQuality quality) override { return unavailable<GraphicsQualitySave>(); }
  bool sound_output_available() override { return unavailable<bool>(); }
  // Stays empty after start_gameplay_recording, which returns false and records nothing. A fake
  // recorder overrides snapshot, start and stop together so that they agree.
  std::optional<GameplayRecordingSnapshot> gameplay_recording_snapshot() override { return unavailable<std::optional<GameplayRecordingSnapshot>>(); }
  bool start_gameplay_recording(const GameplayRecordingRequest& request) override { return unavailable<bool>(); }
  bool stop_gameplay_recording() override { return unavailable<bool>(); }
  bool perform_gameplay_recording_action(std::uint8_t action) override { return unavailable<bool>(); }
};

#pragma GCC diagnostic pop

}  // namespace qorv_game_product_testing
