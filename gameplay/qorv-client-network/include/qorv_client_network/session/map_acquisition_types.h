#pragma once
// The states of a map acquisition and why one failed, with the status
// reason each failure is reported to the server with.
#include <cstdint>
#include <optional>
#include <string>

#include "qorv_client_network/session/map_package.h"
#include "qorv_host_api/content_store_values.h"
#include "qorv_host_api/content_transfer_values.h"
#include "qorv_protocol/map_status.h"

namespace qorv_client_network::session {

// Where an acquisition stands. The value is reported as the status's state.
enum class MapAcquisitionState : std::uint8_t {
  Idle = 0,
  Downloading = 1,
  ReadingStore = 2,
  Preparing = 3,
  RetryWaiting = 4,
  Committing = 5,
  Ready = 6,
  Failed = 7,
};

// The variants in this order.
enum class ClientMapAcquisitionErrorKind : std::uint8_t {
  TransferDisabled,
  UnsupportedCompatibility,
  TransferUnavailable,
  InvalidClock,
  Transfer,  // the transfer service's error
  Store,     // the content store's error
  Package,   // the package was not the offered map
  IdentityMismatch,
  OutOfSequence,
  AllocationFailed,
  WorkerFailed,
  TimedOut,
  Stalled,
  RetriesExhausted,
};

struct ClientMapAcquisitionError {
  ClientMapAcquisitionErrorKind kind = ClientMapAcquisitionErrorKind::OutOfSequence;
  std::optional<qorv_host_api::ContentTransferError> transfer;  // Transfer
  std::optional<qorv_host_api::ContentStoreError> store;        // Store
  std::optional<ClientMapPackageError> package;                 // Package

  static ClientMapAcquisitionError of(ClientMapAcquisitionErrorKind kind) { return {kind, {}, {}, {}}; }
  static ClientMapAcquisitionError of_transfer(qorv_host_api::ContentTransferError error) {
    return {ClientMapAcquisitionErrorKind::Transfer, error, {}, {}};
  }
  static ClientMapAcquisitionError of_store(qorv_host_api::ContentStoreError error) {
    return {ClientMapAcquisitionErrorKind::Store, {}, error, {}};
  }
  static ClientMapAcquisitionError of_store(qorv_host_api::ContentStoreError::Kind kind) {
    return of_store(qorv_host_api::ContentStoreError{kind, 0});
  }
  static ClientMapAcquisitionError of_package(ClientMapPackageError error) {
    return {ClientMapAcquisitionErrorKind::Package, {}, {}, error};
  }
  friend bool operator==(const ClientMapAcquisitionError&, const ClientMapAcquisitionError&) = default;
};

// The reason a "failed" report carries for the error: unavailable services
// and unsupported maps "unsupported", bytes that do not match their digests
// "hash-mismatch", an offer that may not be fetched "transfer-disabled",
// everything else "validation-failed".
qorv_protocol::MapStatusReason status_reason(const ClientMapAcquisitionError& error);

// "TimedOut", "Transfer(Io, 0)", "Store(Busy, 0)", "Package(Unsupported)".
std::string debug_string(const ClientMapAcquisitionError& error);

}  // namespace qorv_client_network::session
