// The test tool's answers: an XML-RPC response document, read and then turned into the texts and
// JSON the driver builds from it. Only the codec's own errors may leave the parser.
#include "agent/tav_drive_starter.hpp"
#include "base/xmlrpc_codec.hpp"
#include "fuzz_input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace qor;
  xmlrpc::Value value;
  try {
    value = xmlrpc::parse_response(fuzz::as_text(data, size));
  } catch (const xmlrpc::Fault& fault) {
    (void)xmlrpc::to_text(fault.string());
    return 0;
  } catch (const xmlrpc::ParseError&) {
    return 0;
  }
  (void)xmlrpc::to_text(value);
  (void)xmlrpc::to_repr(value);
  (void)value.length();
  try {
    (void)xmlrpc::to_json(value);
  } catch (const xmlrpc::NoJsonForm&) {
  }
  if (value.is_struct()) (void)agent::TavDriveStarter::stringFromResponse(value.as_struct());
  if (value.is_string()) (void)agent::TavDriveStarter::filterTavelornFunctionalOutput(value.as_string());
  return 0;
}
