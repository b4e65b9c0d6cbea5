#include "hub/replay.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <variant>
#include <vector>

#include "console/cast.h"
#include "console/replay.h"
#include "console/text.h"
#include "hub/screens.h"
#include "levels/levels.h"
#include "platform/platform.h"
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
    // The version is the file's text, and the message goes to a terminal.
    *error = "line 2: recorded with mzq " + escape_controls(info->game) + ", this is mzq " +
             std::string(game_version);
    return 3;
  }
  return 0;
}

std::string cut_note(const RecordingInfo& info) {
  if (info.capped != 0)
    return "line " + std::to_string(info.capped) +
           ": the game stopped recording here, at the recording's size cap; the replay ends there";
  if (info.cut == 0) return "";
  return "line " + std::to_string(info.cut) +
         " is cut off (no line end: the game was stopped while writing it) and is left out";
}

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

enum class Copied { whole, too_long, failed };

// Copies `in` to `out`, up to `max` bytes. A line longer than any recording
// holds ends the copy there too: the check then says what is wrong with it,
// and a device that never ends (/dev/zero) is not copied without end.
Copied copy_stream(std::istream& in, std::ostream& out, std::uint64_t max) {
  std::vector<char> buf(64 * 1024);
  std::uint64_t copied = 0;
  std::size_t line = 0;  // bytes since the last line end
  for (;;) {
    in.read(buf.data(), static_cast<std::streamsize>(buf.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    if (got == 0) break;
    if (copied + got > max) return Copied::too_long;
    out.write(buf.data(), static_cast<std::streamsize>(got));
    copied += got;
    const char* end = buf.data() + got;
    const char* last = end;
    while (last > buf.data() && last[-1] != '\n') --last;
    line = last == buf.data() ? line + got : static_cast<std::size_t>(end - last);
    if (line > kMaxRecordingLine + 1) break;  // with a CR, the longest line is one more
  }
  out.flush();
  return out && !in.bad() ? Copied::whole : Copied::failed;
}

}  // namespace

Headless replay_headless(const RecordingSource& source, std::string_view game_version, Size min,
                         bool colors, std::ostream* cast) {
  Headless result;
  RecordingInfo info;
  result.status = check(source, game_version, &info, &result.error);
  if (result.status != 0) return result;
  result.note = cut_note(info);
  // A replay is in the recorded game's language, whatever this machine's is.
  use_recorded_language(info.lang);

  reset_state();
  ReplayConsole con(source, info, min);
  std::optional<CastWriter> writer;
  if (cast != nullptr) {
    // The window's size as far as the game uses it: a huge one costs a
    // player no more than the game drew.
    // The size the recording starts with, also where the game wrote it a
    // moment in (a browser's terminal answers the game's first question late).
    Size start = con.terminal();
    RecordingCursor first(source, info);
    if (const Entry* e = first.find(Entry::size)) start = {e->cols, e->rows};
    const Size size{std::min(start.cols, kMaxSize.cols), std::min(start.rows, kMaxSize.rows)};
    writer.emplace(*cast, size.cols, size.rows,
                   std::string(tr("新·咕噜迷阵记")) + " " + escape_controls(info.game));
    con.cast_to(&*writer);
  }
  set_current(&con);
  try {
    run_game();
  } catch (const GameExit&) {
  } catch (const ReplayEnd&) {
  } catch (const ReplayMisfit& misfit) {
    result.status = 3;
    result.error = misfit.what;
  }
  set_current(nullptr);
  result.events = con.events();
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
  {
    SignalsHeld held;  // no signal between its making and its handlers
    dir_ = make_private_folder((std::filesystem::temp_directory_path(ec) / "mzq-replay-").string());
    if (dir_.empty()) return;
    // What the game may leave there: its save, the update file, the web
    // server's login note, a recording copied from a pipe.
    remove_on_signal(dir_, {"strings", kSaveFile, "data.txt", "browser.login", "browser.login.tmp",
                            "recording"});
  }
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
                                            std::string_view game_version, int* status,
                                            std::uint64_t copy_max) {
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
    switch (copy_stream(in, out, copy_max)) {
      case Copied::whole:
        break;
      case Copied::too_long:
        std::fprintf(stderr,
                     "mzq: %s: a recording that is not a regular file is copied before it "
                     "replays, up to %llu bytes, and this one is longer: replay it from a "
                     "file\n",
                     path.c_str(), static_cast<unsigned long long>(copy_max));
        *status = 2;
        return std::nullopt;
      case Copied::failed:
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

namespace {

// An event line's word that starts with `key=`, its value; "" when none.
std::string field(std::string_view line, std::string_view key) {
  for (std::size_t at = line.find(' '); at != std::string_view::npos; at = line.find(' ', at + 1)) {
    std::string_view word = line.substr(at + 1, line.find(' ', at + 1) - at - 1);
    if (word.size() > key.size() && word.substr(0, key.size()) == key && word[key.size()] == '=')
      return std::string(word.substr(key.size() + 1));
  }
  return "";
}

// "<ms> <name> ...": the name.
std::string_view event_name(std::string_view line) {
  const std::size_t from = line.find(' ');
  if (from == std::string_view::npos) return "";
  const std::size_t to = line.find(' ', from + 1);
  return line.substr(from + 1, to == std::string_view::npos ? to : to - from - 1);
}

// The replay's status, once what it printed is out: output that could not
// be written (a full disk, a closed pipe) is no success.
int printed(int status) {
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return status;
  std::fprintf(stderr, "mzq: the output could not be written: %s\n", std::strerror(errno));
  return 1;
}

std::string seconds(const std::string& ms_text) {
  long long ms = 0;
  for (char ch : ms_text) ms = ms * 10 + (ch - '0');
  char out[32];
  std::snprintf(out, sizeof out, "%lld.%03lld", ms / 1000, ms % 1000);
  return out;
}

}  // namespace

std::string splits_table(const std::vector<std::string>& events) {
  std::string out;
  auto row = [&](std::string_view level, std::string_view difficulty, std::string_view result,
                 std::string_view time) {
    char line[128];
    std::snprintf(line, sizeof line, "%-5.*s  %-10.*s  %-6.*s  %10.*s\n",
                  static_cast<int>(level.size()), level.data(), static_cast<int>(difficulty.size()),
                  difficulty.data(), static_cast<int>(result.size()), result.data(),
                  static_cast<int>(time.size()), time.data());
    out += line;
  };
  row("level", "difficulty", "result", "time");
  for (const std::string& line : events) {
    const std::string_view name = event_name(line);
    if (name != "clear" && name != "fail") continue;
    row(field(line, "level"), field(line, "difficulty"),
        name == "clear" ? std::string("clear") : field(line, "how"), seconds(field(line, "ms")));
  }
  return out;
}

int replay_headless_file(const std::string& path, std::string_view game_version, Size min,
                         bool colors, const std::string& cast_path, Report report) {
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
  if (report == Report::events) {
    for (const std::string& line : run.events) std::printf("%s\n", line.c_str());
    return printed(run.status);
  }
  if (report == Report::splits) {
    const std::string table = splits_table(run.events);
    std::fwrite(table.data(), 1, table.size(), stdout);
    return printed(run.status);
  }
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
