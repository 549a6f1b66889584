#pragma once
// GameArenaLibrary: the client's read grants for the packaged arenas and the
// worker threads that turn an arena's package (its runtime arena document)
// into a prepared candidate, and that retire or rebase arena residency,
// without blocking the main thread.
//
// Five kinds of worker, at most one at a time:
//   "qorv-initial-arena"      the start-up arena (`request_initial`, `poll_scene`)
//   "qorv-frontend-arena"     an arena chosen in the title frontend (`request_frontend`, `poll_scene`)
//   "qorv-preinstalled-arena" the arena a server's offer names, installed (`store_offer`, `poll`)
//                             or downloaded and proved (`store_downloaded`, `poll`)
//   "qorv-arena-retirement"   a pruned resource manifest (`poll_retirement`)
//   "qorv-arena-residency"    a sector manifest rebased onto the current manifest (`poll_rebase`)
//
// Every operation runs on the main thread and never blocks: a worker is
// joined only after it has marked its result done. Each worker owns its
// inputs and shares only its cancel flag and result slot with the main
// thread; grants, manifests and the preparation context are shared
// read-only. Dropping the library cancels and joins every worker.
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "qorv_game_product/arena/arena_catalogue.h"
#include "qorv_game_product/arena/arena_owner.h"
#include "qorv_game_product/arena/sector_residency_manifest.h"
#include "qorv_host_api/product_host.h"
#include "qorv_protocol/map_offer.h"
#include "qorv_residency/resource_error.h"
#include "qorv_residency/resource_manifest.h"
#include "veva_varu/bounded_vec.h"
#include "veva_varu/worker.h"

namespace qorv_game_product::arena_library {

// The largest arena package read: 32 MiB.
inline constexpr std::size_t kMaxPackageBytes = 33'554'432;
// Resource kind of an arena package grant (the initial package without a
// locator, a catalogue entry's with its path).
inline constexpr std::uint32_t kArenaResourceKind = 12;

using Sha256 = std::array<std::uint8_t, 32>;
using arena_owner::GameArenaCandidate;
using arena_sector_residency::SectorResidencyManifest;
using ManifestHandle = std::shared_ptr<const qorv_residency::ResourceManifest>;
using SectorHandle = std::shared_ptr<const SectorResidencyManifest>;
// The arena of a downloaded map package proved to be the offered map, shared
// read-only with the worker that makes it a candidate.
using DownloadedArena = std::shared_ptr<const qorv_arena_data::PreparedArena>;

// The client's residency manifest and the session's source-memory budget,
// into which the workers bind sector models.
using PreparationContext = arena_sector_residency::BindingContext;

// Why a preparation failed; the variants in declaration order.
enum class GameArenaLibraryErrorKind : std::uint8_t {
  Allocation,
  Arena,  // carries a GameArenaError
  Busy,
  Cancelled,
  IdentityMismatch,
  InvalidLocator,
  MissingPreinstalled,
  Resource,  // carries the package read's HostResourceError
  TransferPolicy,
  Unavailable,
  Worker,
};

struct GameArenaLibraryError {
  GameArenaLibraryErrorKind kind = GameArenaLibraryErrorKind::Worker;
  arena_owner::GameArenaError arena{};         // Arena only
  qorv_host_api::HostResourceError resource{};  // Resource only

