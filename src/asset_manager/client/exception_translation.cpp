/*
 * Maps HTTP-layer failures to asset manager exceptions while keeping the original as the nested
 * cause. translate_failure sorts a captured exception by its kind and passes error statuses to
 * translate_exception, which reads the problem document in the body and looks up its type in a
 * table of throwers. Each nested throw happens inside a catch handler, since that is where the
 * cause is taken from.
 */
#include "asset_manager/client/exception_translation.hpp"

#include "asset_manager/client/problem.hpp"
#include "asset_manager/common/constants.hpp"
#include "base/log.hpp"

#include <functional>
#include <map>

namespace qor::assets {
namespace {

using Thrower = std::function<void(const std::string&)>;

// Throws E(message) with the exception being handled as its cause.
template <class E>
Thrower nested() {
  // std::throw_with_nested captures the exception being handled at the time of the call, so a
  // thrower must be called from within a catch block.
  return [](const std::string& message) { std::throw_with_nested(E(message)); };
}

const std::map<std::string, Thrower, std::less<>>& throwers() {
  namespace t = problem_types;
  // Built on the first call and shared from then on; the initialization of a local static is
  // thread-safe.
  static const std::map<std::string, Thrower, std::less<>> table{
      {std::string(t::VERSION_NOT_LATEST), nested<VersionIsNotLatestException>()},
      {std::string(t::VERSION_NOT_FOUND), nested<VersionDoesNotExistException>()},
      {std::string(t::LOCK_NOT_FOUND), nested<AssetLockDoesNotExistException>()},
      {std::string(t::ASSET_NOT_FOUND), nested<AssetDoesNotExistException>()},
      {std::string(t::ASSET_ALREADY_EXISTS), nested<AssetAlreadyExistsException>()},
      {std::string(t::VERSION_ALREADY_EXISTS), nested<VersionAlreadyExistsException>()},
      {std::string(t::ASSET_LOCK_REQUIRED), nested<AssetLockRequiredException>()},
      {std::string(t::ASSET_LOCKED), nested<AssetLockedException>()},
      {std::string(t::AUTHORIZATION), nested<AuthorizationException>()},
      {std::string(t::ILLEGAL_TAR), nested<IllegalTarException>()},
      {std::string(t::ILLEGAL_DEPENDENCY), nested<IllegalDependencyException>()},
      {std::string(t::ASSET_ARCHIVED), nested<AssetArchivedException>()},
      {std::string(t::ASSET_TYPE_NOT_FOUND), nested<AssetTypeDoesNotExistException>()},
      {std::string(t::ASSET_DEPENDENCY_NOT_FOUND), nested<AssetDependencyDoesNotExistException>()},
      {std::string(t::VERSION_DEPENDENCY_NOT_FOUND), nested<VersionDependencyDoesNotExistException>()},
      {std::string(t::INVALID_UUID), nested<InvalidUUIDException>()},
  };
  return table;
}

}  // namespace

void translate_exception(const utils::HttpError& http_error) {
  // Stays empty when the body is not JSON or not a problem document, which selects the fallback
  // message below.
  std::optional<Problem> problem;
  try {
    problem = read_problem(json::Json::parse(http_error.response().body));
  } catch (const std::exception&) {
    log::with_trace(*log::get(SERVICE_NAME), log::Level::err, "Failed to deserialize exception");
  }
  // Rethrown here so that the new exception keeps the HTTP error as its cause.
  try {
    throw http_error;
  } catch (const utils::HttpError&) {
    if (!problem) std::throw_with_nested(AssetManagerException(http_error.what()));
    const auto found = throwers().find(problem->type_);
    // A thrower never returns, so the general exception below is reached only for a type the table
    // lacks.
    if (found != throwers().end()) found->second(problem->detail);
    std::throw_with_nested(AssetManagerException(problem->detail));
  }
}

void translate_failure(std::exception_ptr error) {
  try {
    // An exception that matches none of the handlers leaves this function as it is, without a
    // wrapper.
    std::rethrow_exception(error);
  } catch (const utils::HttpError& http_error) {
    translate_exception(http_error);
  } catch (const utils::TimeoutError& timeout) {
    // Only the phase decides here: a time-out while connecting is reported as a connection
    // failure, a later one as a time-out.
    if (timeout.while_connecting())
      std::throw_with_nested(ConnectionException(fmt::format("Failed to connect to {}", timeout.url())));
    std::throw_with_nested(TimeoutException(fmt::format("Request timed out: {}", timeout.url())));
  } catch (const utils::ConnectionError& failure) {
    std::throw_with_nested(ConnectionException(fmt::format("Failed to connect to {}", failure.url())));
  }
}

}  // namespace qor::assets
