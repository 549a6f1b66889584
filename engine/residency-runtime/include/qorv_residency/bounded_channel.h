#pragma once
// A bounded multi-producer, single-consumer channel between threads. Its
// capacity is fixed when it is made and its storage reserved then, so sends
// and receives never allocate. Senders are copied to add producers; the
// channel closes for the receiver once the last sender is gone and every
// queued value has been taken, and closes for the senders once the receiver
// is gone (or closed).
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

namespace qorv_residency {

enum class TrySend : std::uint8_t { Sent, Full, Closed };
enum class TryReceive : std::uint8_t { Received, Empty, Closed };

namespace channel_detail {

template <typename T>
struct Shared {
  explicit Shared(std::size_t capacity) : slots(capacity) {}
  std::mutex mutex;
  std::condition_variable readable;  // a value arrived or the last sender left
  std::condition_variable writable;  // room appeared or the receiver left
  std::vector<std::optional<T>> slots;
  std::size_t head = 0;
  std::size_t count = 0;
  std::size_t senders = 1;
  bool receiver_open = true;

  void push(T& value) {
    slots[(head + count) % slots.size()].emplace(std::move(value));
    ++count;
  }
  T pop() {
    T value = std::move(*slots[head]);
    slots[head].reset();
    head = (head + 1) % slots.size();
    --count;
    return value;
  }
};

}  // namespace channel_detail

template <typename T>
class Sender {
 public:
  explicit Sender(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Sender(const Sender& other) : shared_(other.shared_) {
    if (shared_) {
      std::lock_guard lock(shared_->mutex);
      ++shared_->senders;
    }
  }
  Sender(Sender&& other) noexcept = default;
  Sender& operator=(Sender other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  ~Sender() { drop(); }

  // Waits for room, then queues `value` (moved from). False, with `value`
  // untouched, once the receiver is gone.
  bool send(T& value) {
    std::unique_lock lock(shared_->mutex);
    shared_->writable.wait(lock, [&] { return !shared_->receiver_open || shared_->count < shared_->slots.size(); });
    if (!shared_->receiver_open) return false;
    shared_->push(value);
    shared_->readable.notify_one();
    return true;
  }
  // Queues `value` (moved from) without waiting; `value` stays untouched
  // unless Sent.
  TrySend try_send(T& value) {
    std::lock_guard lock(shared_->mutex);
    if (!shared_->receiver_open) return TrySend::Closed;
    if (shared_->count == shared_->slots.size()) return TrySend::Full;
    shared_->push(value);
    shared_->readable.notify_one();
    return TrySend::Sent;
  }

 private:
  void drop() {
    if (!shared_) return;
    std::lock_guard lock(shared_->mutex);
    if (--shared_->senders == 0) shared_->readable.notify_all();
    shared_.reset();
  }
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

template <typename T>
class Receiver {
 public:
  explicit Receiver(std::shared_ptr<channel_detail::Shared<T>> shared) : shared_(std::move(shared)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver other) noexcept {
    std::swap(shared_, other.shared_);
    return *this;
  }
  Receiver(const Receiver&) = delete;
  ~Receiver() { close(); }

  // Waits for the next value; nothing once every sender is gone and the
  // channel is empty.
  std::optional<T> receive() {
    std::unique_lock lock(shared_->mutex);
    shared_->readable.wait(lock, [&] { return shared_->count > 0 || shared_->senders == 0; });
    if (shared_->count == 0) return std::nullopt;
    T value = shared_->pop();
    shared_->writable.notify_one();
    return value;
  }
  // Takes the next value without waiting into `out`.
  TryReceive try_receive(std::optional<T>& out) {
    std::lock_guard lock(shared_->mutex);
    if (shared_->count == 0) return shared_->senders == 0 ? TryReceive::Closed : TryReceive::Empty;
    out.emplace(shared_->pop());
    shared_->writable.notify_one();
    return TryReceive::Received;
  }
  // Closes the channel for the senders: waiting and later sends fail. Values
  // still queued are dropped with the receiver.
  void close() {
    if (!shared_) return;
    std::vector<T> dropped;  // destroyed after the lock is released
    std::lock_guard lock(shared_->mutex);
    shared_->receiver_open = false;
    dropped.reserve(shared_->count);
    while (shared_->count > 0) dropped.push_back(shared_->pop());
    shared_->writable.notify_all();
  }

 private:
  std::shared_ptr<channel_detail::Shared<T>> shared_;
};

// A channel that holds at most `capacity` (at least 1) values.
template <typename T>
std::pair<Sender<T>, Receiver<T>> bounded_channel(std::size_t capacity) {
  auto shared = std::make_shared<channel_detail::Shared<T>>(capacity == 0 ? 1 : capacity);
  return {Sender<T>(shared), Receiver<T>(shared)};
}

}  // namespace qorv_residency
