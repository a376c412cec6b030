#pragma once

#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

namespace dorvel {

// The application's registry of platform facilities (audio input, desktop
// integration, clipboard, windows, ...). Each facility is an interface of its
// subsystem; the start-up code registers the real Linux implementation, tests
// register scripted ones. Lookups by interface type.
class ServiceRegistry {
 public:
  template <class Interface>
  void put(std::shared_ptr<Interface> service) {
    std::lock_guard lock(mutex_);
    services_[std::type_index(typeid(Interface))] = std::move(service);
  }

  // The registered implementation, or nullptr when none is registered.
  template <class Interface>
  std::shared_ptr<Interface> get() const {
    std::lock_guard lock(mutex_);
    auto it = services_.find(std::type_index(typeid(Interface)));
    if (it == services_.end()) return nullptr;
    return std::static_pointer_cast<Interface>(it->second);
  }

 private:
  mutable std::mutex mutex_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> services_;
};

}  // namespace dorvel
