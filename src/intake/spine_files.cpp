#include "intake/spine_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "intake/folder_listing.hpp"
#include "platform/unicode.hpp"
#include "platform/unique_fd.hpp"

namespace torvane {
namespace {

using nlohmann::json;

// Enough for any binary header (a hash string and a version string), and for
// the start of a JSON one, which names the version second, after the hash.
constexpr std::size_t kHeadBytes = 256;

struct OpenFile {
  UniqueFd fd;
  std::size_t size;
};

// Only a regular file; a FIFO put in a file's place cannot block the open.
Result<OpenFile> open_regular(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return Error{os_error_text(errno)};
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return Error{os_error_text(errno)};
  if (!S_ISREG(status.st_mode)) return Error{"not a regular file"};
  return OpenFile{std::move(fd), static_cast<std::size_t>(status.st_size)};
}

// The first `limit` bytes of a file, fewer where it ends.
Result<std::string> read_prefix(int fd, std::size_t limit) {
  std::string bytes(limit, '\0');
  std::size_t filled = 0;
  while (filled < limit) {
    const ssize_t got = ::pread(fd, bytes.data() + filled, limit - filled, static_cast<off_t>(filled));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return Error{os_error_text(errno)};
    if (got == 0) break;
    filled += static_cast<std::size_t>(got);
  }
  bytes.resize(filled);
  return bytes;
}

struct Prefix {
  std::string bytes;
  bool whole;  // the file ends there
};

// The first `limit` bytes of the regular file at `path`.
Result<Prefix> read_file_prefix(const std::string& path, std::size_t limit) {
  auto file = open_regular(path);
  if (!file) return file.failure();
  auto bytes = read_prefix(file.value().fd.get(), std::min(limit, file.value().size));
  if (!bytes) return bytes.failure();
  return Prefix{std::move(bytes).value(), file.value().size <= limit};
}

// "3.6.32", "4.2.22": a digit, ".", a digit, then letters, digits, "." and "-".
bool is_version_text(std::string_view text) {
  const auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (text.size() < 3 || !digit(text[0]) || text[1] != '.' || !digit(text[2])) return false;
  return std::all_of(text.begin() + 3, text.end(), [&](char c) {
    return digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' || c == '-';
  });
}

// A binary string: a varint of (byte length + 1), then the bytes. A version is
// short, so its varint is one byte.
std::optional<std::string> version_string_at(std::string_view bytes, std::size_t offset) {
  if (offset >= bytes.size()) return std::nullopt;
  const std::size_t length = static_cast<unsigned char>(bytes[offset]) - std::size_t{1};
  if (length < 3 || length > 32 || offset + 1 + length > bytes.size()) return std::nullopt;
  const std::string_view text = bytes.substr(offset + 1, length);
  if (!is_version_text(text)) return std::nullopt;
  return std::string(text);
}

// 4.x keeps the version at byte 8, after a raw 8-byte hash; 3.x after the hash
// as a string. The 4.x place first: a 3.x hash is base64 and never reads as a
// version there, while a raw hash can pass for a string's length.
std::optional<std::string> binary_version(std::string_view head) {
  if (auto version = version_string_at(head, 8)) return version;
  if (head.empty() || static_cast<unsigned char>(head[0]) > 0x7f) return std::nullopt;
  const std::size_t hash_length = std::max<std::size_t>(static_cast<unsigned char>(head[0]), 1) - 1;
  return version_string_at(head, 1 + hash_length);
}

// One attachment of a skin, as far as its region goes.
struct AttachmentFields {
  std::string key;  // its name in the slot
  std::optional<std::string> name, path, type;
  long long sequence_start = 1;
  long long sequence_digits = 0;
  bool sequence = false;
};

// The region an attachment asks the atlas for, if it asks for one.
std::optional<std::string> region_of(const AttachmentFields& attachment) {
  const std::string type = attachment.type.value_or("region");
  if (type != "region" && type != "mesh" && type != "linkedmesh") return std::nullopt;
  std::string region = attachment.path.value_or(attachment.name.value_or(attachment.key));
  if (attachment.sequence) {
    std::string index = std::to_string(attachment.sequence_start);
    const auto digits = static_cast<std::size_t>(std::clamp(attachment.sequence_digits, 0LL, 16LL));
    if (index.size() < digits) index.insert(0, digits - index.size(), '0');
    region += index;
  }
  return region;
}

// Follows a JSON skeleton's events: the version in the first member,
// "skeleton", the attachments the "slots" start with, then the attachments of
// "skins" (4.x: a list of skins, each with "attachments"; 3.x: an object of
// skins), slot by slot. It stops the parse
// once it has what it was asked for, or as soon as the document is no
// skeleton; a parse that runs out of text keeps what it found.
class SkeletonJsonReader final : public json::json_sax_t {
 public:
  explicit SkeletonJsonReader(bool header_only) : header_only_(header_only) {}

