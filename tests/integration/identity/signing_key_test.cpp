// The sandbox's signing key kept in a file: the sandboxes of a test run share one key instead of
// each making its own, the file is the owner's alone, and a file that holds no key stops the start.
#include "support/sandbox_process.hpp"
#include "support/temp_dir.hpp"
#include "utils/http_session.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace qor::test {
namespace {

namespace fs = std::filesystem;

// The modulus of the realm's one published key.
std::string published_modulus(const SandboxProcess& sandbox) {
  const auto answer =
      utils::create_requests_session()->get(sandbox.url() + "/realms/qor/protocol/openid-connect/certs");
  EXPECT_EQ(answer.status_code, 200) << answer.body;
  return answer.json().at("keys").at(0).at("n").get<std::string>();
}

TEST(SandboxSigningKey, SandboxesGivenOneFileSignWithOneKeyThatIsTheOwnersAlone) {
  TempDir dir;
  const fs::path file = dir / "realm-key.pem";
  const SandboxProcess first(QOR_SANDBOX, {"--signing-key", file.string()});
  ASSERT_TRUE(fs::exists(file));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  const SandboxProcess second(QOR_SANDBOX, {"--signing-key", file.string()});
  const SandboxProcess elsewhere(QOR_SANDBOX, {"--signing-key", (dir / "other-key.pem").string()});

  EXPECT_EQ(published_modulus(first), published_modulus(second));
  EXPECT_NE(published_modulus(first), published_modulus(elsewhere));
  std::vector<std::string> files;
  for (const auto& entry : fs::directory_iterator(dir.path())) files.push_back(entry.path().filename().string());
  std::sort(files.begin(), files.end());
  EXPECT_EQ(files, (std::vector<std::string>{"other-key.pem", "realm-key.pem"})) << "nothing written aside is left";
}

TEST(SandboxSigningKey, AFileThatHoldsNoPrivateKeyStopsTheStart) {
  TempDir dir;
  for (const std::string& content : {std::string("not a key"), std::string()}) {
    const fs::path file = dir.write("realm-key.pem", content);
    try {
      SandboxProcess sandbox(QOR_SANDBOX, {"--signing-key", file.string()});
      ADD_FAILURE() << "started with '" << content << "' as its key";
    } catch (const std::runtime_error& error) {
      EXPECT_NE(std::string(error.what()).find("holds no private RSA key"), std::string::npos) << error.what();
    }
  }
}

}  // namespace
}  // namespace qor::test
