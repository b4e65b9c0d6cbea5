// The session over either real console: a recording taps what the back end
// reads, a replay takes the keyboard's place.
#include <cstdlib>

#include "console/keystate.h"
#include "console/overlay.h"
#include "platform/files.h"
#include "platform/terminal.h"

namespace mzq {

void ModelConsole::begin(bool releases, Size size) {
  const KeyModel model = releases ? KeyModel::held : KeyModel::press_only;
  input_.keys().set_model(replaying() ? session_->key_model() : model);
  if (session_ == nullptr || replaying()) return;
  session_->mode(model);
  recorded_releases_ = releases;
  tapping_ = true;
  note_size(size.cols, size.rows);
  for (const TimedKey& k : input_.queue()) session_->key(k.ev);  // typed while it started
}

void ModelConsole::note_size(int cols, int rows) {
  if (!tapping_ || (cols == tapped_cols_ && rows == tapped_rows_)) return;
  tapped_cols_ = cols;
  tapped_rows_ = rows;
  session_->size(cols, rows);
}

// Keeps a recording's mode up with the key state, which leaves the held-key
// model once the back end shows that its releases are not coming.
void ModelConsole::note_model() {
  if (!tapping_ || !recorded_releases_ || input_.keys().model() == KeyModel::held) return;
  recorded_releases_ = false;
  session_->mode(KeyModel::press_only);
}

void ModelConsole::end_session() {
  if (session_ != nullptr) session_->finish();
}

// Waits up to `timeout_ms` of the game's clock for input. Never spins: a
// replay with nothing left to replay waits on the keyboard alone.
void ModelConsole::pump(std::int64_t timeout_ms) {
  if (std::int64_t due = due_ms(); due >= 0 && (timeout_ms < 0 || due < timeout_ms))
    timeout_ms = due;
  int wait = timeout_ms < 0 ? -1 : static_cast<int>(std::min<std::int64_t>(timeout_ms, 1 << 30));
  // The session's clock stands still while the game is held: a replay of it
  // sees no time pass there.
  const bool timed = session_ != nullptr && !held_;
  if (timed) {
    std::int64_t until = replaying() ? session_->next_at() : -1;
    if (replaying() && until < 0 && timeout_ms < 0) end_of_replay();
    wait = session_->begin_wait(timeout_ms, until, real_ms());
  }
  wait_input(wait);
  if (timed) session_->end_wait(real_ms());
  // Each at the clock's reading once the wait is over, as the game sees it.
  for (KeyEvent& e : read_) deliver(std::move(e));
  read_.clear();
  if (replaying() && !held_) {
    KeyEvent e;
    std::int64_t at = 0;
    while (session_->take(&e, &at)) {
      if (is_interrupt(e)) {
        end_of_replay();  // the recorded game ends here; the viewer's key ends the replay
        continue;
      }
      input_.push(std::move(e), at);
    }
  }
}

void ModelConsole::take(KeyEvent e) { read_.push_back(std::move(e)); }

void ModelConsole::deliver(KeyEvent e) {
  if (replaying()) {
    if (is_interrupt(e)) input_.interrupt();
    if (replay_over_ && ends_wait(e)) input_.stop(GameExit{0, {}});
    return;
  }
  // What the too-small notice throws away never reached the game.
  const bool tap = tapping_ && (!held_ || e.kind == KeyEvent::release || is_interrupt(e));
  KeyEvent copy = tap ? e : KeyEvent{};
  if (input_.push(std::move(e), clock_ms()) && tap) session_->key(copy);
}

void ModelConsole::end_of_replay() {
  if (replay_over_) return;
  replay_over_ = true;
  say_replay_over();
}

std::int64_t ModelConsole::clock_seconds() {
  std::int64_t real = Console::clock_seconds();
  return session_ ? session_->clock_seconds(real) : real;
}

UpdateCheck ModelConsole::check_update(const std::function<UpdateCheck()>& live) {
  return session_ ? session_->check_update(*this, live) : live();
}

// A replay opens nothing.
void ModelConsole::open_page(const std::string& /*address*/, const std::function<void()>& live) {
  if (!replaying()) live();
}

void ModelConsole::drawn_message_box(std::string_view text, std::string_view caption) {
  flush();
  auto draw = [&] {
    Screen box = screen_;
    draw_message_box(box, window(), text, caption);
    present(box, false);
  };
  draw();
  input_.message_box([this] { note_model(); },
                     [&] {
                       if (box_resized()) draw();
                     });
  flush();
}

void ModelConsole::too_small() {
  hold_session(true);
  struct Down {
    ModelConsole& con;
    ~Down() { con.hold_session(false); }
  } down{*this};
  for (Size shown{-1, -1};;) {
    take_size();
    if (fits()) break;
    if (Size now = window(); now.cols != shown.cols || now.rows != shown.rows) {
      shown = now;
      Size size = notice_size();
      Screen notice(size.cols, size.rows);
      draw_too_small(notice, min_, now);
      present(notice, false);
    }
    if (input_.at_end()) throw GameExit{0, {}};
    auto& queue = input_.queue();
    std::size_t keep = queue.size();
    pump(size_poll_ms());
    input_.check();
    while (queue.size() > keep) {
      if (queue.back().ev.kind == KeyEvent::release) input_.keys().apply(queue.back().ev);
      queue.pop_back();
    }
  }
}

// A replay tells nothing: what it plays was told when it was played.
void ModelConsole::tell(std::string_view event) {
  if (replaying()) return;
  if (session_ != nullptr) session_->event(event);
  if (const char* browser = std::getenv("MZQ_BROWSER"); browser != nullptr && *browser != '\0')
    append_line("browser.events", std::to_string(clock_ms()) + " " + std::string(event) + "\n");
}

TickOrder ModelConsole::tick_order() const {
  return session_ ? session_->tick_order() : TickOrder::frame_after_sample;
}

}  // namespace mzq
