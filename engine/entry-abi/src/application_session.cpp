/*
 * Drives one application through its entry table: start validates, creates the handle, installs
 * residency if given and initializes; update and residency advance need a running session; stop
 * shuts down and destroys. The session struct carries the state, entry pointer, handle and last
 * status from call to call. The table is decoded again whenever a call needs its functions, so its
 * memory must stay valid until the session has stopped.
 */
#include "qorv_entry_abi/application_session.h"

#include <cmath>

#include "qorv_entry_abi/application_descriptor.h"
#include "qorv_entry_abi/boundary_bytes.h"
#include "qorv_entry_abi/entry_status.h"
#include "qorv_entry_abi/entry_table.h"
#include "qorv_entry_abi/entry_validation.h"

using qorv_entry_abi::ApplicationSession;
using namespace qorv_entry_abi::status;

namespace {

namespace ea = qorv_entry_abi;

bool attached_and_running(const ApplicationSession& s) {
  return s.state == ea::kSessionRunning && s.entry != nullptr && s.handle != nullptr;
}

}  // namespace

extern "C" std::uint32_t qorvApplicationSessionStartWithResidency(ApplicationSession* session, const void* descriptor,
                                                                  const void* entry, const void* host_services,
                                                                  std::uint64_t host_capabilities,
                                                                  const void* residency_descriptor) noexcept {
  if (session == nullptr || host_services == nullptr) return kInvalidArgument;
  // A stopped or failed session cannot be started again as it stands. A start refused by
  // validation leaves the session idle, so another try is allowed.
  if (session->state != ea::kSessionIdle || session->entry != nullptr || session->handle != nullptr) return kWrongState;
  const auto finish = [session](std::uint32_t status) {
    session->last_status = status;
    return status;
  };
  if (const std::uint32_t valid = qorvApplicationEntryValidateV1(descriptor, entry, host_capabilities); valid != kOk) {
    return finish(valid);
  }
  const ea::EntryFunctions f = ea::entry_table::decode(entry);
  if (residency_descriptor != nullptr &&
      (ea::bytes::load_u32(descriptor, ea::RawApplicationDescriptorV1::kKindOffset) != ea::kKindWindowedClient ||
       f.install_residency == nullptr)) {
    return finish(kInvalidArgument);
  }
  // From here on a failure stops the session, whose own result is not the
  // one reported.
  const auto fail = [&](std::uint32_t status) {
    // Stop writes its own last_status, even kOk, so finish has to run after it to leave the start
    // error in place.
    qorvApplicationSessionStop(session);
    return finish(status);
  };
  // Set before create, because stop refuses to clean up a live handle that has no entry.
  session->entry = entry;
  std::uint32_t created = kOk;
  session->handle = f.create(f.user_data, host_services, &created);
  // A null handle is a failure even when create reported kOk. A handle that comes with an error is
  // still shut down and destroyed through fail.
  if (session->handle == nullptr) return fail(created != kOk ? created : kWrongState);
  if (created != kOk) return fail(created);
  if (residency_descriptor != nullptr) {
    if (const std::uint32_t r = f.install_residency(session->handle, residency_descriptor); r != kOk) return fail(r);
  }
  if (const std::uint32_t r = f.initialize(session->handle); r != kOk) return fail(r);
  session->state = ea::kSessionRunning;
  return finish(kOk);
}

extern "C" std::uint32_t qorvApplicationSessionUpdate(ApplicationSession* session, double time_seconds,
                                                      float delta_seconds) noexcept {
  if (session == nullptr || !attached_and_running(*session)) return kWrongState;
  // A negative zero passes; a negative subnormal does not.
  if (!std::isfinite(time_seconds) || !std::isfinite(delta_seconds) || delta_seconds < 0.0f) return kInvalidArgument;
  const std::uint32_t r = ea::entry_table::decode(session->entry).update(session->handle, time_seconds, delta_seconds);
  session->last_status = r;
  // The handle stays, so a failed session refuses more updates while stop can still shut it down
  // and destroy it.
  if (r != kOk) session->state = ea::kSessionFailed;
  return r;
}

extern "C" std::uint32_t qorvApplicationSessionAdvanceResidency(ApplicationSession* session,
                                                                std::uint64_t now_nanoseconds,
                                                                std::uint64_t frame_number) noexcept {
  if (session == nullptr || !attached_and_running(*session)) return kWrongState;
  const ea::EntryFunctions f = ea::entry_table::decode(session->entry);
  if (f.advance_residency == nullptr) return kOk;  // also every table below 88 bytes
  const std::uint32_t r = f.advance_residency(session->handle, now_nanoseconds, frame_number);
  session->last_status = r;
  if (r != kOk) session->state = ea::kSessionFailed;
  return r;
}

extern "C" std::uint32_t qorvApplicationSessionStop(ApplicationSession* session) noexcept {
  if (session == nullptr) return kInvalidArgument;
  // Nothing was created or it is already destroyed, so a repeated stop succeeds.
  if (session->handle == nullptr) {
    session->entry = nullptr;
    session->state = ea::kSessionStopped;
    session->last_status = kOk;
    return kOk;
  }
  if (session->entry == nullptr) return kWrongState;
  const ea::EntryFunctions f = ea::entry_table::decode(session->entry);
  const std::uint32_t shut = f.shutdown(session->handle);
  // Destroy runs even when shutdown failed. It gets the handle's address, and a nulled handle, not
  // the returned status, marks it as done.
  const std::uint32_t destroyed = f.destroy(&session->handle);
  std::uint32_t result;
  if (session->handle == nullptr) {
    session->entry = nullptr;
    session->state = ea::kSessionStopped;
    result = shut != kOk ? shut : destroyed;
  } else {
    // Entry and handle are kept here, so stop can be called again.
    session->state = ea::kSessionFailed;
    result = kWrongState;
  }
  session->last_status = result;
  return result;
}
