// One answer of a file action holds at most MAX_ANSWER_BYTES as written for the wire, counted
// before the answer is built: the action's error reply, or no reply, beyond it.
#include "agent/answer_budget.hpp"
#include "agent/file_actions.hpp"
#include "base/json_text.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

namespace qor::agent {
namespace {

namespace fs = std::filesystem;

// The count must be what the writer writes: the JSON text writer is the oracle.
TEST(AnswerBudget, CountsTextsAsTheWireWritesThem) {
  for (const std::string& text : std::initializer_list<std::string>{
           "", "plain", "\"quoted\" \\ back", "tab\there\nline\r", std::string("\x01\x1f\x7f", 3), "caf\xC3\xA9",
           "\xE2\x82\xAC 20", "\xF0\x9F\x98\x80 smile", "mixed \xC3\xA9\xF0\x9F\x98\x80\x08"}) {
    EXPECT_EQ(AnswerBudget::escaped_size(text), json::quote(text, true).size()) << text;
  }
}

// Files whose answers would pass the bound: many characters beyond the basic plane (each written
// as twelve bytes), or several large scripts that only together pass it.
TEST(AnswerBounds, AnswersBeyondTheBoundAreRefusedBeforeTheyAreBuilt) {
  test::TempDir dir;
  const FileRoots roots(dir.path().string());
  std::string smiles;
  for (std::size_t i = 0; i < MAX_ANSWER_BYTES / 12 + 1; ++i) smiles += "\xF0\x9F\x98\x80";
  dir.write("smiles.txt", smiles);
  EXPECT_EQ(readFile(roots, {{"path", (dir / "smiles.txt").string()}}), (json::Json{{"result", "error"}}));
  EXPECT_THROW(fetchFile(roots, (dir / "smiles.txt").string()), FileActionError);

  const std::string half(MAX_ANSWER_BYTES / 2 + 1, 'x');
  dir.write("Big.suite/a.script", half);
  EXPECT_EQ(listWendprose(roots, (dir / "Big.suite").string()).size(), 1u);
  dir.write("Big.suite/b.script", half);
  EXPECT_THROW(listWendprose(roots, (dir / "Big.suite").string()), FileActionError);
  fs::rename(dir / "Big.suite/b.script", dir / "Big.suite/b.csv");
  dir.write("Big.suite/a.csv", half);
  EXPECT_THROW(listCsv(roots, json::Json::array({(dir / "Big.suite").string()})), FileActionError);
}

}  // namespace
}  // namespace qor::agent
