#pragma once
// Replies held back until a test lets them go: a gate that the connections of held replies wait
// at and a control request opens, so that a test can keep a request unanswered for exactly as
// long as it needs (no guessed delays).

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qor::sandbox {

class HoldGate {
 public:
  // Runs send once the gate is open: at once when it is open already, else on the thread that
  // opens it.
  void when_open(std::function<void()> send);
  void open();

 private:
  std::mutex mutex_;
  bool open_ = false;
  std::vector<std::function<void()>> waiting_;
};

// The gates by name. A gate is made when a reply first waits for its name and forgotten once
// opened, so the same name can hold again later.
class Holds {
 public:
  std::shared_ptr<HoldGate> gate(const std::string& name);
  // Opens the gate of that name; false when nothing has waited for it.
  bool release(const std::string& name);
  // Drops every held reply unsent (the server has stopped; their connections must go before it).
  void drop_all();

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<HoldGate>> gates_;
};

}  // namespace qor::sandbox
