/*
 * Checks how failures from the HTTP layer become the library's own exceptions. For an HTTP error
 * the body decides: a readable problem document selects the class by its type and supplies the
 * message, anything else gives the base class with the HTTP description. Transport failures are
 * sorted by whether connecting or waiting for the answer failed. The helpers run a failing
 * function, catch what comes out and record its class, message and causes, so the tests can also
 * check that the original error is kept.
 */
#include "asset_manager/client/exception_translation.hpp"

#include "base/exception_chain.hpp"
#include "support/log_capture.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace qor::assets {
namespace {

// The status and reason given here belong to the HTTP answer itself; the body may hold a status of
// its own.
utils::HttpError http_error(int status, std::string body, std::string reason = "Conflict") {
  utils::HttpResponse response;
  response.status_code = status;
  response.reason = std::move(reason);
  response.body = std::move(body);
  response.url = "http://127.0.0.1:1/asset_manager/api/v1/assets/x";
  return utils::HttpError(std::move(response));
}

std::string problem(std::string_view type, std::string_view detail) {
  // The status in the document is fixed at 409 even when a test sends another HTTP status with it.
  return json::compact(json::Json{{"type", type}, {"title", "T"}, {"detail", detail}, {"status", 409}});
}

struct Translated {
  std::string type;  // the class name, without the wrapper that keeps the cause
  std::string message;
  std::vector<std::exception_ptr> chain;
};

Translated translate(const std::function<void()>& failing) {
  try {
    failing();
  } catch (const std::exception& error) {
    // The chain must be taken inside the handler, because current_exception gives a null pointer
    // once no exception is being handled.
    return {exception_type_name(error), error.what(), exception_chain(std::current_exception())};
  }
  // If nothing was thrown, the empty type matches none of the expected class names and the
  // caller's check fails.
  return {};
}

TEST(TranslateException, EveryProblemTypeHasItsException) {
  // Pairs a type from the problem document with the class it must produce.
  const std::vector<std::pair<std::string, std::string>> table{
      {"error/version/not_latest", "VersionIsNotLatestException"},
      {"error/version/not_found", "VersionDoesNotExistException"},
      {"error/lock/not_found", "AssetLockDoesNotExistException"},
      {"error/asset/not_found", "AssetDoesNotExistException"},
      {"error/asset/already_exists", "AssetAlreadyExistsException"},
      {"error/version/already_exists", "VersionAlreadyExistsException"},
      {"error/asset/lock_required", "AssetLockRequiredException"},
      {"error/asset/locked", "AssetLockedException"},
      {"error/authorization", "AuthorizationException"},
      {"error/illegal_tar", "IllegalTarException"},
      {"error/illegal_dependency", "IllegalDependencyException"},
      {"error/asset/archived", "AssetArchivedException"},
      {"error/asset_type/not_found", "AssetTypeDoesNotExistException"},
      {"error/asset_dependency/not_found", "AssetDependencyDoesNotExistException"},
      {"error/version_dependency/not_found", "VersionDependencyDoesNotExistException"},
      {"error/invalid_uuid", "InvalidUUIDException"},
      // The repository features' types and unknown ones fall back to the base class.
      {"error/ref/not_found", "AssetManagerException"},
      {"error/repository/connection_failed", "AssetManagerException"},
      {"error/suite/download_failed", "AssetManagerException"},
      {"error/something/new", "AssetManagerException"},
      {"", "AssetManagerException"},
  };
  for (const auto& [type, expected] : table) {
    const auto error = http_error(409, problem(type, "detail of " + type));
    const auto result = translate([&] { translate_exception(error); });
    EXPECT_EQ(result.type, expected) << type;
    EXPECT_EQ(result.message, "detail of " + type);
    // The chain holds exactly two links, the new exception and the HTTP error that caused it.
    ASSERT_EQ(result.chain.size(), 2u) << type;
    EXPECT_TRUE(find_in_chain<utils::HttpError>(result.chain)) << type;
  }
}

TEST(TranslateException, MissingOrNullFieldsTakeTheirDefaults) {
  // A null type is treated like a missing one and gives the base class; the missing detail gives
  // an empty message.
  const auto result = translate([] { translate_exception(http_error(404, R"({"type": null, "title": null})")); });
  EXPECT_EQ(result.type, "AssetManagerException");
  EXPECT_EQ(result.message, "");
  // An unknown field such as "x" does not make the document unreadable, so its type still decides.
  const auto typed = translate([] { translate_exception(http_error(404, R"({"type":"error/asset/locked","x":1})")); });
  EXPECT_EQ(typed.type, "AssetLockedException");
}

TEST(TranslateException, BodiesThatAreNoProblemDocumentGiveTheHttpDescription) {
  // Several bodies name a known type, yet a null detail, a status that is text or a fraction, or a
  // numeric type spoils the whole document. They therefore must not give AssetLockedException.
  const std::vector<std::string> bodies{
      "<html><head><title>502 Bad Gateway</title></head></html>",
      "[]",
      R"({"type":"error/asset/locked","detail":null})",
      R"({"type":"error/asset/locked","detail":"x","status":"409"})",
      R"({"type":"error/asset/locked","detail":"x","status":4.5})",
      R"({"type":5,"detail":"x"})",
      "",
  };
  for (const auto& body : bodies) {
    // A fresh capture for each body, so a log line from an earlier round cannot satisfy the check
    // below.
    test::LogCapture log;
    const auto result = translate([&] { translate_exception(http_error(500, body, "Internal Server Error")); });
    EXPECT_EQ(result.type, "AssetManagerException") << body;
    // Built from the status, the reason and the URL of the answer, with nothing taken from the
    // body.
    EXPECT_EQ(result.message,
              "500 Server Error: Internal Server Error for url: http://127.0.0.1:1/asset_manager/api/v1/assets/x");
    EXPECT_TRUE(log.contains("Failed to deserialize exception")) << body;
    EXPECT_TRUE(find_in_chain<utils::HttpError>(result.chain));
  }
}

TEST(TranslateExceptions, TransportFailuresBecomeTheLibrarysExceptions) {
  const std::string url = "http://127.0.0.1:9/x";
  struct Case {
    std::function<void()> failure;
    std::string type;
    std::string message;
  };
  // The flag on a timeout decides its class: true, while connecting, joins the connection
  // failures, and false becomes a TimeoutException. The flag on a ConnectionError changes nothing
  // here. The functions refer to url, which outlives the list.
  const std::vector<Case> cases{
      {[&] { throw utils::ConnectionError("refused", url, true); }, "ConnectionException",
       "Failed to connect to " + url},
      {[&] { throw utils::ConnectionError("reset", url, false); }, "ConnectionException",
       "Failed to connect to " + url},
      {[&] { throw utils::SslConnectionError("bad certificate", url); }, "ConnectionException",
       "Failed to connect to " + url},
      {[&] { throw utils::TimeoutError("connect timed out", url, true); }, "ConnectionException",
       "Failed to connect to " + url},
      {[&] { throw utils::TimeoutError("too slow", url, false); }, "TimeoutException", "Request timed out: " + url},
      {[&] { throw http_error(404, problem("error/asset/not_found", "gone")); }, "AssetDoesNotExistException", "gone"},
  };
  for (const auto& c : cases) {
    const auto result = translate([&] { translate_exceptions(c.failure); });
    EXPECT_EQ(result.type, c.type) << c.message;
    EXPECT_EQ(result.message, c.message);
    // This also holds for the row with the HTTP error, so that error must count as a RequestError
    // as well.
    EXPECT_TRUE(find_in_chain<utils::RequestError>(result.chain)) << c.message;
  }
}

TEST(TranslateExceptions, OtherFailuresAndResultsPassUnchanged) {
  // The wrapper returns what the function returns, so it can stand around calls that yield a
  // value.
  EXPECT_EQ(translate_exceptions([] { return 42; }), 42);
  const auto result = translate([] { translate_exceptions([] { throw std::out_of_range("local"); }); });
  EXPECT_EQ(result.type, "out_of_range");
  // Giving up after retries is not translated, although it too comes from the HTTP layer.
  const auto retries = translate([] { translate_exceptions([] { throw utils::TooManyRetries("gave up", "u"); }); });
  EXPECT_EQ(retries.type, "TooManyRetries");
}

TEST(TranslateUploadTimeout, NamesTheAsset) {
  const auto result = translate(
      [] { translate_upload_timeout("Login.suite", [] { throw utils::TimeoutError("too slow", "u", false); }); });
  EXPECT_EQ(result.type, "TimeoutException");
  EXPECT_EQ(result.message, "Failed to upload asset Login.suite. Request timed out");
  // A timeout while connecting gives the same message as a slow upload, whereas
  // translate_exceptions reports it as a failed connection.
  const auto connect =
      translate([] { translate_upload_timeout("id-1", [] { throw utils::TimeoutError("connect", "u", true); }); });
  EXPECT_EQ(connect.message, "Failed to upload asset id-1. Request timed out");
}

}  // namespace
}  // namespace qor::assets
