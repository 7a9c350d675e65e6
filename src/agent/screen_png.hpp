#pragma once
// The screen picture of the "GetScreen" command as PNG.

#include "base/xmlrpc_value.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace qor::agent {

// A screen picture that cannot be encoded: no picture, too little data, a width or height of 0
// (which PNG cannot hold) or beyond what PNG holds.
struct ScreenPictureError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The PNG bytes (8-bit RGB, no alpha) of the picture in resDict["Result"]: "width" and "height"
// (integers) and "data" (binary, or a text from a tool that could not send the picture) holding
// red, green, blue bytes pixel after pixel, rows from the top; bytes beyond width x height x 3
// are ignored. Throws xmlrpc::TypeError when a member is missing or of another type, and
// ScreenPictureError when the picture cannot be encoded.
std::string sutScreenSave(const xmlrpc::Struct& resDict);

// The PNG bytes of rgb, which holds at least width x height x 3 bytes. Throws ScreenPictureError.
std::string encode_rgb_png(std::string_view rgb, std::int64_t width, std::int64_t height);

}  // namespace qor::agent
