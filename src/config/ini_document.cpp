/*
 * Entries and sections live in vectors that keep insertion order, while hash maps turn a key or
 * section name into a position there. The positions stay right because nothing is erased or
 * reordered.
 */
#include "config/ini_document.hpp"

namespace qor::config {

const std::string* IniSection::find(const std::string& key) const {
  const auto found = index_.find(key);
  return found == index_.end() ? nullptr : &items_[found->second].second;
}

std::string* IniSection::find(const std::string& key) {
  const auto found = index_.find(key);
  return found == index_.end() ? nullptr : &items_[found->second].second;
}

void IniSection::set(const std::string& key, std::string value) {
  if (auto* existing = find(key)) {
    *existing = std::move(value);
    return;
  }
  index_.emplace(key, items_.size());
  items_.emplace_back(key, std::move(value));
}

IniSection* IniDocument::find(const std::string& name) {
  const auto found = index_.find(name);
  return found == index_.end() ? nullptr : &sections_[found->second];
}

const IniSection* IniDocument::find(const std::string& name) const {
  const auto found = index_.find(name);
  return found == index_.end() ? nullptr : &sections_[found->second];
}

// The returned reference, like the pointers from find, is valid only until a later add makes the
// vector grow.
IniSection& IniDocument::add(const std::string& name) {
  index_.emplace(name, sections_.size());
  return sections_.emplace_back(name);
}

}  // namespace qor::config
