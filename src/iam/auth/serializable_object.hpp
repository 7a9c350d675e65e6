#pragma once
// The small load/dump base of the library's records. A CustomSchema names the fields of one
// record type, with their kinds, whether they are required and their defaults; loading checks a
// map against it (unknown keys are ignored), and the record is then built from the loaded
// fields by name. A SerializableObject registers its fields as it sets them; equality and hashing
// go over the fields it registers as compared, in order.

#include <nlohmann/json.hpp>

#include <cstddef>
#include <filesystem>
#include <iosfwd>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace qor::iam {

// Field values compare as JSON values do, maps without regard to member order.
using FieldValue = nlohmann::json;

enum class FieldKind {
  Integer,        // a whole number (an integral floating value counts)
  Text,           // a JSON string
  Raw,            // any JSON value but null
  TextList,       // a list of texts
  TextListMap,    // a map of text to list of texts ({"roles": [...]})
  TextListMapMap  // a map of text to such maps ({"qor": {"roles": [...]}})
};

struct SchemaField {
  std::string name;
  FieldKind kind;
  bool required = false;
  FieldValue default_value = nullptr;  // for an absent optional field
  bool load_only = false;              // read by load, left out of dump
};

// A map that does not fit the schema: every bad field with its messages.
class ValidationError : public std::invalid_argument {
 public:
  explicit ValidationError(std::map<std::string, std::vector<std::string>> messages);
  ValidationError(const std::string& field, const std::string& message)
      : ValidationError(std::map<std::string, std::vector<std::string>>{{field, {message}}}) {}
  const std::map<std::string, std::vector<std::string>>& messages() const { return messages_; }

 private:
  std::map<std::string, std::vector<std::string>> messages_;
};

class SerializableObject;

class CustomSchema {
 public:
  explicit CustomSchema(std::vector<SchemaField> fields) : fields_(std::move(fields)) {}

  // The schema's fields of data, defaults filled in. Throws ValidationError.
  FieldValue load_fields(const FieldValue& data) const;
  // Record builds itself from the loaded fields: Record(const FieldValue& loaded).
  template <class Record>
  Record load(const FieldValue& data) const {
    return Record(load_fields(data));
  }
  // data must be a list; each item is loaded.
  template <class Record>
  std::vector<Record> load_many(const FieldValue& data) const {
    if (!data.is_array()) throw ValidationError("_schema", "Invalid input type.");
    std::vector<Record> records;
    for (const auto& item : data) records.push_back(load<Record>(item));
    return records;
  }

  FieldValue dump(const SerializableObject& object) const;
  template <class Record>
  FieldValue dump_list(const std::vector<Record>& records) const {
    FieldValue list = FieldValue::array();
    for (const auto& record : records) list.push_back(dump(record));
    return list;
  }

  const std::vector<SchemaField>& fields() const { return fields_; }

 private:
  std::vector<SchemaField> fields_;
};

class SerializableObject {
 public:
  virtual ~SerializableObject() = default;
  virtual const CustomSchema& schema() const = 0;

  FieldValue dump() const { return schema().dump(*this); }
  // Keys sorted, one line, ", " and ": " between items, non-ASCII escaped.
  std::string dumps() const;
  void dump_to_file(std::ostream& out) const;
  // Created or replaced; UTF-8.
  void dump_to_file_path(const std::filesystem::path& path) const;

  // The value of a registered field; null when there is none of that name.
  const FieldValue& attribute(std::string_view name) const;

  // Same type and every compared field equal.
  bool operator==(const SerializableObject& other) const;
  // Over the compared fields in order; maps and lists count without regard to order, so that
  // equal objects hash alike.
  std::size_t hash() const;

 protected:
  void register_field(std::string name, FieldValue value, bool compared = true);

 private:
  struct Field {
    std::string name;
    FieldValue value;
    bool compared;
  };
  std::vector<Field> fields_;
};

// Loading of a record type from JSON text, an open text stream or a file path (UTF-8). Text that
// is not JSON, or nested more than 64 deep, throws ValidationError.
FieldValue parse_json_text(std::string_view text);
FieldValue read_json_stream(std::istream& in);
FieldValue read_json_file(const std::filesystem::path& path);

}  // namespace qor::iam
