// How the client meets an unavailable, failing or misbehaving server: retries, problem
// documents, answers it cannot read, time-outs, and the tokens it presents.
#include "asset_manager/client/create_asset_manager.hpp"
#include "asset_store_fixture.hpp"
#include "base/exception_chain.hpp"
#include "support/log_capture.hpp"
#include "utils/http_error.hpp"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <tuple>

namespace qor::test {
namespace {

namespace fs = std::filesystem;
using namespace qor::assets;

const std::vector<double> ALL_WAITS{0, 2, 4, 8, 16};

// A port of 127.0.0.1 on which nothing listens.
int closed_port() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

class AssetClientFailures : public AssetStoreFixture {
 protected:
  void SetUp() override {
    write_tree(work / "Login.suite", login_suite());
    version = vam->create_asset(work / "Login.suite");
    id = *version.asset.id;
    asset_path = "/asset_manager/api/v1/assets/" + id.str();
  }
  void answer_next(const json::Json& rule) { sandbox.add_fault(rule); }

  Version version;
  Uuid id{GLOBAL_SPACE_ID};
  std::string asset_path;
};

TEST_F(AssetClientFailures, UnavailableTwiceThenServed) {
  answer_next({{"status", 503}, {"count", 2}, {"method", "GET"}, {"path", asset_path}});
  EXPECT_EQ(vam->get_asset(id)->name, "Login.suite");
  EXPECT_EQ(sleep.waits(), (std::vector<double>{0, 2}));
}

TEST_F(AssetClientFailures, UploadsAreRetriedToo) {
  answer_next({{"status", 503}, {"count", 2}, {"method", "POST"}, {"path", asset_path + "/new_version"}});
  write_tree(work / "Login.suite", {{"Scripts/Login.script", "retried"}});
  EXPECT_EQ(vam->save_and_publish_new_asset_version(id, work.path(), "version-2").name, "version-2");
  EXPECT_EQ(sleep.waits(), (std::vector<double>{0, 2}));
}

TEST_F(AssetClientFailures, RetriesUsedUpGiveTheLastAnswer) {
  answer_next({{"status", 502}, {"count", -1}, {"path", asset_path}, {"body", "<html><h1>Bad Gateway</h1></html>"}});
  LogCapture log;
  try {
    vam->get_asset(id);
    FAIL();
  } catch (const AssetManagerException& error) {
    EXPECT_EQ(exception_type_name(error), "AssetManagerException");
    EXPECT_EQ(error.what(), "502 Server Error: Bad Gateway for url: " + sandbox.url() + asset_path);
  }
  EXPECT_TRUE(log.contains("Failed to deserialize exception"));
  EXPECT_EQ(sleep.waits(), ALL_WAITS);
}

TEST_F(AssetClientFailures, ProblemDocumentsBecomeTheirExceptions) {
  const Uuid unknown("0b4f2d59-2f7e-4a59-9a1e-5b7cbd0e4c11");
  try {
    vam->get_asset(unknown);
    FAIL();
  } catch (const AssetDoesNotExistException& error) {
    EXPECT_EQ(error.what(), "Asset " + unknown.str() + " does not exist");
  }
  EXPECT_THROW(vam->get_asset_version(id, "version-9"), VersionDoesNotExistException);
  EXPECT_THROW(vam->get_asset_lock_details(id), AssetLockDoesNotExistException);
  EXPECT_THROW(vam->publish_asset_version(id, "version-2"), AssetLockRequiredException);
  answer_next({{"status", 409},
               {"path", asset_path},
               {"body", {{"type", "error/repository/not_found"}, {"detail", "no such repository"}, {"status", 409}}}});
  try {
    vam->get_asset(id);
    FAIL();
  } catch (const AssetManagerException& error) {
    EXPECT_EQ(exception_type_name(error), "AssetManagerException");
    EXPECT_STREQ(error.what(), "no such repository");
  }
}

TEST_F(AssetClientFailures, AnswersThatBreakTheRecordsRules) {
  const std::vector<json::Json> bodies{"this is not JSON", json::Json{{"name", ""}}, json::Json::array(),
                                       json::Json{{"name", "A"}, {"id", "not-a-uuid"}}};
  for (const auto& body : bodies) {
    answer_next({{"status", 200}, {"method", "GET"}, {"path", asset_path}, {"body", body}});
    try {
      vam->get_asset(id);
      FAIL() << body;
    } catch (const ResponseDeserializationException& error) {
      EXPECT_STREQ(error.what(), "API response couldn't be parsed into Asset");
    }
  }
  answer_next({{"status", 200}, {"method", "GET"}, {"path", asset_path + "/versions"}, {"body", {{"a", 1}}}});
  EXPECT_TRUE(vam->list_asset_versions(id).empty());  // an object where a list belongs
}

TEST_F(AssetClientFailures, ASingleRecordAnsweredWithNoContentIsNone) {
  // The server's real answers would each carry a record.
  const std::vector<std::tuple<std::string, std::string, std::function<bool()>>> cases{
      {"GET", asset_path, [&] { return !vam->get_asset(id); }},
      {"GET", asset_path + "/lock", [&] { return !vam->get_asset_lock_details(id); }},
      {"GET", asset_path + "/latest_version", [&] { return !vam->get_latest_asset_version(id); }},
      {"GET", asset_path + "/versions/version-1", [&] { return !vam->get_asset_version(id, "version-1"); }},
      {"PUT", asset_path + "/versions/", [&] { return !vam->publish_asset_version(id, "version-2"); }},
      {"POST", asset_path + "/versions/version-1/dependencies",
       [&] { return !vam->create_dependency(id, "version-1", id, "version-1"); }},
      {"PUT", asset_path, [&] { return !vam->archive_asset(id); }},
      {"PUT", asset_path, [&] { return !vam->unarchive_asset(id); }},
      {"POST", asset_path + "/lock", [&] { return !vam->lock_asset(id, work.path()); }},
  };
  for (const auto& [method, path, yields_none] : cases) {
    answer_next({{"status", 204}, {"method", method}, {"path", path}});
    EXPECT_TRUE(yields_none()) << method << " " << path;
  }
}

TEST_F(AssetClientFailures, AnOperationThatNeedsAMissingRecordSaysWhichOne) {
  const auto failure = [](const auto& operation) {
    try {
      operation();
    } catch (const ResponseDeserializationException& error) {
      return std::string(error.what());
    }
    return std::string("no failure");
  };
  answer_next({{"status", 204}, {"method", "GET"}, {"path", asset_path}});
  EXPECT_EQ(failure([&] { vam->save_asset(id, work.path()); }),
            "The server's answer for asset " + id.str() + " holds no Asset");
  answer_next({{"status", 204}, {"method", "GET"}, {"path", asset_path + "/latest_version"}});
  TempDir fresh;
  EXPECT_EQ(failure([&] { vam->download_asset(fresh.path(), {.asset_id = id}); }),
            "The server's answer for the latest version of asset " + id.str() + " holds no Version");
  EXPECT_FALSE(fs::exists(fresh / "Login.suite"));
}

TEST_F(AssetClientFailures, ALockAnsweredAsAPlainObjectIsRefused) {
  const json::Json lock{{"asset_name", "Login.suite"},
                        {"user", "u"},
                        {"created", "2024-05-01T10:00:00+00:00"},
                        {"last_accessed", "2024-05-01T10:00:00+00:00"},
                        {"expires", "2024-05-01T11:00:00+00:00"}};
  answer_next({{"status", 200}, {"method", "POST"}, {"path", asset_path + "/lock"}, {"body", lock}});
  try {
    vam->lock_asset(id, work.path());
    FAIL();
  } catch (const ResponseDeserializationException& error) {
    EXPECT_STREQ(error.what(), "API response couldn't be parsed into Lock");
  }
  // The real answer is the lock's JSON inside a JSON string.
  EXPECT_EQ(vam->lock_asset(id, work.path())->asset_name, "Login.suite");
}

TEST_F(AssetClientFailures, HtmlErrorPagesGiveTheHttpDescription) {
  answer_next({{"status", 500}, {"path", asset_path}, {"body", "<!DOCTYPE html><title>Oops</title>"}});
  LogCapture log;
  try {
    vam->get_asset(id);
    FAIL();
  } catch (const AssetManagerException& error) {
    EXPECT_EQ(error.what(), "500 Server Error: Internal Server Error for url: " + sandbox.url() + asset_path);
  }
  EXPECT_TRUE(log.contains("Failed to deserialize exception"));
  EXPECT_TRUE(sleep.waits().empty());  // 500 is not retried
}

TEST_F(AssetClientFailures, AServerThatIsNotThereAfterFiveRetries) {
  AssetManagerConfig settings("127.0.0.1:" + std::to_string(closed_port()));
  AssetManager unreachable(settings, sleep.function());
  try {
    unreachable.get_asset(id);
    FAIL();
  } catch (const ConnectionException& error) {
    EXPECT_EQ(error.what(), "Failed to connect to " + settings.base_url() + asset_path);
  }
  EXPECT_EQ(sleep.waits(), ALL_WAITS);
}

TEST_F(AssetClientFailures, TimeOuts) {
  auto settings = config();
  settings.token_manager = token_manager();
  settings.rest_timeout = utils::Seconds(1);
  settings.upload_timeout = utils::Seconds(1);
  settings.max_retries = 0;
  AssetManager impatient(std::move(settings), sleep.function());

  // An answer that comes late, and one that trickles in for long after the limit, a byte at a
  // time: alive, but too slow to be of use.
  for (const json::Json& slow : {json::Json{{"status", 0}, {"delay_ms", 2500}, {"path", asset_path}},
                                 json::Json{{"trickle_ms", 100}, {"path", asset_path}}}) {
    answer_next(slow);
    try {
      impatient.get_asset(id);
      ADD_FAILURE() << slow.dump();
    } catch (const TimeoutException& error) {
      EXPECT_EQ(error.what(), "Request timed out: " + sandbox.url() + asset_path) << slow.dump();
    }
  }

  write_tree(work / "Other.suite", {{"a.txt", "a"}});
  answer_next({{"status", 0}, {"delay_ms", 8000}, {"method", "POST"}, {"path", "/asset_manager/api/v1/assets"}});
  try {
    impatient.create_asset(work / "Other.suite");
    FAIL();
  } catch (const TimeoutException& error) {
    EXPECT_STREQ(error.what(), "Failed to upload asset Other.suite. Request timed out");
  }
  EXPECT_FALSE(fs::exists(work / "Other.suite/.vam/Other.suite.tar.gz"));
}

TEST_F(AssetClientFailures, EveryRequestCarriesTheTokenManagersCurrentToken) {
  auto settings = config();
  const auto tokens = token_manager();
  settings.token_manager = tokens;
  AssetManager manager(std::move(settings));
  sandbox.clear_requests();
  manager.get_asset(id);
  manager.list_asset_versions(id);
  const auto sent = sandbox.requests("/asset_manager");
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) EXPECT_EQ(header_of(request, "Authorization"), "Bearer " + tokens->access_token());
}

TEST_F(AssetClientFailures, AFixedTokenIsUsedAndTheTokenManagerNeverAsked) {
  auto settings = config();
  settings.set_auth_token("not-a-token-of-the-sandbox");
  settings.token_manager = token_manager();
  AssetManager manager(std::move(settings));
  sandbox.clear_requests();
  try {
    manager.get_asset(id);
    FAIL();
  } catch (const AuthorizationException& error) {
    EXPECT_STREQ(error.what(), "token is invalid");
  }
  EXPECT_TRUE(sandbox.token_requests().empty());
  EXPECT_EQ(header_of(sandbox.requests("/asset_manager").at(0), "Authorization"), "Bearer not-a-token-of-the-sandbox");

  // Without any token the store answers the same way.
  AssetManager anonymous(config());
  EXPECT_THROW(anonymous.list_assets(), AuthorizationException);
}

TEST_F(AssetClientFailures, AClientWithoutTheManageRoleReadsButCannotUpload) {
  const auto viewer = manager(VIEWER_CLIENT_ID, VIEWER_CLIENT_SECRET);
  const auto asset = viewer->get_asset(id);
  ASSERT_TRUE(asset.has_value());
  EXPECT_EQ(asset->name, "Login.suite");
  write_tree(work / "Other.suite", login_suite());
  try {
    viewer->create_asset(work / "Other.suite");
    FAIL();
  } catch (const AuthorizationException& error) {
    EXPECT_STREQ(error.what(), "Access denied");
    const auto chain = exception_chain(std::current_exception());
    const auto* cause = find_in_chain<utils::HttpError>(chain);
    ASSERT_NE(cause, nullptr);
    EXPECT_EQ(cause->status_code(), 403);
  }
  EXPECT_EQ(vam->list_assets().size(), 1u);
}

TEST_F(AssetClientFailures, FactoryBuildsTheManagerOfALogin) {
  const auto made = create_asset_manager(sandbox.netloc(), false, true, std::nullopt, std::nullopt, token_manager());
  EXPECT_EQ(made->config().base_url(), sandbox.url());
  EXPECT_EQ(made->get_asset(id)->name, "Login.suite");
  const auto tls = create_asset_manager("vam.example:443", true, false);
  EXPECT_EQ(tls->config().base_url(), "https://vam.example:443");
  EXPECT_FALSE(tls->config().verify_ssl_cert);
  EXPECT_FALSE(tls->requests_session().verify());
}

TEST_F(AssetClientFailures, RepositoryCallsReturnTheServersValues) {
  EXPECT_EQ(vam->ping(), json::Json({{"ping", "pong"}}));
  const auto& client = vam->client();
  const json::Json repository = client.create_git_repository({{"name", "suites"}, {"url", "https://git/x.git"}});
  const std::string repository_id = repository.at("id");
  EXPECT_EQ(client.get_git_repository(repository_id).at("name"), "suites");
  EXPECT_EQ(client.list_git_repositories("suites").size(), 1u);
  EXPECT_TRUE(client.list_git_repositories("other").empty());
  const auto pending = client.list_available_suites_in_repository(repository_id);
  EXPECT_EQ(pending.status_code, 204);
  EXPECT_EQ(pending.body, "");
  const json::Json suite = client.create_git_suite(repository_id, "Login.suite");
  EXPECT_EQ(client.list_git_suite(repository_id).at(0), suite);
  EXPECT_EQ(vam->get_features(suite.at("id").get<std::string>()).body, "[]");
  EXPECT_EQ(client.list_available_suites_scripts(suite.at("id").get<std::string>()).status_code, 200);
  EXPECT_THROW(client.get_git_repository("nope"), utils::HttpError);
}

}  // namespace
}  // namespace qor::test
