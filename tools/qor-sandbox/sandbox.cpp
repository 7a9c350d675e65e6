/*
 * Wires the services together and takes each request through them. Control paths go straight to
 * control_, without faults or logging. For other requests faults_ is asked for a rule, the reply
 * comes from that rule or from route(), and the rule's delay, stall, trickle and hold are noted on
 * it before it is logged. Nothing waits here: the server's connection acts on those fields when it
 * sends the reply.
 */
#include "sandbox.hpp"

#include "asset_manager/common/uuid_value.hpp"
#include "asset_manager/common/working_copy.hpp"
#include "asset_problem.hpp"

#include "base/text.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>

namespace qor::sandbox {
namespace {

// The bytes of the answer's body that go out: a stalled or cut answer's prefix, a file's part.
std::uint64_t body_bytes(const Response& response) {
  std::uint64_t bytes = response.body.size();
  if (response.file) {
    std::error_code error;
    const auto size = std::filesystem::file_size(*response.file, error);
    // Of a 100-byte file with offset 40 and no length, 60 bytes go out. An offset past the end
    // gives 0 instead of wrapping around, and so does a file whose size cannot be read.
    bytes = error ? 0 : response.file_length.value_or(size > response.file_offset ? size - response.file_offset : 0);
  }
  return response.stall_after_bytes ? std::min(bytes, *response.stall_after_bytes) : bytes;
}

std::filesystem::path make_temporary_state() {
  std::string pattern = (std::filesystem::temp_directory_path() / "qor-sandbox-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's, so pattern holds the result afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("cannot make a temporary state folder");
  return pattern;
}

std::set<std::string> space_ids(const std::vector<Space>& spaces) {
  std::set<std::string> ids;
  for (const auto& space : spaces) {
    // Ids that do not parse as a UUID are left out; the others are stored as Uuid writes them.
    if (const auto id = assets::Uuid::parse(space.id)) ids.insert(id->str());
  }
  return ids;
}

}  // namespace

// Members are built in the order the class declares them: settings_ before those that read it, and
// faults_ and log_ before agent_socket_, which is declared last for that reason.
Sandbox::Sandbox(SandboxSettings settings)
    : settings_(std::move(settings)),
      identity_(settings_.identity),
      spaces_(settings_.spaces, identity_),
      agent_socket_(settings_.agent_socket, identity_, faults_, log_) {
  asset_store_ = std::make_unique<AssetStore>(
      [this] {
        if (settings_.state_dir) return *settings_.state_dir / "asset_store";
        // Remembered in the member so that the destructor can find the folder.
        temporary_state_ = make_temporary_state();
        return *temporary_state_ / "asset_store";
      },
      space_ids(settings_.spaces));
  asset_api_ = std::make_unique<AssetApi>(*asset_store_, identity_);
  for (const auto& rule : settings_.faults) faults_.add(rule);
  identity_.register_routes(router_);
  spaces_.register_routes(router_);
  asset_api_->register_routes(router_);
  register_control_routes();
  agent_socket_.register_control_routes(control_);
  seed_from_files();
}

void Sandbox::seed_from_files() {
  for (const auto& file : settings_.seed_files) {
    const auto where = "--seed " + file.string() + ": ";
    std::vector<SeedAsset> seeds;
    try {
      seeds = seed_assets_from_json(json::Json::parse(assets::read_file_bytes(file)));
    } catch (const std::exception& error) {
      throw std::invalid_argument(where + error.what());
    }
    for (const auto& seed : seeds) {
      try {
        asset_store_->seed_asset(seed);
      } catch (const AssetProblem& problem) {
        if (problem.type() != "error/asset/already_exists") throw std::invalid_argument(where + problem.what());
      }
    }
  }
}

Sandbox::~Sandbox() {
  // The API works on the store and the store on the folder, so they end in this order before the
  // folder is removed.
  asset_api_.reset();
  asset_store_.reset();
  if (temporary_state_) {
    std::error_code ignored;
    std::filesystem::remove_all(*temporary_state_, ignored);
  }
}

void Sandbox::set_base_url(std::string base_url) {
  base_url_ = base_url;
  identity_.set_base_url(std::move(base_url));
}

Response Sandbox::route(const Request& request) {
  // Takes paths of any depth below the prefix, where a router pattern matches a fixed number of
  // segments.
  if (request.path.starts_with(ASSET_FILES_PREFIX)) return asset_api_->serve_file(request);
  return router_.dispatch(request);
}

Response Sandbox::handle(const Request& request) {
  if (request.path.starts_with("/_sandbox/")) return control_.dispatch(request);
  Response response;
  std::chrono::milliseconds delay{0};
  std::optional<std::uint64_t> stall;
  std::optional<std::chrono::milliseconds> trickle;
  std::shared_ptr<HoldGate> hold;
  bool cut = false;
  if (auto fault = faults_.take(request)) {
    delay = fault->delay;
    stall = fault->stall_after_bytes;
    trickle = fault->trickle;
    // A rule's close counts only together with a stall; a stall after 0 bytes is still one, as the
    // optional holds a value.
    cut = stall && fault->close;
    if (fault->hold) hold = holds_.gate(*fault->hold);
    if (fault->response) {
      response = std::move(*fault->response);
    } else if (fault->ignore_range) {
      // Changes a copy, so that the log still shows the Range header the client sent.
      Request whole = request;
      std::erase_if(whole.headers, [](const auto& field) { return text::to_lower(field.first) == "range"; });
      response = route(whole);
    } else {
      response = route(request);
    }
  } else {
    response = route(request);
  }
  // These replace whatever the route set, even when no fault matched; only close_connection is
  // combined with the reply's own value.
  response.delay = delay;
  response.stall_after_bytes = stall;
  response.trickle = trickle;
  response.close_connection = response.close_connection || cut;
  response.hold = std::move(hold);
  // Comes after stall_after_bytes is set, which body_bytes reads, and before the reply goes out,
  // so a held request is already in the log while its client waits.
  log_.record(request, response.status, body_bytes(response));
  return response;
}

}  // namespace qor::sandbox
