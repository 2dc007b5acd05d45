#pragma once
// A mutex that hands itself over in the order of arrival. The input lock is taken per
// typed character by one sender while others wait for a single event; with a plain
// mutex the typist could take it again at once, over and over, and starve them.
// Standard primitives: the thread checker cannot follow Qt's wait, which releases its
// mutex inside the Qt library.
#include <condition_variable>
#include <cstdint>
#include <mutex>

class FairMutex {
public:
    void lock() {
        std::unique_lock guard(mutex);
        const uint64_t ticket = nextTicket++;
        turn.wait(guard, [&] { return ticket == serving; });
    }
    void unlock() {
        std::lock_guard guard(mutex);
        ++serving;
        turn.notify_all();
    }

private:
    std::mutex mutex;
    std::condition_variable turn;
    uint64_t nextTicket = 0;
    uint64_t serving = 0;
};
