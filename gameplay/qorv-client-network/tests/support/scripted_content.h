/*
 * Keeps stages, packages and one download in memory, with public fields that serve as both script
 * and record. Opening a stage reports how many bytes it already holds, a download started at that
 * offset hands out chunks, appending extends the stage, and a commit that is started and then
 * polled turns it into a package. Stages are independent of the download, so stopping a transfer
 * loses no stored bytes and a later start can resume. An error queued for a call is returned in
 * place of its normal result, one per call.
 */
#pragma once
// The host's content store and content transfer as the map acquisition
// tests script them: an in-memory store of stages and committed packages
// with a commit worker that finishes on its second poll, and a download that
// serves a package from the requested offset at a chosen number of bytes per
// poll, or stays silent, with errors queued in place of any answer.
#include <algorithm>
#include <cstring>
#include <deque>
#include <map>
#include <optional>
#include <vector>

#include "qorv_host_api/product_host.h"

namespace client_network_test {

namespace host_api = qorv_host_api;

class ScriptedContent final : public host_api::ContentStore, public host_api::ContentTransfer {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using Key = std::pair<std::array<std::uint8_t, 32>, std::array<std::uint8_t, 32>>;

  // --- the store ---
  std::map<Key, Bytes> stages;
  // Packages get here through a successful commit, or directly from a test that wants one to be
  // present from the start.
  std::map<Key, Bytes> packages;
  std::deque<host_api::ContentStoreError> open_errors, append_errors, start_commit_errors;
  // Outcomes of finished commits, in order; a commit without one succeeds.
  std::deque<host_api::ContentStoreError> commit_outcomes;
  // Set when a commit starts and cleared by the poll that finishes it, whether it succeeded or
  // failed.
  std::optional<host_api::ContentPackageRef> committing;
  int commit_polls = 0;
  int discards = 0;
  int opens = 0;

  // --- the download ---
  // The package a download serves; the total it announces (default its size).
  Bytes served;
  std::optional<std::uint64_t> announced_total;
  // Bytes handed over per poll; 0 is a silent server.
  std::uint64_t bytes_per_poll = 65536;
  // After a (re)start, only this many bytes are served, then silence.
  std::optional<std::uint64_t> bytes_per_start;
  // Shifts the offset of the next chunk (a server out of step).
  std::int64_t offset_skew = 0;
  std::deque<host_api::ContentTransferError> start_errors, poll_errors;
  // Holds accepted requests only; a start that returns an error leaves no entry.
  std::vector<host_api::ContentDownloadRequest> starts;
  int stops = 0;
  bool downloading = false;

  // The size is not part of the key, so two references that differ only in size meet the same
  // stage or package.
  static Key key_of(const host_api::ContentPackageRef& ref) { return {ref.identity, ref.digest}; }

  std::expected<std::unique_ptr<host_api::WorkerContentStoreWriter>, host_api::ContentStoreError>
  acquire_content_store_writer() override {
    return std::unexpected(host_api::ContentStoreError{host_api::ContentStoreError::Kind::Unavailable});
  }
  std::expected<host_api::ContentStageOpen, host_api::ContentStoreError> open_content_stage(
      const host_api::ContentPackageRef& ref) override {
    // Counted before the error queue is read, so failed opens are included.
    ++opens;
    if (auto e = next(open_errors)) return std::unexpected(*e);
    // A committed package wins over a stage and is reported with the size from the reference. No
    // stage is created in this case.
    if (packages.contains(key_of(ref))) return host_api::ContentStageOpen{ref.size, true};
    // The lookup creates an empty stage on first use, which gives size 0. On later opens the size
    // is the offset to resume from.
    return host_api::ContentStageOpen{stages[key_of(ref)].size(), false};
  }
  std::expected<std::uint64_t, host_api::ContentStoreError> append_content_stage(
      const host_api::ContentPackageRef& ref, std::uint64_t offset, std::span<const std::uint8_t> chunk) override {
    if (auto e = next(append_errors)) return std::unexpected(*e);
    Bytes& stage = stages[key_of(ref)];
    // Chunks must join without gap or overlap: a stage of 100 bytes accepts offset 100 and nothing
    // else. A repeated or skipped chunk gets Mismatch and leaves the stored bytes as they were.
    if (offset != stage.size()) return std::unexpected(host_api::ContentStoreError{host_api::ContentStoreError::Kind::Mismatch});
    stage.insert(stage.end(), chunk.begin(), chunk.end());
    return stage.size();
  }
  std::expected<void, host_api::ContentStoreError> read_content_store(const host_api::ContentPackageRef&,
                                                                      host_api::ContentStoreLocation,
                                                                      std::span<std::uint8_t>) override {
    return std::unexpected(host_api::ContentStoreError{host_api::ContentStoreError::Kind::Unavailable});
  }
  std::expected<void, host_api::ContentStoreError> read_content_store_range(const host_api::ContentPackageRef& ref,
                                                                            host_api::ContentStoreLocation location,
                                                                            std::uint64_t offset,
                                                                            std::span<std::uint8_t> buffer) override {
    auto& files = location == host_api::ContentStoreLocation::Package ? packages : stages;
    const auto found = files.find(key_of(ref));
    // The range must lie wholly inside the stored bytes. Of 100 bytes, 10 can be read at offset 90
    // but not at 95; there are no short reads.
    if (found == files.end() || offset + buffer.size() > found->second.size()) {
      return std::unexpected(host_api::ContentStoreError{host_api::ContentStoreError::Kind::Mismatch});
    }
    std::memcpy(buffer.data(), found->second.data() + offset, buffer.size());
    return {};
  }
  std::expected<host_api::ContentCommit, host_api::ContentStoreError> commit_content_stage(
      const host_api::ContentPackageRef&) override {
    return std::unexpected(host_api::ContentStoreError{host_api::ContentStoreError::Kind::Unavailable});
  }
  std::expected<void, host_api::ContentStoreError> start_content_stage_commit(
      const host_api::ContentPackageRef& ref) override {
    if (auto e = next(start_commit_errors)) return std::unexpected(*e);
    committing = ref;
    // Restarts the count, so each commit passes through a Running poll of its own.
    commit_polls = 0;
    return {};
  }
  std::expected<host_api::ContentCommitPoll, host_api::ContentStoreError> poll_content_stage_commit() override {
    host_api::ContentCommitPoll poll;
    // Polling without a commit is not an error; it returns a poll with its default state.
    if (!committing) return poll;
    poll.package = *committing;
    // The first poll counts to 1 and reports Running; the second counts to 2 and finishes. The
    // caller thus has to cope with a commit that is not done at once.
    if (++commit_polls < 2) {
      poll.state = host_api::ContentCommitPoll::State::Running;
      return poll;
    }
    poll.state = host_api::ContentCommitPoll::State::Finished;
    // A scripted failure leaves the stage in place, so it can be committed again or discarded.
    if (auto e = next(commit_outcomes)) {
      poll.outcome = std::unexpected(*e);
    } else {
      // The bytes are copied before the stage is erased. From then on, opening this reference
      // reports a finished package.
      packages[key_of(*committing)] = stages[key_of(*committing)];
      stages.erase(key_of(*committing));
    }
    committing.reset();
    return poll;
  }
  std::expected<void, host_api::ContentStoreError> discard_content_stage(const host_api::ContentPackageRef& ref) override {
    ++discards;
    // Discarding a stage that does not exist also succeeds. A committed package with the same key
    // is not touched.
    stages.erase(key_of(ref));
    return {};
  }

