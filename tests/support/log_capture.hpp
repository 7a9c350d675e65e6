#pragma once
// Captures the formatted log lines written while it lives (every logger, every level).

#include <memory>
#include <string>
#include <vector>

namespace qor::test {

class LogCapture {
 public:
  LogCapture();
  ~LogCapture();
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const;  // each formatted record, trace included
  std::string text() const;                // all records joined by line feeds
  bool contains(const std::string& fragment) const;

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

}  // namespace qor::test
