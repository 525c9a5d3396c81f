#pragma once
// Helpers for the intake and archive tests: the event check, a private
// temp folder set as TMPDIR, files, tree comparison, running the real archive
// tools, and a ZIP writer for entries no tool will make.
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "recording_sink.hpp"

namespace torvane::testing {

namespace fs = std::filesystem;

// Exactly one progress true first and one progress false last; an extraction's
// reports of how far it has come lie between them.
inline void expect_bracketed(const RecordingSink& sink) {
  std::vector<RecordedEvent> events = sink.events();
  std::erase_if(events,
                [](const RecordedEvent& event) { return event.name == "extraction" || event.name == "passed_over"; });
  EXPECT_EQ(events, (std::vector<RecordedEvent>{{"progress", true}, {"progress", false}}));
  if (!sink.events().empty()) {
    EXPECT_EQ(sink.events().back().name, "progress");
  }
}

inline void write_file(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

inline std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

inline std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator());
  return bytes;
}

inline std::string json_text(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string text = "[";
  while (text.size() < size)
    text += "{\"bone\": \"arm_" + std::to_string(generator() % 500) +
            "\", \"x\": " + std::to_string(generator() % 10000) + ", \"rotate\": -" +
            std::to_string(generator() % 360) + "},\n";
  text.resize(size);
  return text;
}

// Relative path ("/" separated, folders with a trailing "/") to contents ("" for folders,
// "-> target" for links, "<special>" for FIFOs and the like, which are never opened). Files
// larger than `largest_read` (a sparse file of 4 GiB, say) stand by their size alone.
inline std::map<std::string, std::string> tree_of(const fs::path& root, std::uintmax_t largest_read = UINTMAX_MAX) {
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it) {
    const std::string relative = it->path().lexically_relative(root).generic_string();
    if (it->is_symlink())
      tree[relative] = "-> " + fs::read_symlink(it->path()).string();
    else if (it->is_directory())
      tree[relative + "/"] = "";
    else if (it->is_regular_file() && it->file_size() > largest_read)
      tree[relative] = "<" + std::to_string(it->file_size()) + " bytes>";
    else if (it->is_regular_file())
      tree[relative] = read_file(it->path());
    else
      tree[relative] = "<special>";
  }
  return tree;
}

// A fresh folder that is also TMPDIR for the test's lifetime, so that every
// extraction folder lands in it and leftovers show.
class TempHome {
 public:
  TempHome() {
    const char* old = std::getenv("TMPDIR");
    if (old) old_tmpdir_ = old;
    fs::path base = old ? fs::path(old) : fs::path("/tmp");
    std::string pattern = (base / "torvane-test-XXXXXX").string();
    root_ = fs::path(::mkdtemp(pattern.data()));
    fs::create_directories(temp());
    fs::create_directories(work());
    ::setenv("TMPDIR", temp().c_str(), 1);
  }
  ~TempHome() {
    if (old_tmpdir_)
      ::setenv("TMPDIR", old_tmpdir_->c_str(), 1);
    else
      ::unsetenv("TMPDIR");
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }
  TempHome(const TempHome&) = delete;
  TempHome& operator=(const TempHome&) = delete;

  fs::path temp() const { return root_ / "tmp"; }   // TMPDIR: only extraction folders appear here
  fs::path work() const { return root_ / "work"; }  // sources, archives, anything else
  std::vector<fs::path> temp_entries() const {
    std::vector<fs::path> entries;
    for (const auto& entry : fs::directory_iterator(temp())) entries.push_back(entry.path());
    return entries;
  }

 private:
  fs::path root_;
  std::optional<std::string> old_tmpdir_;
};

// The shared fixtures: TORVANE_FIXTURES when set, else ../shared/fixtures beside the repository.
inline fs::path shared_fixtures() {
  const char* set = std::getenv("TORVANE_FIXTURES");
  return set ? fs::path(set) : fs::path(TORVANE_DEFAULT_FIXTURES);
}

