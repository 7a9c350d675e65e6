#pragma once
// The agent session: announces the workstation to the server, keeps the connection up with an
// exponential back-off, and answers every message the server sends: test-tool commands go to the
// driver, file actions are answered from the local disk, asset actions go to the download
// controller.
//
// One Top serves one run. run() blocks the creator's worker thread (the session thread) for the
// life of the session; close() may come from any thread, including the session thread itself.

#include "agent/authenticator.hpp"
#include "agent/download_controller.hpp"
#include "agent/file_roots.hpp"
#include "agent/image_handling.hpp"
#include "agent/tav_drive_starter.hpp"
#include "agent/utilities.hpp"
#include "agent/web_socket_connection.hpp"
#include "base/json_text.hpp"
#include "config/agent_settings.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>

namespace qor::agent {

// Waits and stand-ins a session takes from its creator; tests shorten the waits.
struct TopOptions {
  // The length of one back-off "second".
  std::chrono::milliseconds backoff_unit{std::chrono::seconds(1)};
  ConnectionLimits connection_limits{};
  TavDriveTimeouts drive_timeouts{};
  // Stamps the unique session names of pictures; the system clock when empty.
  ImageHandling::Clock clock{};
  // Makes the connection objects; a WebSocketConnection with connection_limits when empty.
  using ConnectionFactory = std::function<std::shared_ptr<ServerConnection>(
      const json::Json& tVFIdent, WebSocketConnection::MessageCallback, WebSocketConnection::EventCallback,
      WebSocketConnection::EventCallback)>;
  ConnectionFactory connection_factory{};
};

class Top : public ImageHandling, public Utilities {
 public:
  static constexpr int MAX_BACKOFF_TIME = 32;

  // Builds the identity record, the driver and the first connection object; starts nothing.
  Top(const config::AgentSettings& settings, std::shared_ptr<DownloadController> asset_controller,
      std::shared_ptr<Authenticator> authenticator, std::function<void()> on_stop = {}, TopOptions options = {});
  ~Top();
  Top(const Top&) = delete;
  Top& operator=(const Top&) = delete;

  // "host", "port", "executionMode", "suiteRootFolder", "protocol", "agentName", in this order.
  const json::Json tVFIdent;
  const std::string driveExec;
  const bool tvfgui;

  // Connects, reconnects after every end of a connection (waits of 1, 2, 4, ... 32 seconds,
  // back to 1 after a connection that opened) and returns once close() has been called. A
  // second call throws std::logic_error.
  void run();
  // Ends the session: closes the connection (or ends a back-off wait), has the driver quit on a
  // background thread, stops the download controller and calls on_stop. A second call does
  // nothing.
  void close();

  // The connection's callbacks.
  void wsOpen();
  void wsClosed();
  void wsMessageReceived(const std::string& text);

  // Waits until the driver's close() (started by close()) has finished; false when it has not
  // within the timeout, or close() was never called. For creators that must not leave the test
  // tool behind when they end.
  bool wait_for_driver_closed(std::chrono::milliseconds timeout) const;

  TavDriveStarter& tavDriveInterface() { return *tavDriveInterface_; }
  // The folders the server's file actions and downloads may reach.
  const FileRoots& fileRoots() const { return fileRoots_; }
  bool shutting_down() const { return shutting_down_; }
  int connection_backoff() const { return connection_backoff_; }

 private:
  std::shared_ptr<TavDriveStarter> createTavDriveStarter(const config::AgentSettings& settings) const;
  void prepare_socket();
  std::shared_ptr<ServerConnection> current_connection() const;
  void reply(const json::Json& message);

  // The steps of the dispatcher (top_dispatch.cpp).
  void dispatch(const json::Json& message);
  void registered(const json::Json& message);
  void run_script(const json::Json& message);
  void run_script_file(const json::Json& message);
  void run_command(const json::Json& message, const std::string& cmd);
  void run_action(const json::Json& message, const std::string& action);
  json::Json asset_action(const json::Json& message, const std::string& action);

  const std::shared_ptr<DownloadController> asset_controller_;
  const std::shared_ptr<Authenticator> authenticator_;
  const std::function<void()> on_stop_;
  const TopOptions options_;
  const FileRoots fileRoots_;
  std::shared_ptr<TavDriveStarter> tavDriveInterface_;

  std::atomic<bool> shutting_down_{false};
  std::atomic<bool> close_requested_{false};
  std::atomic<bool> ran_{false};
  std::atomic<int> connection_backoff_{1};
  bool controller_started_ = false;

  mutable std::mutex mutex_;  // guards webSocketConnection_ and wakes the back-off wait
  std::condition_variable wake_;
  std::shared_ptr<ServerConnection> webSocketConnection_;
  std::shared_future<void> driver_closed_;
};

}  // namespace qor::agent
