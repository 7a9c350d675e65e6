#include "asset_api.hpp"

#include "asset_problem.hpp"
#include "base/text.hpp"
#include "iam/auth/roles.hpp"
#include "multipart.hpp"

#include <filesystem>
#include <regex>

namespace qor::sandbox {
namespace {

std::string api(std::string_view path) {
  return std::string(ASSET_API_PREFIX) + std::string(path);
}

template <class R>
Response record(int status, const R& value) {
  return Response::json(status, assets::record_to_json(value));
}

template <class R>
Response records(const std::vector<R>& values) {
  json::Json list = json::Json::array();
  for (const auto& value : values) list.push_back(assets::record_to_json(value));
  return Response::json(200, list);
}

Response no_content() {
  return Response{204, {}, {}};
}

json::Json json_body(const Request& request) {
  try {
    return json::Json::parse(request.body);
  } catch (const json::Json::parse_error& error) {
    throw AssetProblem::bad_request("error/request/invalid", std::string("The body is not JSON: ") + error.what());
  }
}

template <class R>
R body_record(const Request& request) {
  try {
    return assets::read_record<R>(json_body(request));
  } catch (const assets::AssetManagerException& error) {
    throw AssetProblem::bad_request("error/request/invalid", error.what());
  }
}

std::vector<MultipartPart> form_of(const Request& request) {
  try {
    return parse_multipart(request.header("Content-Type").value_or(""), request.body);
  } catch (const std::invalid_argument& error) {
    throw AssetProblem::bad_request("error/request/invalid", error.what());
  }
}

std::string_view file_part(const std::vector<MultipartPart>& form, std::string_view name) {
  const MultipartPart* part = find_part(form, name);
  if (!part) throw AssetProblem::bad_request("error/request/invalid", "The upload lacks " + std::string(name));
  return part->content;
}

std::string text_field(const std::vector<MultipartPart>& form, std::string_view name,
                       std::optional<std::string> fallback = std::nullopt) {
  const MultipartPart* part = find_part(form, name);
  if (part) return std::string(part->content);
  if (fallback) return *fallback;
  throw AssetProblem::bad_request("error/request/invalid", "The upload lacks " + std::string(name));
}

}  // namespace

Handler AssetApi::guarded(const std::string& method, Operation operation) const {
  // Reading needs the view role, every change the manage role.
  const auto role = method == "GET" ? iam::roles::ClientRole::ASSET_VIEW : iam::roles::ClientRole::ASSET_MANAGE;
  return identity_.guarded(iam::EnforcePolicy(iam::AccessPolicy::require_client_role(role)),
                           [operation = std::move(operation)](const Request& request, const PathParams& params,
                                                              const iam::AuthToken& token) {
                             try {
                               const std::string& user =
                                   token.preferred_username().empty() ? token.sub() : token.preferred_username();
                               return operation(request, params, user);
                             } catch (const AssetProblem& problem) {
                               return problem.response();
                             }
                           });
}

void AssetApi::register_routes(Router& router) {
  AssetStore& store = store_;
  const auto add = [&](const char* method, std::string_view path, Operation operation) {
    router.add(method, api(path), guarded(method, std::move(operation)));
  };

  add("GET", "/ping", [](const Request&, const PathParams&, const std::string&) {
    return Response::json(200, json::Json{{"ping", "pong"}});
  });

  add("GET", "/assets", [&store](const Request& request, const PathParams&, const std::string&) {
    return records(store.list_assets(request.query_fields()));
  });
  add("POST", "/assets", [&store](const Request& request, const PathParams&, const std::string& user) {
    const auto form = form_of(request);
    AssetUpload upload{text_field(form, "asset_name"), text_field(form, "version_name"),
                       text_field(form, "asset_type", "TVF Suite"), multipart_values(form, "dependencies"),
                       text_field(form, "space_id", std::string(GLOBAL_SPACE_ID))};
    return record(201, store.create_asset(user, upload, file_part(form, "asset_files_tar")));
  });
  add("GET", "/assets/{asset}", [&store](const Request&, const PathParams& p, const std::string&) {
    return record(200, store.get_asset(p.at("asset")));
  });
  add("PUT", "/assets/{asset}", [&store](const Request& request, const PathParams& p, const std::string&) {
    return record(200, store.update_asset(p.at("asset"), body_record<assets::UpdateAssetModel>(request).is_archived));
  });
  add("DELETE", "/assets/{asset}", [&store](const Request&, const PathParams& p, const std::string& user) {
    store.delete_asset(user, p.at("asset"));
    return no_content();
  });

  // The lock answer is the lock's JSON text sent as a JSON string.
  add("POST", "/assets/{asset}/lock", [&store](const Request& request, const PathParams& p, const std::string& user) {
    const auto body = body_record<assets::LockAssetModel>(request);
    const auto lock = store.lock_asset(user, p.at("asset"), body.version_url);
    return Response::json(200, json::Json(json::compact(assets::record_to_json(lock))));
  });
  add("DELETE", "/assets/{asset}/lock", [&store](const Request&, const PathParams& p, const std::string& user) {
    store.unlock_asset(user, p.at("asset"));
    return no_content();
  });
  add("GET", "/assets/{asset}/lock", [&store](const Request&, const PathParams& p, const std::string&) {
    return record(200, store.lock_details(p.at("asset")));
  });

  add("GET", "/assets/{asset}/latest_version", [&store](const Request&, const PathParams& p, const std::string& user) {
    return record(200, store.latest_version(user, p.at("asset")));
  });
  // The file path arrives encoded twice: the router's decoding leaves one "%2F" per "/".
  add("GET", "/assets/{asset}/latest_version/files/{file}",
      [&store](const Request&, const PathParams& p, const std::string& user) {
        Response reply{200, {{"Content-Type", "application/octet-stream"}}, {}};
        reply.file = store.latest_file(user, p.at("asset"), percent_decode(p.at("file"), false));
        return reply;
      });
  add("GET", "/assets/{asset}/latest_version/scripts",
      [&store](const Request&, const PathParams& p, const std::string& user) {
        return records(store.latest_scripts(user, p.at("asset")));
      });
  add("GET", "/versions/{version}", [&store](const Request&, const PathParams& p, const std::string& user) {
    return record(200, store.version_by_id(user, p.at("version")));
  });

  add("GET", "/assets/{asset}/versions", [&store](const Request&, const PathParams& p, const std::string&) {
    return records(store.list_versions(p.at("asset")));
  });
  add("POST", "/assets/{asset}/versions",
      [&store](const Request& request, const PathParams& p, const std::string& user) {
        const auto form = form_of(request);
        return record(201, store.save_asset(user, p.at("asset"), file_part(form, "changes"),
                                            file_part(form, "changed_files_tar")));
      });
  add("POST", "/assets/{asset}/new_version",
      [&store](const Request& request, const PathParams& p, const std::string& user) {
        const auto form = form_of(request);
        return record(201, store.new_version(user, p.at("asset"), text_field(form, "version_url"),
                                             text_field(form, "version_name"), multipart_values(form, "dependencies"),
                                             file_part(form, "changes"), file_part(form, "changed_files_tar")));
      });
  add("GET", "/assets/{asset}/versions/{version}",
      [&store](const Request&, const PathParams& p, const std::string& user) {
        return record(200, store.get_version(user, p.at("asset"), p.at("version")));
      });
  add("PUT", "/assets/{asset}/versions/{version}",
      [&store](const Request& request, const PathParams& p, const std::string& user) {
        const auto body = body_record<assets::PublishVersionModel>(request);
        return record(200, store.publish_version(user, p.at("asset"), p.at("version"), body.version_name));
      });
  add("GET", "/assets/{asset}/versions/{version}/index",
      [&store](const Request&, const PathParams& p, const std::string& user) {
        return record(200, store.get_index(user, p.at("asset"), p.at("version")));
      });

  add("POST", "/assets/{asset}/versions/{version}/dependencies",
      [&store](const Request& request, const PathParams& p, const std::string& user) {
        const auto body = body_record<assets::VersionDependencyInput>(request);
        return record(201, store.create_dependency(user, p.at("asset"), p.at("version"), body.depends_on_asset,
                                                   body.depends_on_version));
      });
  add("GET", "/assets/{asset}/versions/{version}/dependencies",
      [&store](const Request&, const PathParams& p, const std::string& user) {
        return records(store.list_dependencies(user, p.at("asset"), p.at("version")));
      });
  add("DELETE", "/assets/{asset}/versions/{version}/dependencies/{from_asset}/{from_version}",
      [&store](const Request&, const PathParams& p, const std::string& user) {
        store.delete_dependency(user, p.at("asset"), p.at("version"), p.at("from_asset"), p.at("from_version"));
        return no_content();
      });
  add("GET", "/assets/{asset}/versions/{version}/dependants",
      [&store](const Request&, const PathParams& p, const std::string& user) {
        return records(store.list_dependants(user, p.at("asset"), p.at("version")));
      });

  GitRepositories& repositories = repositories_;
  add("POST", "/repositories", [&repositories](const Request& request, const PathParams&, const std::string&) {
    return Response::json(201, repositories.create(json_body(request)));
  });
  add("GET", "/repositories", [&repositories](const Request& request, const PathParams&, const std::string&) {
    return Response::json(200, repositories.list(request.query_fields()));
  });
  add("GET", "/repositories/{repository}", [&repositories](const Request&, const PathParams& p, const std::string&) {
    return Response::json(200, repositories.get(p.at("repository")));
  });
  // No clone happens here, so the search for suites never has anything to show yet.
  add("GET", "/repositories/{repository}/available_suites",
      [&repositories](const Request&, const PathParams& p, const std::string&) {
        repositories.get(p.at("repository"));
        return no_content();
      });
  add("POST", "/repositories/{repository}/suites",
      [&repositories](const Request& request, const PathParams& p, const std::string&) {
        return Response::json(201, repositories.create_suite(p.at("repository"), json_body(request)));
      });
  add("GET", "/repositories/{repository}/suites",
      [&repositories](const Request&, const PathParams& p, const std::string&) {
        return Response::json(200, repositories.suites(p.at("repository")));
      });
  for (const char* listing : {"/suites/{suite}/scripts", "/suites/{suite}/features"}) {
    add("GET", listing, [&repositories](const Request&, const PathParams& p, const std::string&) {
      repositories.require_suite(p.at("suite"));
      return Response::json(200, json::Json::array());
    });
  }
}

namespace {

// "bytes=FIRST-" or "bytes=FIRST-LAST" makes the answer that part of the file (206), or 416 when
// the file does not reach FIRST; any other range (several, from the end) is not served: the
// whole file goes out, as a server may answer.
void select_range(Response& reply, const std::string& range) {
  static const std::regex single(R"(bytes=(\d{1,18})-(\d{0,18}))");
  std::smatch match;
  if (!std::regex_match(range, match, single)) return;
  std::error_code error;
  const std::uint64_t size = std::filesystem::file_size(*reply.file, error);
  if (error) return;
  const std::uint64_t first = std::stoull(match[1]);
  std::uint64_t last = match[2].length() ? std::stoull(match[2]) : size - 1;
  if (first >= size || last < first) {
    reply = Response::detail(416, "Range Not Satisfiable");
    reply.headers.emplace_back("Content-Range", "bytes */" + std::to_string(size));
    return;
  }
  last = std::min(last, size - 1);
  reply.status = 206;
  reply.file_offset = first;
  reply.file_length = last - first + 1;
  reply.headers.emplace_back(
      "Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(last) + "/" + std::to_string(size));
}

}  // namespace

Response AssetApi::serve_file(const Request& request) const {
  if (request.method != "GET") return Response::detail(405, "Method Not Allowed");
  // "/assets/ASSET/VERSION/files/PATH"
  const std::string rest = request.path.substr(ASSET_FILES_PREFIX.size());
  const auto parts = text::split(rest, "/");
  try {
    if (parts.size() < 4 || parts[2] != "files")
      throw AssetProblem::not_found("error/file/not_found", "No such file: " + request.path);
    const std::string prefix = parts[0] + "/" + parts[1] + "/files/";
    Response reply{200, {{"Content-Type", "application/octet-stream"}, {"Accept-Ranges", "bytes"}}, {}};
    reply.file = store_.stored_file(parts[0], parts[1], rest.substr(prefix.size()));
    if (const auto range = request.header("Range")) select_range(reply, *range);
    return reply;
  } catch (const AssetProblem& problem) {
    return problem.response();
  }
}

}  // namespace qor::sandbox
