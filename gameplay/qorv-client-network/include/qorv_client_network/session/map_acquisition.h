#pragma once
// ClientMapAcquisition: obtains an offered map package the client does not
// hold. It opens a stage in the host's content store, downloads the package
// from the server's content port (resuming what an earlier run staged), reads
// the complete bytes back, has them proved to be the offered map on the map
// package worker and commits the stage. A package the store already holds is
// read back and proved without a transfer. Transient transfer and commit
// failures are retried after 0.25, 0.5 and 1 s; a transfer must gain 64 KiB
// in every 10 s and finish within 75 s. Main thread only; the clock is the
// caller's (seconds), passed to every step.
#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qorv_client_network/session/map_acquisition_types.h"
#include "qorv_client_network/session/map_package_worker.h"
#include "qorv_host_api/product_host.h"
#include "qorv_protocol/map_offer.h"

namespace qorv_client_network::session {

// The two host services an acquisition drives.
struct MapContentHost {
  qorv_host_api::ContentStore& store;
  qorv_host_api::ContentTransfer& transfer;
};

inline MapContentHost content_host_of(qorv_host_api::ProductHost& host) { return {host, host}; }

// The package bytes read back from the store, one range at a time.
struct MapArchiveReader {
  std::vector<std::uint8_t> bytes;
  std::uint64_t offset = 0;
  // map_package_source: 0 the stage, 1 the committed package; none.
  std::optional<std::uint8_t> source;

  void clear() {
    source.reset();
    offset = 0;
    bytes = {};
  }
};

class ClientMapAcquisition {
 public:
  static constexpr std::size_t kChunkBytes = 65536;
  static constexpr std::uint8_t kMaxRetries = 3;
  static constexpr double kFirstRetrySeconds = 0.25;
  static constexpr double kSilenceRetrySeconds = 8.0;
  static constexpr double kTimeoutSeconds = 75.0;
  static constexpr double kProgressWindowSeconds = 10.0;
  static constexpr std::uint64_t kProgressWindowBytes = 65536;

  // Retry targets.
  static constexpr std::uint8_t kRetryTransfer = 0;
  static constexpr std::uint8_t kRetryCommit = 1;
  static constexpr std::uint8_t kRetryNone = 2;

  ClientMapAcquisition();
  ClientMapAcquisition(const ClientMapAcquisition&) = delete;
  ClientMapAcquisition& operator=(const ClientMapAcquisition&) = delete;

  // Stops any download, drops what was read or prepared and the error, and
  // returns to Idle under a new generation (results of the old one are
  // dropped when they arrive).
  void reset(MapContentHost host);

  // Begins acquiring `offer` from the server at `server_address` unless the
  // running acquisition already serves it; a "preinstalled" offer needs
  // none. Failures end in Failed with the error.
  void start(MapContentHost host, const qorv_protocol::MapOffer& offer, std::string_view server_address, double now);

  // One step while Downloading, ReadingStore, Preparing, RetryWaiting or
  // Committing; nothing in the other states.
  void update(MapContentHost host, double now);

  // Whether the running acquisition already serves `offer` from this server.
  bool matches_request(const qorv_protocol::MapOffer& offer, std::string_view server_address) const;

  // TimedOut after 75 s; Stalled when a 10 s window gained less than 64 KiB
  // (or the rest of the package).
  std::optional<ClientMapAcquisitionError> progress_error(double now);

  MapAcquisitionState state() const { return state_; }
  bool running() const {
    return state_ != MapAcquisitionState::Idle && state_ != MapAcquisitionState::Ready &&
           state_ != MapAcquisitionState::Failed;
  }
  const std::optional<ClientMapAcquisitionError>& error() const { return error_; }
  const std::optional<qorv_protocol::MapOffer>& offer() const { return offer_; }
  std::uint64_t received_bytes() const { return received_; }
  // The package size while a request is held, else 0.
  std::uint64_t expected_bytes() const { return request_ ? request_->size : 0; }
  std::uint8_t retries_used() const { return static_cast<std::uint8_t>(transfer_retries_ + commit_retries_); }
  std::uint64_t generation() const { return generation_; }
  // The proved package once Ready.
  const qorv_arena_data::kelmap::PreparedKelMap* prepared() const { return prepared_ ? &*prepared_ : nullptr; }

 private:
  void start_transfer(MapContentHost host, double now);
  void handle_transfer_error(MapContentHost host, const qorv_host_api::ContentTransferError& error, double now);
  void accept_downloaded_chunk(MapContentHost host, bool final_chunk, double now);
  void begin_store_read(MapContentHost host, std::uint8_t source);
  void start_prepared_commit(MapContentHost host, double now);
  void schedule_retry(MapContentHost host, std::uint8_t target, double now);
  // Reset, then Failed with the error; with `discard` the stage of the held
  // request is removed first.
  void fail(MapContentHost host, ClientMapAcquisitionError error, bool discard = false);

  void poll_download(MapContentHost host, double now);
  void read_store(MapContentHost host);
  void poll_worker(MapContentHost host, double now);
  void poll_commit(MapContentHost host, double now);

  std::optional<qorv_host_api::ContentPackageRef> request_;
  std::optional<qorv_protocol::MapOffer> offer_;
  std::uint16_t content_port_ = 0;
  std::optional<qorv_host_api::ContentTransferAddress> address_;
  std::unique_ptr<std::array<std::uint8_t, kChunkBytes>> chunk_storage_;
  qorv_host_api::ContentDownloadBuffer buffer_;
  MapArchiveReader reader_;
  std::optional<qorv_arena_data::kelmap::PreparedKelMap> prepared_;
  MapPackageWorker worker_;
  std::optional<ClientMapAcquisitionError> error_;
  std::uint64_t generation_ = 0;
  std::uint64_t received_ = 0;
  double retry_deadline_ = 0.0;
  double start_time_ = 0.0;
  double last_update_ = 0.0;
  double last_activity_ = 0.0;
  double window_start_ = 0.0;
  std::uint64_t window_bytes_ = 0;
  std::uint8_t retry_target_ = kRetryNone;
  std::uint8_t transfer_retries_ = 0;
  std::uint8_t commit_retries_ = 0;
  MapAcquisitionState state_ = MapAcquisitionState::Idle;
};

}  // namespace qorv_client_network::session
