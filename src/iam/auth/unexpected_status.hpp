#pragma once
// An HTTP reply whose status the caller did not expect.

#include <stdexcept>
#include <string>

namespace qor::iam {

class UnexpectedStatus : public std::runtime_error {
 public:
  // "Unexpected status code: {status_code}\n\nResponse content:\n{content}"
  UnexpectedStatus(int status_code, std::string content);

  int status_code() const { return status_code_; }
  const std::string& content() const { return content_; }  // the raw body

 private:
  int status_code_;
  std::string content_;
};

}  // namespace qor::iam
