/*
 * Prepares map packages on a worker thread, one job at a time. A job submitted while another runs
 * waits in a single slot, and polling joins the finished worker, starts the waiting job and
 * returns the outcome tagged with its generation.
 */
#include "qorv_client_network/session/map_package_worker.h"

#include <new>
#include <string>
#include <utility>

namespace qorv_client_network::session {

// Returns true only when a worker could not be started; false covers both a started job and a
// parked one.
bool MapPackageWorker::submit(std::uint64_t generation, std::uint8_t source, const qorv_protocol::MapOffer& offer,
                              std::vector<std::uint8_t> bytes) {
  Job job{std::move(bytes), offer, generation, source};
  if (!active_) return start(std::move(job));
  // A job already waiting is overwritten, so of several submitted during one run only the last is
  // prepared.
  pending_ = std::move(job);
  return false;
}

bool MapPackageWorker::start(Job job) {
  const std::uint64_t generation = job.generation;
  const std::uint8_t source = job.source;
  veva_varu::CancelFlag cancel;
  try {
    cancel = veva_varu::new_cancel_flag();
  } catch (const std::bad_alloc&) {
    return true;
  }
  auto worker = veva_varu::Worker<std::unique_ptr<MapPackageResult>>::spawn(
      std::string(kThreadName), std::move(cancel), [job = std::move(job)](const std::atomic<bool>&) {
        return std::make_unique<MapPackageResult>(prepare_addressed_map_package(job.bytes, job.offer));
      });
  if (!worker) return true;
  active_.emplace(Active{std::move(*worker), generation, source});
  return false;
}

MapPackageWorker::Poll MapPackageWorker::poll() {
  if (!active_ || !active_->worker.finished()) return Pending{};
  Active finished = std::move(*active_);
  active_.reset();
  auto joined = finished.worker.join();
  Poll outcome = Failed{finished.generation};
  if (joined) outcome = Finished{finished.source, finished.generation, std::move(*joined)};
  if (pending_) {
    Job next = std::move(*pending_);
    pending_.reset();
    const std::uint64_t next_generation = next.generation;
    // A parked job that cannot start reports its own generation here, in place of the outcome just
    // joined.
    if (start(std::move(next))) return Failed{next_generation};
  }
  return outcome;
}

}  // namespace qorv_client_network::session
