#pragma once
// Errors cross every boundary of the file service as values: either the
// result or one error, whose kind the caller decides by and whose message
// the user reads.
#include <cerrno>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace torvane {

// What went wrong, as far as a caller acts on it; the message says the rest.
enum class ErrorKind {
  failed,       // the system or a library failed: reading, writing, memory, an encoder
  cancelled,    // stopped at the user's request
  not_found,    // what was asked for is not there
  refused,      // not allowed: outside what the user opened, an entry that would climb out
  damaged,      // the input is malformed or cut short
  unsupported,  // well-formed input of a kind or feature this program does not read
  invalid,      // a request it cannot take: an unknown command, an argument of the wrong type, a bad setting
};

// The kind's name as the page reads it.
constexpr std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::failed:
      return "failed";
    case ErrorKind::cancelled:
      return "cancelled";
    case ErrorKind::not_found:
      return "not-found";
    case ErrorKind::refused:
      return "refused";
    case ErrorKind::damaged:
      return "damaged";
    case ErrorKind::unsupported:
      return "unsupported";
    case ErrorKind::invalid:
      return "invalid";
  }
  return "failed";
}

// The kind of the system's error `number` (an errno): a path that is not there is not_found, the rest failed.
constexpr ErrorKind errno_kind(int number) {
  return number == ENOENT || number == ENOTDIR ? ErrorKind::not_found : ErrorKind::failed;
}

struct Error {
  std::string message;
  ErrorKind kind = ErrorKind::failed;

  // The one error of work stopped by its stop token or the user.
  static Error cancelled() { return {"Cancelled", ErrorKind::cancelled}; }

  // The same failure, its message led by what was being done ("Failed to read ZIP: ").
  Error prefixed(std::string_view context) const { return {std::string(context) + message, kind}; }
};

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : state_(std::move(value)) {}
  Result(Error error) : state_(std::move(error)) {}

  bool ok() const { return std::holds_alternative<T>(state_); }
  explicit operator bool() const { return ok(); }
  T& value() & { return std::get<T>(state_); }
  const T& value() const& { return std::get<T>(state_); }
  T&& value() && { return std::get<T>(std::move(state_)); }
  // The error's message; failure() is the whole error, to pass on with its kind.
  const std::string& error() const { return failure().message; }
  const Error& failure() const { return std::get<Error>(state_); }

 private:
  std::variant<T, Error> state_;
};

// For operations that only succeed or fail.
struct Done {};
using Status = Result<Done>;
inline Status ok_status() { return Done{}; }

}  // namespace torvane
