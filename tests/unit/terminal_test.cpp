// Tests of the real terminal on a pseudo-terminal: raw modes, the keyboard
// protocols, typed lines, the notices, and the terminal given back on every
// way out.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>
#include <utmp.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/keys.h"
#include "console/session.h"
#include "platform/platform.h"
#include "platform/recorder.h"

// ---- the real terminal on a pseudo-terminal, with a fake terminal on the
// other side that answers the start-up queries (as a legacy terminal or as
// one with the kitty keyboard protocol, granting some of the flags pushed)
// and types keys ----

namespace mzq {
namespace {

void tell(int fd, const std::string& s) { (void)!write(fd, s.data(), s.size()); }

class FakeTerminal {
 public:
  // Runs `body` in a child process whose stdin and stdout are the pty; the
  // child's exit status is what body returns (or a GameExit's status). With
  // `record`, the terminal records its session there.
  template <class Body>
  FakeTerminal(bool kitty, Body body, bool ignore_hangup = false, const char* term_name = "xterm",
               int grant = 31, const std::string& record = {})
      : kitty_(kitty), grant_(grant) {
    int rep[2];
    EXPECT_EQ(pipe(rep), 0);
    winsize ws{};
    ws.ws_col = 80;
    ws.ws_row = 30;
    // The modes are read before the child can change them.
    EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, &ws), 0);
    tcgetattr(slave_, &before_);
    pid_ = fork();
    if (pid_ == 0) {
      close(master_);
      if (login_tty(slave_) != 0) _exit(91);
      close(rep[0]);
      if (ignore_hangup) signal(SIGHUP, SIG_IGN);
      if (term_name != nullptr) setenv("TERM", term_name, 1);
      if (term_name == nullptr) unsetenv("TERM");
      int status = 0;
      std::string error;
      Recorder recorder;
      if (!record.empty() && !recorder.open(record, "test", &error)) _exit(92);
      std::unique_ptr<Terminal> term =
          Terminal::open(&error, {60, 30}, record.empty() ? nullptr : &recorder);
      if (!term) {
        tell(rep[1], error);
        _exit(90);
      }
      set_current(term.get());
      try {
        status = body(*term, rep[1]);
      } catch (const GameExit& e) {
        status = e.status;
      }
      term->restore();
      set_current(nullptr);
      _exit(status);
    }
    close(rep[1]);
    report_ = rep[0];
    fcntl(report_, F_SETFL, O_NONBLOCK);
  }
  ~FakeTerminal() {
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    close(slave_);
    close(report_);
  }

