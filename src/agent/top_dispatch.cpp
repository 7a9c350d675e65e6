// The dispatcher of the session: what each message of the server leads to, and the reply.
#include "agent/encoded_result.hpp"
#include "agent/file_actions.hpp"
#include "agent/replies.hpp"
#include "agent/screen_png.hpp"
#include "agent/top.hpp"
#include "base/base64.hpp"
#include "base/json_reader.hpp"
#include "base/log.hpp"
#include "base/path_utf8.hpp"
#include "config/constants.hpp"

namespace qor::agent {
namespace {

// Also false when object is no JSON object, so nested values such as message["arg"] can be probed
// whatever their kind. A const [] on a missing key is undefined behaviour, so the handlers below
// rely on this check having come first.
bool has(const json::Json& object, std::string_view key) {
  return object.is_object() && object.contains(key);
}

// The driver's result as JSON (texts stay texts).
json::Json result_json(const xmlrpc::Value& result) {
  return xmlrpc::to_json(result);
}

// The length that decides the reply's form; a result without one fails the handling.
std::size_t result_length(const xmlrpc::Value& result) {
  const auto length = result.length();
  // Tests for presence, not for zero: a length of 0 is returned and leads run_command() to the
  // empty reply.
  if (!length) throw MessageError("The test tool's result has no length");
  return *length;
}

}  // namespace

void Top::wsMessageReceived(const std::string& text) {
  // The connection may still deliver what arrived before the close took effect.
  if (shutting_down_) {
    log::get()->debug("Session closed; message not handled");
    return;
  }
  const auto logger = log::get();
  json::Json message;
  try {
    message = json::parse_bounded(text);
  } catch (const json::Json::parse_error&) {
    // Only a parse error is swallowed here, without a reply; other exceptions go on to the caller.
    logger->debug("Received from server \"{}\"", message_log_part(text));
    return;
  }
  // The level is asked first so that the message is not laid out as indented text when no log
  // would take it.
  if (logger->should_log(spdlog::level::debug))
    logger->debug("Received from server\n{}", json::indented_prefix(message, log::MAX_MESSAGE_CHARACTERS));
  if (!message.is_object()) throw MessageError(fmt::format("The message is {}, not an object", message.type_name()));
  dispatch(message);
}

// The order of the tests decides: an error closes the session before anything else is looked at,
// and a usable "cmd" wins over an "action". A "scriptFile" without arg.path is sent on as an
// ordinary command, and a "cmd" without "arg", other than "script", falls through to the action
// test.
void Top::dispatch(const json::Json& message) {
  if (has(message, "error")) {
    log::get()->error("ERROR {0}", xmlrpc::to_text(xmlrpc::from_json(message["error"])));
    close();
    return;
  }
  if (has(message, "registered")) return registered(message);
  const bool has_cmd = has(message, "cmd");
  if (has_cmd) {
    const std::string cmd = text_member(message, "cmd");
    if (cmd == "script") return run_script(message);
    if (cmd == "scriptFile" && has(message, "arg") && has(message["arg"], "path")) return run_script_file(message);
    if (has(message, "arg")) return run_command(message, cmd);
  }
  if (has(message, "action")) return run_action(message, text_member(message, "action"));
  log::get()->debug("Message without anything to do; no reply");
}

void Top::registered(const json::Json& message) {
  const json::Json* flags = has(message, "flags") ? &message["flags"] : nullptr;
  // Only the JSON value true counts; the text "true" or the number 1 compares unequal.
  const bool cloud_sut = flags && has(*flags, "ENABLE_QOR_CLOUD_SUT") && (*flags)["ENABLE_QOR_CLOUD_SUT"] == true;
  // Needs design mode and tvfgui as well, and comes before init_ed() so that the setting is in
  // place when that call runs.
  if (cloud_sut && tVFIdent["executionMode"] == config::to_string(config::ExecEnum::DESIGN) && tvfgui)
    tavDriveInterface_->cloud_sut_enabled = true;
  tavDriveInterface_->init_ed();
}

void Top::run_script(const json::Json& message) {
  TavDriveResult result = tavDriveInterface_->send("script", member(message, "arg"));
  cleanDictForJSON(result.result_map);
  reply(keyed_reply(message, "result", encode_result(result.result_map)));
}

// Unlike run_script(), this reads the script text through fileRoots_ and replies with
// result.result as JSON, not with the encoded result_map. dispatch() has already checked that
// arg.path is there.
void Top::run_script_file(const json::Json& message) {
  const json::Json& arg = message["arg"];
  const std::string folder = text_member(arg, "path");
  const std::string name = text_member(arg, "scriptFile");
  const std::string script = read_script_file(fileRoots_, folder, name);
  json::Json script_arg = json::Json::object();
  script_arg["path"] = folder;
  script_arg["script"] = script;
  const TavDriveResult result = tavDriveInterface_->send("script", script_arg);
  reply(keyed_reply(message, "result", result_json(result.result)));
}

void Top::run_command(const json::Json& message, const std::string& cmd) {
  log::get()->info("Performing CMD {0}", cmd);
  const json::Json& arg = message["arg"];
  sessionLocationSetup(message);
  TavDriveResult result;
  if (cmd == "ExecuteWithTimeout") {
    if (!arg.is_string()) throw MessageError("The script of ExecuteWithTimeout is not a text");
    // The script arrives as base64 and goes to the driver as bytes: "cHJpbnQ=" becomes the five
    // bytes of "print".
    result =
        tavDriveInterface_->send(cmd, xmlrpc::Value(xmlrpc::Binary{base64::decode_lenient(arg.get<std::string>())}));
  } else {
    result = tavDriveInterface_->send(cmd, arg);
  }

  if (cmd == "GetScreen") {
    reply(keyed_reply(message, "sutscreen", base64::encode(sutScreenSave(result.result_map))));
    return;
  }
  if (cmd == "CaptureImage") {
    reply(keyed_reply(message, "result", result_map_json(result.result_map)));
    return;
  }
  json::Json images = imageFileProcess(result.result_map);
  // A failure here costs only the replacing of names: it is logged, and the reply still goes out.
  try {
    replaceImageFileNamesDict(images, result.result_map);
  } catch (const std::exception&) {
    log::with_trace(*log::get(), log::Level::err, "Failed to replace images");
  }
  // A result of length 0 takes the other form: the images are left out, and result.result is sent
  // instead of the map.
  if (result_length(result.result) > 0) {
    cleanDictForJSON(result.result_map);
    reply(general_reply(message, encode_result(result.result_map), std::move(images)));
  } else {
    reply(empty_general_reply(message, result_json(result.result)));
  }
}

void Top::run_action(const json::Json& message, const std::string& action) {
  log::get()->info("Performing Action {0}", action);
  // An empty optional passes the action on to asset_action(). action_reply() may give nothing in
  // turn, and then no reply is sent.
  std::optional<json::Json> value = run_file_action(fileRoots_, action, message);
  if (!value) value = asset_action(message, action);
  if (auto answer = action_reply(message, std::move(*value))) reply(*answer);
}

json::Json Top::asset_action(const json::Json& message, const std::string& action) {
  if (action == "download_asset") {
    const json::Json& arg = member(message, "arg");
    const std::string folder = text_member(arg, "path");
    const std::string version_id = text_member(arg, "version_id");
    // Made where it is missing, as the download would make it, but only in the roots.
    auto target = fileRoots_.open(path_utf8::from_utf8(folder), beneath::Target::folder, true);
    if (target.opened()) {
      // Where the folder really is: the download goes there, whatever the text's ".." and links.
      asset_controller_->download_asset(path_utf8::to_utf8(beneath::location(target.handle)), version_id);
    } else if (target.outcome == beneath::Outcome::leads_out) {
      fileRoots_.log_refusal("download_asset", folder);
      asset_controller_->refuse_download(
          folder, version_id, "The folder " + folder + " lies outside the suite root folder and the allowed roots");
    } else {
      asset_controller_->refuse_download(folder, version_id,
                                         "Unable to open the folder " + folder + ": " + target.error.message());
    }
    // IN_PROGRESS is the answer even after a refusal: the reason is handed to asset_controller_,
    // the same object that answers download_asset_progress.
    return download_status_object(DownloadStatus::IN_PROGRESS);
  }
  if (action == "download_asset_progress") return asset_controller_->get_result();
  if (action == "cancel_download_asset") {
    asset_controller_->cancel_download();
    return download_status_object(DownloadStatus::CANCELLED);
  }
  // An action that matches nothing here yields an empty array, not an error.
  return json::Json::array();
}

}  // namespace qor::agent
