// The input loop over a back end's pump.
#include "console/input.h"

#include "console/line_editor.h"

namespace mzq {

bool is_interrupt(const KeyEvent& e) {
  return (e.kind == KeyEvent::press || e.kind == KeyEvent::repeat) && e.vk == 'C' && e.ctrl() &&
         (e.mods & kModAlt) == 0;
}

bool InputLoop::push(KeyEvent e, std::int64_t at) {
  if (is_interrupt(e)) interrupted_ = true;
  if (!room_for(queue_, e)) return false;
  queue_.push_back({std::move(e), at});
  return true;
}

void InputLoop::stop(GameExit exit) {
  if (!stop_) stop_ = std::move(exit);
}

void InputLoop::check() const {
  if (interrupted_) throw GameExit{130, {}};
  if (stop_) throw *stop_;
}

void InputLoop::next(std::int64_t timeout_ms) {
  source_.pump(timeout_ms);
  check();
  source_.between();
}

void InputLoop::wait_key() {
  check();
  keys_.begin_wait();
  while (!keys_.wait(queue_, source_.clock_ms())) {
    if (eof_) throw GameExit{0, {}};
    next(-1);
  }
  if (keys_.model() == KeyModel::held) {
    source_.pump(0);  // what arrived with the key that ended the wait
    check();
    keys_.take_chord(queue_, source_.clock_ms());
  }
}

void InputLoop::poll_keys() {
  next(0);
  keys_.poll(queue_, source_.clock_ms());
}

void InputLoop::sleep_ms(std::int64_t ms) {
  check();
  std::int64_t deadline = source_.clock_ms() + ms;
  for (;;) {
    std::int64_t left = deadline - source_.clock_ms();
    if (left <= 0) return;
    next(left);  // keys typed meanwhile are queued; Ctrl+C ends the game at once
  }
}

std::optional<std::string> InputLoop::read_line(Screen& model, int color,
                                                const std::function<void()>& draw) {
  check();
  if (eof_ && queue_.empty()) return std::nullopt;
  // Whatever happens to a key while it types, the line takes its press: its
  // release may come now or never, so no held key is trusted once it is over.
  struct Forget {
    KeyState& keys;
    ~Forget() { keys.forget(keys.model() == KeyModel::held); }
  } forget{keys_};
  LineEditor editor(model);
  for (;;) {
    const LineEditor::Result r = editor.feed_all(queue_, color);
    if (r == LineEditor::entered) {
      draw();
      return editor.line();
    }
    if (r == LineEditor::edited) draw();
    if (eof_) {
      if (editor.line().empty()) return std::nullopt;
      return editor.line();
    }
    next(-1);
  }
}

void InputLoop::message_box(const std::function<void()>& taken,
                            const std::function<void()>& waited) {
  for (;;) {
    const bool dismissed = keys_.dismiss_box(queue_);
    if (taken) taken();
    if (dismissed) break;
    if (eof_) throw GameExit{0, {}};
    source_.pump(-1);
    check();
    if (waited) waited();
  }
  keys_.forget(false);
}

}  // namespace mzq
