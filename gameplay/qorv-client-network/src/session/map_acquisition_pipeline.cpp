// The acquisition's per-update step: the download, the read-back from the
// store, the proof on the worker and the commit.
#include <algorithm>
#include <cmath>
#include <variant>

#include "qorv_client_network/session/map_acquisition.h"

namespace qorv_client_network::session {

namespace {

namespace host_api = qorv_host_api;
using Kind = ClientMapAcquisitionErrorKind;
using StoreKind = host_api::ContentStoreError::Kind;
using TransferKind = host_api::ContentTransferError::Kind;
using State = MapAcquisitionState;

// Preparation refusals that say nothing against the bytes themselves: the
// stage is kept for the next attempt.
bool condemns_stage(const ClientMapPackageError& error) {
  if (error.kind != ClientMapPackageErrorKind::Preparation || !error.preparation) return true;
  using qorv_arena_data::kelmap::KelMapErrorKind;
  return error.preparation->kind != KelMapErrorKind::AllocationFailed &&
         error.preparation->kind != KelMapErrorKind::ValidationAllocationFailed;
}

}  // namespace

// Carries out one step of the current state per call. The steps do their own state changes, so a
// full run goes Downloading, ReadingStore, Preparing, Committing, Ready, with RetryWaiting in
// between after a passing error; a package already committed skips the download and the commit.
void ClientMapAcquisition::update(MapContentHost host, double now) {
  if (!running()) return;
  // The negated comparison also catches NaN, and isfinite catches positive infinity; either would
  // spoil last_update_ for later calls.
  if (!(now >= last_update_) || !std::isfinite(now)) {
    return fail(host, ClientMapAcquisitionError::of(Kind::InvalidClock));
  }
  last_update_ = now;
  // Time spent waiting to retry a transfer counts against the deadline and the progress windows.
  // Reading, preparing, committing and waiting to retry a commit are not checked here.
  if (state_ == State::Downloading || (state_ == State::RetryWaiting && retry_target_ == kRetryTransfer)) {
    if (auto error = progress_error(now)) return fail(host, std::move(*error));
  }
  switch (state_) {
    case State::RetryWaiting: {
      if (now < retry_deadline_) return;
      const std::uint8_t target = retry_target_;
      retry_target_ = kRetryNone;
      if (target == kRetryTransfer) return start_transfer(host, now);
      if (target == kRetryCommit) return start_prepared_commit(host, now);
      return fail(host, ClientMapAcquisitionError::of(Kind::RetriesExhausted));
    }
    case State::Downloading: return poll_download(host, now);
    case State::ReadingStore: return read_store(host);
    case State::Preparing: return poll_worker(host, now);
    case State::Committing: return poll_commit(host, now);
    default: return;
  }
}

// Starts the download at received_, so a resumed stage or a retry goes on from the bytes already
// stored. It needs the port and the address, which start() sets for a LAN offer alone.
void ClientMapAcquisition::start_transfer(MapContentHost host, double now) {
  if (content_port_ == 0 || !request_ || !address_) {
    return fail(host, ClientMapAcquisitionError::of(Kind::TransferUnavailable));
  }
  const host_api::ContentDownloadRequest request{request_->identity, request_->digest, received_, content_port_,
                                                 *address_};
  if (const auto started = host.transfer.start_content_download(request); !started) {
    return handle_transfer_error(host, started.error(), now);
  }
  state_ = State::Downloading;
  retry_target_ = kRetryNone;
  last_activity_ = now;
}

// Sorts transfer errors into three outcomes: fail and discard the stage, try again later, or just
// fail. The download is stopped first, so a retry does not begin with the old one still open.
void ClientMapAcquisition::handle_transfer_error(MapContentHost host, const host_api::ContentTransferError& error,
                                                 double now) {
  host.transfer.stop_content_download();
  switch (error.kind) {
    case TransferKind::EntityTagMismatch:
    case TransferKind::RangeNotSatisfiable:
    case TransferKind::TooLarge:
      // The server holds other bytes than the stage was built from.
      return fail(host, ClientMapAcquisitionError::of_transfer(error), true);
    case TransferKind::NotStarted:
    case TransferKind::Io:
    case TransferKind::AlreadyRunning: return schedule_retry(host, kRetryTransfer, now);
    default: return fail(host, ClientMapAcquisitionError::of_transfer(error));
  }
}

void ClientMapAcquisition::poll_download(MapContentHost host, double now) {
  const auto polled = host.transfer.poll_content_download(buffer_, kChunkBytes);
  if (!polled) return handle_transfer_error(host, polled.error(), now);
  switch (*polled) {
    case host_api::ContentDownloadProgress::Chunk: return accept_downloaded_chunk(host, false, now);
    case host_api::ContentDownloadProgress::Complete: return accept_downloaded_chunk(host, true, now);
    case host_api::ContentDownloadProgress::NoData:
      // A connection that merely goes quiet reports no error, so it is ended here after
      // kSilenceRetrySeconds and retried from received_.
      if (now - last_activity_ >= kSilenceRetrySeconds) {
        host.transfer.stop_content_download();
        schedule_retry(host, kRetryTransfer, now);
      }
      return;
  }
}

// Appends one chunk to the stage and, on the last one, moves on to the read-back. received_ takes
// the store's own count, and only after that count has been checked.
void ClientMapAcquisition::accept_downloaded_chunk(MapContentHost host, bool final_chunk, double now) {
  if (!request_) return fail(host, ClientMapAcquisitionError::of(Kind::OutOfSequence));
  // The total that comes with the chunk must be the offered size; otherwise the stage is thrown
  // away along with the acquisition.
  if (buffer_.total() != request_->size) {
    return fail(host, ClientMapAcquisitionError::of(Kind::IdentityMismatch), true);
  }
  // The stage grows without gaps or overlaps: with 4096 bytes received, the next chunk has to
  // start at offset 4096.
  if (buffer_.offset() != received_) return fail(host, ClientMapAcquisitionError::of(Kind::OutOfSequence), true);
  const auto chunk = buffer_.chunk();
  if (chunk.empty()) {
    last_activity_ = now;
  } else {
    const auto appended = host.store.append_content_stage(*request_, buffer_.offset(), chunk);
    if (!appended) {
      const StoreKind kind = appended.error().kind;
      // For these three kinds the stage is discarded too, so the next attempt starts from nothing;
      // other store errors leave it in place.
      const bool untrusted = kind == StoreKind::InvalidArgument || kind == StoreKind::Mismatch ||
                             kind == StoreKind::TooLarge;
      return fail(host, ClientMapAcquisitionError::of_store(appended.error()), untrusted);
    }
    if (*appended != buffer_.offset() + chunk.size() || *appended > request_->size) {
      return fail(host, ClientMapAcquisitionError::of_store(StoreKind::InvalidHostResponse));
    }
    received_ = *appended;
    last_activity_ = now;
  }
  if (auto error = progress_error(now)) return fail(host, std::move(*error));
  if (!final_chunk) return;
  if (received_ != request_->size) return fail(host, ClientMapAcquisitionError::of(Kind::IdentityMismatch));
  begin_store_read(host, map_package_source::kContentStoreStage);
}

// Reads one range per update, so a large package is spread over several calls. The bytes go
// through the download's chunk buffer, which is free because begin_store_read() has stopped the
// transfer.
void ClientMapAcquisition::read_store(MapContentHost host) {
  if (!offer_ || !request_) return fail(host, ClientMapAcquisitionError::of(Kind::OutOfSequence));
  if (!reader_.source) return fail(host, ClientMapAcquisitionError::of_store(StoreKind::InvalidArgument));
  const std::uint64_t size = request_->size;
  if (reader_.offset > size) return fail(host, ClientMapAcquisitionError::of_store(StoreKind::InvalidHostResponse));
  if (buffer_.capacity() == 0) return fail(host, ClientMapAcquisitionError::of_store(StoreKind::Capacity));
  // The smallest limit wins: if that is 1000 bytes, a package of 2500 is read in steps of 1000,
  // 1000 and 500.
  const std::uint64_t length = std::min({size - reader_.offset, buffer_.capacity(), std::uint64_t{kChunkBytes}});
  if (length > 0) {
    const auto location = *reader_.source == map_package_source::kCommittedPackage
                              ? host_api::ContentStoreLocation::Package
                              : host_api::ContentStoreLocation::Staged;
    const auto target = buffer_.storage().first(static_cast<std::size_t>(length));
    if (const auto read = host.store.read_content_store_range(*request_, location, reader_.offset, target); !read) {
      return fail(host, ClientMapAcquisitionError::of_store(read.error()));
    }
    reader_.bytes.insert(reader_.bytes.end(), target.begin(), target.end());
    reader_.offset += length;
  }
  if (reader_.offset < size) return;
  const std::uint8_t source = *reader_.source;
  // Source and bytes are taken out before clear() empties the reader. The bytes are handed over to
  // the worker, and the source travels along to come back in the result.
  std::vector<std::uint8_t> bytes = std::move(reader_.bytes);
  reader_.clear();
  if (worker_.submit(generation_, source, *offer_, std::move(bytes))) {
    return fail(host, ClientMapAcquisitionError::of(Kind::WorkerFailed));
  }
  reader_.source = source;
  state_ = State::Preparing;
}

// A result of an older generation is taken from the worker and ignored, so the state stays
// Preparing until the current one comes in.
void ClientMapAcquisition::poll_worker(MapContentHost host, double now) {
  auto polled = worker_.poll();
  if (const auto* failed = std::get_if<MapPackageWorker::Failed>(&polled)) {
    if (failed->generation == generation_) fail(host, ClientMapAcquisitionError::of(Kind::WorkerFailed));
    return;
  }
  auto* finished = std::get_if<MapPackageWorker::Finished>(&polled);
  if (finished == nullptr || finished->generation != generation_ || !finished->result) return;
  MapPackageResult& result = *finished->result;
  if (!result) {
    host.transfer.stop_content_download();
    // Only staged bytes may be thrown away for a failed proof; a committed package is left in the
    // store.
    const bool discard = finished->source == map_package_source::kContentStoreStage && condemns_stage(result.error());
    return fail(host, ClientMapAcquisitionError::of_package(result.error()), discard);
  }
  prepared_ = std::move(*result);
  // A package that was already committed had no download to count its bytes, so the count is
  // filled in here.
  received_ = request_ ? request_->size : received_;
  // A staged package becomes Ready only after its commit, a committed one at once.
  if (finished->source == map_package_source::kContentStoreStage) return start_prepared_commit(host, now);
  state_ = State::Ready;
}

void ClientMapAcquisition::start_prepared_commit(MapContentHost host, double now) {
  if (!request_) {
    host.transfer.stop_content_download();
    return fail(host, ClientMapAcquisitionError::of(Kind::OutOfSequence));
  }
  state_ = State::Committing;
  const auto started = host.store.start_content_stage_commit(*request_);
  if (started) return;
  // Only an Io error is worth another try. prepared_ survives the wait, so the retry repeats the
  // commit and not the proof.
  if (started.error().kind == StoreKind::Io) return schedule_retry(host, kRetryCommit, now);
  fail(host, ClientMapAcquisitionError::of_store(started.error()));
}

void ClientMapAcquisition::poll_commit(MapContentHost host, double now) {
  const auto polled = host.store.poll_content_stage_commit();
  if (!polled) return fail(host, ClientMapAcquisitionError::of_store(polled.error()));
  // The answer has to be about this request. An idle store or another package means that the
  // commit begun here is not the one reported on, so waiting for it could go on without end.
  if (polled->state == host_api::ContentCommitPoll::State::Idle || !request_ || !(polled->package == *request_)) {
    return fail(host, ClientMapAcquisitionError::of_store(StoreKind::InvalidHostResponse));
  }
  if (polled->state == host_api::ContentCommitPoll::State::Running) return;
  if (polled->outcome) {
    retry_target_ = kRetryNone;
    state_ = State::Ready;
    return;
  }
  if (polled->outcome.error().kind == StoreKind::Io) return schedule_retry(host, kRetryCommit, now);
  fail(host, ClientMapAcquisitionError::of_store(polled->outcome.error()));
}

}  // namespace qorv_client_network::session