  std::expected<void, host_api::ContentTransferError> start_content_download(
      const host_api::ContentDownloadRequest& request) override {
    if (auto e = next(start_errors)) return std::unexpected(*e);
    // A download counts as running until it is stopped, even after its last chunk, so a restart
    // needs stop_content_download first.
    if (downloading) return std::unexpected(host_api::ContentTransferError{host_api::ContentTransferError::Kind::AlreadyRunning});
    starts.push_back(request);
    // position_ advances with each chunk, while started_at_ stays put as the base for
    // bytes_per_start.
    position_ = request.resume_offset;
    started_at_ = request.resume_offset;
    downloading = true;
    return {};
  }
  std::expected<host_api::ContentDownloadProgress, host_api::ContentTransferError> poll_content_download(
      host_api::ContentDownloadBuffer& buffer, std::uint64_t budget) override {
    // Cleared before any return, so a poll that ends in an error or without data does not leave
    // the previous chunk to be read again.
    buffer.clear_chunk();
    if (!downloading) return std::unexpected(host_api::ContentTransferError{host_api::ContentTransferError::Kind::NotStarted});
    if (auto e = next(poll_errors)) return std::unexpected(*e);
    std::uint64_t limit = served.size();
    // The limit is a position in the package, not a length: a start at 1000 with 500 bytes per
    // start falls silent at 1500, or earlier where the package ends.
    if (bytes_per_start) limit = std::min<std::uint64_t>(limit, started_at_ + *bytes_per_start);
    // The smallest bound decides. The last one is checked before subtracting because the values
    // are unsigned: a position beyond the limit would otherwise wrap to a huge length. A result of
    // zero is reported as NoData, not as an error.
    const std::uint64_t length =
        std::min({bytes_per_poll, budget, buffer.capacity(), limit > position_ ? limit - position_ : 0});
    if (length == 0) return host_api::ContentDownloadProgress::NoData;
    std::memcpy(buffer.storage().data(), served.data() + position_, length);
    // Only the reported offset is shifted; the bytes still come from position_. With position 100
    // and a skew of -10 the chunk claims offset 90. The sum is signed so that a negative skew
    // works.
    const std::uint64_t offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(position_) + offset_skew);
    const std::uint64_t total = announced_total.value_or(served.size());
    position_ += length;
    // Judged by the reported offset and the announced total, so a skew or a false total also
    // changes when the download claims to be complete.
    const bool complete = offset + length == total;
    return buffer.commit_receive(length, {offset, total, position_ == length + started_at_ ? 200u : 206u}, complete);
  }
  void stop_content_download() override {
    // Counts every call, including those made while nothing is running.
    ++stops;
    downloading = false;
  }
  std::expected<std::uint16_t, host_api::ContentTransferError> start_content_server(
      const host_api::ContentServerRequest&) override {
    return std::unexpected(host_api::ContentTransferError{host_api::ContentTransferError::Kind::Unavailable});
  }
  std::expected<host_api::ContentServerPoll, host_api::ContentTransferError> poll_content_server(std::uint64_t) override {
    return std::unexpected(host_api::ContentTransferError{host_api::ContentTransferError::Kind::Unavailable});
  }
  void stop_content_server() override {}

 private:
  template <typename E>
  static std::optional<E> next(std::deque<E>& queue) {
    if (queue.empty()) return std::nullopt;
    // Copied out before pop_front, which destroys the element that front refers to.
    E e = queue.front();
    queue.pop_front();
    return e;
  }
  std::uint64_t position_ = 0;
  std::uint64_t started_at_ = 0;
};

}  // namespace client_network_test
