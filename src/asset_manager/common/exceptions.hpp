#pragma once
// Errors of the asset manager library. AssetManagerException is the base of every error the
// library reports; its subclasses name what went wrong, most of them one problem type of the
// server's error answers. Causes are kept with std::throw_with_nested.

#include <stdexcept>
#include <string>

namespace qor::assets {

class AssetManagerException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

#define QOR_ASSET_MANAGER_EXCEPTION(Name)               \
  class Name : public AssetManagerException {           \
   public:                                              \
    using AssetManagerException::AssetManagerException; \
  }

// The server cannot be reached.
QOR_ASSET_MANAGER_EXCEPTION(ConnectionException);
// A request or a download timed out.
QOR_ASSET_MANAGER_EXCEPTION(TimeoutException);
QOR_ASSET_MANAGER_EXCEPTION(AssetAlreadyExistsException);
QOR_ASSET_MANAGER_EXCEPTION(AssetDoesNotExistException);
// The user may not perform the action.
QOR_ASSET_MANAGER_EXCEPTION(AuthorizationException);
// The asset is locked by another user.
QOR_ASSET_MANAGER_EXCEPTION(AssetLockedException);
// Lock details were asked for an asset that is not locked.
QOR_ASSET_MANAGER_EXCEPTION(AssetLockDoesNotExistException);
// The action needs the caller to hold the asset's lock.
QOR_ASSET_MANAGER_EXCEPTION(AssetLockRequiredException);
QOR_ASSET_MANAGER_EXCEPTION(VersionDoesNotExistException);
QOR_ASSET_MANAGER_EXCEPTION(VersionAlreadyExistsException);
// The caller's working copy is not based on the latest version.
QOR_ASSET_MANAGER_EXCEPTION(VersionIsNotLatestException);
// An asset named as a dependency does not exist.
QOR_ASSET_MANAGER_EXCEPTION(AssetDependencyDoesNotExistException);
QOR_ASSET_MANAGER_EXCEPTION(VersionDependencyDoesNotExistException);
// The server rejected an uploaded archive.
QOR_ASSET_MANAGER_EXCEPTION(IllegalTarException);
QOR_ASSET_MANAGER_EXCEPTION(IllegalDependencyException);
QOR_ASSET_MANAGER_EXCEPTION(AssetArchivedException);
QOR_ASSET_MANAGER_EXCEPTION(AssetTypeDoesNotExistException);
// An asset name is not a legal folder name on every supported system.
QOR_ASSET_MANAGER_EXCEPTION(IllegalAssetNameException);
// An identifier is not a valid UUID.
QOR_ASSET_MANAGER_EXCEPTION(InvalidUUIDException);
// A success answer of the server cannot be read into the expected record.
QOR_ASSET_MANAGER_EXCEPTION(ResponseDeserializationException);

#undef QOR_ASSET_MANAGER_EXCEPTION

// The test tool's "SuiteInfo" file cannot be read or understood. Deliberately outside the
// AssetManagerException family: callers treat a missing or broken suite file on its own.
class UnableToLoadSuiteInfoException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qor::assets
