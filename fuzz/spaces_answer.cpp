// The server's answer to the list of spaces, as the login frame reads it: the first line is the
// status, the rest the body. Only the failures the reader defines may come out, and a 200 answer
// read names each space once.
#include "suites/spaces_answer.hpp"
#include "base/json_text.hpp"
#include "base/text.hpp"
#include "fuzz_input.hpp"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <stdexcept>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto text = qor::fuzz::as_text(data, size);
  const auto line_end = std::min(text.find('\n'), text.size());
  long long status = 0;
  if (!qor::text::parse_int(text.substr(0, line_end), status) || status < 100 || status > 599) status = 200;
  try {
    const auto answer =
        qor::suites::read_spaces_answer(static_cast<int>(status), text.substr(std::min(line_end + 1, size)));
    std::set<std::string> names;
    for (const auto& [name, id] : answer.spaces)
      if (!names.insert(name).second) std::abort();
  } catch (const qor::json::Json::exception&) {
  } catch (const std::runtime_error&) {
  }
  return 0;
}