  // Plays the terminal for `ms`: collects output, answers queries.
  void run(int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                      end - std::chrono::steady_clock::now())
                      .count();
      if (left <= 0) return;
      pollfd pfd{master_, POLLIN, 0};
      if (::poll(&pfd, 1, static_cast<int>(left)) <= 0 || master_ < 0) continue;
      char buf[4096];
      ssize_t n = read(master_, buf, sizeof buf);
      if (n <= 0) return;
      out_.append(buf, static_cast<std::size_t>(n));
      if (!silent_) answer();
    }
  }
  // A terminal that never answers the start-up queries.
  void never_answer() { silent_ = true; }
  // The window changes size (the child gets SIGWINCH).
  void resize(int cols, int rows) {
    winsize ws{};
    ws.ws_col = static_cast<unsigned short>(cols);
    ws.ws_row = static_cast<unsigned short>(rows);
    ASSERT_EQ(ioctl(master_, TIOCSWINSZ, &ws), 0);
  }
  // Plays the terminal until the child has stopped (a few seconds at most).
  bool stopped() {
    for (int i = 0; i < 250; ++i) {
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG | WUNTRACED) == pid_ && WIFSTOPPED(st)) return true;
      run(20);
    }
    return false;
  }
  // The terminal goes away.
  void hang_up() {
    close(master_);
    master_ = -1;
  }
  // Pastes `bytes` as fast as the child's side takes them, playing the
  // terminal meanwhile; gives up on what is left after a few seconds.
  void paste(std::string_view bytes) {
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) | O_NONBLOCK);
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(3);
    while (!bytes.empty() && std::chrono::steady_clock::now() < end) {
      ssize_t n = write(master_, bytes.data(), std::min<std::size_t>(bytes.size(), 512));
      if (n > 0) {
        bytes.remove_prefix(static_cast<std::size_t>(n));
      } else {
        run(5);
      }
    }
    fcntl(master_, F_SETFL, fcntl(master_, F_GETFL) & ~O_NONBLOCK);
  }
  void send(std::string_view bytes) {
    ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  }
  // Waits for the child to end (reading its output meanwhile); its exit
  // status, or 128 + the signal that ended it.
  int finish() {
    for (int i = 0; i < 200 && status_ < 0; ++i) {
      run(25);
      int st = 0;
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
      }
    }
    run(20);
    return status_;
  }
  // What the child reported so far.
  std::string report() {
    char buf[256];
    ssize_t n;
    while ((n = read(report_, buf, sizeof buf)) > 0) report_text_.append(buf, std::size_t(n));
    return report_text_;
  }
  // Plays the terminal until the child has reported `text` (a few seconds
  // at most, for a loaded machine).
  std::string await(std::string_view text) {
    for (int i = 0; i < 250 && report().size() < text.size(); ++i) run(20);
    return report();
  }
  // Plays the terminal until the game has taken it over (raw mode, queries
  // answered, the alternate screen entered).
  void ready() {
    for (int i = 0; i < 250 && at("\x1b[?1049h") == std::string::npos; ++i) run(20);
    run(20);
  }
  bool raw_now() {
    termios t{};
    tcgetattr(slave_, &t);
    return (t.c_lflag & (ICANON | ECHO | ISIG)) == 0 && (t.c_iflag & (IXON | ICRNL)) == 0;
  }
  bool modes_restored() {
    termios t{};
    tcgetattr(slave_, &t);
    return t.c_lflag == before_.c_lflag && t.c_iflag == before_.c_iflag &&
           t.c_oflag == before_.c_oflag && t.c_cflag == before_.c_cflag;
  }
  // Bytes typed and not yet read on the game's side.
  int pending() const {
    int n = -1;
    ioctl(slave_, FIONREAD, &n);
    return n;
  }
  const std::string& out() const { return out_; }
  std::size_t at(std::string_view s) const { return out_.find(s); }
  pid_t pid() const { return pid_; }

 private:
  // Answers each query the game wrote, as a terminal does: the keyboard
  // flags in force (kitty only) and the device attributes.
  void answer() {
    for (;;) {
      std::size_t at = out_.find("\x1b[", scanned_);
      if (at == std::string::npos) {
        scanned_ = out_.size();
        return;
      }
      std::size_t end = at + 2;
      while (end < out_.size() && (out_[end] < 0x40 || out_[end] > 0x7e)) ++end;
      if (end == out_.size()) {
        scanned_ = at;  // the rest of it is still to come
        return;
      }
      std::string seq = out_.substr(at + 2, end + 1 - (at + 2));
      scanned_ = end + 1;
      if (seq == "c") send("\x1b[?62;22c");
      if (!kitty_) continue;
      if (seq == "?u") {
        send("\x1b[?" + std::to_string(flags_) + "u");
      } else if (seq.size() > 2 && seq[0] == '>' && seq.back() == 'u') {
        stack_.push_back(flags_);
        flags_ = std::stoi(seq.substr(1)) & grant_;
      } else if (seq == "<u" && !stack_.empty()) {
        flags_ = stack_.back();
        stack_.pop_back();
      } else if (seq.size() > 2 && seq[0] == '=' && seq.back() == 'u') {
        flags_ = std::stoi(seq.substr(1)) & grant_;
      }
    }
  }

  bool kitty_;
  bool silent_ = false;
  int grant_, flags_ = 0;  // of the keyboard flags the game sets, it takes grant_
  std::vector<int> stack_;
  std::size_t scanned_ = 0;
  int master_ = -1, slave_ = -1, report_ = -1;
  pid_t pid_ = -1;
  int status_ = -1;
  termios before_{};
  std::string out_, report_text_;
};

