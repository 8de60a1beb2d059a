// Work spread over threads.
#pragma once

#include <stddef.h>

#include <atomic>
#include <functional>
#include <thread>
#include <vector>

namespace corvel_test {

// Runs job(0) .. job(count - 1) on up to threads threads. Jobs must not use GoogleTest
// assertions (they are not thread-safe in this build): they record what they saw instead.
inline void ParallelFor(size_t count, unsigned threads, const std::function<void(size_t)>& job) {
    std::atomic<size_t> next(0);
    std::vector<std::thread> workers;
    for (unsigned t = 0; t < threads && t < count; ++t)
        workers.emplace_back([&] {
            for (size_t i = next++; i < count; i = next++) job(i);
        });
    for (std::thread& worker : workers) worker.join();
}

}  // namespace corvel_test
