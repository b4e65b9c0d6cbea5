// The real terminal: raw termios, the alternate screen, a screen model sent
// as diffs, keys in legacy or kitty mode, and one restore for every way out.
#include "platform/terminal.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "console/input.h"
#include "console/keys.h"
#include "console/keystate.h"
#include "console/overlay.h"
#include "console/render.h"
#include "console/screen.h"
#include "console/session.h"
#include "console/tr.h"
#include "platform/encoding.h"
#include "platform/posix/signals.h"

namespace mzq {

namespace {

constexpr std::int64_t kEscapeMs = 25;     // a lone Escape, not the start of a sequence
constexpr std::int64_t kSequenceMs = 500;  // an unfinished sequence (slow links split them)
constexpr std::int64_t kDetectMs = 300;    // replies to the start-up queries

// Kitty keyboard flags: disambiguate (1), event types (2), all keys as
// escape codes (8), so that plain letters report their releases too.
constexpr int kKittyFlags = 11;
// What the held-key model needs granted: releases (2), for letters too (8).
constexpr int kReleaseFlags = 10;

std::int64_t monotonic_ms() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1'000'000;
}

class TerminalImpl final : public ModelConsole {
 public:
  TerminalImpl(Size min, Session* session)
      : ModelConsole(min, session), encoder_(locale_codeset()), renderer_(80, 24) {}
  ~TerminalImpl() override { restore(); }

  bool start(std::string* error);

  void flush() override;
  void message_box(std::string_view text, std::string_view caption) override {
    drawn_message_box(text, caption);
  }
  void restore() override;
  std::string to_locale(std::string_view utf8) const override { return encoder_(utf8); }

 protected:
  std::optional<std::string> read_line() override;

 private:
  void emit(std::string_view bytes) {
    signals::write_all(STDOUT_FILENO, bytes.data(), bytes.size());
  }
  void send(std::string_view utf8) { emit(encoder_.converts() ? encoder_(utf8) : utf8); }

  bool check_terminal(termios* saved, std::string* error);
  bool enter_raw_mode(const termios& saved, std::string* error);
  void start_keyboard();
  void wait_input(int real_ms) override;
  std::int64_t real_ms() override { return monotonic_ms(); }
  std::int64_t due_ms() override;
  void say_replay_over() override;
  void between() override { handle_resize(); }
  void ingest(const unsigned char* bytes, std::size_t n, std::int64_t now);
  void handle_resize();
  void apply_resize();
  bool fits() const override;
  Size notice_size() const override { return {renderer_.cols(), renderer_.rows()}; }
  void take_size() override {
    if (!resized_) return;
    resized_ = false;
    apply_resize();
  }
  void present(const Screen& screen, bool cursor) override;
  Size window() const override { return {term_cols_, term_rows_}; }
  bool box_resized() override;
  std::optional<int> query_flags();

  Encoder encoder_;
  Renderer renderer_;
  int term_cols_ = 80, term_rows_ = 24;

  KeyDecoder decoder_;
  std::vector<KeyEvent> decoded_;
  std::int64_t last_byte_ms_ = 0;
  bool resized_ = false;
  bool kitty_ = false;    // the keyboard protocol is pushed
  bool granted_ = false;  // with the flags that report releases

  int pipe_[2] = {-1, -1};
  bool started_ = false, restored_ = false;
};

// ---- start and restore ----

bool TerminalImpl::start(std::string* error) {
  termios saved{};
  if (!check_terminal(&saved, error) || !enter_raw_mode(saved, error)) return false;
  start_keyboard();
  apply_resize();
  begin(granted_, {term_cols_, term_rows_});
  return true;
}

// Both ends a terminal that can show the game; its modes in *saved.
bool TerminalImpl::check_terminal(termios* saved, std::string* error) {
  if (!isatty(STDIN_FILENO)) {
    *error = "standard input is not a terminal (run mzq in a terminal window)";
    return false;
  }
  if (!isatty(STDOUT_FILENO)) {
    *error = "standard output is not a terminal (run mzq in a terminal window)";
    return false;
  }
  if (const char* term = std::getenv("TERM"); term != nullptr && std::strcmp(term, "dumb") == 0) {
    *error = "this terminal (TERM=dumb) cannot show the game: it needs cursor moves and colours";
    return false;
  }
  if (tcgetattr(STDIN_FILENO, saved) != 0) {
    *error = std::string("cannot read the terminal modes: ") + std::strerror(errno);
    return false;
  }
  return true;
}

// Raw mode, with the signal handlers that give `saved` back on every way out.
bool TerminalImpl::enter_raw_mode(const termios& saved, std::string* error) {
  if (pipe(pipe_) != 0) {
    *error = std::string("cannot make a pipe: ") + std::strerror(errno);
    return false;
  }
  for (int fd : pipe_) {
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    fcntl(fd, F_SETFD, FD_CLOEXEC);
  }

  termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL |
                                        IXON | IXOFF);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;

