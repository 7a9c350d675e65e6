#pragma once
// The drive interface of the simulated test tool when it behaves: sessions, scripts, the host
// list, connecting to a system, pictures.

#include "base/xmlrpc_codec.hpp"
#include "sim_rules.hpp"

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

namespace tvfsim {

// Writes one line of console output at once (lines from several threads never mix).
void say(const std::string& line);
// "12/16/2026, 08:19:53 ": the time stamp the tool puts in front of many lines.
std::string stamp();

// An 8-bit RGB picture, row by row from the top: red grows along x, green along y.
std::string screen_bytes(int width, int height);
void write_png(const std::filesystem::path& file, int width, int height);

class DriveTool {
 public:
  // The answer of a drive method; throws qor::xmlrpc::Fault where the tool answers a fault.
  qor::xmlrpc::Value handle(const std::string& method, const qor::xmlrpc::Array& params, const Settings& settings);

 private:
  qor::xmlrpc::Value start_session(const qor::xmlrpc::Array& params);
  qor::xmlrpc::Value end_session();
  qor::xmlrpc::Value execute(const std::string& script, const Settings& settings);
  qor::xmlrpc::Value capture_image(const qor::xmlrpc::Array& params, const Settings& settings);
  qor::xmlrpc::Value get_screen(const Settings& settings);

  std::mutex mutex_;
  std::optional<std::filesystem::path> session_;  // the open session's folder (empty path: none given)
  std::string connected_;
  int runs_ = 0;
};

}  // namespace tvfsim
