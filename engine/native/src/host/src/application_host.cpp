/*
 * Takes one context through idle, running and retired around an application session. Start checks
 * its inputs, claims the process-wide slot, settles storage, creates the workers that the
 * capabilities call for, and hands the session a table built from all of these. Stop and a start
 * that fails after claiming the slot both end in retireNativeServices, which undoes that work. A
 * retired context is not idle, so it has to be reset before it can start again.
 */
#include "qorv_native/application_host.h"

#include <algorithm>
#include <cstring>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/entry_status.h"
#include "qorv_entry_abi/entry_validation.h"
#include "qorv_host_api/capabilities.h"
#include "qorv_native/process_services.h"
#include "qorv_native/runtime_clock.h"

namespace qorv_native {

namespace {

namespace b = qorv_entry_abi::bytes;
namespace status = qorv_entry_abi::status;
namespace cap = qorv_host_api::capability;
using Context = ApplicationHostContext;

// Holds the address of the one context that owns the slot; claim_slot and free_slot are the only
// writers.
std::atomic<const Context*> g_active_runtime_host{nullptr};

// Succeeds only when the slot is empty, so it also fails for a context that already holds it.
// Callers check runtime_slot_held first.
bool claim_slot(const Context* context) {
  const Context* expected = nullptr;
  return g_active_runtime_host.compare_exchange_strong(expected, context);
}

// The exchange empties the slot only if this context is the holder, so another context's claim
// survives. The two flags are cleared either way.
void free_slot(Context* context) {
  const Context* expected = context;
  g_active_runtime_host.compare_exchange_strong(expected, nullptr);
  context->runtime_slot_held = 0;
  context->slot_claimed_by_start = 0;
}

// While any of these remain, storage cannot be reconfigured and the slot cannot be given up.
bool has_native_leftovers(const Context& c) {
  return c.physics_world != nullptr || c.content_commit_worker != nullptr || c.recovery_worker != nullptr;
}

// The first word of a filled layout is non-zero, while reset and retirement leave the record all
// zero.
bool storage_configured(const Context& c) { return b::load_u32(c.storage.data(), 0) != 0; }

// A group of the content bindings {u32 1, u32 24, context, function}: its
// header is checked only when its function is present.
bool binding_group_ok(const void* bindings, std::size_t offset) {
  if (b::load_u64(bindings, offset + 16) == 0) return true;
  return b::load_u32(bindings, offset) == 1 && b::load_u32(bindings, offset + 4) == 24;
}

// Alignment is tested first, so the short circuit keeps the loads off a misaligned pointer.
bool bindings_header_ok(const void* bindings) {
  return b::aligned8(bindings) && b::load_u32(bindings, 0) == content_bindings::kVersion &&
         b::load_u32(bindings, 4) == content_bindings::kSize;
}

}  // namespace

const ApplicationHostContext* active_runtime_host() { return g_active_runtime_host.load(); }

// Each pointer is nulled once its object is destroyed, so a second call does not destroy it again.
// The state becomes retired even if an application handle remains.
void retireNativeServices(Context* context) {
  if (context == nullptr) return;
  qorvNativePhysicsWorldDestroy(context->physics_world);
  context->physics_world = nullptr;
  qorvApplicationContentCommitWorkerDestroy(context->content_commit_worker);
  context->content_commit_worker = nullptr;
  qorvApplicationRecoveryWorkerDestroy(context->recovery_worker);
  context->recovery_worker = nullptr;
  // These services belong to the process, so only the slot's holder may stop them. This has to run
  // before capabilities is cleared below, since those bits tell which services to stop.
  if (context->runtime_slot_held) {
    if (context->capabilities & cap::kContentDownload) networkContentClientStop();
    if (context->capabilities & cap::kContentServer) networkContentHostStop();
    if (context->capabilities & cap::kCommunityHttp) communityHttpShutdown();
    if (context->capabilities & cap::kNetwork) networkShutdown();
  }
  context->launch_data = nullptr;
  context->launch_length = 0;
  // With a handle still present, the application's bindings, storage and capabilities are kept,
  // and a later stop can still find which services to shut down.
  if (context->application == nullptr) {
    context->content_bindings.fill(0);
    context->storage.fill(0);
    context->artifacts_root.fill(0);
    context->capabilities = 0;
  }
  context->state = kHostRetired;
  // A slot taken by an explicit reserve is not freed here; it waits for
  // qorvApplicationHostReleaseRuntime.
  if (context->slot_claimed_by_start && context->application == nullptr && context->runtime_slot_held &&
      !has_native_leftovers(*context)) {
    free_slot(context);
  }
}

// Groups whose capability was not granted keep the zeros from the fresh table. A group with
// capability 0 is not gated and is considered for every application. Worker pointers are copied in
// as they are now, so the workers must be created first.
void build_host_services_table(const Context& context, std::uint64_t capabilities,
                               qorv_entry_abi::HostServicesTableV1& table) {
  using qorv_host_api::HostGroupContext;
  table = qorv_entry_abi::HostServicesTableV1();
  table.set_clock(nullptr, &readMonotonicNanoseconds);
  for (const auto& g : qorv_host_api::kHostGroups) {
    if (g.capability != 0 && (capabilities & g.capability) == 0) continue;  // stays all zero
    void* group_context = nullptr;
    switch (g.context) {
      case HostGroupContext::Host: group_context = const_cast<Context*>(&context); break;
      case HostGroupContext::ContentCommitWorker: group_context = context.content_commit_worker; break;
      case HostGroupContext::RecoveryWorker: group_context = context.recovery_worker; break;
      case HostGroupContext::None: break;
    }
    // These groups are supplied by the presentation side, which fills a raw record: two 32-bit
    // header words, a context pointer at 8, then function pointers from 16. The third function is
    // therefore at 16 + 8 * 2 = 32.
    if (g.context == HostGroupContext::None) {
      const PresentationGroupProvider provider = g.group == qorv_host_api::HostGroup::TextMeasurement
                                                     ? context.text_measurement_api
                                                     : context.clipboard_api;
      // Without a provider the group stays zero, even when its capability was granted.
      if (provider == nullptr) continue;
      alignas(8) std::array<std::uint8_t, 16 + 8 * qorv_host_api::kMaxGroupFunctions> record{};
      provider(record.data());
      std::array<qorv_entry_abi::HostFunction, qorv_host_api::kMaxGroupFunctions> functions{};
      for (std::uint32_t i = 0; i < g.function_count; ++i) {
        functions[i] = b::load_function<qorv_entry_abi::HostFunction>(record.data(), 16 + 8 * i);
      }
      table.write_group(g.group, b::load_u32(record.data(), 0), b::load_u32(record.data(), 4),
                        b::load_pointer(record.data(), 8), std::span(functions).first(g.function_count));
      continue;
    }
    const auto functions = native_group_functions(g.group);
    table.write_group(g.group, 1, g.size(), group_context, std::span(functions).first(g.function_count));
  }
}

}  // namespace qorv_native

