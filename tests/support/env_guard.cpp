/*
 * Saves each variable's value before its first change, so that the destructor can put it back.
 */
#include "support/env_guard.hpp"

#include <cstdlib>

namespace qor::test {

void EnvGuard::remember(const std::string& name) {
  // A second change keeps the first saved value: after set to "1", then "2", the original returns.
  if (saved_.count(name)) return;
  const char* old = std::getenv(name.c_str());
  // Copied before setenv can invalidate the pointer; nullopt marks a variable that was absent,
  // unlike an empty one.
  saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
}

EnvGuard& EnvGuard::set(const std::string& name, const std::string& value) {
  remember(name);
  ::setenv(name.c_str(), value.c_str(), 1);
  return *this;
}

EnvGuard& EnvGuard::unset(const std::string& name) {
  remember(name);
  ::unsetenv(name.c_str());
  return *this;
}

EnvGuard::~EnvGuard() {
  for (const auto& [name, value] : saved_) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

}  // namespace qor::test
