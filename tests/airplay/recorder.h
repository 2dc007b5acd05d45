/*
 * Stands in for the application behind the library's callbacks and stores what it is told, so
 * tests can wait for it and inspect it. Most callbacks become an Event through add(), while audio
 * data goes to blockLengths and pcm. One mutex guards these containers and one condition variable
 * wakes the waiting test. A Recorder has to outlive the use of its callback table, which points
 * back to it.
 */
#pragma once
// A callback table that records what the library reports, for the tests.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "airplay/lib/raop.h"

struct Recorder {
    struct Event {
        explicit Event(std::string w, std::string a_ = "", std::string b_ = "", std::string c_ = "",
                       int k = -1)
            : what(std::move(w)), a(std::move(a_)), b(std::move(b_)), c(std::move(c_)), kind(k) {}
        std::string what;
        // What these slots hold depends on the event: for "audioInit" u1 to u3 are bits, channels
        // and rate, for "progress" the three positions in the order received.
        std::string a, b, c;
        int kind = -1;
        float value = 0;
        unsigned u1 = 0, u2 = 0, u3 = 0;
        std::thread::id thread;
    };
    std::mutex m;
    std::condition_variable cv;
    std::vector<Event> events;
    std::vector<int> blockLengths;
    std::vector<unsigned char> pcm;
    // Only its address matters: audio_process ignores blocks that come with any other session
    // pointer.
    int session = 0;  // address handed out by audio_init

    // The video callbacks get no cls argument and find their recorder here. The newest one
    // constructed wins, and destroying any recorder clears the pointer, so tests should keep one
    // alive at a time.
    static Recorder*& current() {
        static Recorder* r = nullptr;
        return r;
    }
    Recorder() { current() = this; }
    ~Recorder() { current() = nullptr; }

    void add(Event e) {
        // Taken on the calling thread, so a test can tell which thread a callback ran on.
        e.thread = std::this_thread::get_id();
        std::lock_guard<std::mutex> g(m);
        events.push_back(e);
        cv.notify_all();
    }
    // Returns copies, so the result stays valid while callbacks go on adding events.
    std::vector<Event> named(const std::string& what) {
        std::lock_guard<std::mutex> g(m);
        std::vector<Event> out;
        for (auto& e : events)
            if (e.what == what) out.push_back(e);
        return out;
    }
    // Counts all matching events since construction, not just new ones: to await a second "start",
    // pass 2. Events already recorded satisfy it at once, and false means the time ran out.
    bool waitFor(const std::string& what, size_t count = 1, int ms = 3000) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::milliseconds(ms), [&] {
            size_t n = 0;
            for (auto& e : events)
                if (e.what == what) n++;
            return n >= count;
        });
    }
    bool waitForBlocks(size_t count, int ms = 5000) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::milliseconds(ms),
                           [&] { return blockLengths.size() >= count; });
    }

    raop_callbacks_t callbacks() {
        raop_callbacks_t cb{};
        cb.cls = this;
        // The lambdas capture nothing because the table takes plain function pointers.
        cb.video_setConnectionInfo = [](const char* name, const char* mac, const char* ip,
                                        int kind) {
            current()->add(Event{"connectionInfo", name, mac, ip, kind});
        };
        cb.video_setClientType = [](const char* ip, int kind) {
            current()->add(Event{"clientType", ip, "", "", kind});
        };
        cb.video_start = [](const char* ip) { current()->add(Event{"start", ip}); };
        cb.video_stop = [](const char* ip) { current()->add(Event{"stop", ip}); };
        cb.video_options = [](const char* ip) { current()->add(Event{"options", ip}); };
        cb.audio_init = [](void* cls, int bits, int channels, int rate) -> void* {
            auto* r = static_cast<Recorder*>(cls);
            Event e{"audioInit"};
            e.u1 = unsigned(bits);
            e.u2 = unsigned(channels);
            e.u3 = unsigned(rate);
            r->add(e);
            return &r->session;
        };
        cb.audio_process = [](void* cls, void* session, const void* buffer, int len) {
            auto* r = static_cast<Recorder*>(cls);
            if (session != &r->session) return;
            // Locks here instead of calling add(), since audio blocks are no events: waitFor never
            // sees them, waitForBlocks does.
            std::lock_guard<std::mutex> g(r->m);
            r->blockLengths.push_back(len);
            auto* p = static_cast<const unsigned char*>(buffer);
            r->pcm.insert(r->pcm.end(), p, p + len);
            r->cv.notify_all();
        };
        cb.audio_destroy = [](void* cls, void*) {
            static_cast<Recorder*>(cls)->add(Event{"audioDestroy"});
        };
        cb.audio_flush = [](void* cls, void*) {
            static_cast<Recorder*>(cls)->add(Event{"audioFlush"});
        };
        cb.audio_set_volume = [](void* cls, void*, float v) {
            Event e{"volume"};
            e.value = v;
            static_cast<Recorder*>(cls)->add(e);
        };
        cb.audio_set_metadata = [](void* cls, void*, const void* b, int len) {
            // Built from pointer and length, so zero bytes inside the data are kept.
            static_cast<Recorder*>(cls)->add(
                Event{"metadata", std::string(static_cast<const char*>(b), size_t(len))});
        };
        cb.audio_set_coverart = [](void* cls, void*, const void* b, int len) {
            static_cast<Recorder*>(cls)->add(
                Event{"coverart", std::string(static_cast<const char*>(b), size_t(len))});
        };
        cb.audio_set_progress = [](void* cls, void*, unsigned s, unsigned c, unsigned e) {
            Event ev{"progress"};
            ev.u1 = s;
            ev.u2 = c;
            ev.u3 = e;
            static_cast<Recorder*>(cls)->add(ev);
        };
        return cb;
    }
};
