/*
 * Lets Python's own pickle module write and read files, with JSON carrying the data between the
 * two programs.
 */
#include "support/python_pickle.hpp"

#include "support/child_process.hpp"

#include <gtest/gtest.h>

namespace qor::test {

void python_write(const std::filesystem::path& file, const nlohmann::ordered_json& map, int protocol) {
  ProcessOptions options;
  // The script unpacks this array by position, so the order of its three items matters.
  options.stdin_text = nlohmann::ordered_json{file.string(), map, protocol}.dump();
  const auto result = run_process({PYTHON, "-c",
                                   "import json, pickle, sys\n"
                                   "path, m, protocol = json.load(sys.stdin)\n"
                                   "open(path, 'wb').write(pickle.dumps(m, protocol=protocol))\n"},
                                  options);
  ASSERT_EQ(result.exit_code, 0) << result.err;
}

nlohmann::ordered_json python_read(const std::filesystem::path& file) {
  // Pairs are printed instead of an object because JSON object keys are always text, which would
  // turn a key such as 1 into "1".
  const auto result =
      run_process({PYTHON, "-c",
                   "import json, pickle, sys\n"
                   "print(json.dumps([[k, v] for k, v in pickle.load(open(sys.argv[1], 'rb')).items()]))\n",
                   file.string()});
  // ASSERT_EQ works only in functions returning void. After a failure here, parse throws if the
  // output is not JSON.
  EXPECT_EQ(result.exit_code, 0) << result.err;
  return nlohmann::ordered_json::parse(result.out);
}

}  // namespace qor::test