  static GameArenaLibraryError of(GameArenaLibraryErrorKind kind) { return {kind, {}, {}}; }
  friend bool operator==(const GameArenaLibraryError&, const GameArenaLibraryError&) = default;
};

// The debug form written into the callers' log lines: "Cancelled",
// "Arena(Admission(ValidationFailed))", "Resource(Capacity { capacity: 33554432,
// required: 33554433 })".
std::string debug_string(const GameArenaLibraryError& error);
// The variant name alone ("Resource").
std::string_view variant_name(GameArenaLibraryErrorKind kind);

// The host's read grant of one catalogue entry's package, and the entry's
// artifact digest by which the library finds it.
struct GrantedArena {
  qorv_host_api::ResourceReadGrant reader;
  Sha256 artifact_sha256{};
};

// What the frontend asked for.
struct FrontendTarget {
  std::string path;
  std::string arena_id;
  Sha256 artifact_sha256{};
  friend bool operator==(const FrontendTarget&, const FrontendTarget&) = default;
};

// The two kinds of preparation `poll_scene` reports.
enum class SceneKind : std::uint8_t { Frontend = 0, Initial = 1 };

using CandidateResult = std::expected<std::unique_ptr<GameArenaCandidate>, GameArenaLibraryError>;

// A finished initial or frontend preparation: its target (none for the
// initial kind) and the candidate.
struct PreparedScene {
  std::optional<FrontendTarget> target;
  std::unique_ptr<GameArenaCandidate> candidate;
};

// A server-requested arena, ready: the offer it answers and the candidate.
struct ReadyArena {
  qorv_protocol::MapOffer offer;
  std::unique_ptr<GameArenaCandidate> candidate;
};

// What `request_initial` did.
enum class InitialRequest : std::uint8_t {
  Started,
  NoPackage,  // the host has no initial arena package
  Refused,    // the library is not idle, the host failed the grant, or no thread
};

// What `request_frontend` did when it did not fail.
enum class FrontendRequest : std::uint8_t {
  Started,
  NotNow,  // the library is not idle: ask again on a later frame
};

// ---- retirement and rebase ----------------------------------------------------

// Prune `manifest` down to what `kept` and the two sector manifests need.
// Two requests are the same when each handle names the same object (or both
// are absent) and the kept lists are the same object or equal in order.
struct RetirementRequest {
  ManifestHandle manifest;
  std::shared_ptr<const std::vector<qorv_residency::ResourceId>> kept;
  SectorHandle prefetched_sectors;
  SectorHandle active_sectors;
};
bool same_request(const RetirementRequest& a, const RetirementRequest& b);

// The smaller manifest, or null when nothing would be removed.
using RetirementResult = std::expected<ManifestHandle, qorv_residency::ResourceError>;

struct RetirementCompletion {
  RetirementRequest request;
  RetirementResult result;
};

// Re-express `sectors` against `manifest`. The same when both handles name
// the same objects.
struct RebaseRequest {
  ManifestHandle manifest;
  SectorHandle sectors;
};
bool same_request(const RebaseRequest& a, const RebaseRequest& b);

using RebaseResult = std::expected<SectorHandle, qorv_residency::ResourceError>;

struct RebaseCompletion {
  RebaseResult result;
  RebaseRequest request;
};

// ---- worker bodies (run on any thread) -----------------------------------------

// Reads a whole package (at most 32 MiB) under `cancel`: Cancelled, Resource
// for a read error (Capacity for a larger package), Unavailable for an
// absent or empty one.
std::expected<veva_varu::BoundedVec<std::uint8_t>, GameArenaLibraryError> read_requested(
    qorv_host_api::WorkerResourceReader& reader, const std::atomic<bool>& cancel);

namespace initial {
// The body of the initial and frontend workers: read, prepare (against the
// expected gameplay digest when given), bind sector models with a context.
CandidateResult prepare_scene(qorv_host_api::WorkerResourceReader& reader, const std::atomic<bool>& cancel,
                              const std::optional<Sha256>& expected_gameplay,
                              const std::optional<PreparationContext>& context);
}  // namespace initial

// The body of the server-requested worker: read, prepare against the offer's
// gameplay digest, check the candidate is the offered preinstalled map, bind
// sector models with a context.
CandidateResult prepare_requested(qorv_host_api::WorkerResourceReader& reader, const std::atomic<bool>& cancel,
                                  const qorv_protocol::MapOffer& offer,
                                  const std::optional<PreparationContext>& context);

// The body of the server-requested worker for a downloaded map: a candidate
// from (a copy of) the proved package's arena, checked to be the offered
// map (IdentityMismatch), with sector models bound with a context.
CandidateResult prepare_downloaded(const qorv_arena_data::PreparedArena& arena, const std::atomic<bool>& cancel,
                                   const qorv_protocol::MapOffer& offer,
                                   const std::optional<PreparationContext>& context);

namespace retirement {
// The retirement worker: the manifest without the dependency groups (class
// 6) and baked terrain (class 7) that neither sector manifest reaches and no
// kept id names. InvalidData for an id a sector manifest names that its own
// manifest lacks, InvalidRequest for a kept id the manifest lacks, Cancelled.
RetirementResult prune(const RetirementRequest& request, const std::atomic<bool>& cancel);
}  // namespace retirement

namespace residency {
// The rebase worker: carries every resource `sectors` needs over to `target`,
// reusing what `target` already holds and giving the groups and terrain it
// lacks new ids after its largest one. InvalidData, InvalidRequest (a model
// `target` does not hold identically), Budget, SourceDenied, Cancelled.
RebaseResult rebase_cancellable(const SectorResidencyManifest& sectors, const ManifestHandle& target,
                                const std::atomic<bool>& cancel);
}  // namespace residency

// ---- the library -------------------------------------------------------------

class GameArenaLibrary {
 public:
  static constexpr std::string_view kInitialThread = "qorv-initial-arena";
  static constexpr std::string_view kFrontendThread = "qorv-frontend-arena";
  static constexpr std::string_view kPreinstalledThread = "qorv-preinstalled-arena";
  static constexpr std::string_view kRetirementThread = "qorv-arena-retirement";
  static constexpr std::string_view kResidencyThread = "qorv-arena-residency";

  // `granted` in catalogue order (fixed for the library's life).
  GameArenaLibrary(std::vector<GrantedArena> granted, std::optional<PreparationContext> context);
  // Clears the pending offer, cancels and joins the retirement, then the
  // rebase, then raises both preparations' flags and joins the
  // server-requested one before the initial or frontend one.
  ~GameArenaLibrary();
  GameArenaLibrary(const GameArenaLibrary&) = delete;
  GameArenaLibrary& operator=(const GameArenaLibrary&) = delete;

  // Idle: any retirement retired (asking raises its cancel flag), no
  // preparation, offer, rebase or retirement held and no kind abandoned.
  bool idle();
  // A preparation, a rebase, a pending offer or an abandoned mark is held:
  // the arena work is not settled. Pure.
  bool busy() const;