inline std::string shell_quote(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

inline bool have_tool(const std::string& tool) {
  return std::system(("command -v " + tool + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a shell command in a folder; true when it exits with status 0.
inline bool run_in(const fs::path& folder, const std::string& command) {
  const std::string line = "cd " + shell_quote(folder.string()) + " && " + command + " >/dev/null 2>&1";
  return std::system(line.c_str()) == 0;
}

// What a shell command prints on its standard output.
inline std::string output_of(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[4096];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, got);
    ::pclose(pipe);
  }
  return output;
}

// Archives every entry of `folder` with 7-Zip's own tool; `options` picks the format and methods.
inline void make_with_7zz(const fs::path& folder, const fs::path& archive, const std::string& options) {
  ASSERT_TRUE(run_in(folder, "7zz a -bd -y " + options + " " + shell_quote(archive.string()) + " -snl -- *"))
      << "7zz failed for " << archive << " with " << options;
}

// Archives the tree of `folder` with python's zipfile; `method` is a zipfile constant name.
inline void make_with_python(const fs::path& folder, const fs::path& archive, const std::string& method) {
  const std::string script =
      "import os, sys, zipfile\n"
      "root, out, method = sys.argv[1], sys.argv[2], getattr(zipfile, sys.argv[3])\n"
      "with zipfile.ZipFile(out, 'w', method) as z:\n"
      "  for d, dirs, files in os.walk(root):\n"
      "    dirs.sort()\n"
      "    for n in sorted(dirs) + sorted(files):\n"
      "      p = os.path.join(d, n)\n"
      "      z.write(p, os.path.relpath(p, root))\n";
  const fs::path script_file = archive.parent_path() / "make_zip.py";
  write_file(script_file, script);
  ASSERT_TRUE(run_in(folder, "python3 " + shell_quote(script_file.string()) + " " + shell_quote(folder.string()) + " " +
                                 shell_quote(archive.string()) + " " + method))
      << "python3 zipfile failed for " << archive;
}

// A ZIP written by python's zipfile whose names are stored in `encoding` (a
// python codec) without the UTF-8 flag, as Windows tools write them; each
// file holds its own name. Names are UTF-8 here; one ending in "/" is a folder.
inline void make_zip_with_stored_names(const fs::path& archive, const std::string& encoding,
                                       const std::vector<std::string>& names) {
  std::string script =
      "import sys, zipfile\n"
      "class Stored(zipfile.ZipInfo):\n"
      "  __slots__ = ('raw',)\n"
      "  def _encodeFilenameFlags(self):\n"
      "    return self.raw, self.flag_bits & ~0x800\n"
      "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
      "  for name in sys.argv[3:]:\n"
      "    info = Stored(name)\n"
      "    info.raw = name.encode(sys.argv[2])\n"
      "    z.writestr(info, b'' if name.endswith('/') else name.encode())\n";
  const fs::path script_file = archive.parent_path() / "stored_names.py";
  write_file(script_file, script);
  std::string command = "python3 " + shell_quote(script_file.string()) + " " + shell_quote(archive.string()) + " " +
                        shell_quote(encoding);
  for (const std::string& name : names) command += " " + shell_quote(name);
  ASSERT_TRUE(run_in(archive.parent_path(), command)) << "python3 zipfile failed for " << archive;
}

// A RAR archive (`version` 4 or 5) of stored files, from "name=content" pairs (tests/stored_rar.py).
inline bool make_stored_rar(const fs::path& archive, int version, const std::vector<std::string>& files) {
  std::string command = "python3 " + shell_quote((fs::path(TORVANE_TEST_SCRIPTS) / "stored_rar.py").string()) + " " +
                        shell_quote(archive.string()) + " " + std::to_string(version);
  for (const std::string& file : files) command += " " + shell_quote(file);
  return run_in(archive.parent_path(), command);
}

// A 7z archive whose headers keep libarchive busy for minutes in one call (tests/endless_7z.py).
inline bool make_endless_7z(const fs::path& archive) {
  const fs::path script = fs::path(TORVANE_TEST_SCRIPTS) / "endless_7z.py";
  return run_in(archive.parent_path(), "python3 " + shell_quote(script.string()) + " " + shell_quote(archive.string()));
}

// Runs `body` in a child process that sees a fresh tmpfs of `size` (as in
// "20m") mounted at `mount_point`, in a mount namespace of its own (and a user
// namespace when not root). Returns the text `body` returned, or nothing when
// the system allows no such mount.
inline std::optional<std::string> in_small_filesystem(const fs::path& mount_point, const std::string& size,
                                                      const std::function<std::string()>& body) {
  int pipe_ends[2];
  if (::pipe(pipe_ends) != 0) return std::nullopt;
  const uid_t uid = ::geteuid();
  const gid_t gid = ::getegid();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(pipe_ends[0]);
    if (::unshare(CLONE_NEWNS) != 0) {
      if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) ::_exit(77);
      std::ofstream("/proc/self/setgroups") << "deny";
      std::ofstream("/proc/self/uid_map") << "0 " << uid << " 1";
      std::ofstream("/proc/self/gid_map") << "0 " << gid << " 1";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", mount_point.c_str(), "tmpfs", 0, ("size=" + size).c_str()) != 0)
      ::_exit(77);
    const std::string text = body();
    const bool written = ::write(pipe_ends[1], text.data(), text.size()) == static_cast<ssize_t>(text.size());
    ::_exit(written ? 0 : 1);
  }
  ::close(pipe_ends[1]);
  std::string text;
  char buffer[4096];
  for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  ::close(pipe_ends[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) == 77) return std::nullopt;
  return text;
}

// Writes ZIP files entry by entry, with whatever names, modes, methods and
// declared sizes a hostile or unusual archive may carry.
class CraftedZip {
 public:
  struct Entry {
    std::string name;
    std::string data;  // as stored (already compressed for method != 0)
    std::uint16_t method = 0;
    std::uint32_t unix_mode = 0;                      // 0: none recorded
    std::optional<std::string> uncompressed;          // for the CRC and size when data is compressed
    std::optional<std::uint64_t> declared_size;       // a lie, written as ZIP64 sizes
    std::optional<std::uint32_t> crc = std::nullopt;  // in place of the data's own
    // Written as a directory record only, pointing at that earlier entry's header and data.
    std::optional<std::size_t> shares_data_of = std::nullopt;
    // Written as a directory record only, its local header at this offset (inside another entry's data, say).
    std::optional<std::uint32_t> listed_at = std::nullopt;
  };

  void add(Entry entry) { entries_.push_back(std::move(entry)); }
  void add_file(const std::string& name, const std::string& data, std::uint32_t mode = 0100644) {
    add({name, data, 0, mode, std::nullopt, std::nullopt, std::nullopt});
  }

  void write(const fs::path& path) const {
    std::string out, directory;
    std::vector<std::uint32_t> offsets;
    for (const Entry& listed : entries_) {
      const Entry& entry = listed.shares_data_of ? entries_.at(*listed.shares_data_of) : listed;
      const std::string& plain = entry.uncompressed ? *entry.uncompressed : entry.data;
      const auto crc = entry.crc.value_or(static_cast<std::uint32_t>(
          crc32(0, reinterpret_cast<const Bytef*>(plain.data()), static_cast<uInt>(plain.size()))));
      const bool zip64 = entry.declared_size.has_value();
      const std::uint64_t size = zip64 ? *entry.declared_size : plain.size();
      std::string extra;
      if (zip64) {
        put16(extra, 0x0001);
        put16(extra, 16);
        put64(extra, size);
        put64(extra, entry.data.size());
      }
      const auto offset = listed.shares_data_of ? offsets.at(*listed.shares_data_of)
                          : listed.listed_at    ? *listed.listed_at
                                                : static_cast<std::uint32_t>(out.size());
      offsets.push_back(offset);
      if (!listed.shares_data_of && !listed.listed_at) {
        put32(out, 0x04034b50);
        put16(out, zip64 ? 45 : 20);
        put16(out, 0x0800);  // names are UTF-8
        put16(out, entry.method);
        put32(out, 0);  // time and date
        put32(out, crc);
        put32(out, zip64 ? 0xffffffff : static_cast<std::uint32_t>(entry.data.size()));
        put32(out, zip64 ? 0xffffffff : static_cast<std::uint32_t>(size));
        put16(out, static_cast<std::uint16_t>(entry.name.size()));
        put16(out, static_cast<std::uint16_t>(extra.size()));
        out += entry.name + extra + entry.data;
      }

      put32(directory, 0x02014b50);
      put16(directory, static_cast<std::uint16_t>((listed.unix_mode ? 3 : 0) << 8 | 63));
      put16(directory, zip64 ? 45 : 20);
      put16(directory, 0x0800);
      put16(directory, entry.method);
      put32(directory, 0);
      put32(directory, crc);
      put32(directory, zip64 ? 0xffffffff : static_cast<std::uint32_t>(entry.data.size()));
      put32(directory, zip64 ? 0xffffffff : static_cast<std::uint32_t>(size));
      put16(directory, static_cast<std::uint16_t>(listed.name.size()));
      put16(directory, static_cast<std::uint16_t>(extra.size()));
      put16(directory, 0);  // comment
      put16(directory, 0);  // disk
      put16(directory, 0);  // internal attributes
      put32(directory, listed.unix_mode << 16);
      put32(directory, offset);
      directory += listed.name + extra;
    }
    const auto directory_offset = static_cast<std::uint32_t>(out.size());
    out += directory;
    put32(out, 0x06054b50);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<std::uint16_t>(entries_.size()));
    put16(out, static_cast<std::uint16_t>(entries_.size()));
    put32(out, static_cast<std::uint32_t>(directory.size()));
    put32(out, directory_offset);
    put16(out, 0);
    write_file(path, out);
  }

 private:
  static void put16(std::string& out, std::uint16_t v) {
    out += static_cast<char>(v & 0xff);
    out += static_cast<char>(v >> 8);
  }
  static void put32(std::string& out, std::uint32_t v) {
    put16(out, static_cast<std::uint16_t>(v & 0xffff));
    put16(out, static_cast<std::uint16_t>(v >> 16));
  }
  static void put64(std::string& out, std::uint64_t v) {
    put32(out, static_cast<std::uint32_t>(v));
    put32(out, static_cast<std::uint32_t>(v >> 32));
  }

  std::vector<Entry> entries_;
};

