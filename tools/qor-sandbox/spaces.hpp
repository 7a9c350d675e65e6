#pragma once
// The server's list of spaces, "/spaces/api/v1/spaces", for holders of a live access token of
// the realm.

#include "identity.hpp"
#include "router.hpp"

#include <string>
#include <vector>

namespace qor::sandbox {

struct Space {
  std::string id;
  std::string name;
};

class Spaces {
 public:
  Spaces(std::vector<Space> spaces, const Identity& identity) : spaces_(std::move(spaces)), identity_(identity) {}
  void register_routes(Router& router);

 private:
  std::vector<Space> spaces_;
  const Identity& identity_;
};

}  // namespace qor::sandbox
