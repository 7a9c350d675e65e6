#pragma once
// The sandbox's own certificate authority and server certificate (for "localhost",
// 127.0.0.1 and ::1), made with OpenSSL and kept as PEM files in a folder so that tests can
// trust the CA file: "ca.pem", "ca.key", "server.pem", "server.key".

#include <filesystem>
#include <string>

namespace qor::sandbox {

struct TlsMaterial {
  std::filesystem::path ca_file;
  std::string ca_pem;
  std::string server_certificate_pem;
  std::string server_key_pem;
};

// Loads the files of dir, or, when they are not all there, makes a new CA and server
// certificate and writes them (the folder is created). Each call on a new folder makes an
// unrelated CA. Throws std::runtime_error.
TlsMaterial load_or_create_tls_material(const std::filesystem::path& dir);

}  // namespace qor::sandbox
