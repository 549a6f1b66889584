/*
 * Runs a callable on a pthread with a chosen stack size, with helpers for cancelling, thread names
 * and fault text. The constructor passes a heap-held body to the new thread, and started_ then
 * records that a join is owed. join() clears it; destroying or overwriting an object that is still
 * started ends the process.
 */
#include "veva_varu/worker.h"

#include <pthread.h>

#include <exception>
#include <new>
#include <stdexcept>
#include <system_error>
#include <type_traits>

namespace veva_varu {

CancelFlag new_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

namespace detail {

bool name_current_thread(std::string_view name) {
  char cut[kSystemThreadNameBytes + 1] = {};
  // A longer name is cut at a byte count, not at a character boundary; the extra zeroed byte keeps
  // it terminated.
  const std::size_t length = name.size() < kSystemThreadNameBytes ? name.size() : kSystemThreadNameBytes;
  for (std::size_t i = 0; i < length; ++i) cut[i] = name[i];
  return pthread_setname_np(pthread_self(), cut) == 0;
}

std::string fault_text(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    // Building the string may itself throw, for instance when memory runs out; the result is then
    // empty.
    try {
      return e.what();
    } catch (...) {
      return {};
    }
  } catch (...) {
  }
  return "unknown exception";
}

namespace {

static_assert(std::is_same_v<pthread_t, unsigned long>, "StackThread keeps the thread as an unsigned long");

using Body = std::move_only_function<void()>;

void* run_body(void* argument) {
  // Takes ownership back from the raw pointer, so the body is destroyed on the thread that ran it.
  const std::unique_ptr<Body> body(static_cast<Body*>(argument));
  (*body)();
  return nullptr;
}

}  // namespace

StackThread::StackThread(std::move_only_function<void()> body) {
  auto owned = std::make_unique<Body>(std::move(body));
  pthread_attr_t attributes;
  int error = pthread_attr_init(&attributes);
  if (error != 0) throw std::system_error(error, std::generic_category(), "worker thread attributes");
  pthread_t thread{};
  error = pthread_attr_setstacksize(&attributes, kWorkerStackBytes);
  if (error == 0) error = pthread_create(&thread, &attributes, &run_body, owned.get());
  pthread_attr_destroy(&attributes);
  // On failure owned still holds the body and frees it while the exception unwinds.
  if (error != 0) throw std::system_error(error, std::generic_category(), "worker thread");
  owned.release();  // the thread owns the body now
  handle_ = thread;
  started_ = true;
}

StackThread& StackThread::operator=(StackThread&& other) noexcept {
  if (this != &other) {
    if (started_) std::terminate();
    handle_ = std::exchange(other.handle_, 0);
    started_ = std::exchange(other.started_, false);
  }
  return *this;
}

StackThread::~StackThread() {
  if (started_) std::terminate();
}

void StackThread::join() {
  if (!started_) panic("join of a thread that was not started");
  if (pthread_join(handle_, nullptr) != 0) panic("a worker thread could not be joined");
  started_ = false;
  handle_ = 0;
}

}  // namespace detail

}  // namespace veva_varu
