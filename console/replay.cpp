#include "console/replay.h"

#include <algorithm>
#include <vector>

#include "console/line_editor.h"

namespace mzq {

namespace {

bool is_interrupt(const KeyEvent& e) {
  return (e.kind == KeyEvent::press || e.kind == KeyEvent::repeat) && e.vk == 'C' && e.ctrl() &&
         (e.mods & kModAlt) == 0;
}

}  // namespace

ReplayConsole::ReplayConsole(Recording rec, Size min)
    : rec_(std::move(rec)), min_(min), screen_(min.cols, min.rows) {
  for (const Entry& e : rec_.entries) {
    end_at_ = e.at;
    end_line_ = e.line;
  }
  feed();  // the size and mode at the start
}

bool ReplayConsole::keys_left() const {
  for (std::size_t i = next_; i < rec_.entries.size(); ++i) {
    if (rec_.entries[i].kind == Entry::key) return true;
  }
  return false;
}

std::string ReplayConsole::where() const {
  return "line " + std::to_string(end_line_) + ", " + std::to_string(end_at_) + " ms";
}

void ReplayConsole::feed(bool one_key) {
  while (next_ < rec_.entries.size() && rec_.entries[next_].at <= now_) {
    const Entry& e = rec_.entries[next_++];
    switch (e.kind) {
      case Entry::key:
        if (is_interrupt(e.ev)) interrupted_ = true;
        queue_.push_back({e.ev, e.at});
        keyed_ = true;
        break;
      case Entry::size: {
        term_ = {e.cols, e.rows};
        Size size = model_size({e.cols, e.rows}, min_);
        screen_.reshape(size.cols, size.rows);
        break;
      }
      case Entry::mode:
        // A mode after the first key notes that the key state left the
        // held-key model. It does so again here, by itself, at the key that
        // showed releases were lost: this entry may be read before that key
        // is taken.
        if (!keyed_) keys_.set_kitty(e.kitty);
        break;
      case Entry::clock:
      case Entry::end:
        break;
    }
    if (one_key && e.kind == Entry::key) return;
  }
}

void ReplayConsole::block() {
  if (!keys_left()) throw ReplayEnd{};
  now_ = std::max(now_, rec_.entries[next_].at);
  // One key at a time: what the terminal read later (a size change while the
  // game was stopped, at the same moment by its clock) comes after the game
  // has acted on the key.
  feed(true);
}

void ReplayConsole::wait_key() {
  check_interrupt();
  keys_.begin_wait();
  while (!keys_.wait(queue_, now_)) {
    block();
    check_interrupt();
  }
  if (keys_.kitty()) {
    feed();
    check_interrupt();
    keys_.take_chord(queue_, now_);
  }
}

void ReplayConsole::poll_keys() {
  feed();
  check_interrupt();
  keys_.poll(queue_, now_);
}

void ReplayConsole::sleep_ms(std::int64_t ms) {
  check_interrupt();
  const std::int64_t until = now_ + ms;
  while (next_ < rec_.entries.size() && rec_.entries[next_].at <= until) {
    now_ = std::max(now_, rec_.entries[next_].at);
    feed();
    check_interrupt();  // Ctrl+C ends a sleep at once
  }
  if (!keys_left() && until > end_at_)
    throw ReplayMisfit{"the recording ends (" + where() +
                       ") while the game does not wait for input"};
  now_ = until;
}

std::int64_t ReplayConsole::clock_seconds() {
  while (clock_ < rec_.entries.size() && rec_.entries[clock_].kind != Entry::clock) ++clock_;
  if (clock_ < rec_.entries.size()) {
    seconds_ = rec_.entries[clock_++].seconds;
  } else if (keys_left()) {
    throw ReplayMisfit{"the game reads the clock at " + std::to_string(now_) +
                       " ms and the recording holds no reading for it"};
  }
  return seconds_;
}

std::optional<std::string> ReplayConsole::read_line() {
  check_interrupt();
  LineEditor editor(screen_);
  auto done = [&] { keys_.forget(keys_.kitty()); };
  try {
    for (;;) {
      while (!queue_.empty()) {
        KeyEvent e = std::move(queue_.front().ev);
        queue_.pop_front();
        if (editor.feed(e, color_) == LineEditor::entered) {
          done();
          return editor.line();
        }
      }
      block();
      check_interrupt();
    }
  } catch (...) {
    done();
    throw;
  }
}

void ReplayConsole::message_box(std::string_view text, std::string_view caption) {
  box_up_ = true;  // until dismissed: a replay that ends here shows it
  box_text_ = text;
  box_caption_ = caption;
  for (;;) {
    if (keys_.dismiss_box(queue_)) break;
    block();
    check_interrupt();
  }
  box_up_ = false;
  keys_.forget(false);  // the key that closed the box is not a game key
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
