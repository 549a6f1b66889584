// The recovery operations of RawProductHost: reads and read grants of a key's
// document, and the write and discard jobs of the host's recovery worker.
#include <algorithm>
#include <array>

#include "qorv_entry_abi/native_reader.h"
#include "qorv_entry_abi/raw_product_host.h"
#include "qorv_entry_abi/recovery_functions.h"
#include "veva_varu/utf8.h"

namespace qorv_entry_abi {

namespace {

namespace r = recovery;
using qorv_host_api::HostGroup;
using qorv_host_api::RecoveryError;
using qorv_host_api::RecoveryKey;
using qorv_host_api::RecoveryPoll;
using Kind = RecoveryError::Kind;
using Bytes = veva_varu::BoundedVec<std::uint8_t>;

// Builds an error from its kind alone, for failures found on this side, where there is no host
// code to keep.
std::unexpected<RecoveryError> fail(Kind kind) { return std::unexpected(RecoveryError{kind}); }

// The host's code as an error.
RecoveryError recovery_error(int status) {
  switch (status) {
    case r::kNoRoot: return {Kind::Unavailable};
    case r::kInvalid: return {Kind::InvalidArgument};
    case r::kTooSmall: return {Kind::Capacity};
    case r::kBusy: return {Kind::Busy};
    case r::kFailed: return {Kind::Io};
    // A code without a case of its own keeps its number beside HostRejected, so the caller can
    // still see it. kAbsent has no case either, which is why read_recovery tests for it before
    // calling this.
    default: return {Kind::HostRejected, status};
  }
}

void scrub(Bytes& buffer) {
  // The overwrite must come before the clear: once the buffer is empty, begin equals end and the
  // fill would touch nothing.
  std::fill(buffer.begin(), buffer.end(), std::uint8_t{0});
  buffer.clear();
}

// The host functions take the key as a pointer and a 32-bit length, so the text needs no
// terminator.
std::uint32_t key_length(const RecoveryKey& key) { return static_cast<std::uint32_t>(key.as_str().size()); }

}  // namespace

std::expected<qorv_host_api::ResourceReadGrant, RecoveryError> RawProductHost::grant_recovery_read(
    const RecoveryKey& key) {
  const auto grant = function<r::GrantReadFunction>(HostGroup::RecoveryReadGrant, 0);
  if (!grant) return fail(Kind::Unavailable);
  alignas(8) std::array<std::uint8_t, small_services::grant::kSize> record{};
  const int status =
      grant(group(HostGroup::RecoveryReadGrant).context, key.as_str().data(), key_length(key), record.data());
  if (status != r::kDone) {
    // Each record goes one of two ways: after a failed call it is given to destroy_worker_record,
    // and after a successful one to take_worker_record below. Doing neither would drop whatever
    // the host had put into it.
    destroy_worker_record(record.data());
    return std::unexpected(recovery_error(status));
  }
  const auto fields = take_worker_record(record.data());
  // The host said done, yet the record could not be taken, so this counts as a bad answer from the
  // host and not as a refusal.
  if (!fields) return fail(Kind::InvalidHostResponse);
  return adopt_read_grant(*fields);
}

std::expected<qorv_host_api::RecoveryRead, RecoveryError> RawProductHost::read_recovery(const RecoveryKey& key,
                                                                                        Bytes& buffer) {
  // Clearing comes before every check, so the early returns for a missing function, an absent
  // document or an error leave no bytes of an earlier read behind.
  buffer.clear();
  const auto read = function<r::ReadFunction>(HostGroup::Recovery, r::kReadSlot);
  if (!read) return fail(Kind::Unavailable);
  void* const context = group(HostGroup::Recovery).context;
  std::uint64_t size = 0;
  // The document is read in two calls. This first one passes no buffer and a capacity of 0 and is
  // used just to learn the size; the second, below, fetches the bytes.
  const int asked = read(context, key.as_str().data(), key_length(key), nullptr, 0, &size);
  if (asked == r::kAbsent) return qorv_host_api::RecoveryRead::Absent;
  if (asked != r::kDone) return std::unexpected(recovery_error(asked));
  // An empty document is refused as well as one that is too large. Being within the buffer's
  // capacity is what allows the result of the resize below to be ignored, and the buffer is not
  // grown to fit.
  if (size < 1 || size > r::kMaxDocumentBytes || size > buffer.capacity()) return fail(Kind::Capacity);
  const auto n = static_cast<std::size_t>(size);
  (void)buffer.try_resize(n);  // within the capacity; zero-filled
  std::uint64_t got = 0;
  const int status = read(context, key.as_str().data(), key_length(key), buffer.data(), n, &got);
  // Both calls must agree on the size. If the first reported 100 bytes and the second delivers 80,
  // the buffer is zeroed and emptied and the answer is InvalidHostResponse, so a caller does not
  // get a partial document.
  if (status != r::kDone || got != size) {
    scrub(buffer);
    if (status == r::kAbsent) return qorv_host_api::RecoveryRead::Absent;  // discarded between the two calls
    if (status != r::kDone) return std::unexpected(recovery_error(status));
    return fail(Kind::InvalidHostResponse);
  }
  return qorv_host_api::RecoveryRead::Found;
}

std::expected<void, RecoveryError> RawProductHost::start_recovery_write(const RecoveryKey& key,
                                                                        qorv_host_api::RecoveryJobToken token,
                                                                        std::span<const std::uint8_t> bytes) {
  const auto start = function<r::StartWriteFunction>(HostGroup::Recovery, r::kStartWriteSlot);
  if (!start) return fail(Kind::Unavailable);
  // The same bounds as in read_recovery, 1 to kMaxDocumentBytes, so a size that could not be read
  // back is not handed to the worker.
  if (bytes.empty() || bytes.size() > r::kMaxDocumentBytes) return fail(Kind::Capacity);
  const int status =
      start(group(HostGroup::Recovery).context, key.as_str().data(), key_length(key), token, bytes.data(), bytes.size());
  // Done here means that the host took the job, not that the document is written. The job's own
  // result arrives later through poll_recovery, together with a token to match it by.
  if (status == r::kDone) return {};
  return std::unexpected(recovery_error(status));
}

std::expected<void, RecoveryError> RawProductHost::start_recovery_discard(const RecoveryKey& key,
                                                                          qorv_host_api::RecoveryJobToken token) {
  const auto start = function<r::StartDiscardFunction>(HostGroup::Recovery, r::kStartDiscardSlot);
  if (!start) return fail(Kind::Unavailable);
  // As with a write, success means the discard was started, and its end is seen through
  // poll_recovery.
  const int status = start(group(HostGroup::Recovery).context, key.as_str().data(), key_length(key), token);
  if (status == r::kDone) return {};
  return std::unexpected(recovery_error(status));
}

std::expected<RecoveryPoll, RecoveryError> RawProductHost::poll_recovery() {
  const auto poll = function<r::PollFunction>(HostGroup::Recovery, r::kPollSlot);
  if (!poll) return fail(Kind::Unavailable);
  std::array<char, r::kKeyBytes> key{};
  std::uint64_t length = 0;
  std::uint64_t token = 0;
  std::uint32_t operation = 0;
  std::int32_t result = 0;
  std::uint32_t state = 0;
  const int status =
      poll(group(HostGroup::Recovery).context, key.data(), key.size(), &length, &token, &operation, &result, &state);
  // Two codes are in play: status says whether the poll itself worked, while result belongs to the
  // job that finished and is looked at only at the end.
  if (status != r::kDone) return std::unexpected(recovery_error(status));
  // Idle and running return before the key, token and operation are examined, so the host need not
  // fill those in unless a job has finished.
  if (state == r::kIdle) return RecoveryPoll{RecoveryPoll::State::Idle, std::nullopt};
  if (state == r::kRunning) return RecoveryPoll{RecoveryPoll::State::Running, std::nullopt};
  if (state != r::kFinished) return fail(Kind::InvalidHostResponse);
  // The length comes from the host and must be checked before the view is made, or the view could
  // reach past the array. A key that fills all kKeyBytes is still accepted.
  if (length > key.size()) {
    return std::unexpected(RecoveryError{Kind::InvalidHostResponse, 0, qorv_host_api::RecoveryKeyError::TooLong});
  }
  const std::string_view text(key.data(), static_cast<std::size_t>(length));
  // The bytes are tested as UTF-8 before RecoveryKey sees them, and a key that fails either test
  // is reported as a bad host response with the key error attached.
  if (!veva_varu::utf8::is_valid(text)) {
    return std::unexpected(RecoveryError{Kind::InvalidHostResponse, 0, qorv_host_api::RecoveryKeyError::Invalid});
  }
  auto reported = RecoveryKey::try_new(text);
  if (!reported) return std::unexpected(RecoveryError{Kind::InvalidHostResponse, 0, reported.error()});
  // The cast to RecoveryOperation below relies on this check; another number would become an enum
  // value that callers do not expect.
  if (operation != r::kWrite && operation != r::kDiscard) return fail(Kind::InvalidHostResponse);
  qorv_host_api::RecoveryJobResult finished{*reported, token, static_cast<qorv_host_api::RecoveryOperation>(operation),
                                            {}};
  // A failed job is still a successful poll. With a result of kFailed the caller gets a Finished
  // poll whose outcome holds an Io error; if the result is kDone the outcome keeps its empty,
  // successful value.
  if (result != r::kDone) finished.outcome = std::unexpected(recovery_error(result));
  return RecoveryPoll{RecoveryPoll::State::Finished, std::move(finished)};
}

}  // namespace qorv_entry_abi
