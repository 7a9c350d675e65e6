#pragma once
// The content of an INI configuration: the DEFAULT section and the named sections, each an
// ordered set of raw (uninterpolated) key -> value entries.

#include "config/agent_settings.hpp"

#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace qor::config {

inline constexpr std::string_view DEFAULT_SECTION = "DEFAULT";

class IniSection {
 public:
  explicit IniSection(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  const ConfigItems& items() const { return items_; }
  const std::string* find(const std::string& key) const;
  std::string* find(const std::string& key);
  // A new key goes to the end; an existing key keeps its place.
  void set(const std::string& key, std::string value);

 private:
  std::string name_;
  ConfigItems items_;
  std::unordered_map<std::string, std::size_t> index_;
};

class IniDocument {
 public:
  IniSection& defaults() { return defaults_; }
  const IniSection& defaults() const { return defaults_; }
  // A named section (never DEFAULT), or nullptr.
  IniSection* find(const std::string& name);
  const IniSection* find(const std::string& name) const;
  IniSection& add(const std::string& name);  // the name must be new
  const std::vector<IniSection>& sections() const { return sections_; }

 private:
  IniSection defaults_{std::string(DEFAULT_SECTION)};
  std::vector<IniSection> sections_;
  std::unordered_map<std::string, std::size_t> index_;
};

}  // namespace qor::config
