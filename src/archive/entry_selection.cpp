#include "archive/entry_selection.hpp"

#include <algorithm>
#include <cstdint>

#include "archive/entry_policy.hpp"

namespace torvane {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return lower(x) == lower(y);
  });
}

// FNV-1a over the components, each ended by a "/".
std::uint64_t hash_of(std::string_view name) {
  std::uint64_t hash = 0xcbf29ce484222325;
  const auto mix = [&hash](char c) { hash = (hash ^ static_cast<std::uint8_t>(c)) * 0x100000001b3; };
  for (std::string_view component : NameComponents(name)) {
    for (char c : component) mix(c);
    mix('/');
  }
  return hash;
}

bool same_name(std::string_view a, std::string_view b) {
  const NameComponents first(a), second(b);
  return std::equal(first.begin(), first.end(), second.begin(), second.end());
}

}  // namespace

bool is_junk(std::string_view name) {
  std::string_view last;
  for (std::string_view component : NameComponents(name)) {
    if (component == "__MACOSX") return true;
    last = component;
  }
  return last.starts_with("._") || last == ".DS_Store" || equals_ignoring_case(last, "Thumbs.db");
}

void SameNames::add(std::size_t index, std::string_view name) { entries_.push_back({hash_of(name), index}); }

std::vector<std::size_t> SameNames::replaced(const std::function<std::string_view(std::size_t)>& name_of) {
  std::sort(entries_.begin(), entries_.end(),
            [](const Named& a, const Named& b) { return a.hash != b.hash ? a.hash < b.hash : a.index < b.index; });
  std::vector<std::size_t> replaced;
  for (std::size_t i = 0; i < entries_.size(); ++i)
    for (std::size_t later = i + 1; later < entries_.size() && entries_[later].hash == entries_[i].hash; ++later)
      if (same_name(name_of(entries_[i].index), name_of(entries_[later].index))) {
        replaced.push_back(entries_[i].index);
        break;
      }
  std::sort(replaced.begin(), replaced.end());
  return replaced;
}

}  // namespace torvane
