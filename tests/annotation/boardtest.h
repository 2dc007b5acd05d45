#pragma once
// Shared pieces of the board tests: real pointer input through xdotool (run while
// this thread keeps serving its events, so press and release times are real), screen
// shots and colour checks.
#include <QProcess>
#include <QStringList>

#include "../presentation/guitest.h"

namespace boardtest {

// Runs xdotool with the given command chain and serves events until it ends.
inline bool xdo(const QStringList& args) {
    QProcess p;
    p.start(QStringLiteral("xdotool"), args);
    if (!p.waitForStarted(5000)) return false;
    if (!waitFor([&] { return p.state() == QProcess::NotRunning; }, 20000)) return false;
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

inline QStringList at(QPoint p) {
    return {QStringLiteral("mousemove"), QString::number(p.x()), QString::number(p.y())};
}

inline bool click(QPoint p) {
    return xdo(at(p) + QStringList{QStringLiteral("click"), QStringLiteral("1")});
}

// Press at the first point, move through the others, release at the last.
inline bool drag(const std::vector<QPoint>& points) {
    QStringList args =
        at(points.front()) + QStringList{QStringLiteral("mousedown"), QStringLiteral("1")};
    for (size_t i = 1; i < points.size(); ++i)
        args += at(points[i]);
    args += QStringList{QStringLiteral("mouseup"), QStringLiteral("1")};
    return xdo(args);
}

// Centre of a widget on the screen.
inline QPoint centre(QWidget* w) { return w->mapToGlobal(w->rect().center()); }

}  // namespace boardtest
