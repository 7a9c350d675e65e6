#pragma once
// The server's agent endpoint "/ttws": accepts websocket connections that present a bearer
// token this sandbox issued, answers each registration with {"registered": true, "flags": ...},
// records every message the agent sends, and plays a session script: directives that send
// messages, wait for replies and misbehave on purpose, so that tests and the demo can drive an
// agent as the real server would.
//
// Script directives, one JSON object each (a JSON-lines file given by --agent-script, or
// POSTed to /_sandbox/agent/script as one object, an array, or JSON lines):
//   {"send": {...}}              send the object as a message (compact JSON)
//   {"send_text": "..."}         send a text frame as it is (not necessarily JSON)
//   {"error": VALUE}             send {"error": VALUE}
//   {"wait_reply": IDENT}        wait for a message whose "tavDriveMsgIdent" equals IDENT
//   {"wait_ms": N}               wait N milliseconds
//   {"wait_registrations": N}    wait until N registrations have been answered in all
//   {"wait_listening": PORT}     wait until something accepts connections on 127.0.0.1:PORT
//   {"drop": true}               close the connection's socket without a close frame
//   {"close": true}              close the connection with the close handshake
//   {"stop_reading": true}       read nothing more on the connection: pings go unanswered
// Directives that need a connection wait for one that has registered (the last one to have
// registered is the current one; drop, close and stop_reading forget it). Every wait gives up
// after "timeout_ms" (a member of the directive, 60000 by default); the script then stops with
// an error shown in the status, until more directives are posted.
//
// Control endpoints:
//   GET    /_sandbox/agent            counters, the flags, the script's progress
//   GET    /_sandbox/agent/messages   the recorded messages ({"connection": n, "message": ...}, or
//                                     "text" for a message that is not JSON); ?since=K skips K
//   DELETE /_sandbox/agent/messages   forgets them
//   POST   /_sandbox/agent/script     appends directives to the script
//   POST   /_sandbox/agent/flags      the "flags" of later registration answers

#include "faults.hpp"
#include "identity.hpp"
#include "request_log.hpp"
#include "router.hpp"
#include "server.hpp"

#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace qor::sandbox {

struct AgentSocketSettings {
  json::Json flags = json::Json{{"ENABLE_QOR_CLOUD_SUT", false}};
  std::optional<std::filesystem::path> script_file;
  std::optional<std::filesystem::path> record_file;  // JSON lines, one per received message
};

class AgentSocket {
 public:
  // Reads the script file (throws std::invalid_argument for a bad one) and starts the player.
  AgentSocket(AgentSocketSettings settings, Identity& identity, Faults& faults, RequestLog& log);
  ~AgentSocket();
  AgentSocket(const AgentSocket&) = delete;
  AgentSocket& operator=(const AgentSocket&) = delete;

  SocketHandler handler();
  void register_control_routes(Router& control);
  // Lets go of every connection; called once the server has stopped, before it is destroyed.
  void release_connections();

  // Directives from JSON text: one object, an array of them, or one object per line.
  static std::vector<json::Json> parse_directives(const std::string& text);

 private:
  std::optional<Response> accept(const Request& request);
  void opened(const std::shared_ptr<SocketPeer>& peer);
  void received(const std::shared_ptr<SocketPeer>& peer, std::string text);
  void closed(const std::shared_ptr<SocketPeer>& peer);

  void play();
  void perform(const json::Json& directive);
  // The current connection, waiting for one until the deadline. Throws std::runtime_error.
  std::shared_ptr<SocketPeer> current_peer(std::unique_lock<std::mutex>& lock,
                                           std::chrono::steady_clock::time_point deadline);
  json::Json status() const;  // under the lock
  // The reply ident of received_[i] when it is a reply no wait_reply has taken yet, else null;
  // under the lock.
  const json::Json* unmatched_reply_ident(std::size_t i) const;

  AgentSocketSettings settings_;
  Identity& identity_;
  Faults& faults_;
  RequestLog& log_;

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<const SocketPeer*, int> numbers_;  // connection numbers, from 1
  std::shared_ptr<SocketPeer> current_;
  // Connections the script stopped reading: nothing else keeps them open.
  std::vector<std::shared_ptr<SocketPeer>> unread_;
  int connections_ = 0;
  int refused_ = 0;
  int registrations_ = 0;
  std::vector<json::Json> received_;
  std::vector<bool> matched_;  // received_ entries a wait_reply has taken
  std::deque<json::Json> pending_;
  int played_ = 0;
  bool performing_ = false;
  std::optional<std::string> script_error_;
  bool stopping_ = false;
  std::ofstream record_;
  std::thread player_;
};

}  // namespace qor::sandbox