using qorv_native::ApplicationHostContext;
using namespace qorv_native;

// Overwrites the context without destroying what it points to or emptying the global slot, so a
// context that has been started must be stopped, and a reserved slot released, before it is reset.
extern "C" void qorvApplicationHostReset(ApplicationHostContext* context) noexcept {
  if (context == nullptr) return;
  *context = ApplicationHostContext{};
  context->state = kHostIdle;
  b::store_u32(context->input_snapshot.data(), 0, 1);
  b::store_u32(context->input_snapshot.data(), 4, static_cast<std::uint32_t>(context->input_snapshot.size()));
}

// A storage record in the bindings is validated and copied whole; bindings without one, or no
// bindings at all, lead to defaults derived from the descriptor's identity. The layout is built in
// a local, so a rejected record leaves the context's storage as it was.
extern "C" bool qorvApplicationHostConfigureStorage(ApplicationHostContext* context, const void* descriptor,
                                                    const void* bindings) noexcept {
  if (context == nullptr || descriptor == nullptr || context->state != kHostIdle || context->application != nullptr ||
      has_native_leftovers(*context)) {
    return false;
  }
  alignas(8) std::array<std::uint8_t, storage::kSize> layout{};
  const void* record = bindings != nullptr && bindings_header_ok(bindings)
                           ? b::load_pointer(bindings, content_bindings::kStorage)
                           : nullptr;
  // A malformed header is refused here; otherwise the null record above would silently select the
  // defaults.
  if (bindings != nullptr && !bindings_header_ok(bindings)) return false;
  if (record != nullptr) {
    if (!qorvApplicationStorageValidateV1(record)) return false;
    std::memcpy(layout.data(), record, storage::kSize);
  } else {
    // The identity is NUL-terminated within its 128 bytes in a valid descriptor.
    char identity[qorv_entry_abi::RawApplicationDescriptorV1::kIdentityBytes + 1] = {};
    // The array has one byte more than is copied, so the string is terminated even if all 128
    // bytes are non-zero.
    std::memcpy(identity,
                static_cast<const std::uint8_t*>(descriptor) + qorv_entry_abi::RawApplicationDescriptorV1::kIdentityOffset,
                qorv_entry_abi::RawApplicationDescriptorV1::kIdentityBytes);
    if (!qorvApplicationStorageDefaultsV1(layout.data(), identity)) return false;
  }
  context->storage = layout;
  const char* artifacts = reinterpret_cast<const char*>(context->storage.data() + storage::kArtifactsRoot);
  return qorvApplicationPathCopy(context->artifacts_root.data(), context->artifacts_root.size(), artifacts);
}

