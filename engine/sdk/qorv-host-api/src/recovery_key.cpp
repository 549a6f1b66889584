/*
 * Builds a recovery key from text that passes a character test and then a length test, and words
 * the two errors.
 */
#include "qorv_host_api/recovery_key.h"

#include <algorithm>

namespace qorv_host_api {

std::string_view error_text(RecoveryKeyError error) {
  switch (error) {
    case RecoveryKeyError::Invalid: return "recovery key must use only '-', '0'-'9' and 'a'-'z'";
    case RecoveryKeyError::TooLong: return "recovery key is longer than 32 bytes";
  }
  return "recovery key is invalid";
}

std::expected<RecoveryKey, RecoveryKeyError> RecoveryKey::try_new(std::string_view text) {
  // all_of is true for empty text, so emptiness needs its own test. A long key with a bad byte
  // reports Invalid, not TooLong.
  if (text.empty() || !std::all_of(text.begin(), text.end(), is_key_byte)) {
    return std::unexpected(RecoveryKeyError::Invalid);
  }
  if (text.size() > kMaxBytes) return std::unexpected(RecoveryKeyError::TooLong);
  RecoveryKey key;
  if (!key.text_.write_str(text)) return std::unexpected(RecoveryKeyError::TooLong);
  return key;
}

}  // namespace qorv_host_api