// A ZIP of `entries` files of `mebibytes` MiB of zeros each, a few MB on disk:
// one Deflate stream is made once and stored for every entry.
inline void write_zeros_zip(const fs::path& path, int entries, std::uint64_t mebibytes) {
  const std::string block(std::size_t{1} << 20, '\0');
  z_stream stream{};
  deflateInit2(&stream, 1, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
  std::string compressed;
  uLong crc = crc32(0, Z_NULL, 0);
  char out[1 << 16];
  for (std::uint64_t i = 0; i <= mebibytes; ++i) {
    const bool last = i == mebibytes;
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(block.data()));
    stream.avail_in = last ? 0 : static_cast<uInt>(block.size());
    if (!last) crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(block.size()));
    do {
      stream.next_out = reinterpret_cast<Bytef*>(out);
      stream.avail_out = sizeof out;
      deflate(&stream, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.append(out, sizeof out - stream.avail_out);
    } while (stream.avail_out == 0);
  }
  deflateEnd(&stream);
  CraftedZip zip;
  for (int i = 0; i < entries; ++i)
    zip.add({"zeros/part" + std::to_string(i) + ".bin", compressed, 8, 0100644, std::nullopt, mebibytes << 20,
             static_cast<std::uint32_t>(crc)});
  zip.write(path);
}

}  // namespace torvane::testing
