#pragma once
// Values of the recovery document service: the job token, the operation, what
// a read or a poll found, and the service's error.
#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "qorv_host_api/recovery_key.h"

namespace qorv_host_api {

// Error of the recovery service.
struct RecoveryError {
  enum class Kind : std::uint8_t {
    Unavailable = 0,  // no recovery service, or no recovery root
    InvalidArgument = 1,
    Capacity = 2,
    Busy = 3,  // the worker holds a job or a result not yet polled
    Io = 4,
    InvalidHostResponse = 5,  // may carry the key error
    HostRejected = 6,         // carries the host's status
  };
  Kind kind;
  std::int32_t status = 0;                    // HostRejected: the host's status
  std::optional<RecoveryKeyError> key_error = std::nullopt;  // InvalidHostResponse: why the reported key was refused
  friend bool operator==(const RecoveryError&, const RecoveryError&) = default;
};

// The fixed English text of the error.
std::string error_text(const RecoveryError& error);

// Chosen by the caller and handed back with the job's result.
using RecoveryJobToken = std::uint64_t;

enum class RecoveryOperation : std::uint8_t { Write = 1, Discard = 2 };

// What a recovery read found.
enum class RecoveryRead : std::uint8_t { Absent, Found };

// A job's result, reported once.
struct RecoveryJobResult {
  RecoveryKey key;
  RecoveryJobToken token = 0;
  RecoveryOperation operation = RecoveryOperation::Write;
  std::expected<void, RecoveryError> outcome;
};

// What a poll found: no job, a job queued or running, or a finished one.
struct RecoveryPoll {
  enum class State : std::uint8_t { Idle, Running, Finished };
  State state = State::Idle;
  std::optional<RecoveryJobResult> finished;  // with Finished only
};

}  // namespace qorv_host_api
