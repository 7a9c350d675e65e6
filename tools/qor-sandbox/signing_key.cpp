#include "signing_key.hpp"

#include "base/private_files.hpp"
#include "base/uuid.hpp"

#include <fstream>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace qor::sandbox {
namespace {

std::optional<std::string> read_if_there(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_whole(const std::filesystem::path& file, const std::string& pem) {
  const std::filesystem::path aside = file.string() + ".tmp-" + uuid::uuid4();
  try {
    private_files::create_file(aside);
    std::ofstream out(aside, std::ios::binary | std::ios::trunc);
    out << pem;
    out.close();
    if (!out) throw std::runtime_error("cannot write " + aside.string());
    std::filesystem::rename(aside, file);
  } catch (const std::exception& error) {
    std::error_code ignored;
    std::filesystem::remove(aside, ignored);
    throw std::runtime_error("cannot keep the signing key in " + file.string() + ": " + error.what());
  }
}

}  // namespace

iam::RsaKey load_or_create_signing_key(const std::filesystem::path& file) {
  if (auto pem = read_if_there(file)) {
    try {
      iam::RsaKey key = iam::RsaKey::from_pem(*pem);
      if (key.has_private()) return key;
    } catch (const std::exception&) {
      // named below, with the file
    }
    throw std::runtime_error(file.string() + " holds no private RSA key in PEM");
  }
  iam::RsaKey key = iam::RsaKey::generate(2048);
  write_whole(file, key.private_pem());
  return key;
}

}  // namespace qor::sandbox
