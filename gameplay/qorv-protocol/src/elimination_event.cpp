/*
 * Checks elimination events and the frames that group them, and gives texts for the errors. The
 * try_new functions return either a value that passed each test or the first error met, so the
 * order of the tests is part of their behaviour. A frame takes its events as given, without
 * running the single-event checks again, and tests how they fit together: one epoch, consecutive
 * sequence numbers, and a place inside the retained window.
 */
#include "qorv_protocol/elimination_event.h"

#include <algorithm>
#include <limits>

namespace qorv_protocol {

namespace {

constexpr std::int32_t kDirectionUnit = 1000;
// Direction components are in thousandths, so a unit vector has a squared length of 1,000,000.
// These bounds allow 10 percent either way for rounding, which is a length of about 949 to 1048.
constexpr std::int32_t kMinSquaredDirection = 900'000;
constexpr std::int32_t kMaxSquaredDirection = 1'100'000;

}  // namespace

bool DestructionImpact::is_valid() const {
  if (speed == 0) return false;
  std::int32_t squared = 0;
  for (const std::int16_t c : direction) {
    // Checked before squaring, so each term is at most 1,000,000 and the sum stays small.
    // Components 600 and 800 with the rest zero give 360,000 + 640,000 = 1,000,000 and pass; 500
    // and 500 give 500,000 and fail.
    if (c < -kDirectionUnit || c > kDirectionUnit) return false;
    squared += c * c;
  }
  return squared >= kMinSquaredDirection && squared <= kMaxSquaredDirection;
}

std::string_view message(EliminationEventError error) {
  switch (error) {
    case EliminationEventError::Sequence:
      return "elimination event sequence is invalid";
    case EliminationEventError::ServerTick:
      return "elimination event server tick is invalid";
    case EliminationEventError::DestructionImpact:
      return "elimination destruction impact is invalid";
    case EliminationEventError::AttackerIdentity:
      return "elimination attacker identity is incomplete";
    case EliminationEventError::Relation:
      return "elimination relation conflicts with its identities";
  }
  // Reached only by a value outside the enumerators, so the function returns a text in that case
  // too.
  return "elimination event sequence is invalid";
}

std::string_view message(EliminationFrameError error) {
  switch (error) {
    case EliminationFrameError::RetainedWindow:
      return "elimination retained window is invalid";
    case EliminationFrameError::EventCount:
      return "elimination frame event count is invalid";
    case EliminationFrameError::Epoch:
      return "elimination frame contains a different epoch";
    case EliminationFrameError::SequenceGap:
      return "elimination frame sequence is not contiguous";
  }
  return "elimination frame event count is invalid";
}

std::expected<EliminationEvent, EliminationEventError> EliminationEvent::try_new(const EliminationEvent& fields) {
  if (fields.sequence == 0) return std::unexpected(EliminationEventError::Sequence);
  if (fields.server_tick < 0) return std::unexpected(EliminationEventError::ServerTick);
  if (fields.impact && !fields.impact->is_valid()) return std::unexpected(EliminationEventError::DestructionImpact);
  // Id and name must come together: either both are set or neither is.
  if (fields.attacker_id.has_value() != fields.attacker_name.has_value()) {
    return std::unexpected(EliminationEventError::AttackerIdentity);
  }
  // Without an attacker_id the relation must be Unattributed. With one, SelfInflicted is required
  // when it equals victim_id and refused when it differs: ids 7 and 7 need SelfInflicted, while 7
  // and 9 need a relation that is neither that nor Unattributed.
  const bool relation_fits =
      fields.attacker_id ? fields.relation != EliminationRelation::Unattributed &&
                               (*fields.attacker_id == fields.victim_id) ==
                                   (fields.relation == EliminationRelation::SelfInflicted)
                         : fields.relation == EliminationRelation::Unattributed;
  if (!relation_fits) return std::unexpected(EliminationEventError::Relation);
  return fields;
}

std::expected<EliminationEventFrame, EliminationFrameError> EliminationEventFrame::try_new(
    std::uint64_t epoch, std::uint64_t first_retained, std::uint64_t newest, bool history_lost,
    std::span<const EliminationEvent> events) {
  constexpr std::uint64_t kLargest = std::numeric_limits<std::uint64_t>::max();
  // first_retained may be one past newest, as with 10 and 9, which describes an empty window. The
  // test for kLargest comes first because newest + 1 would wrap to 0 there.
  if (first_retained == 0 || (newest != kLargest && first_retained > newest + 1)) {
    return std::unexpected(EliminationFrameError::RetainedWindow);
  }
  // Must precede the read of events[0] and the copy into the fixed storage below.
  if (events.empty() || events.size() > kMaxEvents) return std::unexpected(EliminationFrameError::EventCount);
  const std::uint64_t first = events[0].sequence;
  if (first < first_retained) return std::unexpected(EliminationFrameError::RetainedWindow);
  for (std::size_t k = 0; k < events.size(); ++k) {
    const EliminationEvent& event = events[k];
    if (event.epoch != epoch) return std::unexpected(EliminationFrameError::Epoch);
    // The first condition keeps first + k from wrapping past the largest value. Starting at 5, the
    // event at k = 2 must carry 7; a gap, a repeat or a swapped pair fails.
    const bool next = first <= kLargest - k && event.sequence == first + k;
    if (!next || event.sequence > newest) return std::unexpected(EliminationFrameError::SequenceGap);
  }
  // The frame is built from the first event, and the copy then fills the leading slots, starting
  // with that same event.
  EliminationEventFrame frame(events[0]);
  std::ranges::copy(events, frame.events_.begin());
  frame.epoch_ = epoch;
  frame.first_retained_ = first_retained;
  frame.newest_ = newest;
  frame.history_lost_ = history_lost;
  frame.count_ = static_cast<std::uint8_t>(events.size());
  return frame;
}

bool operator==(const EliminationEventFrame& a, const EliminationEventFrame& b) {
  // Events are compared through events() rather than the raw events_ storage, and a difference in
  // length already makes them unequal.
  return a.epoch_ == b.epoch_ && a.first_retained_ == b.first_retained_ && a.newest_ == b.newest_ &&
         a.history_lost_ == b.history_lost_ && std::ranges::equal(a.events(), b.events());
}

}  // namespace qorv_protocol
