/*
 * Copies the server's present population counts and worker id into a record the caller owns. The
 * record's version and size are checked before the application is asked, and the reading must
 * exist and be valid before the first field is written, so a refused call leaves the record
 * unchanged.
 */
#include "qorv_headless_ffi/population.h"

#include <cstring>
#include <new>

#include "qorv_headless_ffi/control.h"

extern "C" std::uint32_t qorvHeadlessReadPopulationV1(void* application,
                                                      HeadlessPopulationSnapshotV1* record) noexcept {
  namespace status = qorv_server::control_status;
  namespace population = qorv_server::population;
  return qorv_headless_ffi::control::guarded([&]() -> std::uint32_t {
    if (application == nullptr || record == nullptr || record->version != population::kRecordVersion ||
        record->size != population::kRecordSize) {
      return status::kBadArgument;
    }
    const auto& server = *std::launder(static_cast<const qorv_server::ServerApplication*>(application));
    const auto reading = server.headless_population_snapshot();
    if (!reading || !population::valid(*reading)) return status::kRefused;
    record->worker_id_length = static_cast<std::uint32_t>(reading->worker_id.size());
    record->active_human_sessions = reading->active_human_sessions;
    record->reconnectable_human_sessions = reading->reconnectable_human_sessions;
    record->bot_slots = reading->bot_slots;
    record->maximum_players = reading->maximum_players;
    // The whole field is cleared first: if a 6-byte id follows a 10-byte one, the last 4 bytes of
    // the old id would otherwise remain behind it.
    std::memset(record->worker_id, 0, sizeof record->worker_id);
    std::memcpy(record->worker_id, reading->worker_id.data(), reading->worker_id.size());
    return status::kOk;
  });
}
