// Splitting one large piece of work (a program text, a picture) over the machine's cores.
// Callers cut the work into independent parts and join the results in order themselves, so
// the output never depends on how many threads ran.
#pragma once

#include <cstddef>
#include <functional>

namespace quorvel::platform {

// Threads worth using for one job: the hardware threads, at least 1 and at most 16. The
// environment variable QUORVEL_THREADS (1..64) overrides it, so a run can be kept serial.
unsigned WorkerCount();

// Runs task(i) for every i in [0, count), on up to WorkerCount() threads including the
// caller's, and returns when all have finished. Tasks must not throw. When no thread can be
// started the remaining tasks run on the caller's thread.
void ParallelFor(std::size_t count, const std::function<void(std::size_t)>& task);

// Runs a and b at the same time (b on a second thread when one can be started; one after the
// other when WorkerCount() is 1) and returns when both have finished.
void RunBoth(const std::function<void()>& a, const std::function<void()>& b);

}  // namespace quorvel::platform
