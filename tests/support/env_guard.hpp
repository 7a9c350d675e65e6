#pragma once
// Sets or removes environment variables for one test and puts the old values back afterwards.

#include <map>
#include <optional>
#include <string>

namespace qor::test {

class EnvGuard {
 public:
  EnvGuard() = default;
  ~EnvGuard();
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

  EnvGuard& set(const std::string& name, const std::string& value);
  EnvGuard& unset(const std::string& name);

 private:
  void remember(const std::string& name);
  std::map<std::string, std::optional<std::string>> saved_;
};

}  // namespace qor::test
