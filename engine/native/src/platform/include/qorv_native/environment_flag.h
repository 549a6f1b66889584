#pragma once
// How the desktop host reads an on/off switch from the environment: a
// variable is on when it is set, not empty and none of "0", "false", "FALSE".
// Any thread (reads the environment only).
namespace qorv_native {

// The rule on a value; null stands for an unset variable.
bool environmentValueEnabled(const char* value);

// The rule on the variable `name`.
bool environmentFlagEnabled(const char* name);

// True when the variable `name` is set to exactly `expected`.
bool environmentValueEquals(const char* name, const char* expected);

}  // namespace qorv_native
