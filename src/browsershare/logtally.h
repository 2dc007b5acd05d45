#pragma once
// Counts repeated events of one kind (dropped messages, refused connections) for a
// log that says how many without a line per event: at most one line a second.
#include <QElapsedTimer>
#include <QtGlobal>

class LogTally {
public:
    static constexpr qint64 kIntervalMs = 1000;

    // Counts one; returns the count to log now, or 0 while the last line is younger
    // than a second.
    qint64 add() {
        ++total_;
        if (last_.isValid() && last_.elapsed() < kIntervalMs) return 0;
        last_.start();
        logged_ = total_;
        return total_;
    }
    qint64 total() const { return total_; }
    // Counted since the last line returned by add().
    qint64 unlogged() const { return total_ - logged_; }

private:
    QElapsedTimer last_;
    qint64 total_ = 0;
    qint64 logged_ = 0;
};
