// Threads that work beside the one that takes the signals.
#pragma once

#include <pthread.h>
#include <signal.h>

namespace tpgsim {

// Blocks every signal on the calling thread, so that SIGINT and SIGTERM reach the thread
// that waits for them, not a worker that happens to run when they come.
inline void BlockSignalsOnThisThread() {
  sigset_t all;
  sigfillset(&all);
  ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
}

}  // namespace tpgsim
