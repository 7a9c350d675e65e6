// The agent's handling of the server's messages: the whole dispatcher of a session, one session
// per input, each part between "----" lines one message. What the session reaches is kept in
// reach: replies go to a recording connection, the driver talks to a port that refuses every
// connection, downloads to the controller of a session without asset store, and file access is
// confined to a play folder (see play_folder.hpp) where relative paths land.
#include "agent/top.hpp"
#include "fuzz_input.hpp"
#include "play_folder.hpp"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdlib>

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv);

namespace {

using namespace qor;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

class RecordingConnection : public agent::ServerConnection {
 public:
  void run() override {}
  void send(const json::Json& message) override { sent.push_back(message); }
  void close() override {}
  std::vector<json::Json> sent;
};

// A port bound but not listening: connections to it are refused, and nobody else can take it.
int refusing_port() {
  static const int port = [] {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
      std::abort();
    return static_cast<int>(ntohs(address.sin_port));
  }();
  return port;
}

// A suite as the server's file actions expect one; the seeds name these paths.
void lay_out_play_folder(const fs::path& play) {
  std::error_code ignored;
  fs::remove_all(play, ignored);
  fuzz::write_play_file(play / "suite/Main.suite/Scripts/Login.script", "put \"login\"\n");
  fuzz::write_play_file(play / "suite/Main.suite/Scripts/Sub/Check.script", "\xEF\xBB\xBFput 1\r\n");
  fuzz::write_play_file(play / "suite/Main.suite/Data/users.csv", "name,password\nann,x\n");
  fuzz::write_play_file(play / "suite/Main.suite/.hidden/Skip.script", "put 2\n");
  fuzz::write_play_file(play / "suite/Main.suite/Results/Run1/LogFile.txt", "ok\n");
  fuzz::write_play_file(play / "suite/Main.suite/Results/Run1/Screen.png", "\x89PNG\r\n\x1a\n");
  fuzz::write_play_file(play / "suite/latin1.txt", "caf\xE9\n");
}

config::AgentSettings session_settings() {
  config::AgentSettings settings;
  settings.server = "127.0.0.1:9";
  settings.ssl = false;
  settings.port = refusing_port();
  settings.starttvf = false;
  settings.tvfgui = true;
  settings.env_name = "Lab 7";
  settings.suiteRootFolder = "suite";
  return settings;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  auto access = fuzz::absolute_arguments(argc, argv);
  const fs::path play = fs::absolute("server_message_play");
  lay_out_play_folder(play);
  fs::current_path(play);
  fuzz::confine_to_play_folder(std::move(access), play);
  (void)refusing_port();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto connection = std::make_shared<RecordingConnection>();
  agent::TopOptions options;
  options.drive_timeouts = {.xmlrpc_timeout = 2s, .quit_wait = 0s, .max_answer_bytes = 1 << 20};
  options.connection_factory = [&](const json::Json&, auto, auto, auto) { return connection; };
  const auto settings = session_settings();
  agent::Top top(settings, nullptr, nullptr, {}, options);
  for (const auto message : fuzz::split_parts(fuzz::as_text(data, size))) {
    try {
      top.wsMessageReceived(std::string(message));
    } catch (...) {
      // The connection logs what a handler throws and carries on with the next message.
    }
  }
  top.close();
  if (!top.wait_for_driver_closed(30s)) std::abort();
  return 0;
}
