#include "veva_varu/worker.h"

#include <pthread.h>

#include <new>
#include <stdexcept>

namespace veva_varu {

CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

namespace detail {

bool name_current_thread(std::string_view name) {
  char cut[kSystemThreadNameBytes + 1] = {};
  const std::size_t length = name.size() < kSystemThreadNameBytes ? name.size() : kSystemThreadNameBytes;
  for (std::size_t i = 0; i < length; ++i) cut[i] = name[i];
  return pthread_setname_np(pthread_self(), cut) == 0;
}

std::string fault_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    try {
      return e.what();
    } catch (...) {
      return {};
    }
  } catch (...) {
  }
  return "unknown exception";
}

}  // namespace detail

}  // namespace veva_varu
