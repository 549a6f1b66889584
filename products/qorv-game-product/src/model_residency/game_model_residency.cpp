/*
 * Keeps the client's models, sounds and prefetched sectors resident through one host session. open
 * starts with a manifest holding only the bootstrap primitive, and step_bootstrap then moves
 * phase_ forward until the worker's catalogue is adopted. After that a frame's model pass runs
 * begin_model_pass, demand for each shown model, then finish_model_pass, while admission_step
 * changes the manifest as the wanted sectors change. Bootstrap, retirement and sector admission
 * all collect their answers through the same host call, so only one of them may be waiting at a
 * time. Errors are carried as single bytes, with kNoError meaning none.
 */
#include "qorv_game_product/model_residency/game_model_residency.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "qorv_residency/model_uri_binding.h"
#include "veva_varu/utf8.h"

namespace qorv_game_product::model_residency {

namespace {

using qorv_residency::ResourceError;
using Fail = std::unexpected<std::uint32_t>;

// Shares its byte with the ResourceError codes, so no enumerator may ever take the value 255.
constexpr std::uint8_t kNoError = 255;
constexpr std::uint8_t kSourceDenied = static_cast<std::uint8_t>(ResourceError::SourceDenied);
constexpr std::string_view kModelCategory = "model-residency";
constexpr std::string_view kSectorCategory = "sector-residency";

std::uint8_t code(ResourceError error) { return static_cast<std::uint8_t>(error); }

void error_line(std::string line) {
  line.push_back('\n');
  std::fwrite(line.data(), 1, line.size(), stderr);
}

// A value that is not valid UTF-8 counts as unset. The returned view points into the process
// environment and is not a copy.
std::optional<std::string_view> environment(const char* name) {
  const char* value = std::getenv(name);
  if (value == nullptr || !veva_varu::utf8::is_valid(value)) return std::nullopt;
  return std::string_view(value);
}

bool log_line(qorv_host_api::ProductHost& host, std::string_view category, const std::string& line) {
  return qorv_host_api::log(host, qorv_host_api::kLogInfo, category, line).has_value();
}

// Sequence 3, event retain, scope 1, slot 2, generation 4 and key x give "[model-residency-trace]
// sequence=3 event=retain scope=1 slot=2 generation=4 key=assets/x".
std::string trace_line(std::uint64_t sequence, std::string_view event, const qorv_residency::LeaseHandle& lease,
                       std::string_view key) {
  std::string line = "[model-residency-trace] sequence=" + std::to_string(sequence) + " event=";
  line.append(event);
  line += " scope=" + std::to_string(lease.scope) + " slot=" + std::to_string(lease.slot) +
          " generation=" + std::to_string(lease.generation) + " key=assets/";
  line.append(key);
  return line;
}

// std::get throws if the phase holds another alternative, so callers test the phase first. The
// reference points into the variant and dies when the phase is replaced.
template <typename State>
std::unique_ptr<Prepared>& prepared_of(Phase& phase) {
  return std::get<State>(phase).prepared;
}

}  // namespace

// Only the exact text "1" turns tracing on; an unset variable, an empty one or "true" leaves it
// off.
bool trace_enabled_by(std::optional<std::string_view> value) { return value == "1"; }

// ---- creation and teardown ------------------------------------------------------

std::expected<std::unique_ptr<GameModelResidency>, std::uint32_t> GameModelResidency::open(
    qorv_host_api::ProductHost& host, const qorv_residency::ResidencyLimits& limits) {
  const auto grant = host.grant_resource(qorv_host_api::HostResourceRequest{std::nullopt, kModelCatalogueResourceKind});
  if (!grant || !*grant || !**grant) return Fail(kBootstrapError);
  auto initial = qorv_residency::ResourceManifest::try_new({initial_spec()});
  if (!initial) return Fail(kBootstrapError);
  const bool lod = lod_enabled_by(environment("QORV_RENDER_LOD"));
  // A scene without families stands in until adopt replaces it with the one the worker built.
  auto scene = ProgressiveScene::create({}, *initial, kLodBudget, lod);
  if (!scene) return Fail(kBootstrapError);
  auto session = host.open_residency(*initial, limits);
  if (!session || !*session) return Fail(kBootstrapError);
  const auto settings = host.graphics_settings();
  // Without readable graphics settings the tier passed to the worker is 255.
  const std::uint8_t tier = settings ? static_cast<std::uint8_t>(settings->active_tier) : std::uint8_t{255};
  auto worker = Bootstrap::start(**grant, kLodBudget, tier, lod);
  if (!worker) return Fail(kBootstrapError);
  return std::make_unique<GameModelResidency>(std::move(*session),
                                              std::make_shared<const qorv_residency::ResourceManifest>(*initial),
                                              Phase{phase::Working{std::move(*worker)}}, std::move(*scene));
}

// The trace switch is read once, here; changing the variable later has no effect on this object.
GameModelResidency::GameModelResidency(std::unique_ptr<qorv_residency::ResourceSession> session,
                                       ManifestHandle manifest, std::optional<Phase> bootstrap,
                                       ProgressiveScene scene)
    : phase_(std::move(bootstrap)),
      scene_(std::move(scene)),
      session_(std::move(session)),
      manifest_(std::move(manifest)),
      trace_(trace_enabled_by(environment("QORV_RENDER_RESOURCE_TRACE"))) {}

GameModelResidency::~GameModelResidency() {
  // A running bootstrap worker is cancelled and joined first.
  phase_.reset();
  // Without a session there is nothing to give back, and the members clean up after themselves.
  if (!session_) return;
  (void)audio_.retire(*session_);
  (void)sectors_.withdraw(*session_);
  // Results are ignored in this loop so that one refused call does not keep the remaining requests
  // and leases from being handed back.
  for (auto& [key, model] : models_) {
    if (model.request) {
      (void)session_->cancel(*model.request);
      (void)session_->forget(*model.request);
      model.request.reset();
    }
    if (model.lease) {
      (void)session_->release(*model.lease);
      model.lease.reset();
    }
  }
  // Everything else goes before the session: the sector manifests hold
  // terrain readers whose bytes count against the session's budget.
  sectors_ = SectorPrefetch{};
  pending_request.reset();
  pending_target.reset();
  retirement_in_flight.reset();
  models_.clear();
  audio_ = AudioDemand{};
  scene_ = ProgressiveScene{};
  manifest_.reset();
  session_.reset();
}

// ---- bootstrap --------------------------------------------------------------------

void GameModelResidency::cancel_bootstrap() {
  // Only the Working phase holds a worker. In the later phases, and after adoption, this does
  // nothing.
  if (phase_) {
    if (auto* working = std::get_if<phase::Working>(&*phase_)) working->worker.cancel();
  }
}

// Advances at most one phase per call: Working, Prepared, Extending, Extended, Retiring, then
// adoption. The manifest grows first and shrinks second: from the primitive alone, to catalogue
// plus primitive, to the catalogue alone. A Busy host never fails the bootstrap; the phase stays,
// or steps back one, and the work is queued again on a later call. Once adopted, every further
// call returns Finished.
std::expected<PhaseOutcome, std::uint32_t> GameModelResidency::step_bootstrap(qorv_host_api::ProductHost& host) {
  if (!phase_) return PhaseOutcome::Finished;
  Phase& phase = *phase_;
  if (auto* working = std::get_if<phase::Working>(&phase)) {
    // Joining only a finished worker keeps the calling thread from blocking on the catalogue read.
    if (!working->worker.finished()) return PhaseOutcome::Waiting;
    auto joined = working->worker.join();
    // Checks the join itself, then the result prepare returned, then the pointer inside it, before
    // anything is moved out.
    if (!joined || !*joined || !**joined) return Fail(kBootstrapError);
    phase = phase::Prepared{std::move(**joined)};
    return PhaseOutcome::Waiting;
  }
  if (std::holds_alternative<phase::Prepared>(phase)) {
    auto& prepared = prepared_of<phase::Prepared>(phase);
    const auto queued = host.queue_residency_extension(prepared->extended_manifest, {});
    if (queued) {
      // The new alternative takes the pointer over before the assignment destroys the old one that
      // prepared refers to. The other phase changes below rely on the same order.
      phase = phase::Extending{std::move(prepared)};
    } else if (queued.error() != ResourceError::Busy) {
      return Fail(kBootstrapError);
    }
    return PhaseOutcome::Waiting;
  }
  if (std::holds_alternative<phase::Extending>(phase)) {
    const auto result = host.take_residency_extension_result();
    if (!result) return PhaseOutcome::Waiting;
    auto& prepared = prepared_of<phase::Extending>(phase);
    if (*result) {
      phase = phase::Extended{std::move(prepared)};
    } else if (result->error() == ResourceError::Busy) {
      // The host could not take the change: it is queued again.
      phase = phase::Prepared{std::move(prepared)};
    } else {
      return Fail(kBootstrapError);
    }
    return PhaseOutcome::Waiting;
  }
  if (std::holds_alternative<phase::Extended>(phase)) {
    auto& prepared = prepared_of<phase::Extended>(phase);
    // Retiring to the catalogue manifest drops the bootstrap primitive, the one resource the
    // extended manifest had on top of it.
    const auto queued = host.queue_residency_retirement(prepared->catalogue_manifest);
    if (queued) {
      phase = phase::Retiring{std::move(prepared)};
    } else if (queued.error() != ResourceError::Busy) {
      return Fail(kBootstrapError);
    }
    return PhaseOutcome::Waiting;
  }
  const auto result = host.take_residency_extension_result();
  if (!result) return PhaseOutcome::Waiting;
  auto& prepared = prepared_of<phase::Retiring>(phase);
  if (!*result) {
    if (result->error() != ResourceError::Busy) return Fail(kBootstrapError);
    phase = phase::Extended{std::move(prepared)};
    return PhaseOutcome::Waiting;
  }
  // The bundle is moved to a local first because prepared refers to storage inside phase_, which
  // the next line destroys.
  std::unique_ptr<Prepared> adopted = std::move(prepared);
  phase_.reset();
  adopt(*adopted);
  // Has to follow adopt, which replaces audio_ and would discard a setting made earlier.
  audio_.set_sound_output(host.sound_output_available());
  return PhaseOutcome::Finished;
}

// Takes the members out of the bundle, which is spent afterwards. manifest_ becomes a new handle
// here, and later admissions are checked against that handle.
void GameModelResidency::adopt(Prepared& prepared) {
  celestial_bodies_ = std::move(prepared.celestial_bodies);
  models_ = std::move(prepared.models);
  audio_ = std::move(prepared.audio);
  manifest_ = std::make_shared<const qorv_residency::ResourceManifest>(std::move(prepared.catalogue_manifest));
  scene_ = std::move(prepared.scene);
}

// ---- models -------------------------------------------------------------------------

std::expected<std::optional<qorv_residency::LeaseHandle>, std::uint8_t> GameModelResidency::demand(
    std::string_view locator) {
  // Returns the lease if the model is resident, and an empty optional while it is loading or after
  // an optional model has failed. A locator that is not in models_ is an error.
  const auto it = models_.find(locator);
  if (it == models_.end()) {
    error_line("[model-residency-error] stage=lookup asset=" + std::string(locator));
    return std::unexpected(kSourceDenied);
  }
  Model& model = it->second;
  model.demanded = true;
  // A model has at most one request, and none once it has a lease or a recorded error, so calling
  // this every frame is cheap. Busy records nothing, which lets the next demand try again. For an
  // optional model any other refusal is stored in error, and that stops further requests; for a
  // required one it is returned to the caller.
  if (!model.request && !model.lease && model.error == kNoError) {
    qorv_residency::RequestOptions options;
    options.priority = kModelPriority;
    const auto ticket = session_->request(*qorv_residency::ResourceId::try_new(model.resource_id), options);
    if (ticket) {
      model.request = *ticket;
    } else if (ticket.error() != ResourceError::Busy) {
      if (!model.optional) {
        error_line("[model-residency-error] stage=request asset=" + std::string(locator) +
                   " error=" + std::string(qorv_residency::name(ticket.error())));
        return std::unexpected(code(ticket.error()));
      }
      model.error = code(ticket.error());
    }
  }
  return model.lease;
}

std::expected<void, std::uint8_t> GameModelResidency::begin_model_pass() {
  // Demand is counted afresh each pass: whatever demand does not mark again before
  // finish_model_pass is given up there.
  for (auto& [key, model] : models_) model.demanded = false;
  for (auto& [key, model] : models_) {
    if (!model.request) continue;
    const auto status = session_->poll(*model.request);
    if (!status) return std::unexpected(code(status.error()));
    switch (status->state) {
      case qorv_residency::ResidencyState::Resident: {
        // The lease is taken before the request is forgotten, so the resource is held by one or
        // the other throughout. If forgetting fails, the lease is released at once, because
        // model.lease does not hold it yet and nothing else would return it.
        const auto lease = session_->retain(*model.request);
        if (!lease) {
          // A busy session is asked again next frame; anything else fails.
          if (lease.error() == ResourceError::Busy) break;
          return std::unexpected(code(lease.error()));
        }
        if (auto forgotten = session_->forget(*model.request); !forgotten) {
          (void)session_->release(*lease);
          return std::unexpected(code(forgotten.error()));
        }
        model.request.reset();
        model.lease = *lease;
        break;
      }
      case qorv_residency::ResidencyState::Failed:
      case qorv_residency::ResidencyState::Cancelled: {
        // A failed or cancelled status may carry no error of its own; InvalidData then stands for
        // it.
        const ResourceError error = status->error.value_or(ResourceError::InvalidData);
        if (!model.optional) {
          error_line("[model-residency-error] stage=prepare asset=" + key +
                     " error=" + std::string(qorv_residency::name(error)));
          return std::unexpected(code(error));
        }
        // An optional model gives up its request and keeps the error code, so demand returns no
        // lease and does not ask again.
        if (auto forgotten = session_->forget(*model.request); !forgotten) {
          return std::unexpected(code(forgotten.error()));
        }
        model.request.reset();
        model.error = code(error);
        break;
      }
      default:
        break;
    }
  }
  return {};
}

std::expected<void, std::uint8_t> GameModelResidency::finish_model_pass(
    const std::optional<std::array<float, 3>>& camera) {
  // Stays true only if each demanded model already holds its lease; with no demanded models it is
  // true.
  bool every_lease = true;
  for (auto& [key, model] : models_) {
    if (model.demanded) {
      every_lease = every_lease && model.lease.has_value();
      continue;
    }
    if (model.request) {
      // A request is cancelled before it is forgotten, since forgetting drops the ticket that
      // cancel needs. Each handle is cleared only after the session has accepted the call.
      if (auto r = session_->cancel(*model.request); !r) return std::unexpected(code(r.error()));
      if (auto r = session_->forget(*model.request); !r) return std::unexpected(code(r.error()));
      model.request.reset();
    }
    if (model.lease) {
      if (auto r = session_->release(*model.lease); !r) return std::unexpected(code(r.error()));
      model.lease.reset();
    }
  }
  // Visible demand comes first: without a camera, while a shown model is
  // still loading, or before the wanted sectors are admitted, nothing is
  // prefetched and what runs is withdrawn.
  const bool finite_camera =
      camera && std::isfinite((*camera)[0]) && std::isfinite((*camera)[1]) && std::isfinite((*camera)[2]);
  // A camera with a NaN or infinite coordinate is handled like a missing one, so step only ever
  // receives finite positions.
  if (!finite_camera || !every_lease || !sectors_.admitted_is_wanted) {
    if (auto r = sectors_.withdraw(*session_); !r) return std::unexpected(code(r.error()));
    return {};
  }
  if (auto r = sectors_.step(*session_, *camera); !r) return std::unexpected(code(r.error()));
  return {};
}

// ---- sectors ------------------------------------------------------------------------

std::expected<void, std::uint32_t> GameModelResidency::take_retirement_result(qorv_host_api::ProductHost& host,
                                                                              bool& pending) {
  // pending tells the caller that the host has not answered yet. It is cleared first so that every
  // other way out reports false.
  pending = false;
  if (!retirement_in_flight) return {};
  const auto result = host.take_residency_extension_result();
  if (!result) {
    pending = true;
    return {};
  }
  if (*result) {
    const ManifestHandle kept = std::move(retirement_in_flight);
    retirement_in_flight.reset();
    // Models whose resource is not in the retired manifest are dropped from the map. erase returns
    // the next iterator, so the loop advances by hand only when it keeps an entry.
    for (auto it = models_.begin(); it != models_.end();) {
      const auto id = qorv_residency::ResourceId::try_new(it->second.resource_id);
      if (!id || kept->resource(*id) == nullptr) {
        it = models_.erase(it);
      } else {
        ++it;
      }
    }
    manifest_ = kept;
    pending_request.reset();
    pending_answered = false;
    pending_target.reset();
    return {};
  }
  // A refused retirement is no longer in flight, but pending_request and pending_target stay set
  // and manifest_ is unchanged. Busy is not treated as an error.
  retirement_in_flight.reset();
  if (result->error() == ResourceError::Busy) return {};
  return Fail(kBootstrapError);
}

// Takes the answer to the admission in flight, if there is one, then queues the next if one is
// ready. A refusal by the host is recorded in sectors_.error instead of being returned, so losing
// the prefetch does not end the session.
std::expected<void, std::uint32_t> GameModelResidency::admit(qorv_host_api::ProductHost& host) {
  bool requeue_next_frame = false;
  if (sectors_.pending) {
    const auto result = host.take_residency_extension_result();
    if (!result) return {};
    Admission admission = std::move(*sectors_.pending);
    sectors_.pending.reset();
    // The wanted sectors may have changed while the host worked. If A was queued and B is wanted
    // by now, A's manifest still becomes current because the host has applied it, but
    // admitted_is_wanted is false, and rebase can then ask for B on top of the new manifest.
    const bool still_wanted = admission.wanted == sectors_.wanted;
    if (*result) {
      manifest_ = admission.prepared->manifest;
      for (const auto& terrain : admission.prepared->terrain_sources) {
        const std::string key(terrain.locator.as_str());
        // An entry that already exists is kept as it is, since it may hold a request or a lease
        // that a fresh Model would lose.
        if (models_.find(key) != models_.end()) continue;
        Model model;
        model.resource_id = terrain.id.get();
        models_.emplace(key, model);
      }
      sectors_.admitted = admission.prepared;
      sectors_.admitted_is_wanted = still_wanted;
    } else if (result->error() == ResourceError::Busy) {
      // The host could not take the change: the same admission is queued
      // again next frame (its base is still the current manifest).
      sectors_.prepared = PreparedAdmission{manifest_, std::move(admission.wanted), std::move(admission.prepared)};
      requeue_next_frame = true;
    } else if (still_wanted) {
      sectors_.admitted_is_wanted = false;
      sectors_.error = code(result->error());
    }
  }

  if (!requeue_next_frame && !sectors_.pending && !sectors_.admitted_is_wanted && sectors_.error == kNoError &&
      sectors_.wanted && sectors_.prepared) {
    PreparedAdmission& prepared = *sectors_.prepared;
    // An admission is queued only if it was built on the current manifest and for the current
    // wish. Anything else is dropped, and rebase asks for a new one.
    if (prepared.base == manifest_ && prepared.wanted == sectors_.wanted) {
      std::vector<qorv_host_api::ResidencyGrant> grants;
      for (const auto& terrain : prepared.prepared->terrain_sources) {
        // Sources without a reader are still part of the manifest but bring no grant.
        if (terrain.reader) grants.emplace_back(terrain.id, terrain.reader);
      }
      const auto queued =
          host.queue_residency_extension_with_grants(*prepared.prepared->manifest, {}, std::move(grants));
      // On Busy the prepared admission stays where it is and is offered again on a later step. Any
      // other error discards it and stops new admissions while sectors_.error is set.
      if (queued) {
        sectors_.pending = Admission{std::move(prepared.wanted), std::move(prepared.prepared)};
        sectors_.prepared.reset();
      } else if (queued.error() != ResourceError::Busy) {
        sectors_.prepared.reset();
        sectors_.error = code(queued.error());
      }
    } else {
      sectors_.prepared.reset();
    }
  }
  return {};
}

bool GameModelResidency::write_sector_lines(qorv_host_api::ProductHost& host) {
  // The unavailability line is written once: the flag is set only after the log accepted it. An
  // admission error takes precedence over the status carried by the wanted sectors.
  if (!sectors_.unavailability_reported) {
    std::optional<std::uint8_t> error;
    if (sectors_.error != kNoError) {
      error = sectors_.error;
    } else if (sectors_.wanted && sectors_.wanted->model_status) {
      error = code(*sectors_.wanted->model_status);
    }
    if (error) {
      const std::string line =
          "[sector-residency] prefetch=unavailable error=" + sector_error_text(*error) + " visibleDemand=active";
      if (!log_line(host, kSectorCategory, line)) return false;
      sectors_.unavailability_reported = true;
    }
  }
  if (trace_ && sectors_.wanted) {
    const SectorTrace now{sectors_.admitted_is_wanted, sectors_.entries.size(), sectors_.active(), sectors_.counters};
    // Called every step, so a trace line is written only when a value differs from the last one
    // logged.
    if (sectors_.last_trace != now) {
      const PrefetchCounters& c = now.counters;
      const std::string line = std::string("[sector-residency] admitted=") +
                               (now.admitted_is_wanted ? "true" : "false") + " groups=" + std::to_string(now.groups) +
                               " active=" + std::to_string(now.active) + " issued=" + std::to_string(c.issued) +
                               " completed=" + std::to_string(c.completed) +
                               " cancelled=" + std::to_string(c.withdrawn) +
                               " pressure=" + std::to_string(c.pressure) + " maxActive=2";
      if (!log_line(host, kSectorCategory, line)) return false;
      sectors_.last_trace = now;
    }
  }
  return true;
}

void GameModelResidency::rebase(arena_library::GameArenaLibrary& library, bool retirement_pending) {
  // Drops an admission that the manifest or the wish has overtaken, which also lets the condition
  // below ask for its replacement.
  if (sectors_.prepared &&
      !(sectors_.prepared->base == manifest_ && sectors_.prepared->wanted == sectors_.wanted)) {
    sectors_.prepared.reset();
  }
  // A rebase is requested only when its result could be used: nothing in flight at the host, no
  // recorded error, and a wish that is neither admitted nor already prepared.
  const bool wanted = !retirement_pending && !sectors_.pending && !sectors_.admitted_is_wanted &&
                      sectors_.error == kNoError && sectors_.wanted && !sectors_.prepared;
  if (!wanted) {
    (void)library.poll_rebase(std::nullopt);
    return;
  }
  const arena_library::RebaseRequest request{manifest_, sectors_.wanted};
  auto completion = library.poll_rebase(request);
  // The completion may answer an earlier request, so its manifest and wish are compared with the
  // current ones before the result is used.
  if (!completion || !arena_library::same_request(completion->request, request)) return;
  if (completion->result) {
    sectors_.prepared = PreparedAdmission{manifest_, sectors_.wanted, std::move(*completion->result)};
  } else {
    sectors_.error = code(completion->result.error());
  }
}

std::expected<void, std::uint32_t> GameModelResidency::admission_step(qorv_host_api::ProductHost& host,
                                                                      arena_library::GameArenaLibrary& library) {
  // Until the bootstrap is adopted the host's completions are its own.
  if (phase_) {
    (void)library.poll_rebase(std::nullopt);
    return {};
  }
  bool retirement_pending = false;
  if (auto r = take_retirement_result(host, retirement_pending); !r) return r;
  // The retirement result is collected first. While it is outstanding admit must not run, because
  // it polls the same host call and could take the retirement's answer for its own.
  if (!retirement_pending) {
    if (auto r = admit(host); !r) return r;
    if (!write_sector_lines(host)) return Fail(kBootstrapError);
  }
  rebase(library, retirement_pending);
  return {};
}

bool GameModelResidency::extension_queued() const {
  // The bootstrap owns the host's manifest changes until it is adopted.
  return sectors_.pending.has_value() || phase_.has_value();
}

// ---- report and shutdown -----------------------------------------------------------

bool GameModelResidency::report(qorv_host_api::ProductHost& host) {
  if (!trace_ || models_.empty()) return true;
  for (auto& [key, model] : models_) {
    // A changed lease gives two lines, release before retain. With trace_sequence_ at 4, replacing
    // lease A by lease B logs the release of A as 5 and the retain of B as 6; an unchanged lease
    // logs nothing.
    if (model.reported_lease && model.reported_lease != model.lease) {
      if (!log_line(host, kModelCategory, trace_line(++trace_sequence_, "release", *model.reported_lease, key))) {
        return false;
      }
    }
    if (model.lease && model.lease != model.reported_lease) {
      if (!log_line(host, kModelCategory, trace_line(++trace_sequence_, "retain", *model.lease, key))) return false;
    }
    model.reported_lease = model.lease;
  }
  return true;
}

bool GameModelResidency::retire_audio_demand() {
  bool ok = audio_.retire(*session_) == kNoError;
  // Prefetches end with the sounds: each one withdrawn.
  ok = sectors_.withdraw(*session_).has_value() && ok;
  return ok;
}

ResidencyMetrics GameModelResidency::metrics() const {
  ResidencyMetrics out;
  for (const auto& [key, model] : models_) out.pending += model.request ? 1 : 0;
  // The session is asked for its byte counts only while some model is still loading; otherwise
  // they keep their defaults.
  if (out.pending == 0) return out;
  if (const auto m = session_->metrics()) {
    out.cpu_bytes = m->source_bytes_in_use;
    out.gpu_bytes = m->device_bytes_in_use;
  }
  return out;
}

std::vector<PendingModel> GameModelResidency::pending_models() const {
  std::vector<PendingModel> out;
  for (const auto& [key, model] : models_) {
    if (!model.request) continue;
    // Lists at most three loading models, in map order. A poll that fails is shown as "None" and
    // does not drop the entry.
    if (out.size() == 3) break;
    const auto status = session_->poll(*model.request);
    out.push_back({key, status ? "Some(" + qorv_residency::debug_string(*status) + ")" : std::string("None")});
  }
  return out;
}

// Hands back every request and lease even after a failure, and reports whether all calls
// succeeded. The handles are cleared either way, so a second call finds nothing to do.
bool GameModelResidency::release_retained() {
  bool ok = true;
  for (auto& [key, model] : models_) {
    if (model.request) {
      ok = session_->cancel(*model.request).has_value() && ok;
      ok = session_->forget(*model.request).has_value() && ok;
      model.request.reset();
    }
    if (model.lease) {
      ok = session_->release(*model.lease).has_value() && ok;
      model.lease.reset();
    }
  }
  return ok;
}

// A snapshot for callers: in_use reflects the demand marked since the last begin_model_pass, and
// an entry whose id is not valid is left out.
std::vector<ModelEntry> GameModelResidency::entries() const {
  std::vector<ModelEntry> out;
  out.reserve(models_.size());
  for (const auto& [key, model] : models_) {
    const auto id = qorv_residency::ResourceId::try_new(model.resource_id);
    if (!id) continue;
    ModelEntry entry;
    entry.resource_id = *id;
    entry.in_use = model.demanded;
    entry.pending_request = model.request.has_value();
    entry.retained = model.lease.has_value();
    entry.live_reference = model.reported_lease.has_value();
    out.push_back(entry);
  }
  return out;
}

}  // namespace qorv_game_product::model_residency
