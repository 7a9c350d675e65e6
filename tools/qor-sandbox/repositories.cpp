/*
 * Keeps repositories and suites as JSON objects in two maps keyed by generated ids, and hands out
 * copies. Each public method takes the one mutex, so the check for a duplicate or unknown entry
 * and the insert after it are a single step. A suite names its repository in "repository_id",
 * which is checked when the suite is created; entries are not removed, so that reference stays
 * good.
 */
#include "repositories.hpp"

#include "asset_problem.hpp"
#include "base/global_space.hpp"
#include "base/uuid.hpp"

namespace qor::sandbox {
namespace {

AssetProblem repository_not_found(const std::string& id) {
  return AssetProblem::not_found("error/repository/not_found", "Repository " + id + " does not exist");
}

}  // namespace

json::Json GitRepositories::create(const json::Json& repository) {
  if (!repository.is_object())
    throw AssetProblem::bad_request("error/repository/invalid", "A repository must be a JSON object");
  std::lock_guard lock(mutex_);
  const std::string name = repository.value("name", "");
  for (const auto& [id, existing] : repositories_) {
    // Names are unique across all spaces, but repositories with no name or an empty one may
    // repeat.
    if (!name.empty() && existing.value("name", "") == name)
      throw AssetProblem{409, "error/repository/already_exists", "Repository already exists",
                         "A repository named " + name + " already exists"};
  }
  json::Json stored = repository;
  stored.erase("password");  // never kept or echoed
  // Replaces an id sent by the caller, so that the map key and the stored "id" agree.
  stored["id"] = uuid::uuid4();
  if (!stored.contains("space_id")) stored["space_id"] = std::string(GLOBAL_SPACE_ID);
  repositories_[stored["id"].get<std::string>()] = stored;
  return stored;
}

json::Json GitRepositories::get(const std::string& repository_id) const {
  std::lock_guard lock(mutex_);
  const auto found = repositories_.find(repository_id);
  if (found == repositories_.end()) throw repository_not_found(repository_id);
  return found->second;
}

json::Json GitRepositories::list(const Fields& query) const {
  const auto name = find_field(query, "repository_name");
  const std::string space = find_field(query, "space_id").value_or(std::string(GLOBAL_SPACE_ID));
  const auto global = find_field(query, "include_global_space");
  // Other spellings, such as "1" or "TRUE", count as false.
  const bool include_global = global == "True" || global == "true";
  std::lock_guard lock(mutex_);
  json::Json out = json::Json::array();
  for (const auto& [id, repository] : repositories_) {
    if (name && repository.value("name", "") != *name) continue;
    const std::string repository_space = repository.value("space_id", "");
    // With space_id=A, a repository of A passes, and one of the global space passes only with
    // include_global. Without space_id the space is the global one, so the flag changes nothing.
    if (repository_space != space && !(include_global && repository_space == GLOBAL_SPACE_ID)) continue;
    out.push_back(repository);
  }
  return out;
}

json::Json GitRepositories::create_suite(const std::string& repository_id, const json::Json& body) {
  if (!body.is_object() || !body.contains("relative_path") || !body["relative_path"].is_string())
    throw AssetProblem::bad_request("error/suite/invalid", "A suite needs a relative_path");
  std::lock_guard lock(mutex_);
  if (!repositories_.contains(repository_id)) throw repository_not_found(repository_id);
  for (const auto& [id, suite] : suites_) {
    // The pair must be unique: two repositories may each have a suite with the same relative_path.
    if (suite["repository_id"] == repository_id && suite["relative_path"] == body["relative_path"])
      throw AssetProblem{409, "error/suite/already_exists", "Suite already exists", "The suite already exists"};
  }
  json::Json suite{{"id", uuid::uuid4()}, {"repository_id", repository_id}, {"relative_path", body["relative_path"]}};
  suites_[suite["id"].get<std::string>()] = suite;
  return suite;
}

json::Json GitRepositories::suites(const std::string& repository_id) const {
  std::lock_guard lock(mutex_);
  // An unknown repository is an error, while a known one without suites gives an empty array.
  if (!repositories_.contains(repository_id)) throw repository_not_found(repository_id);
  json::Json out = json::Json::array();
  for (const auto& [id, suite] : suites_) {
    if (suite["repository_id"] == repository_id) out.push_back(suite);
  }
  return out;
}

void GitRepositories::require_suite(const std::string& suite_id) const {
  std::lock_guard lock(mutex_);
  if (!suites_.contains(suite_id))
    throw AssetProblem::not_found("error/suite/not_found", "Suite " + suite_id + " does not exist");
}

}  // namespace qor::sandbox