// The claim comes last in the condition, so a refusal for another reason never takes the slot.
// Clearing slot_claimed_by_start makes the reservation outlast a failed start or a stop.
extern "C" bool qorvApplicationHostReserveRuntime(ApplicationHostContext* context) noexcept {
  if (context == nullptr || context->runtime_slot_held || context->application != nullptr ||
      context->state != kHostIdle || !claim_slot(context)) {
    return false;
  }
  context->runtime_slot_held = 1;
  context->slot_claimed_by_start = 0;
  return true;
}

// Returns without a report when the slot is not held or something still depends on it, so call it
// after a successful stop.
extern "C" void qorvApplicationHostReleaseRuntime(ApplicationHostContext* context) noexcept {
  if (context == nullptr || !context->runtime_slot_held || context->application != nullptr ||
      context->state == kHostRunning || has_native_leftovers(*context)) {
    return;
  }
  free_slot(context);
}

// Refusals before the slot is claimed change only last_status, and the caller may try again with
// the same context. From the claim onwards, failures go through retireNativeServices and leave the
// context retired.
extern "C" bool qorvApplicationHostStart(ApplicationHostContext* context, const void* descriptor, const void* entry,
                                         const void* bindings, const std::uint8_t* launch_data,
                                         std::uint32_t launch_length) noexcept {
  if (context == nullptr) return false;
  const auto refuse = [context](std::uint32_t s) {
    context->last_status = s;
    return false;
  };
  const auto retire_and_refuse = [&](std::uint32_t s) {
    retireNativeServices(context);
    return refuse(s);
  };
  if (context->application != nullptr || context->state != kHostIdle) return refuse(status::kWrongState);
  if (bindings != nullptr && (!bindings_header_ok(bindings) || !binding_group_ok(bindings, content_bindings::kContentGroup) ||
                              !binding_group_ok(bindings, content_bindings::kResourceGroup))) {
    return refuse(status::kUnsupported);
  }
  // Pointer and length must be both set or both empty: null with length 0 passes, null with length
  // 5 is refused. A length of 4096 is still accepted, 4097 is not.
  if (launch_length > kMaxLaunchBytes || (launch_data != nullptr) != (launch_length != 0)) {
    return refuse(status::kInvalidArgument);
  }
  // Nothing is read from the descriptor before this check; the capability bits are loaded from it
  // further down.
  if (const std::uint32_t valid = qorvApplicationEntryValidateV1(descriptor, entry, kHostCapabilities); valid != 0) {
    return refuse(valid);
  }
  if (!context->runtime_slot_held) {
    if (!claim_slot(context)) return refuse(status::kWrongState);
    context->runtime_slot_held = 1;
    context->slot_claimed_by_start = 1;
  }
  // Stored before the first step that can retire, because retirement reads these bits to choose
  // the services to stop.
  context->capabilities =
      b::load_u64(descriptor, qorv_entry_abi::RawApplicationDescriptorV1::kCapabilitiesOffset);
  // A layout configured earlier wins, and the storage record in these bindings is then not
  // consulted.
  if (!storage_configured(*context) && !qorvApplicationHostConfigureStorage(context, descriptor, bindings)) {
    return retire_and_refuse(status::kInvalidArgument);
  }
  if (bindings != nullptr) std::memcpy(context->content_bindings.data(), bindings, content_bindings::kSize);
  context->launch_data = launch_data;
  context->launch_length = launch_length;
  const auto root = [context](std::size_t field) {
    return reinterpret_cast<const char*>(context->storage.data() + field);
  };
  // Workers are created before the table is built, since the table carries their pointers to the
  // application. They take their folders from the storage settled above.
  if (context->capabilities & cap::kContentStore) {
    context->content_commit_worker = qorvApplicationContentCommitWorkerCreate(root(storage::kContentRoot));
    if (context->content_commit_worker == nullptr) return retire_and_refuse(status::kApplicationError);
  }
  if (context->capabilities & cap::kRecovery) {
    context->recovery_worker = qorvApplicationRecoveryWorkerCreate(root(storage::kRecoveryRoot));
    if (context->recovery_worker == nullptr) return retire_and_refuse(status::kApplicationError);
  }
  qorv_entry_abi::HostServicesTableV1 table;
  build_host_services_table(*context, context->capabilities, table);
  const std::uint32_t started = qorvApplicationSessionStartWithResidency(
      &context->session, descriptor, entry, table.data(), kHostCapabilities, context->residency_descriptor);
  // Copied whatever the status, so that if a failed start leaves a handle, retirement sees it and
  // keeps the records.
  context->application = context->session.handle;
  // The launch bytes are borrowed from the caller, so the pointer must not outlast this call.
  context->launch_data = nullptr;
  context->launch_length = 0;
  context->last_status = started;
  if (started != status::kOk) {
    retireNativeServices(context);
    return false;
  }
  context->state = kHostRunning;
  return true;
}

