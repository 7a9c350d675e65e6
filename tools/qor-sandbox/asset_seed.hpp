#pragma once
// Assets put straight into the store, with versions of given names, authors, creation times and
// files: demo data, and test and benchmark fixtures that would take many uploads (or cannot be
// made by uploading at all, such as an asset without versions). As JSON:
//
//   {"name": "Login.suite", "space_id": "910ba100-...", "asset_type": "TVF Suite",
//    "versions": [{"name": "version-1", "user": "alice", "created": "2026-11-02T09:30:00+00:00",
//                  "files": {"Scripts/Login.script": "Click \"Login\"\n"}}]}
//
// Only "name" is required; the space is the shared space, the type "TVF Suite", the author
// "sandbox", the creation time the moment of seeding. A version without a ".vamignore" file gets
// the default rules of a test-tool suite.

#include "base/json_text.hpp"

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qor::sandbox {

struct SeedVersion {
  std::string name;
  std::string user = "sandbox";
  std::optional<std::string> created;
  std::map<std::string, std::string> files;  // local path -> content
};

struct SeedAsset {
  std::string name;
  std::optional<std::string> space_id;
  std::string asset_type = "TVF Suite";
  std::vector<SeedVersion> versions;

  // Throws std::invalid_argument for a value of the wrong shape.
  static SeedAsset from_json(const json::Json& value);
};

// One asset or an array of them. Throws std::invalid_argument.
std::vector<SeedAsset> seed_assets_from_json(const json::Json& value);

}  // namespace qor::sandbox
