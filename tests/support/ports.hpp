#pragma once
// Loopback ports for tests that start servers.

#include <chrono>

namespace qor::test {

// A port on 127.0.0.1 that nothing listened on a moment ago.
int free_port();

// Whether something accepts connections on 127.0.0.1:port before the time is up.
bool wait_until_listening(int port, std::chrono::milliseconds timeout);

}  // namespace qor::test
