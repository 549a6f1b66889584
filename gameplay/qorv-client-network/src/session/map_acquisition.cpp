// The acquisition's start on an offer, its resets, failures and retries,
// and the reasons its errors are reported with.
#include "qorv_client_network/session/map_acquisition.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "veva_varu/numeric.h"

namespace qorv_client_network::session {

namespace {

namespace host_api = qorv_host_api;
using Kind = ClientMapAcquisitionErrorKind;
using Reason = qorv_protocol::MapStatusReason;
using StoreKind = host_api::ContentStoreError::Kind;
using TransferKind = host_api::ContentTransferError::Kind;
using qorv_protocol::MapTransferPolicy;

Reason package_reason(const ClientMapPackageError& error) {
  switch (error.kind) {
    case ClientMapPackageErrorKind::Unaddressed: return Reason::TransferDisabled;
    case ClientMapPackageErrorKind::Unsupported: return Reason::Unsupported;
    case ClientMapPackageErrorKind::IdentityMismatch: return Reason::HashMismatch;
    case ClientMapPackageErrorKind::Preparation: break;
  }
  // A preparation error without detail is treated as InvalidManifest. The tests below go by the
  // enum's numeric values, so a change in the order of KelMapErrorKind has to be carried over to
  // them.
  const auto kind = static_cast<unsigned>(error.preparation ? error.preparation->kind
                                                            : qorv_arena_data::kelmap::KelMapErrorKind::InvalidManifest);
  if (kind >= 11 && kind <= 16) return Reason::Unsupported;
  if (kind == 19 || kind == 21 || kind == 22) return Reason::HashMismatch;
  return Reason::ValidationFailed;
}

// Indexed by the numeric value of the error kind in debug_string, so the names must stay in the
// enum's order, with one for each kind.
constexpr std::string_view kKindNames[] = {
    "TransferDisabled", "UnsupportedCompatibility", "TransferUnavailable", "InvalidClock", "Transfer",
    "Store",            "Package",                  "IdentityMismatch",    "OutOfSequence", "AllocationFailed",
    "WorkerFailed",     "TimedOut",                 "Stalled",             "RetriesExhausted",
};

}  // namespace

Reason status_reason(const ClientMapAcquisitionError& error) {
  switch (error.kind) {
    case Kind::TransferDisabled: return Reason::TransferDisabled;
    case Kind::UnsupportedCompatibility:
    case Kind::TransferUnavailable: return Reason::Unsupported;
    case Kind::Transfer: {
      const TransferKind kind = error.transfer ? error.transfer->kind : TransferKind::InvalidHostResponse;
      if (kind == TransferKind::Unavailable) return Reason::Unsupported;
      if (kind == TransferKind::EntityTagMismatch) return Reason::HashMismatch;
      return Reason::ValidationFailed;
    }
    case Kind::Store: {
      const StoreKind kind = error.store ? error.store->kind : StoreKind::InvalidHostResponse;
      if (kind == StoreKind::Unavailable) return Reason::Unsupported;
      if (kind == StoreKind::Mismatch || kind == StoreKind::HashMismatch) return Reason::HashMismatch;
      return Reason::ValidationFailed;
    }
    case Kind::Package:
      return error.package ? package_reason(*error.package) : Reason::ValidationFailed;
    case Kind::IdentityMismatch: return Reason::HashMismatch;
    default: return Reason::ValidationFailed;
  }
}

std::string debug_string(const ClientMapAcquisitionError& error) {
  std::string out(kKindNames[static_cast<std::size_t>(error.kind)]);
  if (error.kind == Kind::Transfer && error.transfer) {
    out += "(" + std::string(host_api::variant_name(*error.transfer)) + ", " +
           std::to_string(error.transfer->status) + ")";
  } else if (error.kind == Kind::Store && error.store) {
    out += "(" + std::string(host_api::variant_name(*error.store)) + ", " + std::to_string(error.store->status) + ")";
  } else if (error.kind == Kind::Package && error.package) {
    out += "(" + debug_string(*error.package) + ")";
  }
  return out;
}

// buffer_ is a view of the heap array, so chunk_storage_ must be initialised first and must live
// as long as the view.
ClientMapAcquisition::ClientMapAcquisition()
    : chunk_storage_(std::make_unique<std::array<std::uint8_t, kChunkBytes>>()),
      buffer_(std::span<std::uint8_t>(*chunk_storage_)) {}

// Returns to Idle and drops the offer, the request, the prepared package and the retry counts.
// Bytes already staged in the store are left there, so a later start() for the same package can
// resume from them. A commit already running in the store is not stopped either.
void ClientMapAcquisition::reset(MapContentHost host) {
  host.transfer.stop_content_download();
  prepared_.reset();
  reader_.clear();
  buffer_.clear_chunk();
  request_.reset();
  offer_.reset();
  content_port_ = 0;
  address_.reset();
  error_.reset();
  received_ = 0;
  retry_deadline_ = start_time_ = last_update_ = last_activity_ = window_start_ = 0.0;
  window_bytes_ = 0;
  // Results of the old generation are dropped when the worker hands them in.
  generation_ = generation_ == UINT64_MAX ? 1 : generation_ + 1;
  retry_target_ = kRetryNone;
  transfer_retries_ = commit_retries_ = 0;
  state_ = MapAcquisitionState::Idle;
}

// Ends the acquisition in Failed. The discard has to come before reset(), which clears request_,
// and the error has to be stored after it, since reset() clears error_ and sets Idle. Because
// offer_ is emptied as well, start() with the same offer begins afresh.
void ClientMapAcquisition::fail(MapContentHost host, ClientMapAcquisitionError error, bool discard) {
  host.transfer.stop_content_download();
  if (discard && request_) {
    // The stage's bytes cannot be trusted: the next acquisition starts over.
    (void)host.store.discard_content_stage(*request_);
    received_ = 0;
  }
  reset(host);
  error_ = std::move(error);
  state_ = MapAcquisitionState::Failed;
}

// Waits twice as long each time: kFirstRetrySeconds times 1, 2, 4 and so on for used = 0, 1, 2,
// until kMaxRetries is reached and the acquisition fails. Transfers and commits have separate
// counts, which go back to zero in reset() and not when a retry succeeds.
void ClientMapAcquisition::schedule_retry(MapContentHost host, std::uint8_t target, double now) {
  std::uint8_t& used = target == kRetryCommit ? commit_retries_ : transfer_retries_;
  if (target == kRetryNone || used >= kMaxRetries) {
    fail(host, ClientMapAcquisitionError::of(Kind::RetriesExhausted));
    return;
  }
  retry_deadline_ = now + kFirstRetrySeconds * static_cast<double>(1u << used);
  ++used;
  retry_target_ = target;
  state_ = MapAcquisitionState::RetryWaiting;
}

// Checks the time allowed for the whole acquisition and the least progress per window. When a full
// window has passed with enough bytes it also moves the window on, so the call changes state and
// is not a mere query.
std::optional<ClientMapAcquisitionError> ClientMapAcquisition::progress_error(double now) {
  if (!request_) return std::nullopt;
  if (now - start_time_ >= kTimeoutSeconds) return ClientMapAcquisitionError::of(Kind::TimedOut);
  const std::uint64_t size = request_->size;
  if (received_ < size && now - window_start_ >= kProgressWindowSeconds) {
    const std::uint64_t windows = veva_varu::numeric::f64_to_usize_saturating(
        std::floor((now - window_start_) / kProgressWindowSeconds));
    const std::uint64_t owed = size > window_bytes_ ? size - window_bytes_ : 0;
    // The division comes first so that the product cannot overflow, and no more than the missing
    // bytes is asked for. With 250 bytes owed and 100 per window, two windows require 200 and
    // three require 250, since 3 > 250 / 100 = 2.
    const std::uint64_t required =
        std::min(owed, windows > owed / kProgressWindowBytes ? owed : windows * kProgressWindowBytes);
    const std::uint64_t gained = received_ > window_bytes_ ? received_ - window_bytes_ : 0;
    if (gained < required) return ClientMapAcquisitionError::of(Kind::Stalled);
    // Moves on by whole windows, so the part already begun still counts: with 10 second windows,
    // 25 seconds move the start by 20 and leave 5.
    window_start_ += static_cast<double>(windows) * kProgressWindowSeconds;
    window_bytes_ = std::max(window_bytes_, received_);
  }
  return std::nullopt;
}

// Tells whether the current request already serves this offer, so that start() can leave it alone.
// A preinstalled map never matches, and for a LAN transfer the server address and the port have to
// agree as well.
bool ClientMapAcquisition::matches_request(const qorv_protocol::MapOffer& offer,
                                           std::string_view server_address) const {
  if (!offer_ || !(offer == *offer_)) return false;
  const auto& fields = offer.fields();
  switch (fields.transfer_policy) {
    case MapTransferPolicy::Preinstalled: return false;
    case MapTransferPolicy::LanHttpV1: {
      const auto address = host_api::ContentTransferAddress::try_new(server_address);
      return address && fields.content_port != 0 && fields.content_port == content_port_ && address_ &&
             address->as_str() == address_->as_str();
    }
    case MapTransferPolicy::Disabled: return content_port_ == 0;
  }
  return false;
}

// Sets up a request for the offer and picks where its bytes come from: a package already
// committed, a complete stage, or a download that fills the stage. An offer repeated while its
// request stands changes nothing; any other call resets first.
void ClientMapAcquisition::start(MapContentHost host, const qorv_protocol::MapOffer& offer,
                                 std::string_view server_address, double now) {
  if (matches_request(offer, server_address)) return;
  reset(host);
  const auto& fields = offer.fields();
  if (fields.transfer_policy == MapTransferPolicy::Preinstalled) return;

  // The store's commit worker serves one package at a time.
  const auto commit = host.store.poll_content_stage_commit();
  if (!commit) return fail(host, ClientMapAcquisitionError::of_store(commit.error()));
  // reset() does not stop a commit, so one begun by an earlier acquisition may still be running.
  if (commit->state == host_api::ContentCommitPoll::State::Running) {
    return fail(host, ClientMapAcquisitionError::of_store(StoreKind::Busy));
  }
  // update() compares against this time, so NaN, infinity and negative values are refused here.
  if (!std::isfinite(now) || now < 0.0) return fail(host, ClientMapAcquisitionError::of(Kind::InvalidClock));
  const bool lan = fields.transfer_policy == MapTransferPolicy::LanHttpV1;
  if (fields.transfer_policy == MapTransferPolicy::Disabled && (!fields.package_digest || fields.package_bytes == 0)) {
    return fail(host, ClientMapAcquisitionError::of(Kind::TransferDisabled));
  }
  if (!is_supported_map_compatibility(fields.compatibility)) {
    return fail(host, ClientMapAcquisitionError::of(Kind::UnsupportedCompatibility));
  }
  std::optional<host_api::ContentTransferAddress> address;
  if (lan) {
    address = host_api::ContentTransferAddress::try_new(server_address);
    if (!address || fields.content_port == 0) {
      return fail(host, ClientMapAcquisitionError::of(Kind::TransferUnavailable));
    }
  }
  if (!fields.package_digest) return fail(host, ClientMapAcquisitionError::of(Kind::TransferDisabled));

  request_ = host_api::ContentPackageRef{fields.artifact_digest.to_bytes(), fields.package_digest->to_bytes(),
                                         fields.package_bytes};
  offer_ = offer;
  content_port_ = lan ? fields.content_port : 0;
  address_ = address;
  start_time_ = last_update_ = last_activity_ = window_start_ = now;
  window_bytes_ = 0;

  const auto opened = host.store.open_content_stage(*request_);
  if (!opened) return fail(host, ClientMapAcquisitionError::of_store(opened.error()));
  if (opened->already_present) {
    begin_store_read(host, map_package_source::kCommittedPackage);
    return;
  }
  const std::uint64_t staged = opened->resume_offset;
  if (staged > request_->size) return fail(host, ClientMapAcquisitionError::of_store(StoreKind::InvalidHostResponse));
  // The progress window starts at the staged count, so that resumed bytes do not pass as progress:
  // with 600 of 1000 bytes staged, 400 are still owed.
  received_ = window_bytes_ = staged;
  // Only a package already committed may be used without a transfer.
  if (!lan) return fail(host, ClientMapAcquisitionError::of(Kind::TransferDisabled));
  if (staged == request_->size) {
    begin_store_read(host, map_package_source::kContentStoreStage);
  } else {
    start_transfer(host, now);
  }
}

// Gets the reader ready for read_store(). Reserving the whole size at once brings an allocation
// failure to light here, where it is caught, instead of in the middle of the read-back.
void ClientMapAcquisition::begin_store_read(MapContentHost host, std::uint8_t source) {
  host.transfer.stop_content_download();
  if (!request_) return fail(host, ClientMapAcquisitionError::of(Kind::OutOfSequence));
  const std::uint64_t size = request_->size;
  if (size == 0 || size > host_api::kMaxContentPackageBytes) {
    return fail(host, ClientMapAcquisitionError::of(Kind::AllocationFailed));
  }
  reader_.clear();
  try {
    reader_.bytes.reserve(static_cast<std::size_t>(size));
  } catch (const std::bad_alloc&) {
    return fail(host, ClientMapAcquisitionError::of(Kind::AllocationFailed));
  }
  reader_.source = source;
  state_ = MapAcquisitionState::ReadingStore;
}

}  // namespace qorv_client_network::session
