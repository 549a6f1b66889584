#pragma once
// MapPackageWorker: the one background thread ("qorv-map-package") on which
// a downloaded or stored map package is proved to be the offered map
// (prepare_addressed_map_package). At most one job runs and at most one
// waits; a newer submission replaces the waiting one. Main thread only; the
// thread owns its job's bytes and offer copy and hands its result back
// through its join, so no poll blocks and no lock is taken.
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

#include "qorv_client_network/session/map_package.h"
#include "veva_varu/worker.h"

namespace qorv_client_network::session {

// Where the submitted bytes came from.
namespace map_package_source {
inline constexpr std::uint8_t kContentStoreStage = 0;
inline constexpr std::uint8_t kCommittedPackage = 1;
}  // namespace map_package_source

using MapPackageResult = std::expected<qorv_arena_data::kelmap::PreparedKelMap, ClientMapPackageError>;

class MapPackageWorker {
 public:
  // The thread's name.
  static constexpr std::string_view kThreadName = "qorv-map-package";

  // No job has finished yet (or none runs).
  struct Pending {};
  // The running job ended with its result.
  struct Finished {
    std::uint8_t source = 0;
    std::uint64_t generation = 0;
    std::unique_ptr<MapPackageResult> result;
  };
  // The running job's thread ended with a fault, or the queued job could not
  // be started (its generation).
  struct Failed {
    std::uint64_t generation = 0;
  };
  using Poll = std::variant<Pending, Finished, Failed>;

  MapPackageWorker() = default;
  // Discards the waiting job and waits for the running one, discarding its
  // result.
  ~MapPackageWorker() = default;
  MapPackageWorker(const MapPackageWorker&) = delete;
  MapPackageWorker& operator=(const MapPackageWorker&) = delete;

  // With no running job, starts the thread for this one at once and returns
  // true when that failed (the job is dropped). Otherwise the job waits,
  // replacing an earlier waiting one, and the result is false.
  bool submit(std::uint64_t generation, std::uint8_t source, const qorv_protocol::MapOffer& offer,
              std::vector<std::uint8_t> bytes);

  // Pending while nothing runs or the thread has not handed over; otherwise
  // joins it (Finished, or Failed for a fault) and starts the waiting job, if
  // any (when that start fails: Failed with the waiting job's generation, the
  // finished result dropped).
  Poll poll();

  bool running() const { return active_.has_value(); }
  bool waiting() const { return pending_.has_value(); }

 private:
  struct Job {
    std::vector<std::uint8_t> bytes;
    qorv_protocol::MapOffer offer;
    std::uint64_t generation = 0;
    std::uint8_t source = 0;
  };
  struct Active {
    veva_varu::Worker<std::unique_ptr<MapPackageResult>> worker;
    std::uint64_t generation = 0;
    std::uint8_t source = 0;
  };

  // Starts `job`; true when the thread could not be started.
  bool start(Job job);

  std::optional<Job> pending_;
  std::optional<Active> active_;
};

}  // namespace qorv_client_network::session