std::string downs() {
  std::string s;
  for (int vk = '0'; vk <= 'Z'; ++vk) {
    if (current().key_down(vk)) s += static_cast<char>(vk);
  }
  if (current().key_down(kKeyControl)) s += '^';
  return s;
}

// A few key waits, each reported as the keys down after it.
int report_waits(Terminal&, int fd) {
  for (;;) {
    current().wait_key();
    tell(fd, "[" + downs() + "]");
  }
}

TEST(RealTerminal, LegacyKeysAndTheWayOut) {
  FakeTerminal t(false, report_waits);
  t.ready();
  EXPECT_TRUE(t.raw_now());
  t.send("d");
  t.run(50);
  t.send("\x1a");  // Ctrl+Z
  t.run(50);
  t.send(
      "\x1b[A"
      "\x1b");  // an arrow, then a lone Escape
  EXPECT_EQ(t.await("[D][Z^][][]"), "[D][Z^][][]");
  t.send("\x03");  // Ctrl+C ends the game
  EXPECT_EQ(t.finish(), 130);
  EXPECT_TRUE(t.modes_restored());
  EXPECT_NE(t.at("\x1b[?1049h"), std::string::npos);
  EXPECT_NE(t.at("\x1b[?1049l"), std::string::npos);
  EXPECT_EQ(t.at("\x1b[>"), std::string::npos);  // no keyboard protocol pushed
}

TEST(RealTerminal, KittyProtocolIsPushedAndPopped) {
  FakeTerminal t(true, report_waits);
  t.ready();
  t.send("\x1b[100u\x1b[115u");  // D and S pressed together
  t.run(50);
  t.send("\x1b[115;1:3u\x1b[100;1:3u\x1b[57442;5u\x1b[122;5u");  // both up; Ctrl held, Z
  EXPECT_EQ(t.await("[DS][Z^]"), "[DS][Z^]");
  t.send("\x1b[99;5u");  // Ctrl+C as a kitty key event
  EXPECT_EQ(t.finish(), 130);
  EXPECT_TRUE(t.modes_restored());
  std::size_t enter = t.at("\x1b[?1049h"), push = t.at("\x1b[>11u");
  std::size_t pop = t.at("\x1b[<u"), leave = t.at("\x1b[?1049l");
  ASSERT_NE(push, std::string::npos);
  ASSERT_NE(pop, std::string::npos);
  EXPECT_LT(enter, push);  // each screen has its own stack
  EXPECT_LT(pop, leave);
}

TEST(RealTerminal, SigtermGivesTheTerminalBack) {
  FakeTerminal t(true, report_waits);
  t.ready();
  EXPECT_TRUE(t.raw_now());
  kill(t.pid(), SIGTERM);
  EXPECT_EQ(t.finish(), 128 + SIGTERM);
  EXPECT_TRUE(t.modes_restored());
  std::size_t pop = t.at("\x1b[<u"), leave = t.at("\x1b[?1049l");
  ASSERT_NE(pop, std::string::npos);
  ASSERT_NE(leave, std::string::npos);
  EXPECT_LT(pop, leave);
}

