/*
 * Runs one session with the server. The constructor assembles the driver, the file roots and a
 * first connection; run() works through one connection after another with growing waits, and
 * close() ends this from any thread. The current connection is swapped and fetched under mutex_,
 * and close() sets shutting_down_ under it as well, so that run() cannot miss the request between
 * its check and its wait. The driver quits on a detached thread, whose end is seen through a
 * shared future.
 */
#include "agent/top.hpp"

#include "base/log.hpp"
#include "config/constants.hpp"
#include "utils/connection_warnings.hpp"

#include <stdexcept>
#include <thread>

namespace qor::agent {
namespace {

json::Json identity_record(const config::AgentSettings& settings) {
  json::Json ident = json::Json::object();
  ident["host"] = settings.server.value_or("");
  ident["port"] = settings.port;
  ident["executionMode"] = std::string(config::to_string(config::ExecEnum::DESIGN));
  ident["suiteRootFolder"] = settings.suiteRootFolder;
  // The value includes "://", so that putting the host straight behind it gives a full address.
  ident["protocol"] = settings.ssl ? "wss://" : "ws://";
  ident["agentName"] = settings.env_name;
  return ident;
}

}  // namespace

Top::Top(const config::AgentSettings& settings, std::shared_ptr<DownloadController> asset_controller,
         std::shared_ptr<Authenticator> authenticator, std::function<void()> on_stop, TopOptions options)
    : ImageHandling(options.clock),
      tVFIdent(identity_record(settings)),
      driveExec(settings.driveExec),
      tvfgui(settings.tvfgui),
      asset_controller_(asset_controller ? std::move(asset_controller)
                                         : std::make_shared<UnavailableDownloadController>()),
      authenticator_(std::move(authenticator)),
      on_stop_(std::move(on_stop)),
      options_(std::move(options)),
      fileRoots_(settings.suiteRootFolder, settings.allowed_roots.value_or("")) {
  log::get()->info("Connecting {0} to server {1}{2} with tavDrive running on port {3}", settings.env_name,
                   tVFIdent["protocol"].get<std::string>(), tVFIdent["host"].get<std::string>(), settings.port);
  // Without an authenticator or TLS settings, certificate checking is reported as on to the
  // warning call below.
  const auto tls = authenticator_ ? authenticator_->verify_ssl() : nullptr;
  utils::warn_unprotected_connections(
      "Start", {tVFIdent["protocol"].get<std::string>() + tVFIdent["host"].get<std::string>()}, !tls || tls->verify());
  fileRoots_.log_at_start();
  // Needs driveExec and tvfgui, which are already set because members are initialised before the
  // constructor body runs.
  tavDriveInterface_ = createTavDriveStarter(settings);
  prepare_socket();
}

Top::~Top() = default;

std::shared_ptr<TavDriveStarter> Top::createTavDriveStarter(const config::AgentSettings& settings) const {
  return std::make_shared<TavDriveStarter>(
      driveExec, settings.port, tvfgui, settings.env_name, std::string(config::to_string(config::ExecEnum::DESIGN)),
      settings.suiteRootFolder, settings.server.value_or(""), settings.ssl, settings.debug, settings.starttvf,
      settings.extraTvfArgs, settings.tvf_client_id.value_or(""), settings.tvf_client_secret.value_or(""),
      settings.config_file, settings.env_id.value_or(""), options_.drive_timeouts);
}

void Top::prepare_socket() {
  // The callbacks hold a plain this, so the session must outlive any connection that can still
  // call them.
  auto on_message = [this](const std::string& text) { wsMessageReceived(text); };
  auto on_open = [this] { wsOpen(); };
  auto on_closed = [this] { wsClosed(); };
  std::shared_ptr<ServerConnection> connection =
      options_.connection_factory
          ? options_.connection_factory(tVFIdent, std::move(on_message), std::move(on_open), std::move(on_closed))
          : std::make_shared<WebSocketConnection>(tVFIdent, authenticator_, std::move(on_message), std::move(on_open),
                                                  std::move(on_closed), options_.connection_limits);
  // Locked only for the swap, so the factory runs without the mutex and may take its time.
  std::lock_guard lock(mutex_);
  webSocketConnection_ = std::move(connection);
}

std::shared_ptr<ServerConnection> Top::current_connection() const {
  // The returned share keeps the connection alive for the caller even if prepare_socket() replaces
  // it meanwhile.
  std::lock_guard lock(mutex_);
  return webSocketConnection_;
}

void Top::run() {
  // The exchange makes the test and the marking one step, so of two simultaneous callers just one
  // gets through.
  if (ran_.exchange(true)) throw std::logic_error("An agent session runs once only");
  // A close() that came before run() still ends the session: Stop right after Start is not lost.
  if (close_requested_) return;
  shutting_down_ = false;
  if (!controller_started_) {
    controller_started_ = true;
    asset_controller_->start();
  }
  const auto logger = log::get();
  while (true) {
    std::shared_ptr<ServerConnection> connection;
    {
      std::lock_guard lock(mutex_);
      // The flag and the connection are read under one lock. Either close() came first and the
      // loop ends here, or it comes later and finds this same connection to close.
      if (shutting_down_) break;
      connection = webSocketConnection_;
    }
    connection->run();
    if (shutting_down_) break;
    // Read after the connection has ended, so a reset by wsOpen() counts. Attempts that never open
    // wait 1, 2, 4, 8, 16, 32, 32 units; one that opened brings the next wait back to 1.
    const int n = connection_backoff_;
    logger->debug("Retrying in {} second(s)", n);
    {
      std::unique_lock lock(mutex_);
      // True means the flag is set, whether before or during the wait; false means the time ran
      // out. The predicate also keeps a spurious wake-up from cutting the wait short.
      if (wake_.wait_for(lock, n * options_.backoff_unit, [this] { return shutting_down_.load(); })) break;
    }
    // Doubling from 1 meets the limit exactly: 16 becomes 32, and 32 stays.
    if (n < MAX_BACKOFF_TIME) connection_backoff_ = n * 2;
    // Each attempt gets a new connection object. A close() arriving about now is noticed at the
    // top of the loop.
    prepare_socket();
  }
}

void Top::wsOpen() {
  connection_backoff_ = 1;
}

void Top::wsClosed() {
  // The reconnection loop of run() takes over once the connection's run() has returned.
}

void Top::close() {
  if (close_requested_.exchange(true)) return;
  log::get()->info("Agent close requested");
  std::shared_ptr<ServerConnection> connection;
  {
    std::lock_guard lock(mutex_);
    // Set under the mutex although it is atomic: otherwise the notification could fall between the
    // waiter's check and its sleep, and the back-off would run to its end.
    shutting_down_ = true;
    connection = webSocketConnection_;
  }
  wake_.notify_all();
  // Called without the mutex, since a callback that sends a reply needs it in
  // current_connection().
  if (connection) connection->close();

  // The tool may take long to quit; close() does not wait for it.
  std::packaged_task<void()> quit([driver = tavDriveInterface_] { driver->close(); });
  {
    std::lock_guard lock(mutex_);
    // The future must be taken before the task is moved into the thread. It is shared so that
    // several callers can wait on it.
    driver_closed_ = quit.get_future().share();
  }
  std::thread(std::move(quit)).detach();

  asset_controller_->stop();
  // Called last, when the connection has been told to close and the controller to stop; the tool
  // may still be quitting.
  if (on_stop_) on_stop_();
}

bool Top::wait_for_driver_closed(std::chrono::milliseconds timeout) const {
  std::shared_future<void> closed;
  {
    std::lock_guard lock(mutex_);
    // Copied so that the wait happens without the mutex, which run() and reply() need.
    closed = driver_closed_;
  }
  // Before close() has stored a future there is nothing to wait for, and waiting on an empty one
  // is undefined; valid() must therefore be tested first.
  return closed.valid() && closed.wait_for(timeout) == std::future_status::ready;
}

void Top::reply(const json::Json& message) {
  const auto connection = current_connection();
  // A missing connection is reported as a closed one, so callers have one kind of error to handle
  // for both.
  if (!connection) throw ConnectionClosedError("No connection to the server");
  connection->send(message);
}

}  // namespace qor::agent
