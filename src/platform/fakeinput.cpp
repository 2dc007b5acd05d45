/*
 * Stands in for real input by writing each call as one line of text. The calls go through
 * record(), which appends under the mutex, so the list keeps the order in which they got the lock
 * until takeEvents() collects it.
 */
#include "platform/fakeinput.h"

namespace platform {

void FakeInputBackend::record(const QString& line) {
    QMutexLocker lock(&mutex);
    events.append(line);
}

QStringList FakeInputBackend::takeEvents() {
    QMutexLocker lock(&mutex);
    QStringList out;
    // The swap empties the list under the lock, so each event is handed out once.
    out.swap(events);
    return out;
}

void FakeInputBackend::moveRelative(int dx, int dy) {
    // moveRelative(5, -3) becomes "rel 5 -3".
    record(QStringLiteral("rel %1 %2").arg(dx).arg(dy));
}

void FakeInputBackend::moveAbsolute(int x, int y) {
    record(QStringLiteral("abs %1 %2").arg(x).arg(y));
}

void FakeInputBackend::button(MouseButton b, bool down) {
    record(QStringLiteral("%1 %2").arg(
        b == MouseButton::Left ? QStringLiteral("left") : QStringLiteral("right"),
        down ? QStringLiteral("down") : QStringLiteral("up")));
}

void FakeInputBackend::wheel(int delta) { record(QStringLiteral("wheel %1").arg(delta)); }

void FakeInputBackend::key(Key k, bool down) {
    record(
        QStringLiteral("key %1 %2")
            .arg(QLatin1String(keyName(k)), down ? QStringLiteral("down") : QStringLiteral("up")));
}

void FakeInputBackend::typeCharacter(char32_t codePoint) {
    // Built from the whole code point, so a character beyond U+FFFF stays in one piece.
    record(QStringLiteral("type ") + QString::fromUcs4(&codePoint, 1));
}

void FakeInputBackend::touch(TouchPhase phase, int x, int y) {
    const char* name =
        phase == TouchPhase::Down ? "down" : (phase == TouchPhase::Up ? "up" : "update");
    record(QStringLiteral("touch %1 %2 %3").arg(QLatin1String(name)).arg(x).arg(y));
}

}  // namespace platform
