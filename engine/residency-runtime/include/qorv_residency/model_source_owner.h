#pragma once
// The live granted source behind a reader-writer lock that the main thread
// only ever tries and the preparation workers wait for. A writer that fails
// while holding the lock poisons it: from then on the main thread's snapshots
// are Busy and the workers' Unavailable.
#include <atomic>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "qorv_residency/granted_model_source.h"
#include "qorv_residency/resource_error.h"

namespace qorv_residency {

class ModelSourceOwner {
 public:
  explicit ModelSourceOwner(std::shared_ptr<const GrantedModelSource> source) : source_(std::move(source)) {}
  ModelSourceOwner(const ModelSourceOwner&) = delete;
  ModelSourceOwner& operator=(const ModelSourceOwner&) = delete;

  // Main thread: a further reference to the current source without waiting;
  // Busy while a writer holds the lock, or once it is poisoned.
  std::expected<std::shared_ptr<const GrantedModelSource>, ResourceError> snapshot() const;
  // Worker threads: a further reference to the current source, waiting for a
  // writer to finish; Unavailable once the lock is poisoned.
  std::expected<std::shared_ptr<const GrantedModelSource>, ResourceError> worker_snapshot() const;

  // The write lock, held while the main thread moves the residency to a new
  // source. Leaving its scope through an exception poisons the owner.
  class WriteGuard {
   public:
    WriteGuard(WriteGuard&&) noexcept = default;
    ~WriteGuard();
    const std::shared_ptr<const GrantedModelSource>& current() const { return owner_->source_; }
    // Makes `source` the current one; the old one lives on in any snapshot.
    void replace(std::shared_ptr<const GrantedModelSource> source) { owner_->source_ = std::move(source); }

   private:
    friend class ModelSourceOwner;
    WriteGuard(ModelSourceOwner& owner, std::unique_lock<std::shared_mutex> lock);
    ModelSourceOwner* owner_;
    std::unique_lock<std::shared_mutex> lock_;
    int exceptions_at_start_;
  };
  // Main thread: the write lock without waiting; nothing while any reader or
  // writer holds it, or once it is poisoned.
  std::optional<WriteGuard> try_write();

  bool poisoned() const { return poisoned_.load(std::memory_order_acquire); }

 private:
  mutable std::shared_mutex lock_;
  std::atomic<bool> poisoned_{false};
  std::shared_ptr<const GrantedModelSource> source_;
};

}  // namespace qorv_residency
