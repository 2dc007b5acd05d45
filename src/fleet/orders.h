#pragma once
// Carries out the console's commands on the GUI thread, through the same paths as the
// receiver's own controls and the moderator page, and answers each on the reply topic.
#include <QElapsedTimer>
#include <QObject>

#include "fleet/fleetcommand.h"

namespace fleet {

class Link;

class Orders : public QObject {
    Q_OBJECT
public:
    static constexpr int kScreenshotGapMs = 5000;
    static constexpr int kScreenshotMaxWidth = 1280;

    Orders(Link* link, QObject* parent);
    void run(const Command& command);  // GUI thread

private:
    QString set(const Command& command);
    QString screenshot();
    void answer(const QString& id, bool ok, const QString& outcome);

    Link* link_;
    QElapsedTimer lastScreenshot_;
};

// Set by the restart command; main() then starts the program again in place.
bool restartAsked();
[[noreturn]] void restartNow(char** argv);

}  // namespace fleet
