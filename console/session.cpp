/*
 * Moves a session's clock forward through waits and hands out a replay's recorded entries once
 * that clock reaches them. begin_wait stores the start and deadline that end_wait reads, so the
 * two must be called in pairs.
 */
#include "console/session.h"

#include <algorithm>
#include <cmath>

namespace mzq {

// ---- the clock ----

int Session::begin_wait(std::int64_t timeout, std::int64_t until, std::int64_t real_now) {
  wait_from_ = now_;
  wait_real_ = real_now;
  wait_to_ = timeout < 0 ? -1 : now_ + timeout;
  // A bound already past is raised to now, so the wait is 0 and not a negative number, which would
  // read as no limit.
  if (until >= 0 && (wait_to_ < 0 || until < wait_to_)) wait_to_ = std::max(until, now_);
  if (wait_to_ < 0) return -1;
  // At speed 2, 500 ms of session time is 250 real ms; rounding up keeps the wait from ending
  // short of its deadline.
  double real = std::ceil(static_cast<double>(wait_to_ - now_) / speed_);
  return static_cast<int>(std::min(real, 1e9));
}

void Session::end_wait(std::int64_t real_now) {
  auto passed = static_cast<std::int64_t>(static_cast<double>(real_now - wait_real_) * speed_);
  now_ = wait_from_ + std::max<std::int64_t>(passed, 0);
  // Waking late must not carry the clock past the deadline.
  if (wait_to_ >= 0 && now_ > wait_to_) now_ = wait_to_;
}

// ---- replay over the terminal ----

std::int64_t TerminalReplay::clock_seconds(std::int64_t real) {
  return clocks_.read(now()).value_or(real);  // the machine's past the recording's end
}

std::int64_t TerminalReplay::next_at() const {
  const Entry* e = keys_.find(Entry::key);
  return e != nullptr ? e->at : -1;
}

bool TerminalReplay::take(KeyEvent* out, std::int64_t* at) {
  const Entry* e = keys_.find(Entry::key);
  if (e == nullptr || e->at > now()) return false;
  *at = e->at;
  *out = e->ev;
  keys_.pop();
  return true;
}

UpdateCheck TerminalReplay::check_update(Console& con, const std::function<UpdateCheck()>&) {
  const Entry* e = updates_.find(Entry::update);
  if (e == nullptr) return {};
  const std::int64_t at = e->at;
  UpdateCheck check = e->check;
  updates_.pop();
  if (at > con.now_ms()) con.sleep_ms(at - con.now_ms());
  return check;
}

}  // namespace mzq
