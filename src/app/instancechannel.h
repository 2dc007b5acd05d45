#pragma once
// The running receiver's door for a second start by the same user: a local socket in a
// folder only that user can enter. The one request it knows is "raise"; the answer says
// whether the running instance brought its window up, so the second start can end quietly
// or fall back to its refusal.
#include <QObject>
#include <QString>
#include <functional>

class QLocalServer;
class QLocalSocket;

namespace tavora {

// The folder (0700, owned by this user) that holds the channel's socket, made when
// missing; empty when it cannot be made or is not private.
QString instanceChannelFolder(const QString& runtimeDirectory);

class InstanceChannel : public QObject {
    Q_OBJECT
public:
    // onRaise runs on this object's thread for every valid request and says whether the
    // window was brought up.
    explicit InstanceChannel(std::function<bool()> onRaise, QObject* parent = nullptr);
    ~InstanceChannel() override;

    // Listens in the folder; only the holder of the single-instance guard calls it, so a
    // socket left by an instance that died is removed first.
    bool listen(const QString& folder);
    QString socketPath() const;

private:
    void accept();
    void read(QLocalSocket* socket);
    void drop(QLocalSocket* socket, const char* why);

    std::function<bool()> raise;
    QLocalServer* server = nullptr;
    int open = 0;
};

enum class RaiseResult { Raised, Declined, Unreachable };

// Asks the running instance to raise its window; waits at most timeoutMs (this is the
// second start, before it has any window of its own).
RaiseResult askRunningInstanceToRaise(const QString& folder, int timeoutMs);

}  // namespace tavora
