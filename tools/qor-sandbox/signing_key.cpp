/*
 * Reads the key file once and takes one of three ways: a usable private key is returned, other
 * content is an error, and a file that does not open leads to a new key, which is stored before it
 * is returned.
 */
#include "signing_key.hpp"

#include "base/private_files.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace qor::sandbox {
namespace {

std::optional<std::string> read_if_there(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  // An empty file still gives a string, so it counts as existing content.
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

iam::RsaKey load_or_create_signing_key(const std::filesystem::path& file) {
  if (auto pem = read_if_there(file)) {
    try {
      iam::RsaKey key = iam::RsaKey::from_pem(*pem);
      // A public key alone cannot sign, so it falls through to the error.
      if (key.has_private()) return key;
    } catch (const std::exception&) {
      // named below, with the file
    }
    throw std::runtime_error(file.string() + " holds no private RSA key in PEM");
  }
  iam::RsaKey key = iam::RsaKey::generate(2048);
  try {
    private_files::replace_file(file, key.private_pem());
  } catch (const std::filesystem::filesystem_error& error) {
    throw std::runtime_error("cannot keep the signing key in " + file.string() + ": " + error.what());
  }
  return key;
}

}  // namespace qor::sandbox
