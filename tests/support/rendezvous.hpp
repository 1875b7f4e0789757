#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>

namespace kelo2 {

// A meeting point of a fixed number of threads: each waits there until all
// have come. It stands in for std::latch, whose wait the MinGW build's
// libstdc++ (GCC 12, no futex on Windows) makes through a pool of waiters that
// can miss a wake-up: under load, 4 of 40 runs of a test under Wine waited
// there for ever.
class Rendezvous {
public:
    explicit Rendezvous(std::ptrdiff_t count) : _missing(count) {}
    Rendezvous(const Rendezvous&) = delete;
    Rendezvous& operator=(const Rendezvous&) = delete;

    void arrive_and_wait() {
        std::unique_lock lock(_mutex);
        if (--_missing == 0) {
            _all_here.notify_all();
            return;
        }
        _all_here.wait(lock, [this] { return _missing == 0; });
    }

private:
    std::mutex _mutex;
    std::condition_variable _all_here;
    std::ptrdiff_t _missing;
};

}  // namespace kelo2
