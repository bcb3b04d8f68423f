#pragma once

#include <functional>

namespace platform::operations {

// True on the process's main thread (the thread that ran static initialisation), the one
// that drains the main queue.
bool isMainThread();

// Runs the work on the main thread: directly when called there, otherwise queued on the main
// queue, blocking the caller until it has run.
void performOnMainThread(const std::function<void()>& work);

}  // namespace platform::operations
