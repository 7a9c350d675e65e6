#include "utils/url.hpp"

#include "base/json_text.hpp"
#include "base/process.hpp"

#include <gtest/gtest.h>

namespace qor::utils {
namespace {

// Python's urllib as the oracle: runs the script with the JSON input as argument.
json::Json python(const std::string& script, const json::Json& input) {
  auto child = process::ChildProcess::spawn({.argv = {"/usr/bin/python3", "-c", script, json::compact(input)}});
  std::string output;
  while (auto line = child->read_line()) output += *line;
  EXPECT_EQ(child->wait(), 0) << output;
  return json::Json::parse(output);
}

TEST(Url, FormEncodingAgreesWithPython) {
  const json::Json fields = json::Json::array({{"client_id", "qor:service:ai_api"},
                                               {"client_secret", "a b+c&d=e/f?g%h"},
                                               {"grant_type", "client_credentials"},
                                               {"scope", "openid"},
                                               {"name", "Ünïcödé ~_.-"},
                                               {"empty", ""}});
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& field : fields) pairs.emplace_back(field[0], field[1]);
  const auto expected = python(
      "import json,sys,urllib.parse; print(json.dumps(urllib.parse.urlencode([tuple(f) for f in "
      "json.loads(sys.argv[1])])))",
      fields);
  EXPECT_EQ(urlencode(pairs), expected.get<std::string>());
}

TEST(Url, QuoteKeepsSlashesByDefault) {
  EXPECT_EQ(quote("a b/c d"), "a%20b/c%20d");
  EXPECT_EQ(quote("a b/c", ""), "a%20b%2Fc");
  EXPECT_EQ(quote_plus("a b/c"), "a+b%2Fc");
}

TEST(Url, SplitAgreesWithPython) {
  const json::Json urls =
      json::Json::array({"https://QOR.Example.COM:8443/path/x?a=1#frag", "http://host/", "HTTP://user:pw@Host:80",
                         "http://[::1]:5400/x", "http://h", "https://h:443/realms/qor/protocol/openid-connect/token"});
  const auto expected = python(
      "import json,sys,urllib.parse\n"
      "out=[]\n"
      "for u in json.loads(sys.argv[1]):\n"
      "  p=urllib.parse.urlsplit(u)\n"
      "  out.append([p.scheme,p.netloc,p.hostname or '',p.port if p.port is not None else -1,p.path,p.query,"
      "p.fragment])\n"
      "print(json.dumps(out))",
      urls);
  for (std::size_t i = 0; i < urls.size(); ++i) {
    SCOPED_TRACE(urls[i].get<std::string>());
    const UrlParts parts = split_url(urls[i].get<std::string>());
    const auto& e = expected[i];
    EXPECT_EQ(parts.scheme, e[0]);
    EXPECT_EQ(parts.netloc, e[1]);
    EXPECT_EQ(parts.hostname, e[2]);
    EXPECT_EQ(parts.port, e[3]);
    EXPECT_EQ(parts.path, e[4]);
    EXPECT_EQ(parts.query, e[5]);
    EXPECT_EQ(parts.fragment, e[6]);
  }
}

}  // namespace
}  // namespace qor::utils