TEST(RealTerminal, CtrlCEndsASleepAndOtherKeysEndTheNextWaitUnseen) {
  FakeTerminal t(false, [](Terminal&, int fd) {
    current().sleep_ms(300);
    current().wait_key();
    tell(fd, "[" + downs() + "]");
    current().wait_key();
    tell(fd, "[" + downs() + "]");
    current().sleep_ms(60'000);  // only Ctrl+C ends this one
    return 0;
  });
  t.ready();
  t.send("w");  // typed during the sleep: it ends the wait, long released
  EXPECT_EQ(t.await("[]"), "[]");
  t.send("d");  // typed while the game waits: down
  EXPECT_EQ(t.await("[][D]"), "[][D]");
  t.send("\x03");
  EXPECT_EQ(t.finish(), 130);
}

TEST(RealTerminal, TypedLineEchoesAndBackspaceTakesAWholeGlyph) {
  FakeTerminal t(true, [](Terminal& term, int fd) {
    std::string first = term.read_token();
    tell(fd, first + "|" + term.read_token());
    return 0;
  });
  t.ready();
  // Plain text while typing, even with the keyboard protocol.
  t.send(
      "ab中\x7f"
      "c d\r");
  EXPECT_EQ(t.finish(), 0);
  EXPECT_EQ(t.report(), "abc|d");
  EXPECT_NE(t.at("\x1b[=1;1u"), std::string::npos);
  EXPECT_NE(t.at("\x1b[=11;1u"), std::string::npos);
  EXPECT_NE(t.out().find("abc d"), std::string::npos);  // echoed
}

TEST(RealTerminal, HangUpGivesTheTerminalBack) {
  FakeTerminal t(false, [](Terminal&, int) {
    current().wait_key();
    return 5;
  });
  t.ready();
  kill(t.pid(), SIGHUP);  // dies by the signal, after giving the terminal back
  EXPECT_EQ(t.finish(), 128 + SIGHUP);
  EXPECT_TRUE(t.modes_restored());
  EXPECT_NE(t.at("\x1b[?1049l"), std::string::npos);
}

TEST(RealTerminal, EndOfInputEndsALineReadThenTheGame) {
  // With SIGHUP ignored (as under nohup) the game sees the end of its input.
  FakeTerminal t(
      false,
      [](Terminal& term, int fd) {
        std::string token = term.read_token();
        tell(fd, "[" + token + "]");
        current().wait_key();  // ends the game with status 0, without spinning
        return 5;
      },
      /*ignore_hangup=*/true);
  t.ready();
  t.send("ab");
  t.run(100);
  t.hang_up();
  EXPECT_EQ(t.finish(), 0);
  EXPECT_EQ(t.report(), "[ab]");  // the unfinished line still counts
}

TEST(RealTerminal, MessageBoxWaitsForEnterSpaceOrEscape) {
  FakeTerminal t(false, [](Terminal&, int fd) {
    current().message_box("该功能暂未实现,敬请期待!", "敬请期待");
    tell(fd, "closed");
    return 0;
  });
  t.ready();
  EXPECT_NE(t.out().find("敬请期待"), std::string::npos);
  EXPECT_NE(t.out().find("[ 确定 ]"), std::string::npos);
  t.send("x");
  t.run(100);
  EXPECT_EQ(t.report(), "");
  t.send(" ");
  EXPECT_EQ(t.finish(), 0);
  EXPECT_EQ(t.report(), "closed");
}

// A program the game waits on (curl) is ended on every way out: it must not
// write files after the game has gone.
TEST(RealTerminal, EveryWayOutEndsTheRunningChild) {
  enum Way { sigterm, interrupt, normal };
  for (Way way : {sigterm, interrupt, normal}) {
    FakeTerminal t(false, [way](Terminal&, int fd) {
      pid_t child = fork();
      if (child == 0) {
        for (;;) ::pause();
      }
      set_child(child);
      tell(fd, std::to_string(child) + ";");
      if (way == normal) return 3;
      current().wait_key();
      return 4;
    });
    t.ready();
    std::string said = t.await("1;");
    ASSERT_NE(said.find(';'), std::string::npos) << way;
    pid_t child = std::stoi(said);
    if (way == sigterm) kill(t.pid(), SIGTERM);
    if (way == interrupt) t.send("\x03");
    EXPECT_EQ(t.finish(), way == sigterm ? 128 + SIGTERM : way == interrupt ? 130 : 3) << way;
    EXPECT_TRUE(t.modes_restored()) << way;
    bool gone = kill(child, 0) != 0 && errno == ESRCH;
    EXPECT_TRUE(gone) << way;
    if (!gone) kill(child, SIGKILL);
  }
}

// Writes a screen's worth of text and waits for keys, reporting each.
int full_screen_then_waits(Terminal& term, int fd) {
  for (int r = 0; r < 29; ++r) {
    term.write("第" + std::to_string(r) + "行" + std::string(52, '-') + "\n");
  }
  term.write("end");
  return report_waits(term, fd);
}

TEST(RealTerminal, TooSmallWindowGetsANoticeUntilItGrows) {
  FakeTerminal t(false, full_screen_then_waits);
  t.ready();
  std::size_t before = t.out().size();
  EXPECT_EQ(t.out().find("终端窗口太小了"), std::string::npos);
  t.resize(50, 30);  // narrower than what is shown
  t.run(300);
  std::string notice = t.out().substr(before);
  EXPECT_NE(notice.find("终端窗口太小了"), std::string::npos);
  EXPECT_NE(notice.find("60 x 30 needed, 50 x 30"), std::string::npos);
  EXPECT_EQ(notice.find("第3行"), std::string::npos);
  t.send("x");  // not for the game: the player cannot see it
  t.run(100);
  t.resize(58, 29);  // the notice follows the size
  t.run(300);
  EXPECT_NE(t.out().find("60 x 30 needed, 58 x 29 now"), std::string::npos);
  before = t.out().size();
  t.resize(80, 30);
  t.run(300);
  std::string back = t.out().substr(before);
  EXPECT_NE(back.find("第3行"), std::string::npos);  // the game drawn again
  EXPECT_NE(back.find("end"), std::string::npos);
  EXPECT_EQ(t.report(), "");
  t.send("d");
  EXPECT_EQ(t.await("[D]"), "[D]");
  t.send("\x03");
  EXPECT_EQ(t.finish(), 130);
}

TEST(RealTerminal, ExternalStopGivesTheTerminalBackAndContinueTakesItAgain) {
  FakeTerminal t(true, report_waits);
  t.ready();
  kill(t.pid(), SIGTSTP);
  ASSERT_TRUE(t.stopped());
  t.run(50);
  EXPECT_TRUE(t.modes_restored());
  std::size_t left = t.out().rfind("\x1b[?1049l");
  ASSERT_NE(left, std::string::npos);
  EXPECT_LT(t.out().rfind("\x1b[<u"), left);  // keyboard protocol popped first
  kill(t.pid(), SIGCONT);
  for (int i = 0; i < 100 && t.out().rfind("\x1b[?1049h") < left; ++i) t.run(20);
  std::size_t again = t.out().rfind("\x1b[?1049h");
  ASSERT_GT(again, left);
  EXPECT_NE(t.out().find("\x1b[>11u", again), std::string::npos);
  EXPECT_TRUE(t.raw_now());
  t.send("\x1b[100u");
  EXPECT_EQ(t.await("[D]"), "[D]");
  t.send("\x1b[99;5u");
  EXPECT_EQ(t.finish(), 130);
  EXPECT_TRUE(t.modes_restored());
}

TEST(RealTerminal, CrashesGiveTheTerminalBack) {
  struct Case {
    const char* name;
    int sig;
    void (*crash)();
  };
  const Case cases[] = {
      {"segv", SIGSEGV, [] { *static_cast<volatile int*>(nullptr) = 1; }},
      {"abort", SIGABRT, [] { std::abort(); }},
  };
  for (const Case& c : cases) {
    FakeTerminal t(true, [&c](Terminal&, int) {
      current().wait_key();
      c.crash();
      return 0;
    });
    t.ready();
    t.send("\x1b[100u");
    int status = t.finish();
    // The sanitizer's own handler may end a segfault with its exit status.
    if (c.sig == SIGSEGV) {
      EXPECT_TRUE(status == 128 + c.sig || status == 1) << c.name << " " << status;
    } else {
      EXPECT_EQ(status, 128 + c.sig) << c.name;
    }
    EXPECT_TRUE(t.modes_restored()) << c.name;
    std::size_t pop = t.at("\x1b[<u"), leave = t.at("\x1b[?1049l");
    ASSERT_NE(leave, std::string::npos) << c.name;
    EXPECT_LT(pop, leave) << c.name;
  }
}

TEST(RealTerminal, SilentTerminalMeansLegacyKeysAfterAShortWait) {
  FakeTerminal t(true, report_waits);
  t.never_answer();
  auto start = std::chrono::steady_clock::now();
  t.ready();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
  EXPECT_NE(t.at("\x1b[?1049h"), std::string::npos);
  EXPECT_EQ(t.at("\x1b[>"), std::string::npos);  // no keyboard protocol pushed
  t.send("\x1b[?0u\x1b[?62;22c");                // the answers, too late: no keys
  t.run(100);
  EXPECT_EQ(t.report(), "");
  t.send("d");
  EXPECT_EQ(t.await("[D]"), "[D]");
  t.send("\x03");
  EXPECT_EQ(t.finish(), 130);
  EXPECT_EQ(t.at("\x1b[<u"), std::string::npos);
}

// A terminal that knows the keyboard protocol in part: the game asks again
// after pushing its flags, and holds keys only where releases are granted
// for every key (event types, and all keys as escape codes). Elsewhere each
// press is one wait's key, however the terminal encodes it.
TEST(RealTerminal, KeysAreHeldOnlyWhereTheTerminalGrantsReleases) {
  const struct {
    int grant;
    const char *press_d, *press_s;  // as such a terminal sends them
    bool held;
  } cases[] = {
      {1 | 8, "\x1b[100u", "\x1b[115u", false},  // tmux with kitty-format keys
      {1 | 2, "d", "s", false},                  // releases, but not for letters
      {1 | 2 | 8, "\x1b[100u", "\x1b[115u", true},
      {1 | 2 | 8 | 16, "\x1b[100;;100u", "\x1b[115;;115u", true},  // and their text
  };
  for (const auto& c : cases) {
    FakeTerminal t(true, report_waits, false, "xterm", c.grant);
    t.ready();
    std::size_t push = t.at("\x1b[>11u");
    ASSERT_NE(push, std::string::npos) << c.grant;
    EXPECT_NE(t.out().find("\x1b[?u", push), std::string::npos) << c.grant;  // asked again
    t.send(std::string(c.press_d) + c.press_s);  // both down, no release
    std::string want = c.held ? "[DS]" : "[D][S]";
    EXPECT_EQ(t.await(want), want) << c.grant;
    // Held: D pressed again unreleased shows the releases are lost; from
    // there every press is one key there too.
    t.send(c.press_d);
    want += "[D]";
    EXPECT_EQ(t.await(want), want) << c.grant;
    t.send(c.press_s);
    want += "[S]";
    EXPECT_EQ(t.await(want), want) << c.grant;
    t.send("\x1b[99;5u");  // Ctrl+C
    EXPECT_EQ(t.finish(), 130) << c.grant;
    std::size_t pop = t.at("\x1b[<u");
    EXPECT_NE(pop, std::string::npos) << c.grant;  // pushed, so popped, granted or not
    EXPECT_TRUE(t.modes_restored()) << c.grant;
  }
}

// Releases that stop coming midway: the first key pressed again with no
// release between ends the held keys for the rest of the run, and the
// recording says so where it happened.
TEST(RealTerminal, ReleasesThatStopComingEndTheHeldKeysAndTheRecordingSaysSo) {
  char dir[] = "/tmp/mzq-switch-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string path = std::string(dir) + "/run.rec";
  FakeTerminal t(true, report_waits, false, "xterm", 11, path);
  t.ready();
  t.send("\x1b[100u\x1b[115u");
  EXPECT_EQ(t.await("[DS]"), "[DS]");  // a chord while releases come
  t.send("\x1b[100;1:3u\x1b[115;1:3u\x1b[100u");
  EXPECT_EQ(t.await("[DS][D]"), "[DS][D]");
  t.send("\x1b[115u");  // D's release never comes
  EXPECT_EQ(t.await("[DS][D][DS]"), "[DS][D][DS]");
  t.send("\x1b[100u");
  EXPECT_EQ(t.await("[DS][D][DS][D]"), "[DS][D][DS][D]");
  t.send("\x1b[115u\x1b[100u\x1b[100;1:3u\x1b[100u");
  EXPECT_EQ(t.await("[DS][D][DS][D][S][D][D]"), "[DS][D][DS][D][S][D][D]");
  t.send("\x1b[99;5u");
  EXPECT_EQ(t.finish(), 130);
  std::FILE* f = std::fopen(path.c_str(), "r");
  ASSERT_NE(f, nullptr);
  std::string modes;
  char line[256];
  int keys = 0;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    std::string l = line;
    if (l.find(" press ") != std::string::npos) ++keys;
    if (l.find(" mode ") != std::string::npos)
      modes += l.substr(l.find(" mode ") + 6, l.size() - l.find(" mode ") - 7) + "@" +
               std::to_string(keys) + " ";
  }
  std::fclose(f);
  EXPECT_EQ(modes, "kitty@0 legacy@5 ");  // after the fifth press, D's second
  std::remove(path.c_str());
  rmdir(dir);
}