  const std::optional<std::string>& version() const { return version_; }
  std::vector<std::string> take_regions() && { return std::move(regions_); }

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t value) override { return number(value); }
  bool number_unsigned(number_unsigned_t value) override {
    return number(static_cast<long long>(std::min<number_unsigned_t>(value, 1 << 20)));
  }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }

  bool string(string_t& value) override {
    if (frames_.size() == 2 && member() == "skeleton" && frames_[1].key == "spine") {
      if (!is_version_text(value)) return false;
      version_ = value;
      return !header_only_;
    } else if (frames_.size() == 3 && member() == "slots" && frames_[2].key == "attachment") {
      regions_.push_back(value);  // a slot's first attachment, its region's name as a rule
    } else if (attachment_ && frames_.size() == attachment_depth_) {
      const std::string& field = frames_.back().key;
      if (field == "name") attachment_->name = value;
      if (field == "path") attachment_->path = value;
      if (field == "type") attachment_->type = value;
    }
    return true;
  }

  bool key(string_t& value) override {
    if (frames_.size() == 1 && ++members_ == 1 && value != "skeleton") return false;
    frames_.back().key = value;
    return true;
  }

  bool start_object(std::size_t) override { return enter(true); }
  bool start_array(std::size_t) override { return enter(false); }
  bool end_object() override { return leave(); }
  bool end_array() override { return leave(); }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  struct Frame {
    bool object;
    std::string key;  // the member being read
  };

  // The document's member being read.
  const std::string& member() const { return frames_[0].key; }

  // 4.x: skins[i].attachments.slot.name; 3.x: skins.skin.slot.name.
  bool is_attachment_frame() const {
    if (frames_.size() < 2 || member() != "skins") return false;
    if (!frames_[1].object) return frames_.size() == 6 && frames_[2].key == "attachments";
    return frames_.size() == 5;
  }

  bool enter(bool object) {
    if (frames_.empty() && !object) return false;
    const std::string key = frames_.empty() ? std::string() : frames_.back().key;
    frames_.push_back({object, std::string()});
    if (object && !attachment_ && is_attachment_frame()) {
      attachment_.emplace();
      attachment_->key = key;
      attachment_depth_ = frames_.size();
    } else if (attachment_ && frames_.size() == attachment_depth_ + 1 && key == "sequence") {
      attachment_->sequence = true;
    }
    return true;
  }

  bool number(long long value) {
    if (attachment_ && frames_.size() == attachment_depth_ + 1 && frames_[attachment_depth_ - 1].key == "sequence") {
      if (frames_.back().key == "start") attachment_->sequence_start = value;
      if (frames_.back().key == "digits") attachment_->sequence_digits = value;
    }
    return true;
  }

  bool leave() {
    if (attachment_ && frames_.size() == attachment_depth_) {
      if (auto region = region_of(*attachment_)) regions_.push_back(std::move(*region));
      attachment_.reset();
    }
    frames_.pop_back();
    if (frames_.size() != 1) return true;
    if (member() == "skeleton") return !header_only_;
    return member() != "skins";  // the skins read, nothing after them is needed
  }

  const bool header_only_;
  std::vector<Frame> frames_;
  std::size_t members_ = 0;
  std::optional<std::string> version_;
  std::optional<AttachmentFields> attachment_;
  std::size_t attachment_depth_ = 0;
  std::vector<std::string> regions_;
};

