#pragma once
// Retirement of secret material. A value that holds a secret (a key, a ticket,
// a shared secret) is wiped by its owner through the host's cleanse operation
// with an explicit retire(host); the wiping needs the host, so a destructor
// cannot do it. SecretRetirement is the member such a value carries to notice
// the mistake: dropping it while it still holds its secret reports the value's
// name to the unretired-secret handler.
//
// The default handler stops a debug build (message on standard error, then
// abort: a destructor cannot throw) and does nothing in a release build, so a
// shipped server never stops over it. Tests install their own handler to see
// the report in any build.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace veva_varu {

// Receives the name of a secret-holding value dropped unretired.
using UnretiredSecretHandler = void (*)(std::string_view what);

// Installs `handler` (null restores the default) and returns the previous one.
// Not synchronised: tests install it before the values they watch exist.
UnretiredSecretHandler set_unretired_secret_handler(UnretiredSecretHandler handler);

// Calls the installed handler.
void report_unretired_secret(std::string_view what) noexcept;

// Overwrites `bytes` with zeros in a way the compiler may not drop. For the
// source of a move, whose copy has gone elsewhere; retiring still goes
// through the host.
void zero_secret_bytes(std::span<std::uint8_t> bytes) noexcept;

// The flag a secret-holding value carries: held from construction until
// retired(). Moving hands the duty to the destination and leaves the source
// retired; copies are not allowed, so a secret has one owner.
class SecretRetirement {
 public:
  // `what` names the owning type in the report; it must be static text.
  explicit SecretRetirement(const char* what) noexcept : what_(what) {}
  SecretRetirement(SecretRetirement&& other) noexcept : what_(other.what_), held_(other.held_) {
    other.held_ = false;
  }
  SecretRetirement& operator=(SecretRetirement&& other) noexcept {
    if (this != &other) {
      if (held_) report_unretired_secret(what_);
      what_ = other.what_;
      held_ = other.held_;
      other.held_ = false;
    }
    return *this;
  }
  SecretRetirement(const SecretRetirement&) = delete;
  SecretRetirement& operator=(const SecretRetirement&) = delete;
  ~SecretRetirement() {
    if (held_) report_unretired_secret(what_);
  }

  // The owner has wiped its secret (or handed it on).
  void retired() noexcept { held_ = false; }
  bool held() const noexcept { return held_; }

 private:
  const char* what_;
  bool held_ = true;
};

}  // namespace veva_varu
