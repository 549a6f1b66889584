// The arena library's preparations: the package read, the three preparation
// workers, their requests and polls, and the teardown.
#include "qorv_game_product/arena/arena_library.h"

#include <new>
#include <string_view>
#include <utility>

#include "qorv_client_network/session/map_package.h"
#include "veva_varu/panic.h"

namespace qorv_game_product::arena_library {

namespace {

using Kind = GameArenaLibraryErrorKind;

std::unexpected<GameArenaLibraryError> fail(Kind kind) { return std::unexpected(GameArenaLibraryError::of(kind)); }

// Keeps the arena error beside the kind, so that debug_string can print it in parentheses; the
// resource error stays at its default.
std::unexpected<GameArenaLibraryError> arena_failure(arena_owner::GameArenaError error) {
  return std::unexpected(GameArenaLibraryError{Kind::Arena, error, {}});
}

// The acquire load makes writes that came before a releasing store of the flag visible once this
// returns true.
bool raised(const std::atomic<bool>& cancel) { return cancel.load(std::memory_order_acquire); }

// Binds the candidate's sector models into the context's manifest.
std::expected<void, GameArenaLibraryError> bind(GameArenaCandidate& candidate,
                                                const std::optional<PreparationContext>& context) {
  // Without a context there is no manifest to bind into, and that counts as success: the candidate
  // goes on unbound.
  if (!context) return {};
  if (!arena_sector_residency::bind_sector_models(candidate, *context)) {
    return arena_failure(arena_owner::GameArenaError::Allocation);
  }
  return {};
}

// A new cancel flag, or nothing when memory ran out.
veva_varu::CancelFlag flag() {
  // Running out of memory becomes a null flag, which the callers turn into their own answer:
  // Refused in request_initial, a Worker error in request_frontend and start_requested.
  try {
    return veva_varu::new_cancel_flag();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

}  // namespace

std::string_view variant_name(GameArenaLibraryErrorKind kind) {
  switch (kind) {
    case Kind::Allocation: return "Allocation";
    case Kind::Arena: return "Arena";
    case Kind::Busy: return "Busy";
    case Kind::Cancelled: return "Cancelled";
    case Kind::IdentityMismatch: return "IdentityMismatch";
    case Kind::InvalidLocator: return "InvalidLocator";
    case Kind::MissingPreinstalled: return "MissingPreinstalled";
    case Kind::Resource: return "Resource";
    case Kind::TransferPolicy: return "TransferPolicy";
    case Kind::Unavailable: return "Unavailable";
    case Kind::Worker: return "Worker";
  }
  // Reached only by a value outside the enumerators, since each case above returns.
  return "Worker";
}

// Only Arena and Resource errors carry a detail. An Arena error holding InvalidJson gives
// "Arena(Admission(InvalidJson))", while a Busy error gives just "Busy".
std::string debug_string(const GameArenaLibraryError& error) {
  std::string text(variant_name(error.kind));
  if (error.kind == Kind::Arena) {
    text += '(';
    text += arena_owner::error_name(error.arena);
    text += ')';
  } else if (error.kind == Kind::Resource) {
    text += '(';
    text += qorv_host_api::debug_string(error.resource);
    text += ')';
  }
  return text;
}

// Decides whether a running retirement still serves the caller's request. The kept ids match when
// their handles are equal or when both are set and hold equal contents, so a caller may rebuild
// the same set for each poll without having the worker cancelled.
bool same_request(const RetirementRequest& a, const RetirementRequest& b) {
  if (a.manifest != b.manifest || a.prefetched_sectors != b.prefetched_sectors ||
      a.active_sectors != b.active_sectors) {
    return false;
  }
  if (a.kept == b.kept) return true;
  return a.kept && b.kept && *a.kept == *b.kept;
}

bool same_request(const RebaseRequest& a, const RebaseRequest& b) {
  return a.manifest == b.manifest && a.sectors == b.sectors;
}

// Reads one package into a buffer bounded by kMaxPackageBytes. The flag is looked at before the
// allocation, before the read and after it, because each of these steps can take time.
std::expected<veva_varu::BoundedVec<std::uint8_t>, GameArenaLibraryError> read_requested(
    qorv_host_api::WorkerResourceReader& reader, const std::atomic<bool>& cancel) {
  if (raised(cancel)) return fail(Kind::Cancelled);
  auto buffer = veva_varu::BoundedVec<std::uint8_t>::with_capacity(kMaxPackageBytes);
  if (raised(cancel)) return fail(Kind::Cancelled);
  const auto read = reader.read(buffer, &cancel);
  // Tested before the read's own result, so that a read that failed after a cancel reports
  // Cancelled and not a Resource error.
  if (raised(cancel)) return fail(Kind::Cancelled);
  if (!read) return std::unexpected(GameArenaLibraryError{Kind::Resource, {}, read.error()});
  if (*read == qorv_host_api::WorkerRead::Cancelled) return fail(Kind::Cancelled);
  // A package of zero bytes is treated like an absent one and never reaches the parser.
  if (*read == qorv_host_api::WorkerRead::Absent || buffer.empty()) return fail(Kind::Unavailable);
  return buffer;
}

namespace {

// The view borrows the buffer, so the bytes must outlive each use of it.
std::string_view text_of(const veva_varu::BoundedVec<std::uint8_t>& bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

}  // namespace

namespace initial {

// The worker body for both scene kinds: read, prepare, bind, with a look at the cancel flag
// between the steps. Without an expected gameplay digest the identity check in prepare_candidate
// is skipped. The artifact digest is not compared here but in poll_scene, after the join.
CandidateResult prepare_scene(qorv_host_api::WorkerResourceReader& reader, const std::atomic<bool>& cancel,
                              const std::optional<Sha256>& expected_gameplay,
                              const std::optional<PreparationContext>& context) {
  std::unique_ptr<GameArenaCandidate> candidate;
  {
    // The inner block ends the life of the package bytes before binding starts, so the raw text
    // and the bound models are not held at the same time.
    auto bytes = read_requested(reader, cancel);
    if (!bytes) return std::unexpected(bytes.error());
    auto prepared = arena_owner::prepare_candidate(text_of(*bytes), expected_gameplay);
    if (!prepared) return arena_failure(prepared.error());
    candidate = std::move(*prepared);
  }
  if (raised(cancel)) return fail(Kind::Cancelled);
  if (auto bound = bind(*candidate, context); !bound) return std::unexpected(bound.error());
  if (raised(cancel)) return fail(Kind::Cancelled);
  return candidate;
}

}  // namespace initial

// The worker body for an installed map the server asked for. Unlike prepare_scene it demands the
// offer's gameplay digest every time and also matches the prepared arena against the offer.
CandidateResult prepare_requested(qorv_host_api::WorkerResourceReader& reader, const std::atomic<bool>& cancel,
                                  const qorv_protocol::MapOffer& offer,
                                  const std::optional<PreparationContext>& context) {
  std::unique_ptr<GameArenaCandidate> candidate;
  {
    auto bytes = read_requested(reader, cancel);
    if (!bytes) return std::unexpected(bytes.error());
    auto prepared = arena_owner::prepare_candidate(text_of(*bytes), offer.fields().gameplay_digest.to_bytes());
    if (!prepared) return arena_failure(prepared.error());
    candidate = std::move(*prepared);
  }
  // Compared before binding, so a candidate that does not fit the offer costs no binding work.
  if (!qorv_client_network::session::preinstalled_map_matches_arena(candidate->prepared, offer)) {
    return fail(Kind::IdentityMismatch);
  }
  if (auto bound = bind(*candidate, context); !bound) return std::unexpected(bound.error());
  if (raised(cancel)) return fail(Kind::Cancelled);
  return candidate;
}

// The worker body for a downloaded map. Its arena is already prepared, so nothing is read or
// parsed, and the comparison with the offer is the identity check on this path.
CandidateResult prepare_downloaded(const qorv_arena_data::PreparedArena& arena, const std::atomic<bool>& cancel,
                                   const qorv_protocol::MapOffer& offer,
                                   const std::optional<PreparationContext>& context) {
  if (raised(cancel)) return fail(Kind::Cancelled);
  // prepare_candidate takes its arena by value and moves it into the candidate, so the const arena
  // passed in is copied first.
  auto prepared = arena_owner::prepare_candidate(qorv_arena_data::PreparedArena(arena));
  if (!prepared) return arena_failure(prepared.error());
  std::unique_ptr<GameArenaCandidate> candidate = std::move(*prepared);
  if (!qorv_client_network::session::downloaded_map_matches_arena(candidate->prepared, offer)) {
    return fail(Kind::IdentityMismatch);
  }
  if (raised(cancel)) return fail(Kind::Cancelled);
  if (auto bound = bind(*candidate, context); !bound) return std::unexpected(bound.error());
  if (raised(cancel)) return fail(Kind::Cancelled);
  return candidate;
}

GameArenaLibrary::GameArenaLibrary(std::vector<GrantedArena> granted, std::optional<PreparationContext> context)
    : granted_(std::move(granted)), context_(std::move(context)) {}

GameArenaLibrary::~GameArenaLibrary() {
  // This only empties the offer fields. A running worker holds its own copies of the offer, the
  // arena and the reader, so it is not disturbed.
  drop_offer();
  if (retirement_) {
    retirement_->worker.stop();
    retirement_.reset();
  }
  if (rebase_) {
    rebase_->worker.stop();
    rebase_.reset();
  }
  // Both preparations are cancelled before either is stopped, so the second can already wind down
  // while the first is being stopped.
  if (preinstalled_) preinstalled_->worker.cancel();
  if (frontend_) frontend_->worker.cancel();
  if (preinstalled_) {
    preinstalled_->worker.stop();
    preinstalled_.reset();
  }
  if (frontend_) {
    frontend_->worker.stop();
    frontend_.reset();
  }
}

// The first grant with the digest wins, and null means none was granted. The pointer leads into
// granted_ and holds only while that vector is unchanged.
const GrantedArena* GameArenaLibrary::granted_with(const Sha256& artifact) const {
  for (const GrantedArena& arena : granted_) {
    if (arena.artifact_sha256 == artifact) return &arena;
  }
  return nullptr;
}

// The two fields go together: start_requested takes a null download to mean an installed map, so
// an arena must not outlive the offer it came with.
void GameArenaLibrary::drop_offer() {
  pending_offer_.reset();
  pending_download_.reset();
}

// More than a question: it cancels a running retirement and joins it once finished. A first call
// may therefore return false and a later one true. An abandoned mark also counts as work, so
// poll_scene has to report it before a new scene can start.
bool GameArenaLibrary::idle() {
  return retire_retirement() && !preinstalled_ && !frontend_ && !pending_offer_ && !rebase_ && !retirement_ &&
         !abandoned_[0] && !abandoned_[1];
}

// Changes nothing, and leaves a running retirement out. With only a retirement running this
// returns false, although idle() may return false too until that worker has finished.
bool GameArenaLibrary::busy() const {
  return preinstalled_ || frontend_ || pending_offer_ || rebase_ || abandoned_[0] || abandoned_[1];
}

// Both scene kinds share the one frontend_ slot, so at most one of them is being prepared.
bool GameArenaLibrary::preparing(SceneKind kind) const { return frontend_ && frontend_->kind() == kind; }

// Only raises the flag. The slot stays taken until poll_scene, poll or
// retire_abandoned_preparation joins the worker.
void GameArenaLibrary::cancel_preparation(SceneKind kind) {
  if (preparing(kind)) frontend_->worker.cancel();
}

// Starts the initial scene from whatever package the host grants. NoPackage means the host
// answered without a reader; being occupied, a failed grant, a missing flag and a failed spawn all
// come back as Refused.
InitialRequest GameArenaLibrary::request_initial(qorv_host_api::LogicalResourceSource& host,
                                                 const std::optional<Sha256>& artifact,
                                                 const std::optional<Sha256>& gameplay) {
  if (!idle()) return InitialRequest::Refused;
  const auto grant = host.grant_resource(qorv_host_api::HostResourceRequest{std::nullopt, kArenaResourceKind});
  if (!grant) return InitialRequest::Refused;
  if (!*grant || !**grant) return InitialRequest::NoPackage;
  auto cancel = flag();
  if (!cancel) return InitialRequest::Refused;
  auto worker = veva_varu::Worker<CandidateResult>::spawn(
      std::string(kInitialThread), std::move(cancel),
      [reader = std::move(**grant), gameplay, context = context_](const std::atomic<bool>& stop) {
        return initial::prepare_scene(*reader, stop, gameplay, context);
      });
  if (!worker) return InitialRequest::Refused;
  // There is no target here. The optional artifact digest is stored instead, for poll_scene to
  // compare with the finished candidate.
  frontend_.emplace(ActiveFrontendPreparation{std::move(*worker), std::nullopt, artifact});
  return InitialRequest::Started;
}

std::expected<FrontendRequest, GameArenaLibraryError> GameArenaLibrary::request_frontend(
    const arena_catalogue::GameArenaCatalogueEntry& entry) {
  // NotNow is an answer and not an error: the caller can ask again after the running work has been
  // polled away.
  if (!idle()) return FrontendRequest::NotNow;
  const GrantedArena* granted = granted_with(entry.artifact_sha256);
  if (granted == nullptr) return fail(Kind::MissingPreinstalled);
  auto cancel = flag();
  if (!cancel) return fail(Kind::Worker);
  // The reader is copied out of the grant, which stays in granted_ for later requests of the same
  // arena.
  auto worker = veva_varu::Worker<CandidateResult>::spawn(
      std::string(kFrontendThread), std::move(cancel),
      [reader = granted->reader, gameplay = entry.source_gameplay_sha256,
       context = context_](const std::atomic<bool>& stop) {
        return initial::prepare_scene(*reader, stop, gameplay, context);
      });
  if (!worker) return fail(Kind::Worker);
  frontend_.emplace(ActiveFrontendPreparation{
      std::move(*worker), FrontendTarget{entry.path, entry.arena_id, entry.artifact_sha256}, std::nullopt});
  return FrontendRequest::Started;
}

// Hands over the finished scene of one kind. An empty optional means there is nothing to report
// yet, including when the slot holds the other kind.
std::expected<std::optional<PreparedScene>, GameArenaLibraryError> GameArenaLibrary::poll_scene(SceneKind kind) {
  bool& abandoned = abandoned_[static_cast<std::size_t>(kind)];
  // The mark is set where a preparation was thrown away outside this poll. Clearing it as it is
  // read reports the cancellation exactly once.
  if (std::exchange(abandoned, false)) return fail(Kind::Cancelled);
  if (!frontend_ || frontend_->kind() != kind || !frontend_->worker.finished()) {
    return std::optional<PreparedScene>{};
  }
  // Moved out of the slot before the join, so the slot is free again on each of the returns below.
  ActiveFrontendPreparation preparation = std::move(*frontend_);
  frontend_.reset();
  const bool cancelled = preparation.worker.cancelled();
  auto joined = preparation.worker.join();
  // A cancel wins over the result, so a candidate completed despite it is dropped.
  if (cancelled) return fail(Kind::Cancelled);
  // Two layers of failure: the outer one says that the worker itself failed, the inner one is the
  // error the preparation returned.
  if (!joined) return fail(Kind::Worker);
  if (!*joined) return std::unexpected(joined->error());
  std::unique_ptr<GameArenaCandidate> candidate = std::move(**joined);
  // A frontend scene is held to its target's digest, an initial one to the digest given with the
  // request. If that was empty, any artifact is accepted.
  const std::optional<Sha256> expected =
      preparation.target ? std::optional<Sha256>(preparation.target->artifact_sha256) : preparation.expected_artifact;
  if (expected && *expected != candidate->prepared.artifact_sha256) return fail(Kind::IdentityMismatch);
  return std::optional<PreparedScene>(PreparedScene{std::move(preparation.target), std::move(candidate)});
}

void GameArenaLibrary::store_offer(const qorv_protocol::MapOffer& offer) { store_downloaded(offer, nullptr); }

void GameArenaLibrary::store_downloaded(const qorv_protocol::MapOffer& offer, DownloadedArena arena) {
  // A repeat of the pending offer changes nothing: the running preparation goes on, and the arena
  // passed with the repeat is dropped.
  if (pending_offer_ && *pending_offer_ == offer) return;
  pending_offer_ = offer;
  pending_download_ = std::move(arena);
  // The workers are only told to stop here. poll() joins them over its next calls and then starts
  // the new offer.
  if (frontend_) frontend_->worker.cancel();
  if (preinstalled_) preinstalled_->worker.cancel();
  if (retirement_) retirement_->worker.cancel();
  if (rebase_) rebase_->worker.cancel();
}

void GameArenaLibrary::clear_offer() {
  drop_offer();
  // The cancelled worker stays in its slot and is joined later, by poll() or by
  // retire_abandoned_preparation.
  if (preinstalled_) preinstalled_->worker.cancel();
}

std::expected<void, GameArenaLibraryError> GameArenaLibrary::start_requested() {
  // The slot must be empty on entry. Both calls in poll() keep to this: one tests the slot, the
  // other has just reset it.
  if (preinstalled_) veva_varu::panic("a server-requested arena is already being prepared");
  if (!pending_offer_) return fail(Kind::MissingPreinstalled);
  // A downloaded map's arena comes with its offer; an installed one from
  // the grant of its artifact digest.
  qorv_host_api::ResourceReadGrant reader;
  if (!pending_download_) {
    const GrantedArena* granted = granted_with(pending_offer_->fields().artifact_digest.to_bytes());
    if (granted == nullptr) return fail(Kind::MissingPreinstalled);
    // For a downloaded map the reader stays null, and the worker's job does not touch it on that
    // branch.
    reader = granted->reader;
  }
  auto cancel = flag();
  if (!cancel) return fail(Kind::Worker);
  // The job owns copies of the offer and the arena, so pending_offer_ may change or vanish while
  // it runs.
  auto worker = veva_varu::Worker<CandidateResult>::spawn(
      std::string(kPreinstalledThread), std::move(cancel),
      [reader = std::move(reader), arena = pending_download_, offer = *pending_offer_,
       context = context_](const std::atomic<bool>& stop) {
        return arena ? prepare_downloaded(*arena, stop, offer, context)
                     : prepare_requested(*reader, stop, offer, context);
      });
  if (!worker) return fail(Kind::Worker);
  // The offer is stored with its worker, because poll() must later tell whether the result still
  // answers the pending one.
  preinstalled_.emplace(ActivePreparation{std::move(*worker), *pending_offer_});
  return {};
}

// To be called repeatedly: no step waits for a running worker, and an empty optional means nothing
// to deliver yet. Each result is matched with the offer it was started for before it is handed
// out.
std::expected<std::optional<ReadyArena>, GameArenaLibraryError> GameArenaLibrary::poll() {
  const auto pending = [] { return std::optional<ReadyArena>{}; };
  // 1. Clear the way for a pending offer, one item at a time.
  if (pending_offer_ && !preinstalled_) {
    if (rebase_) {
      // Raised again on each poll until the worker has finished; its result is then joined and
      // discarded.
      rebase_->worker.cancel();
      if (!rebase_->worker.finished()) return pending();
      (void)rebase_->worker.join();
      rebase_.reset();
    }
    if (retirement_ && !retire_retirement()) return pending();
    if (frontend_) {
      frontend_->worker.cancel();
      if (!frontend_->worker.finished()) return pending();
      const SceneKind kind = frontend_->kind();
      (void)frontend_->worker.join();
      frontend_.reset();
      // The scene's slot is gone, so this mark is what lets poll_scene tell its caller about the
      // cancellation.
      abandoned_[static_cast<std::size_t>(kind)] = true;
    }
    if (auto started = start_requested(); !started) return std::unexpected(started.error());
  }
  // 2. The server-requested preparation, once finished.
  if (!preinstalled_ || !preinstalled_->worker.finished()) return pending();
  ActivePreparation preparation = std::move(*preinstalled_);
  preinstalled_.reset();
  const bool cancelled = preparation.worker.cancelled();
  auto joined = preparation.worker.join();
  // Equal offers alone are not enough. If A is replaced by B and then A is stored again, the first
  // worker for A was cancelled, so its result is stale and A is prepared anew.
  const bool answers_offer = pending_offer_ && *pending_offer_ == preparation.offer && !cancelled;
  if (!joined) {
    // A fault answers the offer it was started for as any error does.
    if (answers_offer) drop_offer();
    return fail(Kind::Worker);
  }
  // 3. The answer to the pending offer: delivered once, whatever it is.
  if (answers_offer) {
    drop_offer();
    if (!*joined) return std::unexpected(joined->error());
    return std::optional<ReadyArena>(ReadyArena{std::move(preparation.offer), std::move(**joined)});
  }
  // 4. Stale: the offer changed or was withdrawn.
  if (pending_offer_) {
    // The new offer can start at once. The slots emptied in step 1 are still empty, since no
    // scene, rebase or retirement is started beside a preparation.
    if (auto started = start_requested(); !started) return std::unexpected(started.error());
  }
  return pending();
}

}  // namespace qorv_game_product::arena_library
