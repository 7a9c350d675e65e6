// qor-sandbox: a local stand-in for the QOR server side (identity service, token check,
// spaces, versioned asset store, the agent endpoint), for development, the demo and the
// integration tests. See options.hpp.
#include "options.hpp"
#include "server.hpp"
#include "tls_material.hpp"

#include <iostream>

// Exit codes: 0 after help, certificate creation or a finished run, 2 for bad arguments, 1 for any
// other failure.
int main(int argc, char** argv) {
  using namespace qor::sandbox;
  try {
    Options options = parse_options(std::vector<std::string>(argv + 1, argv + argc));
    if (options.help) {
      std::cout << USAGE;
      return 0;
    }
    if (options.make_tls_dir) {
      const TlsMaterial material = load_or_create_tls_material(*options.make_tls_dir);
      std::cout << "qor-sandbox wrote " << material.ca_file.string() << std::endl;
      return 0;
    }
    std::optional<ServerTls> tls;
    if (options.tls_dir) {
      const TlsMaterial material = load_or_create_tls_material(*options.tls_dir);
      tls = ServerTls{material.server_certificate_pem, material.server_key_pem};
      // Must be set before the sandbox is built, because the settings are handed to its
      // constructor.
      options.settings.ca_file = material.ca_file;
    }
    if (options.settings.state_dir) std::filesystem::create_directories(*options.settings.state_dir);

    // Declared before the server, whose handler refers to it, so it is destroyed after the server.
    Sandbox sandbox(options.settings);
    Server server([&sandbox](const Request& request) { return sandbox.handle(request); }, options.bind_address,
                  options.port, tls);
    // An IPv6 address needs brackets in a URL, or its colons would run into the port: "::1"
    // becomes "[::1]".
    const std::string host =
        options.bind_address.find(':') != std::string::npos ? "[" + options.bind_address + "]" : options.bind_address;
    // The port is asked from the server, so the URL can only be built once that exists. The
    // sandbox gets it before run() starts.
    const std::string url = std::string(tls ? "https" : "http") + "://" + host + ":" + std::to_string(server.port());
    sandbox.set_base_url(url);
    server.set_socket_handler(sandbox.agent_socket().handler());
    std::cout << "qor-sandbox listening on " << url << std::endl;  // endl flushes: the starter waits for it
    server.run();
    sandbox.agent_socket().release_connections();
    sandbox.holds().drop_all();
    return 0;
  } catch (const std::invalid_argument& error) {
    std::cerr << "qor-sandbox: " << error.what() << "\n" << USAGE;
    return 2;
  } catch (const std::exception& error) {
    std::cerr << "qor-sandbox: " << error.what() << std::endl;
    return 1;
  }
}
