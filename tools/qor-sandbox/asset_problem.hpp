#pragma once
// The asset store's error answers: problem documents {"type", "title", "detail", "status"} with
// the problem types the client maps to its exceptions.

#include "http_types.hpp"

#include <stdexcept>
#include <string>

namespace qor::sandbox {

class AssetProblem : public std::runtime_error {
 public:
  AssetProblem(int status, std::string type, std::string title, const std::string& detail)
      : std::runtime_error(detail), status_(status), type_(std::move(type)), title_(std::move(title)) {}

  int status() const { return status_; }
  const std::string& type() const { return type_; }
  Response response() const;

  static AssetProblem asset_not_found(const std::string& asset);
  static AssetProblem asset_already_exists(const std::string& name);
  static AssetProblem version_not_found(const std::string& version);
  static AssetProblem version_already_exists(const std::string& name);
  static AssetProblem version_not_latest(const std::string& version_url);
  static AssetProblem lock_not_found(const std::string& asset);
  static AssetProblem lock_required(const std::string& asset);
  static AssetProblem locked(const std::string& asset, const std::string& user);
  static AssetProblem archived(const std::string& asset);
  static AssetProblem asset_type_not_found(const std::string& type);
  static AssetProblem asset_dependency_not_found(const std::string& name);
  static AssetProblem version_dependency_not_found();
  static AssetProblem illegal_tar(const std::string& detail);
  static AssetProblem illegal_dependency(const std::string& detail);
  static AssetProblem invalid_uuid(const std::string& text);
  // A problem without a type of its own (bad request bodies and the like).
  static AssetProblem bad_request(const std::string& type, const std::string& detail);
  static AssetProblem not_found(const std::string& type, const std::string& detail);

 private:
  int status_;
  std::string type_;
  std::string title_;
};

}  // namespace qor::sandbox
