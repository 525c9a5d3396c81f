#include "app/virtual_display.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <fstream>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/unique_fd.hpp"

namespace torvane {

namespace {

namespace fs = std::filesystem;

// Long enough for a loaded machine; a server that says nothing by then is not coming.
constexpr int kStartTimeoutMs = 30000;
// Large enough for any model's offscreen drawing to have a screen behind it.
constexpr const char* kScreen = "1920x1080x24";
// What the shell's exec failure exits with: the program is not there.
constexpr int kNotFound = 127;

std::string errno_text(int error = errno) { return std::error_code(error, std::generic_category()).message(); }

// An authority file of one entry that any display number of this machine matches
// (family Wild, no address, no number): the number is the server's choice, known later.
std::string authority_entry(const std::array<std::uint8_t, 16>& cookie) {
  auto field = [](std::string_view bytes) {
    return std::string{static_cast<char>(bytes.size() >> 8), static_cast<char>(bytes.size() & 0xff)} +
           std::string(bytes);
  };
  const std::string family = "\xff\xff";
  return family + field("") + field("") + field("MIT-MAGIC-COOKIE-1") +
         field(std::string_view(reinterpret_cast<const char*>(cookie.data()), cookie.size()));
}

Status write_private_file(const fs::path& path, const std::string& bytes) {
  UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!file) return Error{"cannot create " + path.string() + ": " + errno_text()};
  for (std::size_t done = 0; done < bytes.size();) {
    const ssize_t written = ::write(file.get(), bytes.data() + done, bytes.size() - done);
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) return Error{"cannot write " + path.string() + ": " + errno_text()};
    done += static_cast<std::size_t>(written);
  }
  return ok_status();
}

// The runtime folder the session gives, else the temporary folder.
fs::path private_folder_parent() {
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::error_code error;
  if (runtime && *runtime && fs::is_directory(runtime, error)) return runtime;
  return fs::temp_directory_path(error);
}

// The server's last line on its log, which says why it ended.
std::string last_words(const fs::path& log) {
  std::ifstream in(log);
  std::string line, last;
  while (std::getline(in, line))
    if (!line.empty()) last = line;
  return last;
}

// Reads the display number the server writes once it takes connections; empty when it ended first.
std::string read_display_number(int from) {
  std::string number;
  for (char c = 0;;) {
    pollfd ready{from, POLLIN, 0};
    const int polled = ::poll(&ready, 1, kStartTimeoutMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return "";
    const ssize_t got = ::read(from, &c, 1);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return "";
    if (c == '\n') return number;
    number += c;
  }
}

}  // namespace

Result<VirtualDisplay> VirtualDisplay::start() {
  std::string folder_name = (private_folder_parent() / "torvane-display-XXXXXX").string();
  if (!::mkdtemp(folder_name.data())) return Error{"cannot create a folder for its cookie: " + errno_text()};
  const fs::path folder = folder_name;
  auto fail = [&folder](std::string message) {
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    return Error{std::move(message)};
  };

  std::array<std::uint8_t, 16> cookie{};
  if (::getrandom(cookie.data(), cookie.size(), 0) != static_cast<ssize_t>(cookie.size()))
    return fail("cannot make a cookie: " + errno_text());
  if (auto written = write_private_file(folder / "Xauthority", authority_entry(cookie)); !written)
    return fail(written.error());
  UniqueFd log(::open((folder / "Xvfb.log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
  UniqueFd nothing(::open("/dev/null", O_RDWR | O_CLOEXEC));
  int ends[2];
  if (!log || !nothing || ::pipe2(ends, O_CLOEXEC) != 0) return fail("cannot prepare Xvfb: " + errno_text());
  UniqueFd number_in(ends[0]), number_out(ends[1]);

  // Everything the child needs is made before the fork.
  const std::string number_fd = std::to_string(number_out.get()), authority = (folder / "Xauthority").string();
  std::vector<std::string> args = {"Xvfb",      "-displayfd", number_fd, "-auth", authority,
                                   "-nolisten", "tcp",        "-screen", "0",     kScreen};
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t parent = ::getpid();
  const pid_t server = ::fork();
  if (server < 0) return fail("cannot start Xvfb: " + errno_text());
  if (server == 0) {
    // The server goes when this program does, however it ends.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    if (::getppid() != parent) ::_exit(1);
    ::fcntl(number_out.get(), F_SETFD, 0);
    ::dup2(nothing.get(), STDIN_FILENO);
    ::dup2(nothing.get(), STDOUT_FILENO);
    ::dup2(log.get(), STDERR_FILENO);
    ::execvp(argv[0], argv.data());
    ::_exit(kNotFound);
  }
  number_out.reset();
  const std::string number = read_display_number(number_in.get());
  if (!number.empty()) return VirtualDisplay(":" + number, folder);

  ::kill(server, SIGTERM);
  int status = 0;
  while (::waitpid(server, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == kNotFound)
    return fail("Xvfb, which would give it one, is not installed (Debian's package xvfb)");
  const std::string words = last_words(folder / "Xvfb.log");
  return fail("Xvfb did not start" + (words.empty() ? std::string() : ": " + words));
}

VirtualDisplay::VirtualDisplay(std::string display, fs::path folder)
    : display_(std::move(display)), folder_(std::move(folder)) {}

VirtualDisplay::VirtualDisplay(VirtualDisplay&& other) noexcept
    : display_(std::move(other.display_)), folder_(std::exchange(other.folder_, {})) {}

VirtualDisplay::~VirtualDisplay() {
  std::error_code ignored;
  if (!folder_.empty()) fs::remove_all(folder_, ignored);
}

fs::path VirtualDisplay::authority() const { return folder_ / "Xauthority"; }

}  // namespace torvane
