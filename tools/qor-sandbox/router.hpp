#pragma once
// Routes requests by method and path pattern ("/realms/{realm}/protocol/...": a {name}
// segment matches any one segment and is handed to the handler).

#include "http_types.hpp"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace qor::sandbox {

using PathParams = std::map<std::string, std::string>;
using Handler = std::function<Response(const Request&, const PathParams&)>;

class Router {
 public:
  void add(std::string method, std::string pattern, Handler handler);
  // The matching route's reply; 405 when only the method differs, else 404.
  Response dispatch(const Request& request) const;

 private:
  struct Route {
    std::string method;
    std::vector<std::string> segments;
    Handler handler;
  };
  std::vector<Route> routes_;
};

}  // namespace qor::sandbox