void parse_json(std::string_view text, SkeletonJsonReader& reader) {
  json::sax_parse(text.begin(), text.end(), &reader, json::input_format_t::json, false);
}

// Every string a binary skeleton holds, which includes its attachments' names
// and paths (3.8 and later keep them in a table after the header, 3.6 and 3.7
// inline): each run of printable UTF-8 that a one-byte length introduces.
std::vector<std::string> binary_strings(std::string_view bytes) {
  std::vector<std::string> strings;
  for (std::size_t at = 0; at < bytes.size(); ++at) {
    const auto length_byte = static_cast<unsigned char>(bytes[at]);
    if (length_byte < 2 || length_byte > 0x80) continue;
    const std::size_t length = length_byte - 1;
    if (at + 1 + length > bytes.size()) continue;
    const std::string_view text = bytes.substr(at + 1, length);
    const bool printable = std::none_of(text.begin(), text.end(), [](char c) {
      const auto byte = static_cast<unsigned char>(c);
      return byte < 0x20 || byte == 0x7f;
    });
    if (!printable || !is_valid_utf8(text)) continue;
    strings.emplace_back(text);
    at += length;  // a name's length byte is a control byte, so no name starts inside another
  }
  return strings;
}

void sort_unique(std::vector<std::string>& names) {
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
}

std::string_view trimmed(std::string_view line) {
  const auto first = line.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  return line.substr(first, line.find_last_not_of(" \t\r") - first + 1);
}

}  // namespace

// Most files a scan reads are skeleton headers, so this spares the fstat of
// open_regular: a FIFO or socket in a file's place fails the pread (ESPIPE),
// and O_NONBLOCK keeps a device from holding it.
Result<std::optional<SkeletonHeader>> read_skeleton_header(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return Error{os_error_text(errno)};
  const auto head = read_prefix(fd.get(), kHeadBytes);
  if (!head) return head.failure();
  if (auto version = binary_version(head.value())) return std::optional(SkeletonHeader{SkeletonForm::binary, *version});
  SkeletonJsonReader reader(true);
  parse_json(head.value(), reader);
  if (reader.version()) return std::optional(SkeletonHeader{SkeletonForm::json, *reader.version()});
  if (head.value().size() < kHeadBytes) return std::optional<SkeletonHeader>();
  // A long hash, or members before the version, run past the head.
  const auto longer_head = read_prefix(fd.get(), kMaxSkeletonHeaderBytes);
  if (!longer_head) return longer_head.failure();
  SkeletonJsonReader longer(true);
  parse_json(longer_head.value(), longer);
  if (!longer.version()) return std::optional<SkeletonHeader>();
  return std::optional(SkeletonHeader{SkeletonForm::json, *longer.version()});
}

std::vector<std::string> read_skeleton_region_names(const std::string& path, SkeletonForm form) {
  const auto prefix = read_file_prefix(path, kMaxSkeletonNameBytes);
  if (!prefix) return {};
  std::vector<std::string> names;
  if (form == SkeletonForm::binary) {
    names = binary_strings(prefix.value().bytes);
  } else {
    SkeletonJsonReader reader(false);
    parse_json(prefix.value().bytes, reader);
    names = std::move(reader).take_regions();
  }
  sort_unique(names);
  return names;
}

// As the runtimes read an atlas: a page's name follows a blank line (or opens
// the file) and its fields follow it; then each line without a ":" names a
// region, whose fields (lines with a ":") follow it.
std::vector<std::string> read_atlas_region_names(const std::string& path) {
  const auto prefix = read_file_prefix(path, kMaxAtlasBytes);
  if (!prefix) return {};
  std::string_view rest = prefix.value().bytes;
  if (!prefix.value().whole) rest = rest.substr(0, rest.rfind('\n') + 1);  // a line cut short is left out
  std::vector<std::string> regions;
  bool in_page = false;
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = trimmed(rest.substr(0, end));
    rest.remove_prefix(std::min(end + 1, rest.size()));
    if (line.empty()) {
      in_page = false;
    } else if (!in_page) {
      in_page = true;  // the page's name
    } else if (line.find(':') == std::string_view::npos) {
      regions.emplace_back(line);
    }
  }
  sort_unique(regions);
  return regions;
}

}  // namespace torvane
