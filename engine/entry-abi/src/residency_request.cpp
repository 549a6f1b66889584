/*
 * Estimates the memory behind an extension request and runs the one-place slot that carries a
 * residency request from queueing to its result. The slot is a variant whose active alternative is
 * its state: queue fills an idle slot, begin_admitting moves the request out, finish stores the
 * outcome, and take_result hands it over and makes the slot idle again. Queueing over a pending
 * request or finishing outside admission panics, while asking for work or a result that is not
 * there gives nullopt.
 */
#include "qorv_entry_abi/residency_request.h"

#include "veva_varu/int_math.h"
#include "veva_varu/panic.h"

namespace qorv_entry_abi::residency {

namespace {

// Heap bytes behind a string: none while its text fits inside the string
// object itself, else its capacity and the terminator.
std::uint64_t heap_bytes(const std::string& text) {
  const auto* object = reinterpret_cast<const char*>(&text);
  const char* data = text.data();
  const bool inline_text = data >= object && data < object + sizeof(std::string);
  return inline_text ? 0 : veva_varu::saturating_add<std::uint64_t>(text.capacity(), 1);
}

}  // namespace

std::uint64_t extension_request_bytes(const std::vector<ModelUriBinding>& bindings, const ResidencyGrants& grants) {
  using veva_varu::saturating_add;
  using veva_varu::saturating_mul;
  // Capacity is charged, not size, because reserved but unused entries occupy memory too.
  // Saturation holds a huge total at the 64-bit maximum, where wrapping would make it look small.
  std::uint64_t total = saturating_add(saturating_mul<std::uint64_t>(grants.capacity(), kGrantEntryBytes),
                                       saturating_mul<std::uint64_t>(bindings.capacity(), kBindingEntryBytes));
  for (const ModelUriBinding& binding : bindings) total = saturating_add(total, heap_bytes(binding.uri));
  return total;
}

std::string_view name(RequestState state) {
  switch (state) {
    case RequestState::Idle: return "Idle";
    case RequestState::QueuedExtension: return "QueuedExtension";
    case RequestState::QueuedRetirement: return "QueuedRetirement";
    case RequestState::Admitting: return "Admitting";
    case RequestState::Finished: break;
  }
  return "Finished";
}

RequestState RequestSlot::state() const {
  // Depends on the order of the variant's alternatives; reordering them would misreport states
  // without a compile error.
  switch (state_.index()) {
    case 0: return RequestState::Idle;
    case 1: return RequestState::QueuedExtension;
    case 2: return RequestState::QueuedRetirement;
    case 3: return RequestState::Admitting;
    default: return RequestState::Finished;
  }
}

void RequestSlot::queue(QueuedRequest request) {
  if (!idle()) veva_varu::panic("a residency request was queued while another is pending");
  if (auto* extension = std::get_if<ExtensionRequest>(&request)) {
    state_ = std::move(*extension);
  } else {
    state_ = std::move(std::get<RetirementRequest>(request));
  }
}

std::optional<QueuedRequest> RequestSlot::begin_admitting() {
  std::optional<QueuedRequest> request;
  if (auto* extension = std::get_if<ExtensionRequest>(&state_)) {
    request.emplace(std::move(*extension));
  } else if (auto* retirement = std::get_if<RetirementRequest>(&state_)) {
    request.emplace(std::move(*retirement));
  } else {
    return std::nullopt;
  }
  // Comes after the move, since this assignment destroys the alternative that the pointers above
  // refer to.
  state_ = Admitting{};
  return request;
}

void RequestSlot::finish(Result result) {
  if (state() != RequestState::Admitting) veva_varu::panic("a residency request finished while not being admitted");
  state_ = result;
}

std::optional<RequestSlot::Result> RequestSlot::take_result() {
  if (state() != RequestState::Finished) return std::nullopt;
  // Copied out before the reset destroys it. A second call then finds Idle and returns nullopt.
  const Result result = std::get<Result>(state_);
  state_ = Idle{};
  return result;
}

}  // namespace qorv_entry_abi::residency
