/*
 * Parks callbacks at named gates until someone opens them. Both classes change their state under a
 * mutex but run or destroy callbacks after letting it go, so a callback may use the same gate
 * again without a deadlock.
 */
#include "hold_gate.hpp"

namespace qor::sandbox {

void HoldGate::when_open(std::function<void()> send) {
  {
    std::lock_guard lock(mutex_);
    if (!open_) {
      waiting_.push_back(std::move(send));
      return;
    }
  }
  send();
}

void HoldGate::open() {
  std::vector<std::function<void()>> released;
  {
    std::lock_guard lock(mutex_);
    open_ = true;
    released.swap(waiting_);
  }
  for (auto& send : released) send();
}

std::shared_ptr<HoldGate> Holds::gate(const std::string& name) {
  std::lock_guard lock(mutex_);
  auto& gate = gates_[name];
  if (!gate) gate = std::make_shared<HoldGate>();
  return gate;
}

bool Holds::release(const std::string& name) {
  std::shared_ptr<HoldGate> gate;
  {
    std::lock_guard lock(mutex_);
    const auto found = gates_.find(name);
    if (found == gates_.end()) return false;
    gate = std::move(found->second);
    // Forgotten before it opens, so the next gate() call for this name makes a new, closed gate.
    // Whoever already holds the old one finds it open and sends at once.
    gates_.erase(found);
  }
  gate->open();
  return true;
}

void Holds::drop_all() {
  std::map<std::string, std::shared_ptr<HoldGate>> gates;
  {
    std::lock_guard lock(mutex_);
    gates.swap(gates_);
  }
  // The gates, and the connections their replies wait on, go here, outside the lock.
}

}  // namespace qor::sandbox
