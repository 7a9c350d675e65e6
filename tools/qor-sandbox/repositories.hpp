#pragma once
// The store's git repositories and the suites found in them, kept in memory: enough for the
// client's repository calls to meet real answers (the sandbox clones nothing).

#include "http_types.hpp"

#include <map>
#include <mutex>
#include <string>

namespace qor::sandbox {

class GitRepositories {
 public:
  json::Json create(const json::Json& repository);
  json::Json get(const std::string& repository_id) const;
  json::Json list(const Fields& query) const;
  json::Json create_suite(const std::string& repository_id, const json::Json& body);
  json::Json suites(const std::string& repository_id) const;
  // Throws AssetProblem "error/suite/not_found" for an unknown suite.
  void require_suite(const std::string& suite_id) const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, json::Json> repositories_;
  std::map<std::string, json::Json> suites_;  // suite id -> suite, with its "repository_id"
};

}  // namespace qor::sandbox
