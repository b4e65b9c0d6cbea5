#include "hub/replay.h"

#include <stdlib.h>
#ifndef _WIN32
#include <limits.h>
#include <signal.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <variant>

#include "console/cast.h"
#include "console/replay.h"
#include "console/session.h"
#include "console/signals_held.h"
#include "hub/screens.h"
#include "state/state.h"

namespace mzq {

namespace {

bool slurp(const std::string& path, std::string* text) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text->assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// Checks a recording made by this version of the game: 0, or 2 (malformed)
// or 3 (another version) with *error saying where.
int check(const RecordingSource& source, std::string_view game_version, RecordingInfo* info,
          std::string* error) {
  auto checked = check_recording(source);
  if (auto* bad = std::get_if<RecordingError>(&checked)) {
    *error = "line " + std::to_string(bad->line) + ": " + bad->what;
    return bad->version ? 3 : 2;
  }
  *info = std::move(std::get<RecordingInfo>(checked));
  if (info->game != game_version) {
    *error =
        "line 2: recorded with mzq " + info->game + ", this is mzq " + std::string(game_version);
    return 3;
  }
  return 0;
}

std::string cut_note(const RecordingInfo& info) {
  if (info.cut == 0) return "";
  return "line " + std::to_string(info.cut) +
         " is cut off (no line end: the game was stopped while writing it) and is left out";
}

// ---- what a signal that ends a replay removes ----

#ifndef _WIN32
// The scratch folder, what the game may have put in it, and a cast not
// finished: plain data, set while no signal can come, read by the handler.
struct Leftovers {
  char dir[PATH_MAX];
  char files[6][PATH_MAX];
  int count;
};
Leftovers g_left;
constexpr int kEndingSignals[] = {SIGTERM, SIGHUP,    SIGINT,  SIGQUIT, SIGPIPE, SIGABRT, SIGBUS,
                                  SIGFPE,  SIGILL,    SIGSEGV, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                                  SIGXFSZ, SIGVTALRM, SIGPROF, SIGSYS,  SIGTRAP};
struct sigaction g_before[NSIG];
bool g_handled[NSIG];

extern "C" void remove_leftovers(int sig) {
  int saved_errno = errno;
  for (int i = 0; i < g_left.count; ++i) ::unlink(g_left.files[i]);
  if (g_left.dir[0] != '\0') ::rmdir(g_left.dir);
  g_left.count = 0;
  g_left.dir[0] = '\0';
  // The signal again, as it was before: it ends the process as it would have.
  sigaction(sig, &g_before[sig], nullptr);
  raise(sig);
  errno = saved_errno;
}

void copy_path(char* to, const std::string& from) {
  std::size_t n = std::min(from.size(), static_cast<std::size_t>(PATH_MAX - 1));
  std::memcpy(to, from.data(), n);
  to[n] = '\0';
}

// The terminal's own handlers, installed later, hand each signal on to these.
void remove_on_signal(const std::filesystem::path& dir) {
  SignalsHeld held;
  copy_path(g_left.dir, dir.string());
  g_left.count = 0;
  for (const char* name : {"strings", kSaveFile, "data.txt", "recording"})
    copy_path(g_left.files[g_left.count++], (dir / name).string());
  for (int sig : kEndingSignals) {
    struct sigaction old {};
    if (sigaction(sig, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction sa {};
    sa.sa_handler = remove_leftovers;
    sigemptyset(&sa.sa_mask);
    if (sigaction(sig, &sa, nullptr) != 0) continue;
    g_before[sig] = old;
    g_handled[sig] = true;
  }
}

void also_remove_on_signal(const std::string& file) {
  SignalsHeld held;
  if (g_left.count < static_cast<int>(std::size(g_left.files)))
    copy_path(g_left.files[g_left.count++], file);
}

void keep_on_signal() {
  SignalsHeld held;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (g_handled[sig]) sigaction(sig, &g_before[sig], nullptr);
    g_handled[sig] = false;
  }
  g_left.count = 0;
  g_left.dir[0] = '\0';
}
#else
// Windows has no such signals; a closed console ends the process outright.
void also_remove_on_signal(const std::string&) {}
void keep_on_signal() {}
#endif

// A stream's bytes written straight to a file, unbuffered.
class FileSink : public std::streambuf {
 public:
  explicit FileSink(ReplacingFile* file) : file_(file) {}
  bool ok() const { return ok_; }

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    ok_ = ok_ && file_->write(std::string_view(s, static_cast<std::size_t>(n)));
    return ok_ ? n : 0;
  }
  int overflow(int ch) override {
    if (ch == traits_type::eof()) return 0;
    char byte = static_cast<char>(ch);
    return xsputn(&byte, 1) == 1 ? ch : traits_type::eof();
  }

 private:
  ReplacingFile* file_;
  bool ok_ = true;
};

}  // namespace

Headless replay_headless(const RecordingSource& source, std::string_view game_version, Size min,
                         bool colors, std::ostream* cast) {
  Headless result;
  RecordingInfo info;
  result.status = check(source, game_version, &info, &result.error);
  if (result.status != 0) return result;
  result.note = cut_note(info);

  reset_state();
  ReplayConsole con(source, info, min);
  std::optional<CastWriter> writer;
  if (cast != nullptr) {
    // The window's size as far as the game uses it: a huge one costs a
    // player no more than the game drew.
    const Size size{std::min(con.terminal().cols, kMaxSize.cols),
                    std::min(con.terminal().rows, kMaxSize.rows)};
    writer.emplace(*cast, size.cols, size.rows, "新·咕噜迷阵记 " + info.game);
    con.cast_to(&*writer);
  }
  set_current(&con);
  try {
    main();
  } catch (const GameExit&) {
  } catch (const ReplayEnd&) {
  } catch (const ReplayMisfit& misfit) {
    result.status = 3;
    result.error = misfit.what;
  }
  set_current(nullptr);
  con.present();
  result.output = colors ? con.colored_text() : con.shown().text();
  result.output += "save code: " + out(coin, cs[1], cs[2], ac, shop) + "\n";
  std::string saved;
  if (slurp(kSaveFile, &saved)) result.output += "saved: " + saved + "\n";
  if (!con.page().empty()) result.output += "download page: " + con.page() + "\n";
  return result;
}

Headless replay_headless(std::string_view recording, std::string_view game_version, Size min,
                         bool colors) {
  return replay_headless(text_source(std::string(recording)), game_version, min, colors);
}

ReplayFolder::ReplayFolder() {
  std::error_code ec;
  from_ = std::filesystem::current_path(ec);
  std::string tmpl = (std::filesystem::temp_directory_path(ec) / "mzq-replay-XXXXXX").string();
#ifdef _WIN32
  // No mkdtemp: a name of its own, made only when it is not there yet.
  std::random_device random;
  for (int i = 0; i < 100 && dir_.empty(); ++i) {
    std::string name = tmpl.substr(0, tmpl.size() - 6) + std::to_string(random());
    if (std::filesystem::create_directory(name, ec)) dir_ = name;
  }
  if (dir_.empty()) return;
#else
  {
    SignalsHeld held;  // no signal between its making and its handlers
    if (::mkdtemp(tmpl.data()) == nullptr) return;
    dir_ = tmpl;
    remove_on_signal(dir_);
  }
#endif
  if (std::filesystem::is_directory(from_ / "strings", ec)) {
    std::filesystem::create_directory_symlink(from_ / "strings", dir_ / "strings", ec);
    if (ec)  // no links for this user (Windows): a copy does as well
      std::filesystem::copy(from_ / "strings", dir_ / "strings", ec);
  }
  std::filesystem::current_path(dir_, ec);
  ok_ = !ec;
}

ReplayFolder::~ReplayFolder() {
  std::error_code ec;
  std::filesystem::current_path(from_, ec);
  if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  keep_on_signal();
}

std::optional<OpenRecording> open_recording(const std::string& path, const ReplayFolder& folder,
                                            std::string_view game_version, int* status) {
  const std::filesystem::path full = folder.from() / path;  // an absolute path stays itself
  std::ifstream in(full, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "mzq: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    *status = 1;
    return std::nullopt;
  }
  OpenRecording rec;
  std::error_code ec;
  if (std::filesystem::is_regular_file(full, ec)) {
    rec.source = file_source(full.string());
  } else {
    // Read once from a pipe, replayed from a copy in the scratch folder.
    const std::filesystem::path copy = std::filesystem::current_path(ec) / "recording";
    std::ofstream out(copy, std::ios::binary);
    out << in.rdbuf();
    out.flush();
    if (!out || in.bad()) {
      std::fprintf(stderr, "mzq: cannot read %s into the scratch folder\n", path.c_str());
      *status = 1;
      return std::nullopt;
    }
    rec.source = file_source(copy.string());
  }
  std::string why;
  *status = check(rec.source, game_version, &rec.info, &why);
  if (*status != 0) {
    std::fprintf(stderr, "mzq: %s: %s\n", path.c_str(), why.c_str());
    return std::nullopt;
  }
  if (std::string note = cut_note(rec.info); !note.empty())
    std::fprintf(stderr, "mzq: %s: %s\n", path.c_str(), note.c_str());
  return rec;
}

int replay_headless_file(const std::string& path, std::string_view game_version, Size min,
                         bool colors, const std::string& cast_path) {
  ReplayFolder scratch;
  if (!scratch.ok()) {
    std::fprintf(stderr, "mzq: cannot make a scratch folder for the replay\n");
    return 1;
  }
  // The cast goes to a new file that replaces the old one only once it is
  // whole; as it is written, a stream over it. A target it may not replace
  // is refused before the recording is read.
  ReplacingFile file;
  std::string why;
  const bool to_stdout = cast_path == "-";
  if (!cast_path.empty() && !to_stdout) {
    const std::string target = (scratch.from() / cast_path).string();
    if (!file.open(target, &why)) {
      std::fprintf(stderr, "mzq: cannot write the cast %s: %s\n", cast_path.c_str(), why.c_str());
      return 1;
    }
    also_remove_on_signal(file.temporary());
  }
  int status = 0;
  std::optional<OpenRecording> rec = open_recording(path, scratch, game_version, &status);
  if (!rec) return status;

  FileSink sink(&file);
  std::ostream file_out(&sink);
  std::ostream* cast = cast_path.empty() ? nullptr : to_stdout ? &std::cout : &file_out;

  Headless run = replay_headless(rec->source, game_version, min, colors, cast);
  if (!run.error.empty()) std::fprintf(stderr, "mzq: %s: %s\n", path.c_str(), run.error.c_str());
  if (cast == nullptr) {
    std::fwrite(run.output.data(), 1, run.output.size(), stdout);
    std::fflush(stdout);
    return run.status;
  }
  if (to_stdout) {
    std::cout.flush();
    return run.status;
  }
  if (run.status == 0) {
    if (!sink.ok() || !file.commit(&why)) {
      std::fprintf(stderr, "mzq: cannot write the cast %s: %s\n", cast_path.c_str(),
                   sink.ok() ? why.c_str() : std::strerror(errno));
      return 1;
    }
  }
  return run.status;
}

}  // namespace mzq