// Every signal whose default ends the process gives the terminal back first;
// those that a failed write raises are ignored, so the write fails instead.
TEST(RealTerminal, EverySignalThatEndsTheGameGivesTheTerminalBack) {
  std::vector<int> fatal = {SIGTERM, SIGHUP,  SIGINT, SIGQUIT, SIGUSR1,   SIGUSR2,
                            SIGALRM, SIGTRAP, SIGSYS, SIGXCPU, SIGVTALRM, SIGPROF,
                            SIGIO,   SIGBUS,  SIGFPE, SIGILL,  SIGRTMIN,  SIGRTMAX};
#ifdef SIGPWR
  fatal.push_back(SIGPWR);
#endif
#ifdef SIGSTKFLT
  fatal.push_back(SIGSTKFLT);
#endif
  for (int sig : fatal) {
    FakeTerminal t(true, report_waits);
    t.ready();
    kill(t.pid(), sig);
    int status = t.finish();
    // The sanitizer's handlers may end some with their exit status.
    EXPECT_TRUE(status == 128 + sig || status == 1) << strsignal(sig) << ": " << status;
    EXPECT_TRUE(t.modes_restored()) << strsignal(sig);
    EXPECT_NE(t.at("\x1b[?1049l"), std::string::npos) << strsignal(sig);
  }
  for (int sig : {SIGPIPE, SIGXFSZ}) {
    FakeTerminal t(false, report_waits);
    t.ready();
    kill(t.pid(), sig);
    t.run(100);
    t.send("d");
    EXPECT_EQ(t.await("[D]"), "[D]") << strsignal(sig);
    t.send("\x03");
    EXPECT_EQ(t.finish(), 130) << strsignal(sig);
  }
}