// A failed update leaves the state running: the host decides whether to go on, and stop still
// works.
extern "C" bool qorvApplicationHostUpdate(ApplicationHostContext* context, double time_seconds,
                                          float delta_seconds) noexcept {
  if (context == nullptr) return false;
  if (context->application == nullptr || context->state != kHostRunning) {
    context->last_status = status::kWrongState;
    return false;
  }
  context->last_status = qorvApplicationSessionUpdate(&context->session, time_seconds, delta_seconds);
  return context->last_status == status::kOk;
}

extern "C" bool qorvApplicationHostStop(ApplicationHostContext* context) noexcept {
  if (context == nullptr) return false;
  context->launch_data = nullptr;
  context->launch_length = 0;
  // With no application there is no session to stop, but workers or a slot may remain. This path
  // reports success and leaves last_status alone.
  if (context->application == nullptr) {
    retireNativeServices(context);
    return true;
  }
  // The session stops before the services are retired, because the application may use the workers
  // through its table until then. The handle is read back first, as retirement depends on whether
  // it is null.
  const std::uint32_t stopped = qorvApplicationSessionStop(&context->session);
  context->application = context->session.handle;
  retireNativeServices(context);
  context->last_status = stopped;
  context->state = kHostRetired;
  return stopped == status::kOk && context->application == nullptr;
}

// The unnamed parameter is there to fit the table's clock signature; build_host_services_table
// registers null for it.
extern "C" std::uint64_t readMonotonicNanoseconds(void*) noexcept {
  const RuntimeClockReading now = runtimeClockRead(clock_kind::kMonotonicRaw);
  return now.status == clock_status::kOk ? now.nanoseconds : 0;
}
