#pragma once
// Loopback ports for tests that start servers.

#include <chrono>

namespace qor::test {

// A port on 127.0.0.1 that nothing listened on a moment ago.
int free_port();

// A socket listening on 127.0.0.1, on a port the system chose; throws when it cannot listen.
struct LoopbackListener {
  int fd;
  int port;
};
LoopbackListener listen_on_loopback(int backlog);

// Whether something accepts connections on 127.0.0.1:port before the time is up.
bool wait_until_listening(int port, std::chrono::milliseconds timeout);

}  // namespace qor::test
