// The save file under attack and under concurrency: planted links, names
// already taken, permission bits, and several games saving at once.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>

#include "game_test.h"
#include "platform/platform.h"

namespace mzq::testing {
namespace {

namespace fs = std::filesystem;

using SaveFile = GameTest;

std::set<std::string> folder() {
  std::set<std::string> names;
  for (const auto& e : fs::directory_iterator(".")) names.insert(e.path().filename().string());
  return names;
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

// Hands out `planted` first, then a free name.
TempNames names_after(std::vector<std::string> planted) {
  auto next = std::make_shared<std::size_t>(0);
  return [planted, next] {
    return *next < planted.size() ? planted[(*next)++] : std::string("free.tmp");
  };
}

TEST_F(SaveFile, PlantedLinksAreNeverFollowed) {
  write_file("victim.txt", "keep me");
  fs::create_symlink("victim.txt", "link.tmp");
  fs::create_symlink("created-by-the-game.txt", "dangling.tmp");
  write_file("theirs.tmp", "not ours");
  fs::create_symlink("victim.txt", std::string(kSaveFile) + ".tmp");  // the name saves once used
  fs::create_symlink("victim.txt", kSaveFile);

  ASSERT_TRUE(
      replace_file(kSaveFile, "Rc510", names_after({"link.tmp", "dangling.tmp", "theirs.tmp"})));
  EXPECT_EQ(save_file(), "Rc510");
  EXPECT_FALSE(fs::is_symlink(kSaveFile));  // the link is replaced, its target left alone
  EXPECT_EQ(slurp("victim.txt"), "keep me");
  EXPECT_EQ(slurp("theirs.tmp"), "not ours");
  EXPECT_TRUE(fs::is_symlink("link.tmp"));
  EXPECT_TRUE(fs::is_symlink("dangling.tmp"));
  EXPECT_EQ(folder(), (std::set<std::string>{kSaveFile, "victim.txt", "link.tmp", "dangling.tmp",
                                             "theirs.tmp", std::string(kSaveFile) + ".tmp"}));

  // And with the game's own random names.
  ASSERT_TRUE(output("Kg010"));
  EXPECT_EQ(save_file(), "Kg010");
  EXPECT_EQ(slurp("victim.txt"), "keep me");
  EXPECT_EQ(folder().size(), 6u);
}

TEST_F(SaveFile, FailuresLeaveTheOldFileAndNothingElse) {
  write_file(kSaveFile, "old00");
  fs::create_symlink("victim.txt", "taken.tmp");
  // Every name it is given is taken: it gives up and says so.
  EXPECT_FALSE(replace_file(kSaveFile, "new00", [] { return std::string("taken.tmp"); }));
  EXPECT_EQ(save_file(), "old00");
  EXPECT_EQ(folder(), (std::set<std::string>{kSaveFile, "taken.tmp"}));
  EXPECT_FALSE(fs::exists("victim.txt"));

  // A folder in the file's place: written, then the rename fails.
  fs::remove(kSaveFile);
  fs::create_directory(kSaveFile);
  EXPECT_FALSE(output("zzzzz"));
  EXPECT_TRUE(fs::is_directory(kSaveFile));
  EXPECT_EQ(folder(), (std::set<std::string>{kSaveFile, "taken.tmp"}));

  // A folder that does not exist.
  EXPECT_FALSE(replace_file("no-such-folder/userdata.txt", "zzzzz"));
}

TEST_F(SaveFile, KeepsThePermissionBits) {
  for (mode_t mode : {0600, 0640, 0604, 0400, 0666}) {
    write_file(kSaveFile, "old00");
    ASSERT_EQ(::chmod(kSaveFile, mode), 0);
    ASSERT_TRUE(output("new00")) << std::oct << mode;
    struct stat st {};
    ASSERT_EQ(::stat(kSaveFile, &st), 0);
    EXPECT_EQ(st.st_mode & 07777, mode) << std::oct << mode;
    EXPECT_EQ(save_file(), "new00");
  }
  // A new file is made as a plain create would make it.
  fs::remove(kSaveFile);
  mode_t mask = ::umask(022);
  ASSERT_TRUE(output("new00"));
  ::umask(mask);
  struct stat st {};
  ASSERT_EQ(::stat(kSaveFile, &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(SaveFile, GamesSavingAtOnceNeverLeaveItEmptyOrPartial) {
  const std::string codes[] = {"Rc510", "Kg010", "x0000", "Yg73g"};
  write_file(kSaveFile, codes[0]);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(1500);
  std::vector<pid_t> games;
  for (const std::string& code : codes) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int failed = 0;
      while (std::chrono::steady_clock::now() < until) failed += output(code) ? 0 : 1;
      ::_exit(failed > 0 ? 1 : 0);
    }
    games.push_back(pid);
  }
  int reads = 0, bad = 0;
  std::string last_bad;
  while (std::chrono::steady_clock::now() < until) {
    std::string s = save_file();
    ++reads;
    if (std::find(std::begin(codes), std::end(codes), s) == std::end(codes)) {
      ++bad;
      last_bad = s;
    }
  }
  for (pid_t pid : games) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a save was reported failed";
  }
  EXPECT_EQ(bad, 0) << "of " << reads << " reads; last: '" << last_bad << "'";
  EXPECT_GT(reads, 100);
  EXPECT_EQ(folder(), std::set<std::string>{kSaveFile});  // no temporary file left behind
}

}  // namespace
}  // namespace mzq::testing
