#pragma once
// Our own refusal of archive entries that could reach outside the extraction
// folder or that a scan could hang on, decided before anything is written.
#include <cstddef>
#include <iterator>
#include <string_view>

#include "platform/entry_kind.hpp"
#include "platform/result.hpp"

namespace torvane {

// The components of an entry name as the file system sees them: split at "/"
// only ("\" is an ordinary character on Linux), empty ones and "." left out.
class NameComponents {
 public:
  class Iterator {
   public:
    using value_type = std::string_view;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    explicit Iterator(std::string_view text) : rest_(text), more_(true) { advance(); }
    std::string_view operator*() const { return current_; }
    Iterator& operator++() {
      advance();
      return *this;
    }
    Iterator operator++(int) {
      Iterator before = *this;
      advance();
      return before;
    }
    bool operator==(const Iterator& other) const {
      return done_ == other.done_ && (done_ || current_.data() == other.current_.data());
    }

   private:
    void advance();
    std::string_view rest_;
    std::string_view current_;
    bool more_ = false;
    bool done_ = true;
  };

  explicit NameComponents(std::string_view name) : name_(name) {}
  Iterator begin() const { return Iterator(name_); }
  Iterator end() const { return Iterator(); }

 private:
  std::string_view name_;
};

// Refuses names without components, absolute names (a leading "/" or "\", a
// drive letter), any ".." component, a ".." between backslashes (it climbs
// where "\" separates) and names nested more than 256 folders deep.
Status check_entry_name(std::string_view name);

// The name check, then the kind: files and folders pass (a folder without
// components, "./", is the extraction folder itself); a link passes when
// its target stays inside the extraction folder as seen from the link's own
// folder, which is as deep as its name says, since every folder is created
// without following links. Hard links, FIFOs and other kinds are refused.
Status check_entry(std::string_view name, EntryKind kind, std::string_view link_target);

// The refusal of a link whose target really leads outside (see extraction_tree).
Error link_leads_outside(std::string_view name);

}  // namespace torvane