  signals::install(STDIN_FILENO, STDOUT_FILENO, saved, raw, pipe_[1]);
  started_ = true;
  if (tcsetattr(STDIN_FILENO, TCSADRAIN, &raw) != 0) {
    *error = std::string("cannot set the terminal modes: ") + std::strerror(errno);
    restore();
    return false;
  }
  return true;
}

// The alternate screen, and the kitty keyboard protocol where the terminal
// has it: kitty_ when pushed, granted_ when with the flags that report
// releases. What undoes it is set with the signal handlers first.
void TerminalImpl::start_keyboard() {
  kitty_ = query_flags().has_value();
  std::string enter = "\x1b[?1049h";
  std::string leave;
  if (kitty_) {
    enter += "\x1b[>" + std::to_string(kKittyFlags) + "u\x1b[?1004h";
    leave = "\x1b[?1004l\x1b[<u";  // pop before leaving: each screen has its own stack
  }
  leave += "\x1b[?2026l\x1b[0m\x1b[?25h\x1b[?1049l";
  if (replaying()) {  // the title says when a replay is over: the viewer's own comes back
    enter += "\x1b[22;0t";
    leave += "\x1b[23;0t";
  }
  signals::set_sequences(enter, leave);
  emit(enter);
  // A terminal may know the protocol only in part (tmux grants 1 and 8):
  // asked again, it tells which flags it took. Without releases for every
  // key, a key is one press, as on a terminal without the protocol.
  if (kitty_) {
    std::optional<int> flags = query_flags();
    granted_ = flags && (*flags & kReleaseFlags) == kReleaseFlags;
  }
}

void TerminalImpl::restore() {
  signals::give_back();  // ends a running child even when the terminal was never taken
  if (!started_ || restored_) return;
  restored_ = true;
  end_session();
  signals::uninstall();
  for (int& fd : pipe_) {
    if (fd >= 0) close(fd);
    fd = -1;
  }
}

// Kitty protocol: ask for its flags, then for the device attributes that
// every terminal answers. The flags reply first means the protocol is there;
// they are the flags in force.
std::optional<int> TerminalImpl::query_flags() {
  emit("\x1b[?u\x1b[c");
  std::int64_t deadline = clock_ms() + kDetectMs;
  bool answered = false;
  std::optional<int> flags;
  while (!answered && !input_.at_end()) {
    std::int64_t left = deadline - clock_ms();
    if (left <= 0) break;
    pump(left);
    auto& queue = input_.queue();
    for (auto it = queue.begin(); it != queue.end();) {
      if (it->ev.kind == KeyEvent::kitty_reply) {
        if (!answered) flags = it->ev.value;
      } else if (it->ev.kind == KeyEvent::da_reply) {
        answered = true;
      } else {
        ++it;  // a key typed meanwhile stays for the game
        continue;
      }
      it = queue.erase(it);
    }
  }
  resized_ = false;  // the size is read right after this anyway
  return flags;
}

// ---- input ----

std::int64_t TerminalImpl::due_ms() {
  if (decoder_.idle()) return -1;
  std::int64_t due = last_byte_ms_ + (decoder_.escape_pending() ? kEscapeMs : kSequenceMs);
  return std::max<std::int64_t>(due - monotonic_ms(), 0);
}

