// The current console, and typed input with the semantics of a C++ stream.
#include "console/console.h"

#include <cctype>
#include <climits>
#include <cstdlib>
#include <ctime>

namespace mzq {

namespace {
Console* g_console = nullptr;
}  // namespace

Console& current() {
  if (g_console == nullptr) std::abort();  // a console is set before any screen runs
  return *g_console;
}

void set_current(Console* console) { g_console = console; }

// ---- typed input with stream semantics ----

bool Console::fill() {
  // End of input is sticky: once read_line has reported it, it is not called again.
  if (eof_) return false;
  // Shows any pending prompt before read_line may block.
  flush();
  std::optional<std::string> line = read_line();
  if (!line) {
    eof_ = true;
    return false;
  }
  pending_ += *line;
  // Restores the end that read_line dropped, so tokens stop there and discard_line can find it.
  pending_ += '\n';
  return true;
}

void Console::skip_space() {
  for (;;) {
    std::size_t i = 0;
    while (i < pending_.size() && std::isspace(static_cast<unsigned char>(pending_[i]))) ++i;
    pending_.erase(0, i);
    // Blank lines are passed over: more input is requested until a non-space character or end of
    // input.
    if (!pending_.empty() || !fill()) return;
  }
}

// Leaves the delimiter buffered: from "ab cd" it returns "ab" and keeps " cd" for the next read.
std::string Console::read_token() {
  skip_space();
  std::size_t i = 0;
  while (i < pending_.size() && !std::isspace(static_cast<unsigned char>(pending_[i]))) ++i;
  std::string token = pending_.substr(0, i);
  pending_.erase(0, i);
  return token;
}

std::optional<int> Console::read_int() {
  skip_space();
  std::size_t i = 0;
  if (i < pending_.size() && (pending_[i] == '+' || pending_[i] == '-')) ++i;
  std::size_t digits = i;
  while (i < pending_.size() && std::isdigit(static_cast<unsigned char>(pending_[i]))) ++i;
  if (i == digits) return std::nullopt;  // the characters stay for discard_line
  long long value = 0;
  bool overflow = false;
  for (std::size_t k = digits; k < i; ++k) {
    value = value * 10 + (pending_[k] - '0');
    // One past INT_MAX is let through because the sign is applied later: -2147483648 is valid,
    // while +2147483648 fails the range check below. Stopping here also keeps long digit strings
    // from overflowing value.
    if (value > static_cast<long long>(INT_MAX) + 1) {
      overflow = true;
      break;
    }
  }
  if (pending_[0] == '-') value = -value;
  // An out-of-range number is consumed whole, unlike input without digits, which stays buffered.
  pending_.erase(0, i);
  if (overflow || value > INT_MAX || value < INT_MIN) return std::nullopt;
  return static_cast<int>(value);
}

void Console::discard_line() {
  std::size_t nl = pending_.find('\n');
  // Works only on buffered text: without a newline it empties the buffer and does not wait for
  // another line.
  pending_.erase(0, nl == std::string::npos ? std::string::npos : nl + 1);
}

std::int64_t Console::clock_seconds() { return static_cast<std::int64_t>(std::time(nullptr)); }

UpdateCheck Console::check_update(const std::function<UpdateCheck()>& live) { return live(); }

void Console::open_page(const std::string& /*address*/, const std::function<void()>& live) {
  live();
}

}  // namespace mzq
