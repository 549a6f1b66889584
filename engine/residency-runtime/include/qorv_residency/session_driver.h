#pragma once
// The session's shared state and its owner. The host keeps the driver; the
// application gets a client that holds only a weak reference, so once the
// driver is dropped every call is Unavailable. The state sits in a
// single-thread cell with a borrow flag: free, held by one mutating operation,
// or held by any number of reading ones; a call that finds it held the wrong
// way (a call from inside a blob visitor, say) is Busy. Main thread only.
#include <cstdint>
#include <memory>

#include "qorv_residency/residency.h"
#include "qorv_residency/resource_session.h"

namespace qorv_residency {

struct SessionState {
  Residency broker;
  // The time of the host's latest completed per-frame advance; starts at the
  // broker's clock. A mutating call finding it behind the broker's clock (an
  // advance that set the clock did not complete) is InvalidRequest.
  std::uint64_t now = 0;
};

class SessionCell {
 public:
  explicit SessionCell(Residency broker) : state_{std::move(broker), 0} { state_.now = state_.broker.clock; }

  // The state for one mutating operation, or null while held at all.
  SessionState* borrow_mut() {
    if (holders_ != 0) return nullptr;
    holders_ = -1;
    return &state_;
  }
  // The state for one reading operation, or null while a mutating one holds it.
  const SessionState* borrow() {
    if (holders_ < 0) return nullptr;
    ++holders_;
    return &state_;
  }
  // Ends the hold taken by either borrow.
  void release() { holders_ = holders_ < 0 ? 0 : holders_ - 1; }
  bool free() const { return holders_ == 0; }

 private:
  SessionState state_;
  int holders_ = 0;  // -1 exclusive, else the count of reading holds
};

class SessionDriver {
 public:
  // Takes the broker; `now` starts at its clock.
  explicit SessionDriver(Residency broker);

  // A new client over this session.
  std::unique_ptr<ResourceSession> client() const;
  const std::shared_ptr<SessionCell>& cell() const { return cell_; }

 private:
  std::shared_ptr<SessionCell> cell_;
};

}  // namespace qorv_residency
