#include "commands/thumbnail_cache.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <system_error>

#include <nlohmann/json.hpp>

namespace torvane {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Changes whenever thumbnails are drawn otherwise, so that none drawn before is taken.
constexpr int kThumbnailVersion = 1;
// A trim leaves this share of the limit, so that the next writes do not each trim again.
constexpr std::uint64_t kTrimmedPercent = 90;

// FNV-1a: names a file, not a secret; the file holds the whole identity, which a read compares.
std::uint64_t hash_of(const std::string& text) {
  std::uint64_t hash = 0xcbf29ce484222325;
  for (unsigned char byte : text) hash = (hash ^ byte) * 0x100000001b3;
  return hash;
}

std::string hex(std::uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string();
}

std::optional<Thumbnail> parse_thumbnail(const std::string& text, const std::string& identity) {
  const json kept = json::parse(text, nullptr, false);
  if (!kept.is_object()) return std::nullopt;
  const auto is_text = [&kept](const char* key) { return kept.contains(key) && kept[key].is_string(); };
  if (!is_text("identity") || !is_text("format") || !is_text("picture")) return std::nullopt;
  if (kept["identity"].get<std::string>() != identity) return std::nullopt;
  return Thumbnail{kept["format"].get<std::string>(), kept["picture"].get<std::string>()};
}

}  // namespace

ThumbnailCache::ThumbnailCache(fs::path folder, std::uint64_t limit) : folder_(std::move(folder)), limit_(limit) {}

std::string ThumbnailCache::identity(const std::vector<std::string>& files) {
  json described = json::array();
  for (const auto& file : files) {
    struct stat status {};
    if (::stat(file.c_str(), &status) != 0) {
      described.push_back({file, "absent"});
      continue;
    }
    const std::int64_t modified = std::int64_t{status.st_mtim.tv_sec} * 1000000000 + status.st_mtim.tv_nsec;
    described.push_back({file, static_cast<std::int64_t>(status.st_size), modified});
  }
  return json{{"version", kThumbnailVersion}, {"files", described}}.dump();
}

fs::path ThumbnailCache::file_of(const std::string& identity) const {
  return folder_ / (hex(hash_of(identity)) + ".json");
}

bool ThumbnailCache::contains(const std::string& identity) const {
  std::error_code error;
  return fs::is_regular_file(file_of(identity), error);
}

std::optional<Thumbnail> ThumbnailCache::read(const std::string& identity) {
  const fs::path file = file_of(identity);
  auto thumbnail = parse_thumbnail(read_text(file), identity);
  if (!thumbnail) return std::nullopt;
  // Its modification time says when it was last used: the trim goes by it.
  std::error_code error;
  fs::last_write_time(file, fs::file_time_type::clock::now(), error);
  return thumbnail;
}

Status ThumbnailCache::write(const std::string& identity, const Thumbnail& thumbnail) {
  const auto failed = [](const std::string& reason) { return Error{"The thumbnail was not kept: " + reason}; };
  std::error_code error;
  fs::create_directories(folder_, error);
  if (error) return failed(folder_.string() + ": " + error.message());
  // Counted before this write's own file lies there.
  {
    std::lock_guard lock(mutex_);
    total();
  }
  const std::string text =
      json{{"identity", identity}, {"format", thumbnail.format}, {"picture", thumbnail.picture}}.dump();
  const fs::path file = file_of(identity);
  fs::path temporary = file;
  temporary += ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(writes_++);
  {
    std::ofstream out(temporary, std::ios::binary);
    out << text;
    out.close();
    if (!out) {
      fs::remove(temporary, error);
      return failed("cannot write " + temporary.string());
    }
  }
  std::lock_guard lock(mutex_);
  std::uint64_t& bytes = total();
  const std::uintmax_t replaced = fs::file_size(file, error);
  const std::uint64_t before = error ? 0 : replaced;
  // A rename: a reader meanwhile finds the thumbnail before or the new one, never a part.
  fs::rename(temporary, file, error);
  if (error) {
    fs::remove(temporary, error);
    return failed(file.string() + ": " + error.message());
  }
  bytes = bytes - std::min(bytes, before) + text.size();
  if (bytes > limit_) trim();
  return ok_status();
}

std::uint64_t& ThumbnailCache::total() {
  if (!total_) {
    std::uint64_t bytes = 0;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder_, error)) {
      std::error_code sized;
      if (entry.is_regular_file(sized)) bytes += entry.file_size(sized);
    }
    total_ = bytes;
  }
  return *total_;
}

void ThumbnailCache::trim() {
  struct Kept {
    fs::path path;
    fs::file_time_type used;
    std::uint64_t size;
  };
  std::vector<Kept> kept;
  std::uint64_t bytes = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder_, error)) {
    std::error_code read;
    if (!entry.is_regular_file(read)) continue;
    const std::uint64_t size = entry.file_size(read);
    const fs::file_time_type used = entry.last_write_time(read);
    if (read) continue;
    kept.push_back({entry.path(), used, size});
    bytes += size;
  }
  std::sort(kept.begin(), kept.end(), [](const Kept& a, const Kept& b) { return a.used < b.used; });
  const std::uint64_t goal = limit_ - limit_ / 100 * (100 - kTrimmedPercent);
  for (const Kept& file : kept) {
    if (bytes <= goal) break;
    if (fs::remove(file.path, error)) bytes -= file.size;
  }
  total_ = bytes;
}

}  // namespace torvane
