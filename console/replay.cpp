#include "console/replay.h"

#include <algorithm>
#include <vector>

namespace mzq {

ReplayConsole::ReplayConsole(const RecordingSource& source, const RecordingInfo& info, Size min)
    : ScreenConsole(min.cols, min.rows),
      info_(info),
      min_(min),
      next_(source, info),
      updates_(source, info),
      clocks_(source, info) {
  feed();  // the size and mode at the start
}

bool ReplayConsole::keys_left() const { return next_.index() <= info_.last_key; }

std::string ReplayConsole::where() const {
  return "line " + std::to_string(info_.end_line) + ", " + std::to_string(info_.end_at) + " ms";
}

void ReplayConsole::feed(bool one_key) {
  for (const Entry* next = next_.peek(); next != nullptr && next->at <= now_; next = next_.peek()) {
    const Entry& e = *next;
    const bool key = e.kind == Entry::key;
    switch (e.kind) {
      case Entry::key:
        input_.push(e.ev, e.at);  // bounded as on the terminal; Ctrl+C ends the game
        keyed_ = true;
        break;
      case Entry::size: {
        term_ = {e.cols, e.rows};
        Size size = model_size({e.cols, e.rows}, min_);
        screen_.reshape(size.cols, size.rows);
        renderer_.resize(std::min(e.cols, kMaxSize.cols), std::min(e.rows, kMaxSize.rows));
        if (cast_ != nullptr) {
          cast_->resize(e.at, renderer_.cols(), renderer_.rows());
          present();  // the terminal redraws at once
        }
        break;
      }
      case Entry::mode:
        // A mode after the first key notes that the key state left the
        // held-key model. It does so again here, by itself, at the key that
        // showed releases were lost: this entry may be read before that key
        // is taken.
        if (!keyed_) input_.keys().set_model(e.model);
        break;
      case Entry::clock:
      case Entry::update:
      case Entry::end:
      case Entry::event:  // told again by the game as it plays
        break;
    }
    next_.pop();
    if (one_key && key) return;
  }
}

void ReplayConsole::pump(std::int64_t timeout_ms) {
  const Entry* next = next_.peek();
  if (timeout_ms < 0) {
    if (!keys_left()) {
      over_ = true;
      throw ReplayEnd{};
    }
    if (next != nullptr) now_ = std::max(now_, next->at);
    // One key at a time: what the terminal read later (a size change while
    // the game was stopped, at the same moment by its clock) comes after the
    // game has acted on the key.
    feed(true);
    return;
  }
  const std::int64_t until = now_ + timeout_ms;
  if (next != nullptr && next->at <= until) {
    now_ = std::max(now_, next->at);
    feed();
    return;
  }
  if (timeout_ms > 0 && !keys_left() && until > info_.end_at)
    throw ReplayMisfit{"the recording ends (" + where() +
                       ") while the game does not wait for input"};
  now_ = until;
}

std::int64_t ReplayConsole::clock_seconds() {
  if (std::optional<std::int64_t> seconds = clocks_.read(now_)) {
    seconds_ = *seconds;
  } else if (keys_left()) {
    throw ReplayMisfit{"the game reads the clock at " + std::to_string(now_) +
                       " ms and the recording holds no reading for it"};
  }
  return seconds_;
}

void ReplayConsole::tell(std::string_view event) {
  if (over_ && !info_.ended) return;
  events_.push_back(std::to_string(now_ms()) + " " + std::string(event));
}

void ReplayConsole::message_box(std::string_view text, std::string_view caption) {
  present();
  box_up_ = true;  // until dismissed: a replay that ends here shows it
  box_text_ = text;
  box_caption_ = caption;
  present();
  input_.message_box({}, {});
  box_up_ = false;
  present();
}

void ReplayConsole::present() {
  if (cast_ == nullptr) return;
  if (!box_up_ && !shows_all(screen_, cursor_, term_)) {
    // What the terminal shows instead, until the window is large enough.
    Screen notice(renderer_.cols(), renderer_.rows());
    draw_too_small(notice, min_, term_);
    cast_->output(now_, renderer_.frame(notice, false));
    return;
  }
  cast_->output(now_, renderer_.frame(shown(), cursor_ && !box_up_));
}

// The recorded outcome at its time, the keys meanwhile taken as the fetch
// took them; a recording that holds none replays a failed check.
UpdateCheck ReplayConsole::check_update(const std::function<UpdateCheck()>& /*live*/) {
  const Entry* e = updates_.find(Entry::update);
  if (e == nullptr) return {};
  const std::int64_t at = e->at;
  UpdateCheck check = e->check;
  updates_.pop();
  if (at > now_) sleep_ms(at - now_);
  return check;
}

void ReplayConsole::open_page(const std::string& address, const std::function<void()>& /*live*/) {
  page_ = address;
}

Screen ReplayConsole::shown() const {
  Screen out = screen_;
  if (box_up_) draw_message_box(out, term_, box_text_, box_caption_);
  return out;
}

std::string ReplayConsole::colored_text() const {
  const Screen screen = shown();
  std::vector<std::string> rows;
  for (int r = 0; r < screen.rows(); ++r) {
    std::string row;
    std::size_t kept = 0;
    int color = 7;
    for (const Cell& cell : screen.line(r)) {
      if (cell.glyph != " " && !cell.glyph.empty() && cell.color != color) {
        color = cell.color;
        row += "{" + std::to_string(color) + "}";
      }
      row += cell.glyph;
      if (cell.glyph != " ") kept = row.size();
    }
    row.resize(kept);
    rows.push_back(row);
  }
  while (!rows.empty() && rows.back().empty()) rows.pop_back();
  std::string out;
  for (const std::string& row : rows) out += row + "\n";
  return out;
}

}  // namespace mzq
