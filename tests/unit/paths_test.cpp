// The notice folder: the working directory's ./strings first, then the
// installed folder found from the program's own place.
#include "hub/paths.h"

#include <filesystem>
#include <fstream>
#include <vector>

#include "game_test.h"
#include "platform/platform.h"

namespace mzq::testing {
namespace {

namespace fs = std::filesystem;

void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x\n";
}

// Where an install keeps the notices, for a program in p/bin: the Windows
// zip has them beside the program.
std::string installed(std::string path) {
#ifdef _WIN32
  const std::string unix_folder = "p/share/mzq/strings";
  if (path.rfind(unix_folder, 0) == 0) path = "p/bin/strings" + path.substr(unix_folder.size());
#endif
  return path;
}

using Paths = GameTest;

TEST_F(Paths, NoticeFolderChoice) {
  struct Case {
    const char* what;
    std::vector<const char*> files;  // made in the working directory and the prefix
    bool installed;                  // the installed folder is expected
  };
  const Case cases[] = {
      {"./strings with both",
       {"strings/notice1.mzq", "strings/notice2.mzq", "p/share/mzq/strings/notice1.mzq"},
       false},
      {"./strings with page 1 only",
       {"strings/notice1.mzq", "p/share/mzq/strings/notice1.mzq"},
       false},
      {"./strings with page 2 only",
       {"strings/notice2.mzq", "p/share/mzq/strings/notice1.mzq"},
       false},
      {"./strings without notices", {"strings/README.md", "p/share/mzq/strings/notice2.mzq"}, true},
      {"no ./strings", {"p/share/mzq/strings/notice1.mzq"}, true},
      {"a folder named like a notice",
       {"strings/notice1.mzq/x", "p/share/mzq/strings/notice1.mzq"},
       true},
      {"nothing installed either", {"strings/README.md"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all("strings");
    fs::remove_all("p");
    for (const char* f : c.files) touch(installed(f));
    touch("p/bin/mzq");
    fs::path got = notice_folder(fs::absolute("p/bin/mzq"));
    if (c.installed) {
      EXPECT_TRUE(fs::equivalent(got, installed("p/share/mzq/strings"))) << got;
      EXPECT_TRUE(got.is_absolute()) << got;
    } else {
      EXPECT_EQ(got, "./strings");
    }
  }
  // The program's place unknown: only ./strings is left.
  EXPECT_EQ(notice_folder(fs::path()), "./strings");
}

TEST_F(Paths, ProgramPathIsThisProgram) {
  fs::path self = program_path();
  EXPECT_TRUE(self.is_absolute()) << self;
  EXPECT_EQ(self.stem(), "mzq_tests");
  EXPECT_TRUE(fs::is_regular_file(self)) << self;
}

}  // namespace
}  // namespace mzq::testing
