/*
 * Builds the asset store's error answers: the static factories pair an HTTP status with a problem
 * type, title and detail, and response() turns a thrown problem into a JSON reply. Checks anywhere
 * in the store can throw one, and whoever catches it needs no further data to answer the request.
 * Malformed input gives 400, a missing thing 404, and a clash with the present state 409.
 */
#include "asset_problem.hpp"

namespace qor::sandbox {

Response AssetProblem::response() const {
  // The status goes both into the HTTP reply and into the body, so the two agree; what() is the
  // detail that the constructor handed to std::runtime_error.
  Response reply =
      Response::json(status_, json::Json{{"type", type_}, {"title", title_}, {"detail", what()}, {"status", status_}});
  // The assignment replaces any headers the reply had before, so the problem content type is the
  // only one left.
  reply.headers = {{"Content-Type", "application/problem+json"}};
  return reply;
}

AssetProblem AssetProblem::asset_not_found(const std::string& asset) {
  return {404, "error/asset/not_found", "Asset not found", "Asset " + asset + " does not exist"};
}

AssetProblem AssetProblem::asset_already_exists(const std::string& name) {
  return {409, "error/asset/already_exists", "Asset already exists", "An asset named " + name + " already exists"};
}

// The text can be a name, an id or a phrase: "latest of Login" gives "Version latest of Login does
// not exist".
AssetProblem AssetProblem::version_not_found(const std::string& version) {
  return {404, "error/version/not_found", "Version not found", "Version " + version + " does not exist"};
}

AssetProblem AssetProblem::version_already_exists(const std::string& name) {
  return {409, "error/version/already_exists", "Version already exists", "A version named " + name + " already exists"};
}

AssetProblem AssetProblem::version_not_latest(const std::string& version_url) {
  return {409, "error/version/not_latest", "Version is not latest",
          "Version " + version_url + " is not the latest version of the asset"};
}

AssetProblem AssetProblem::lock_not_found(const std::string& asset) {
  return {404, "error/lock/not_found", "Lock not found", "Asset " + asset + " is not locked"};
}

// For an asset that nobody has locked; locked() is for one that another user holds.
AssetProblem AssetProblem::lock_required(const std::string& asset) {
  return {409, "error/asset/lock_required", "Lock required", "Asset " + asset + " must be locked first"};
}

AssetProblem AssetProblem::locked(const std::string& asset, const std::string& user) {
  return {409, "error/asset/locked", "Asset locked", "Asset " + asset + " is locked by " + user};
}

AssetProblem AssetProblem::archived(const std::string& asset) {
  return {409, "error/asset/archived", "Asset archived", "Asset " + asset + " is archived"};
}

AssetProblem AssetProblem::asset_type_not_found(const std::string& type) {
  return {404, "error/asset_type/not_found", "Asset type not found", "Asset type " + type + " does not exist"};
}

AssetProblem AssetProblem::asset_dependency_not_found(const std::string& name) {
  return {404, "error/asset_dependency/not_found", "Asset dependency not found",
          "Dependency " + name + " does not exist"};
}

AssetProblem AssetProblem::version_dependency_not_found() {
  return {404, "error/version_dependency/not_found", "Version dependency not found",
          "The version dependency does not exist"};
}

AssetProblem AssetProblem::illegal_tar(const std::string& detail) {
  return {400, "error/illegal_tar", "Illegal tar", detail};
}

AssetProblem AssetProblem::illegal_dependency(const std::string& detail) {
  return {400, "error/illegal_dependency", "Illegal dependency", detail};
}

AssetProblem AssetProblem::invalid_uuid(const std::string& text) {
  return {400, "error/invalid_uuid", "Invalid UUID", text + " is not a valid UUID"};
}

AssetProblem AssetProblem::bad_request(const std::string& type, const std::string& detail) {
  return {400, type, "Bad request", detail};
}

AssetProblem AssetProblem::not_found(const std::string& type, const std::string& detail) {
  return {404, type, "Not found", detail};
}

}  // namespace qor::sandbox
