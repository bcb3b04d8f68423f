#pragma once

#include <cstddef>
#include <functional>

namespace nerith {

// The processors the calling thread may run on (its affinity, which a container or taskset can
// make fewer than the machine has); at least 1.
unsigned availableProcessorCount();

// The threads that the module's own parallel work uses at most, the calling thread included:
// beyond a few, file-system and allocator work stops getting faster.
unsigned moduleThreadCount();

// Calls task(0) ... task(count - 1), each index once, on the calling thread and up to
// moduleThreadCount() - 1 short-lived helpers; returns when all are done. The first
// exception a task throws is rethrown here after the others have finished.
void performConcurrently(size_t count, const std::function<void(size_t)>& task);

}  // namespace nerith