TEST(RealTerminal, AWriteBeyondTheFileSizeLimitFails) {
  FakeTerminal t(false, [](Terminal&, int fd) {
    rlimit none{0, 0};
    setrlimit(RLIMIT_FSIZE, &none);
    char path[] = "/tmp/mzq-fsize-XXXXXX";
    int file = mkstemp(path);
    ssize_t wrote = write(file, "x", 1);
    tell(fd, wrote < 0 && errno == EFBIG ? "failed" : "wrote");
    close(file);
    unlink(path);
    current().wait_key();
    return 0;
  });
  t.ready();
  EXPECT_EQ(t.await("failed"), "failed");
  t.send("\x03");
  EXPECT_EQ(t.finish(), 130);
}

// A paste still arriving once Ctrl+C began the way out: its Ctrl+Z, Ctrl+C
// and Ctrl+\ bytes raise signals once the modes are back, and none of them
// may stop or end the way out.
TEST(RealTerminal, APasteAfterCtrlCCannotStopTheWayOut) {
  FakeTerminal t(false, [](Terminal& term, int fd) {
    try {
      current().wait_key();
    } catch (const GameExit& e) {
      term.restore();
      tell(fd, "restored");
      usleep(500'000);  // the rest of the way out, the paste still coming
      return e.status + 1;
    }
    return 0;
  });
  t.ready();
  std::mt19937 rng(8);
  std::string paste(100'000, '\0');
  for (char& c : paste) c = static_cast<char>(rng() % 32);  // control bytes only
  t.send("\x03");
  EXPECT_EQ(t.await("restored"), "restored");
  t.paste(paste);
  EXPECT_EQ(t.finish(), 131);
  EXPECT_TRUE(t.modes_restored());
}

// Keys typed while the game computes, never read, are not for the shell
// that reads the terminal after it.
TEST(RealTerminal, KeysNotReadAreNotLeftForTheShell) {
  FakeTerminal t(false, [](Terminal& term, int fd) {
    tell(fd, "busy");
    int waiting = 0;
    for (int i = 0; i < 500 && waiting < 12; ++i) {
      usleep(10'000);
      ioctl(0, FIONREAD, &waiting);
    }
    tell(fd, waiting >= 12 ? " typed" : " nothing typed");
    term.restore();
    tell(fd, " restored");
    usleep(300'000);
    return 0;
  });
  t.ready();
  EXPECT_EQ(t.await("busy"), "busy");
  t.send("echo leaked\r");
  EXPECT_EQ(t.await("busy typed restored"), "busy typed restored");
  EXPECT_TRUE(t.modes_restored());
  EXPECT_EQ(t.pending(), 0);
  EXPECT_EQ(t.finish(), 0);
}

TEST(RealTerminal, DumbTerminalIsRefusedBeforeItIsTouched) {
  FakeTerminal t(false, report_waits, false, "dumb");
  EXPECT_EQ(t.finish(), 90);
  EXPECT_EQ(t.out(), "");
  EXPECT_TRUE(t.modes_restored());
  EXPECT_NE(t.report().find("TERM=dumb"), std::string::npos);
  // Without TERM the game goes on as before.
  FakeTerminal unset(false, report_waits, false, nullptr);
  unset.ready();
  unset.send("d");
  EXPECT_EQ(unset.await("[D]"), "[D]");
  unset.send("\x03");
  EXPECT_EQ(unset.finish(), 130);
}

// Peak resident memory of a process, in kB.
long peak_kb(pid_t pid) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/status").c_str(), "r");
  if (f == nullptr) return -1;
  char line[256];
  long kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld", &kb) == 1) break;
  }
  std::fclose(f);
  return kb;
}

TEST(RealTerminal, AHugeWindowCostsNoMoreThanTheLargestScreen) {
  FakeTerminal t(false, full_screen_then_waits);
  t.ready();
  long before = peak_kb(t.pid());
  ASSERT_GT(before, 0);
  t.resize(10000, 10000);
  t.run(300);
  t.send("d");
  EXPECT_EQ(t.await("[D]"), "[D]");
  EXPECT_LT(peak_kb(t.pid()) - before, 16 * 1024);
  t.send("\x03");
  EXPECT_EQ(t.finish(), 130);
}

}  // namespace
}  // namespace mzq