  // Starts the start-up arena from the host's initial package (resource kind
  // 12 without a locator), expecting the given digests when present.
  InitialRequest request_initial(qorv_host_api::LogicalResourceSource& host, const std::optional<Sha256>& artifact,
                                 const std::optional<Sha256>& gameplay);
  // Starts the entry's arena from its grant: MissingPreinstalled when no
  // grant carries its artifact digest, Worker when no thread starts.
  std::expected<FrontendRequest, GameArenaLibraryError> request_frontend(
      const arena_catalogue::GameArenaCatalogueEntry& entry);
  // Nothing yet, the finished preparation of `kind`, or its error
  // (Cancelled once after a preparation of that kind was thrown away).
  std::expected<std::optional<PreparedScene>, GameArenaLibraryError> poll_scene(SceneKind kind);

  // Stores a server's offer as the pending one and raises the cancel flag
  // of whatever runs; the same offer again changes nothing.
  void store_offer(const qorv_protocol::MapOffer& offer);
  // The same for an offer of a downloaded map: its arena is prepared from
  // `arena` (the map control's proved package) instead of a grant.
  void store_downloaded(const qorv_protocol::MapOffer& offer, DownloadedArena arena);
  // Drops the pending offer (the current arena already is the offered map)
  // and raises the server-requested worker's cancel flag.
  void clear_offer();
  // Starts preparing the pending offer's arena: MissingPreinstalled without
  // an offer, or without a downloaded arena or a grant of its artifact
  // digest; Worker when no thread starts.
  std::expected<void, GameArenaLibraryError> start_requested();
  // Clears the way for the pending offer (cancelling and joining a rebase, a
  // retirement and an initial or frontend preparation, the last marked
  // abandoned), starts it, and reports the finished preparation: nothing
  // yet, the ready arena, or its error. A matching finished preparation
  // clears the pending offer whatever it delivered, so a failure is reported
  // once; a stale one is dropped and the pending offer started again.
  std::expected<std::optional<ReadyArena>, GameArenaLibraryError> poll();

  // Starts, keeps or cancels the retirement worker for `request` and
  // returns a completion only for exactly the request still given.
  std::optional<RetirementCompletion> poll_retirement(std::optional<RetirementRequest> request);
  // True when no retirement remains (none ran, or the finished one has now
  // been joined); raises a running retirement's cancel flag first.
  bool retire_retirement();
  // Raises the cancel flag of a running preparation of `kind`; it then ends
  // Cancelled and is reported by `poll_scene`.
  void cancel_preparation(SceneKind kind);
  // Without a pending offer, joins and drops preparations whose cancel flag
  // is set and that have finished; an initial or frontend one is marked
  // abandoned under its own kind.
  void retire_abandoned_preparation();
  // The same pattern for the rebase worker.
  std::optional<RebaseCompletion> poll_rebase(std::optional<RebaseRequest> request);

  // The client replaces the context each frame (or clears it); a worker
  // keeps the one it started with.
  void set_preparation_context(std::optional<PreparationContext> context) { context_ = std::move(context); }
  const std::optional<PreparationContext>& preparation_context() const { return context_; }

  const std::vector<GrantedArena>& granted() const { return granted_; }
  const std::optional<qorv_protocol::MapOffer>& pending_offer() const { return pending_offer_; }
  bool abandoned(SceneKind kind) const { return abandoned_[static_cast<std::size_t>(kind)]; }
  bool preparing(SceneKind kind) const;
  bool preparing_requested() const { return preinstalled_.has_value(); }
  bool retiring() const { return retirement_.has_value(); }
  bool rebasing() const { return rebase_.has_value(); }

 private:
  struct ActiveFrontendPreparation {
    veva_varu::Worker<CandidateResult> worker;
    std::optional<FrontendTarget> target;        // the frontend kind's
    std::optional<Sha256> expected_artifact;     // the initial kind's
    SceneKind kind() const { return target ? SceneKind::Frontend : SceneKind::Initial; }
  };
  struct ActivePreparation {
    veva_varu::Worker<CandidateResult> worker;
    qorv_protocol::MapOffer offer;
  };
  struct ActiveRetirement {
    RetirementRequest request;
    veva_varu::Worker<RetirementResult> worker;
  };
  struct ActiveRebase {
    RebaseRequest request;
    veva_varu::Worker<RebaseResult> worker;
  };

  const GrantedArena* granted_with(const Sha256& artifact) const;
  // Drops the pending offer and the downloaded arena with it.
  void drop_offer();

  std::optional<ActiveFrontendPreparation> frontend_;
  std::optional<ActiveRebase> rebase_;
  std::vector<GrantedArena> granted_;
  std::optional<ActiveRetirement> retirement_;
  std::optional<PreparationContext> context_;
  std::optional<qorv_protocol::MapOffer> pending_offer_;
  DownloadedArena pending_download_;  // set only with a downloaded map's offer
  std::optional<ActivePreparation> preinstalled_;
  std::array<bool, 2> abandoned_{};  // by SceneKind
};

}  // namespace qorv_game_product::arena_library
