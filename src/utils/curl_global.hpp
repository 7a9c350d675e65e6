#pragma once
// libcurl's process-wide initialisation must happen once, before any handle is made and
// before threads use it; every user of libcurl calls this first.

namespace qor::utils {

void ensure_curl_initialized();

}  // namespace qor::utils
