// Signals held back for a scope, so that what is done meanwhile (a temporary
// file made and renamed, a handler and the data it reads set) is never cut
// in half by one that ends the process; it is taken once the scope ends.
#pragma once

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace mzq {

#ifdef _WIN32
class SignalsHeld {  // no such signals
 public:
  SignalsHeld() {}
  ~SignalsHeld() {}
};
#else
class SignalsHeld {
 public:
  SignalsHeld() {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, &old_);
  }
  ~SignalsHeld() { pthread_sigmask(SIG_SETMASK, &old_, nullptr); }
  SignalsHeld(const SignalsHeld&) = delete;
  SignalsHeld& operator=(const SignalsHeld&) = delete;

 private:
  sigset_t old_;
};
#endif

}  // namespace mzq
