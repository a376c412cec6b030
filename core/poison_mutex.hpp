#pragma once

#include <exception>
#include <expected>
#include <mutex>
#include <utility>

namespace dorvel {

// A mutex around a value that remembers when a holder failed while holding it.
// A holder "fails" when an exception unwinds through its guard; every later
// locker then gets an error instead of a value it cannot trust.
template <class T>
class PoisonMutex {
 public:
  class Guard {
   public:
    Guard(Guard&& other) noexcept
        : owner_(std::exchange(other.owner_, nullptr)),
          lock_(std::move(other.lock_)),
          exceptions_at_lock_(other.exceptions_at_lock_) {}
    Guard& operator=(Guard&&) = delete;
    ~Guard() {
      if (owner_ != nullptr && std::uncaught_exceptions() > exceptions_at_lock_) {
        owner_->poisoned_ = true;
      }
    }
    T& operator*() const { return owner_->value_; }
    T* operator->() const { return &owner_->value_; }
    void unlock() {
      if (owner_ != nullptr) {
        owner_ = nullptr;
        lock_.unlock();
      }
    }

   private:
    friend class PoisonMutex;
    explicit Guard(PoisonMutex& owner)
        : owner_(&owner), lock_(owner.mutex_), exceptions_at_lock_(std::uncaught_exceptions()) {}
    PoisonMutex* owner_;
    std::unique_lock<std::mutex> lock_;
    int exceptions_at_lock_;
  };

  struct Poisoned {};

  PoisonMutex() = default;
  explicit PoisonMutex(T value) : value_(std::move(value)) {}
  PoisonMutex(const PoisonMutex&) = delete;
  PoisonMutex& operator=(const PoisonMutex&) = delete;

  // Blocks until the lock is held. A poisoned mutex still locks and unlocks
  // normally, so nobody can deadlock on it; it just refuses to hand out the value.
  std::expected<Guard, Poisoned> lock() {
    Guard guard(*this);
    if (poisoned_) {
      return std::unexpected(Poisoned{});
    }
    return guard;
  }

  bool is_poisoned() const { return poisoned_; }
  // Tests use this to reach the poisoned paths without unwinding a real failure.
  void poison_for_test() {
    std::lock_guard lock(mutex_);
    poisoned_ = true;
  }

 private:
  std::mutex mutex_;
  bool poisoned_ = false;
  T value_{};
};

}  // namespace dorvel
