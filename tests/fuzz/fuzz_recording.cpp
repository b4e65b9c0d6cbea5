// Fuzz target: any file either reads as a recording whose every entry writes
// back to a line that reads as the same entry (a cut last line left out), or
// is refused with a line number inside the file.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>

#include "console/recording.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace mzq;
  std::string_view text(reinterpret_cast<const char*>(data), size);
  auto parsed = parse_recording(text);
  if (auto* bad = std::get_if<RecordingError>(&parsed)) {
    int lines = 1;
    for (char ch : text) lines += ch == '\n';
    if (bad->line < 1 || bad->line > lines || bad->what.empty()) std::abort();
    return 0;
  }
  const Recording& rec = std::get<Recording>(parsed);
  std::string again = recording_start(rec.game);
  for (const Entry& e : rec.entries) again += format_entry(e) + "\n";
  auto reparsed = parse_recording(again);
  if (!std::holds_alternative<Recording>(reparsed)) std::abort();
  const Recording& back = std::get<Recording>(reparsed);
  if (back.game != rec.game || back.entries.size() != rec.entries.size()) std::abort();
  for (std::size_t i = 0; i < rec.entries.size(); ++i) {
    const Entry &a = rec.entries[i], &b = back.entries[i];
    if (a.kind != b.kind || a.at != b.at || !(a.ev == b.ev) || a.cols != b.cols ||
        a.rows != b.rows || a.model != b.model || a.seconds != b.seconds ||
        a.check.outcome != b.check.outcome || a.check.line != b.check.line)
      std::abort();
  }
  return 0;
}
