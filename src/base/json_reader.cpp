/*
 * Parses JSON by letting nlohmann's SAX parser drive a builder that forwards events to the
 * library's DOM builder. Each start event passes the depth check before it is forwarded, so
 * parsing stops at the first container that is too deep.
 */
#include "base/json_reader.hpp"

#include "base/nesting.hpp"

namespace qor::json {
namespace {

// nlohmann's own DOM builder, with a count of the arrays and objects open at each moment.
class BoundedDomBuilder {
 public:
  explicit BoundedDomBuilder(Json& result) : dom_(result) {}

  bool null() { return dom_.null(); }
  bool boolean(bool value) { return dom_.boolean(value); }
  bool number_integer(Json::number_integer_t value) { return dom_.number_integer(value); }
  bool number_unsigned(Json::number_unsigned_t value) { return dom_.number_unsigned(value); }
  bool number_float(Json::number_float_t value, const Json::string_t& text) { return dom_.number_float(value, text); }
  bool string(Json::string_t& value) { return dom_.string(value); }
  bool binary(Json::binary_t& value) { return dom_.binary(value); }
  bool start_object(std::size_t size) {
    open_one();
    return dom_.start_object(size);
  }
  bool key(Json::string_t& name) { return dom_.key(name); }
  bool end_object() {
    // Closing a container gives its level back, so siblings do not add up: "[[],[]]" never has
    // more than two open.
    --open_;
    return dom_.end_object();
  }
  bool start_array(std::size_t size) {
    open_one();
    return dom_.start_array(size);
  }
  bool end_array() {
    --open_;
    return dom_.end_array();
  }
  // Rethrown as the very type the parser made (parse_error), not as its base.
  template <class Exception>
  bool parse_error(std::size_t position, const std::string& token, const Exception& error) {
    return dom_.parse_error(position, token, error);
  }

 private:
  void open_one() {
    // Tested before counting, so exactly MAX_NESTING levels are accepted. With a limit of 2,
    // "[[1]]" would pass and the third "[" of "[[[" would throw.
    if (open_ >= MAX_NESTING) {
      throw Json::parse_error::create(
          101, 0, "arrays and objects nested more than " + std::to_string(MAX_NESTING) + " levels deep", nullptr);
    }
    ++open_;
  }

  // Writes into the Json given to the constructor, which must outlive the builder.
  nlohmann::detail::json_sax_dom_parser<Json> dom_;
  std::size_t open_ = 0;
};

}  // namespace

Json parse_bounded(std::string_view text) {
  Json result;
  BoundedDomBuilder builder(result);
  // The returned bool can be ignored because dom_ throws on malformed text by default.
  Json::sax_parse(text, &builder);
  return result;
}

}  // namespace qor::json
