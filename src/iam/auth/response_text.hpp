#pragma once
// Response bodies shown in error messages: decoded as UTF-8 with undecodable bytes dropped.

#include <string>
#include <string_view>

namespace qor::iam {

std::string decode_dropping_invalid(std::string_view bytes);

}  // namespace qor::iam
