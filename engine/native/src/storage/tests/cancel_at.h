#pragma once
// A cancel function for the storage tests that answers "cancel" from its n-th
// question on, and counts the questions.
namespace storage_tests {

struct CancelAt {
  int at = 0;     // the first question answered with "cancel" (1-based)
  int asked = 0;  // questions so far
  static int answer(void* context) {
    auto* self = static_cast<CancelAt*>(context);
    return ++self->asked >= self->at ? 1 : 0;
  }
};

}  // namespace storage_tests
