// The control endpoints through which tests steer the sandbox and read what it was sent:
//   GET    /_sandbox/info       address, realm, token URL, CA file
//   GET    /_sandbox/requests   the request log (?path=PREFIX filters it); DELETE empties it
//   GET    /_sandbox/faults     the rules; POST adds one rule or an array of them; DELETE clears
//   POST   /_sandbox/release    {"hold": NAME} sends the answers a rule's "hold" keeps back, and
//                               answers {"released": whether any waited}
//   GET    /_sandbox/identity   lifetimes and switches; POST changes them (see Identity::update)
//   POST   /_sandbox/assets     puts one seeded asset or an array of them into the asset store
//                               (see asset_seed.hpp) and answers the assets made
#include "asset_problem.hpp"
#include "sandbox.hpp"

namespace qor::sandbox {
namespace {

json::Json parse_body(const Request& request) {
  try {
    return json::Json::parse(request.body);
  } catch (const json::Json::parse_error& error) {
    throw std::invalid_argument(std::string("the body is not JSON: ") + error.what());
  }
}

// Bad control input answers 400 with the reason, never ends the sandbox.
template <class F>
Response guarded(F&& body) {
  try {
    return body();
  } catch (const std::invalid_argument& error) {
    return Response::detail(400, error.what());
  } catch (const AssetProblem& problem) {
    return problem.response();
  }
}

}  // namespace

void Sandbox::register_control_routes() {
  control_.add("GET", "/_sandbox/info", [this](const Request&, const PathParams&) {
    json::Json info{{"url", base_url_}, {"realm", settings_.identity.realm}, {"token_url", identity_.token_url()}};
    info["ca_file"] = settings_.ca_file ? json::Json(settings_.ca_file->string()) : json::Json();
    info["state_dir"] = settings_.state_dir ? json::Json(settings_.state_dir->string()) : json::Json();
    return Response::json(200, info);
  });
  control_.add("GET", "/_sandbox/requests", [this](const Request& request, const PathParams&) {
    return Response::json(200, log_.entries(find_field(request.query_fields(), "path").value_or("")));
  });
  control_.add("DELETE", "/_sandbox/requests", [this](const Request&, const PathParams&) {
    log_.clear();
    return Response::json(200, json::Json::object());
  });
  control_.add("GET", "/_sandbox/faults",
               [this](const Request&, const PathParams&) { return Response::json(200, faults_.to_json()); });
  control_.add("POST", "/_sandbox/faults", [this](const Request& request, const PathParams&) {
    return guarded([&] {
      const json::Json body = parse_body(request);
      std::vector<FaultRule> rules;
      if (body.is_array()) {
        for (const auto& item : body) rules.push_back(FaultRule::from_json(item));
      } else {
        rules.push_back(FaultRule::from_json(body));
      }
      for (auto& rule : rules) faults_.add(std::move(rule));
      return Response::json(200, faults_.to_json());
    });
  });
  control_.add("DELETE", "/_sandbox/faults", [this](const Request&, const PathParams&) {
    faults_.clear();
    return Response::json(200, json::Json::array());
  });
  control_.add("POST", "/_sandbox/release", [this](const Request& request, const PathParams&) {
    return guarded([&] {
      const json::Json body = parse_body(request);
      if (!body.is_object() || !body.contains("hold") || !body.at("hold").is_string())
        throw std::invalid_argument("the body must name a hold: {\"hold\": NAME}");
      return Response::json(200, {{"released", holds_.release(body.at("hold").get<std::string>())}});
    });
  });
  control_.add("POST", "/_sandbox/assets", [this](const Request& request, const PathParams&) {
    return guarded([&] {
      json::Json made = json::Json::array();
      for (const auto& seed : seed_assets_from_json(parse_body(request)))
        made.push_back(assets::record_to_json(asset_store_->seed_asset(seed)));
      return Response::json(200, made);
    });
  });
  control_.add("GET", "/_sandbox/identity",
               [this](const Request&, const PathParams&) { return Response::json(200, identity_.settings_json()); });
  control_.add("POST", "/_sandbox/identity", [this](const Request& request, const PathParams&) {
    return guarded([&] {
      identity_.update(parse_body(request));
      return Response::json(200, identity_.settings_json());
    });
  });
}

}  // namespace qor::sandbox
