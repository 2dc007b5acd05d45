#pragma once
// A failure that comes back every few seconds (a broadcast that cannot be sent) is worth
// one log line, not one per attempt: this says when a line is due. The first failure is
// reported, then nothing while the same failure repeats; a different failure or the
// first success after failures is reported with how many attempts failed meanwhile.

#include <QString>

namespace tavora {
class RepeatedFailure {
public:
    // `what` names the action ("presence: broadcast"). Returns the line to log for this
    // attempt's outcome, or an empty string when nothing new happened.
    explicit RepeatedFailure(QString what) : what_(std::move(what)) {}
    QString failed(const QString& reason);
    QString succeeded();

private:
    QString what_;
    QString reason_;  // the failure being repeated; empty while things work
    int count_ = 0;   // attempts failed with it so far
};
}  // namespace tavora
