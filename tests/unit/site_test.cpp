// The site's address and its setting, and the outside programs the game
// waits on: ended and reaped however the wait ends.
#include "hub/site.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "game_test.h"
#include "platform/platform.h"

namespace mzq::testing {
namespace {

// MZQ_SITE set (or unset, for nullptr) for one scope.
class SiteSetting {
 public:
  explicit SiteSetting(const char* value) {
    if (const char* old = std::getenv("MZQ_SITE")) old_ = old;
    if (value) {
      ::setenv("MZQ_SITE", value, 1);
    } else {
      ::unsetenv("MZQ_SITE");
    }
  }
  ~SiteSetting() {
    if (old_) {
      ::setenv("MZQ_SITE", old_->c_str(), 1);
    } else {
      ::unsetenv("MZQ_SITE");
    }
  }
  SiteSetting(const SiteSetting&) = delete;
  SiteSetting& operator=(const SiteSetting&) = delete;

 private:
  std::optional<std::string> old_;
};

TEST(Site, TheRulesOfTheSetting) {
  std::string fallback;  // the build's setting
  {
    SiteSetting none(nullptr);
    fallback = site();
  }
  ASSERT_TRUE(fallback.rfind("http", 0) == 0) << fallback;
  struct Case {
    const char* value;
    bool valid;
    std::string used;  // the site the game then uses
  } cases[] = {
      {nullptr, true, fallback},
      {"", true, fallback},  // set but empty: as if unset
      {"http://127.0.0.1:8080", true, "http://127.0.0.1:8080"},
      {"https://mzq.example.org/", true, "https://mzq.example.org"},
      {"HTTP://Example.COM//", true, "HTTP://Example.COM"},  // the scheme in any case
      {"hTtPs://x/sub/dir", true, "hTtPs://x/sub/dir"},
      {"file:///etc/passwd", false, ""},
      {"gopher://example.com", false, ""},
      {"ftp://example.com", false, ""},
      {" http://example.com", false, ""},  // a leading blank
      {"http://example.com ", false, ""},
      {"http://exa mple.com", false, ""},
      {"http://example.com\n", false, ""},
      {"http://", false, ""},  // no host
      {"https:///path", false, ""},
      {"http:/example.com", false, ""},
      {"httpx://example.com", false, ""},
      {"example.com", false, ""},
      {"//example.com", false, ""},
  };
  for (const Case& k : cases) {
    SiteSetting setting(k.value);
    const std::string shown = k.value ? k.value : "(unset)";
    std::string problem = site_setting_problem();
    EXPECT_EQ(problem.empty(), k.valid) << shown;
    if (k.valid) {
      EXPECT_EQ(site(), k.used) << shown;
    } else {
      EXPECT_NE(problem.find("MZQ_SITE"), std::string::npos) << problem;
    }
  }
}

TEST(Site, TheMessageShowsTheValueWithoutControlBytes) {
  SiteSetting setting("gopher://x\x1b[2J");
  std::string problem = site_setting_problem();
  EXPECT_NE(problem.find("\"gopher://x\\x1b[2J\""), std::string::npos) << problem;
  EXPECT_EQ(problem.find('\x1b'), std::string::npos);
}

// True when this process has no child left, running or unreaped.
bool no_children() { return ::waitpid(-1, nullptr, WNOHANG) == -1 && errno == ECHILD; }

using Program = GameTest;

TEST_F(Program, WritesItsOutputAndIsReaped) {
  int looks = 0;
  EXPECT_TRUE(run_program({"echo", "3"}, "out.txt", 60000, [&] {
    ++looks;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }));
  EXPECT_EQ(slurp("out.txt"), "3\n");
  EXPECT_TRUE(no_children());
  EXPECT_FALSE(run_program({"sh", "-c", "echo 3; exit 7"}, "out.txt", 60000, [] {}));
  EXPECT_TRUE(no_children());
  // One that cannot be started: nothing to wait for, nothing written by it.
  EXPECT_FALSE(
      run_program({"mzq-no-such-program"}, "out.txt", 60000, [&] { ADD_FAILURE() << "waited"; }));
  EXPECT_TRUE(no_children());
  // A link planted at the output's name: its target is not written.
  std::ofstream("victim.txt") << "mine";
  ASSERT_EQ(::symlink("victim.txt", "link.txt"), 0);
  run_program({"echo", "3"}, "link.txt", 60000, [] {});
  EXPECT_EQ(slurp("victim.txt"), "mine");
  EXPECT_TRUE(no_children());
}

TEST_F(Program, EveryWayOutOfTheWaitEndsIt) {
  enum Way { thrown, limit };
  for (Way way : {thrown, limit}) {
    int looks = 0;
    const auto start = std::chrono::steady_clock::now();
    try {
      EXPECT_FALSE(run_program({"sleep", "30"}, "out.txt", way == limit ? 200 : 60000, [&] {
        if (++looks == 3 && way == thrown) throw GameExit{130, {}};
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }));
      EXPECT_EQ(way, limit);
    } catch (const GameExit& e) {
      EXPECT_EQ(way, thrown);
      EXPECT_EQ(e.status, 130);
    }
    EXPECT_GE(looks, 3) << way;  // it was waited on, reading keys
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << way;
    EXPECT_TRUE(no_children()) << way;
  }
}

// The update check with the site out of reach: no line, and no data.txt left
// behind, not even an older one.
TEST_F(Program, AFailedFetchLeavesNoUpdateFile) {
  SiteSetting unreachable("http://127.0.0.1:9");  // discard: nothing listens
  std::ofstream("data.txt") << "3";
  EXPECT_EQ(fetch_update_line(), "");
  EXPECT_FALSE(std::filesystem::exists("data.txt"));
}

// Behind the web server: G leaves the address for the page and starts
// nothing here, even with an opener at hand; the login's note comes and goes.
TEST_F(Program, BehindTheBrowserTheNotesGoToThePageAndNothingRuns) {
  const std::string stubs = std::filesystem::current_path().string() + "/stubs";
  std::filesystem::create_directory(stubs);
  std::ofstream(stubs + "/xdg-open") << "#!/bin/sh\ntouch " << stubs << "/ran\n";
  std::filesystem::permissions(stubs + "/xdg-open", std::filesystem::perms::owner_all);
  const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin";
  ::setenv("PATH", (stubs + ":" + path).c_str(), 1);
  ::setenv("MZQ_BROWSER", "1", 1);
  SiteSetting setting("http://127.0.0.1:9");
  open_download_page();
  set_browser_note("browser.login", true);
  EXPECT_TRUE(std::filesystem::exists("browser.login"));
  set_browser_note("browser.login", false);
  ::unsetenv("MZQ_BROWSER");
  EXPECT_FALSE(std::filesystem::exists("browser.login"));
  EXPECT_EQ(slurp("browser.open"), "http://127.0.0.1:9/mzq/down.html\n");
  EXPECT_FALSE(std::filesystem::exists("browser.open.tmp"));
  // Out of the browser the notes are none of the game's business.
  set_browser_note("browser.login", true);
  EXPECT_FALSE(std::filesystem::exists("browser.login"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  ::setenv("PATH", path.c_str(), 1);
  EXPECT_FALSE(std::filesystem::exists(stubs + "/ran"));
  EXPECT_TRUE(no_children());
}

}  // namespace
}  // namespace mzq::testing
