#include "hub/replay.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <variant>

#include "console/replay.h"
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

// Reads a recording made by this version of the game: 0, or 2 (malformed)
// or 3 (another version) with *error saying where.
int check(std::string_view text, std::string_view game_version, Recording* rec,
          std::string* error) {
  auto parsed = parse_recording(text);
  if (auto* bad = std::get_if<RecordingError>(&parsed)) {
    *error = "line " + std::to_string(bad->line) + ": " + bad->what;
    return bad->version ? 3 : 2;
  }
  *rec = std::move(std::get<Recording>(parsed));
  if (rec->game != game_version) {
    *error =
        "line 2: recorded with mzq " + rec->game + ", this is mzq " + std::string(game_version);
    return 3;
  }
  return 0;
}

}  // namespace

Headless replay_headless(std::string_view recording, std::string_view game_version, Size min,
                         bool colors) {
  Headless result;
  Recording rec;
  result.status = check(recording, game_version, &rec, &result.error);
  if (result.status != 0) return result;

  reset_state();
  level8_late_frames = rec.format == 1;
  ReplayConsole con(std::move(rec), min);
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
  result.output = colors ? con.colored_text() : con.shown().text();
  result.output += "save code: " + out(coin, cs[1], cs[2], ac, shop) + "\n";
  std::string saved;
  if (slurp(kSaveFile, &saved)) result.output += "saved: " + saved + "\n";
  return result;
}

namespace {}  // namespace

ReplayFolder::ReplayFolder() {
  std::error_code ec;
  from_ = std::filesystem::current_path(ec);
  dir_ = make_private_folder((std::filesystem::temp_directory_path(ec) / "mzq-replay-").string());
  if (dir_.empty()) return;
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
}

int replay_headless_file(const std::string& path, std::string_view game_version, Size min,
                         bool colors) {
  std::string text;
  if (!slurp(path, &text)) {
    std::fprintf(stderr, "mzq: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    return 1;
  }
  ReplayFolder scratch;
  if (!scratch.ok()) {
    std::fprintf(stderr, "mzq: cannot make a scratch folder for the replay\n");
    return 1;
  }
  Headless run = replay_headless(text, game_version, min, colors);
  std::fwrite(run.output.data(), 1, run.output.size(), stdout);
  std::fflush(stdout);
  if (!run.error.empty()) std::fprintf(stderr, "mzq: %s: %s\n", path.c_str(), run.error.c_str());
  return run.status;
}

std::optional<Recording> load_recording(const std::string& path, std::string_view game_version,
                                        int* status) {
  std::string text;
  if (!slurp(path, &text)) {
    std::fprintf(stderr, "mzq: cannot read %s: %s\n", path.c_str(), std::strerror(errno));
    *status = 1;
    return std::nullopt;
  }
  Recording rec;
  std::string why;
  *status = check(text, game_version, &rec, &why);
  if (*status != 0) {
    std::fprintf(stderr, "mzq: %s: %s\n", path.c_str(), why.c_str());
    return std::nullopt;
  }
  return rec;
}

}  // namespace mzq