// Waits up to `real_ms` (-1: no limit) for input or a resize and takes in
// what came. At the end of input only the self-pipe is watched.
void TerminalImpl::wait_input(int real_ms) {
  pollfd fds[2] = {{pipe_[0], POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  nfds_t n = input_.at_end() ? 1 : 2;
  int r = poll(fds, n, real_ms);
  std::int64_t now = monotonic_ms();
  if (r > 0) {
    if ((fds[0].revents & POLLIN) != 0) {
      char drain[64];
      while (read(pipe_[0], drain, sizeof drain) > 0) {
      }
      resized_ = true;
    }
    if (n == 2 && fds[1].revents != 0) {
      if ((fds[1].revents & POLLIN) != 0) {
        unsigned char buf[4096];
        ssize_t got = read(STDIN_FILENO, buf, sizeof buf);
        if (got > 0) {
          ingest(buf, static_cast<std::size_t>(got), now);
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          input_.end_of_input();  // hung up, or the input was closed
        }
      } else {
        input_.end_of_input();  // POLLHUP / POLLERR without data
      }
    }
  }
  if (!decoder_.idle()) {
    std::int64_t due = last_byte_ms_ + (decoder_.escape_pending() ? kEscapeMs : kSequenceMs);
    if (now >= due || input_.at_end()) {
      decoded_.clear();
      decoder_.timeout(decoded_);
      for (KeyEvent& e : decoded_) take(std::move(e));
    }
  }
}

void TerminalImpl::ingest(const unsigned char* bytes, std::size_t n, std::int64_t now) {
  last_byte_ms_ = now;
  decoded_.clear();
  for (std::size_t i = 0; i < n; ++i) decoder_.feed(bytes[i], decoded_);
  for (KeyEvent& e : decoded_) take(std::move(e));
}

// Said in the title, so the screen stays the recorded game's.
void TerminalImpl::say_replay_over() {
  send("\x1b]2;" + std::string(tr("回放结束,按任意键退出")) + "\x1b\\");
}

std::optional<std::string> TerminalImpl::read_line() {
  flush();
  // While typing, plain text: the terminal's keyboard layout decides what
  // Shift with a key types, and the line gets exactly that.
  if (kitty_) emit("\x1b[=1;1u");
  struct Back {
    TerminalImpl& term;
    ~Back() {
      if (term.kitty_) term.emit("\x1b[=" + std::to_string(kKittyFlags) + ";1u");
    }
  } back{*this};
  return ModelConsole::read_line();
}

// ---- output ----

void TerminalImpl::flush() {
  if (restored_) return;
  if (!fits()) too_small();
  std::string frame = renderer_.frame(screen_, cursor_);
  if (!frame.empty()) send(frame);
}

void TerminalImpl::apply_resize() {
  winsize ws{};
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) {
    term_cols_ = ws.ws_col;
    term_rows_ = ws.ws_row;
  }
  Size size = model_size({term_cols_, term_rows_}, min_);
  if (size.cols != screen_.cols() || size.rows != screen_.rows())
    screen_.reshape(size.cols, size.rows);
  renderer_.resize(std::min(term_cols_, kMaxSize.cols), std::min(term_rows_, kMaxSize.rows));
  note_size(term_cols_, term_rows_);
}

void TerminalImpl::handle_resize() {
  if (!resized_) return;
  resized_ = false;
  apply_resize();
  flush();
}

// Whether what the model shows fits on the terminal.
bool TerminalImpl::fits() const { return shows_all(screen_, cursor_, {term_cols_, term_rows_}); }

bool TerminalImpl::box_resized() {
  if (!resized_) return false;
  resized_ = false;
  apply_resize();
  if (!fits()) too_small();
  return true;
}

void TerminalImpl::present(const Screen& screen, bool cursor) {
  std::string frame = renderer_.frame(screen, cursor);
  if (!frame.empty()) send(frame);
}

}  // namespace

std::unique_ptr<Terminal> Terminal::open(std::string* error, Size min, Session* session) {
  auto term = std::make_unique<TerminalImpl>(min, session);
  if (!term->start(error)) return nullptr;
  return term;
}

}  // namespace mzq
