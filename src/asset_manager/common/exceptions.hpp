#pragma once
// Errors of the asset manager library. AssetManagerException is the base of every error the
// library reports; the client layer adds the classes for the server's problem types.
// Causes are kept with std::throw_with_nested.

#include <stdexcept>
#include <string>

namespace qor::assets {

class AssetManagerException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// An identifier is not a valid UUID.
class InvalidUUIDException : public AssetManagerException {
 public:
  using AssetManagerException::AssetManagerException;
};

// The test tool's "SuiteInfo" file cannot be read or understood. Deliberately outside the
// AssetManagerException family: callers treat a missing or broken suite file on its own.
class UnableToLoadSuiteInfoException : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace qor::assets
