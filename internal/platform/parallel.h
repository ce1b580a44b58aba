// Splitting one large piece of work (a program text, a picture) over the machine's cores.
// Callers cut the work into independent parts and join the results in order themselves, so
// the output never depends on how many threads ran.
#pragma once

#include <cstddef>
#include <functional>

namespace quorvel::platform {

// Threads worth using for one job: the hardware threads, at least 1 and at most 4, however
// busy the machine is. The environment variable QUORVEL_THREADS (1..64) overrides it, so a run
// can be kept serial (or spread wider, up to the shared pool's threads: one fewer than the
// hardware's, at most 15, besides the caller).
unsigned WorkerCount();

// While one lives, work this thread starts (ParallelFor, RunBoth) runs on this thread alone and
// WorkerCount() is 1 here: for work beside a longer stretch that the other threads are busy
// with, where helpers would only add their cost.
class OneThreadScope {
 public:
  OneThreadScope();
  ~OneThreadScope();
  OneThreadScope(const OneThreadScope&) = delete;
  OneThreadScope& operator=(const OneThreadScope&) = delete;
};

// Runs task(i) for every i in [0, count), on up to WorkerCount() threads including the
// caller's, and returns when all have finished. Tasks must not throw. The other threads are
// helpers of one pool the whole process shares (one fewer than the cores, started once):
// a call gets only helpers that are idle, and calls made at the same time or from inside a
// task share them, so the machine is never asked for more threads than it has cores, and
// tasks the helpers do not take run on the caller's thread.
void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& task);

// Runs a and b at the same time (b on an idle helper when there is one; one after the other
// on the caller's thread otherwise, and when WorkerCount() is 1) and returns when both have
// finished.
void RunBoth(const std::function<void()>& a, const std::function<void()>& b);

}  // namespace quorvel::platform
