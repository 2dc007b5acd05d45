// Argument parsing of the remote-input commands; the gestures themselves are
// tavoramanager's. None of them replies.
#include <cmath>

#include "app/config.h"
#include "app/tavoramanager.h"
#include "control/TavoraMessageHandler.h"
#include "control/touchevent.h"

namespace control {

// Reads "{10,20}{30,40}" as two points and skips text outside the braces. Text without an opening
// brace succeeds with no points, so users of the list must allow for an empty one. On failure,
// points read earlier stay in the list.
bool parsePointList(const QString& text, QList<QPointF>* points) {
    QStringView rest(text);
    while (rest.contains(QLatin1Char('{'))) {
        const qsizetype open = rest.indexOf(QLatin1Char('{'));
        const qsizetype close = rest.indexOf(QLatin1Char('}'), open);
        if (close < 0) return false;
        const QStringView group = rest.mid(open + 1, close - open - 1);
        const auto parts = group.split(QLatin1Char(','));
        if (parts.size() < 2) return false;
        const float x = parts.at(0).toFloat();
        const float y = parts.at(1).toFloat();
        // toFloat accepts "inf" and "nan", which would spoil the later arithmetic. Text that is no
        // number reads as 0, so "{a,5}" becomes (0,5).
        if (!std::isfinite(x) || !std::isfinite(y)) return false;
        points->append(QPointF(x, y));
        rest = rest.mid(close + 1);
    }
    return true;
}

namespace {
QStringList wordsOf(const QString& value) { return value.split(QLatin1Char(' ')); }

// "<action> <points>" as the touchpad and touch-screen commands carry them.
bool parseActionAndPoints(const QStringList& words, int first, TouchEvent* event) {
    // Needs the action at `first` and the points right after it. Since words are split at spaces,
    // the point list must not contain any; for "0 {10,20}" and `first` 0 the action is 0 with one
    // point.
    if (words.size() < first + 2) return false;
    bool ok = false;
    event->action = words.at(first).toInt(&ok);
    return ok && parsePointList(words.at(first + 1), &event->points);
}

void touchEvent(TavoraMessageHandler& handler, const CommandContext&, const QString& value) {
    TouchEvent event;
    if (!parseActionAndPoints(wordsOf(value), 0, &event)) {
        TAVORA_LOG("parse touchevent error!\n");
        return;
    }
    handler.manager()->handleTouchEvent(event);
}

void mirrorTouchEvent(TavoraMessageHandler& handler, const CommandContext&, const QString& value) {
    TouchEvent event;
    if (!parseActionAndPoints(wordsOf(value), 0, &event)) {
        TAVORA_LOG("parse mirror touchevent error!\n");
        return;
    }
    handler.manager()->handleMirrorTouch(event);
}

void slideEvent(TavoraMessageHandler& handler, const CommandContext&, const QString& value) {
    const QStringList words = wordsOf(value);
    TouchEvent event;
    // The direction flag comes before the action, so parsing starts at word 1: "1 2 {100,200}" is
    // a vertical slide with action 2. A flag other than "1" means horizontal.
    if (words.size() < 3 || !parseActionAndPoints(words, 1, &event)) {
        TAVORA_LOG("parse touchevent error!\n");
        return;
    }
    handler.manager()->handleSlide(event, words.at(0) == QLatin1String("1"));
}

void longPress(TavoraMessageHandler& handler, const CommandContext&, const QString& value) {
    const QStringList words = wordsOf(value);
    TouchEvent event;
    // This command carries no action word, only the points, so the action is set here.
    event.action = TouchEvent::LongPress;
    if (words.isEmpty() || !parsePointList(words.at(0), &event.points)) {
        TAVORA_LOG("parse TouchLongPress event error!\n");
        return;
    }
    handler.manager()->handleLongPress(event);
}

void gyroscope(TavoraMessageHandler& handler, const CommandContext&, const QString& value) {
    const QStringList words = wordsOf(value);
    bool okX = false, okY = false, okButton = false;
    float x = 0, y = 0;
    int button = 0;
    // With fewer than three words the ok flags stay false, and the check below rejects the command
    // without reading past the list.
    if (words.size() >= 3) {
        x = words.at(0).toFloat(&okX);
        y = words.at(1).toFloat(&okY);
        button = words.at(2).toInt(&okButton);
    }
    if (!okX || !okY || !okButton || !std::isfinite(x) || !std::isfinite(y)) {
        TAVORA_LOG("parse grroevent error!\n");
        return;
    }
    handler.manager()->handleGyro(x, y, button);
}

void keyEvent(TavoraMessageHandler& handler, const CommandContext&, const QString& value) {
    const int code = value.toInt();  // not a number reads as 0, which no key has
    handler.manager()->handleKeyEvent(code);
    TAVORA_LOG("keyevent code is %d", code);
}

void content(TavoraMessageHandler& handler, const CommandContext&, const QString& value) {
    handler.manager()->handleContent(wordsOf(value));
}

void switchEvent(TavoraMessageHandler& handler, const CommandContext&, const QString& value) {
    // An empty value leaves the mode as it is, while text that is not a number sets mode 0.
    if (!value.isEmpty()) handler.manager()->setInputMode(value.toInt());
}
}  // namespace

// The keys are the command names as they arrive from senders, so their spelling is part of the
// protocol and must stay as it stands.
void addInputCommands(CommandTable& table) {
    table.insert(QStringLiteral("TOUCHEVENT"), touchEvent);
    table.insert(QStringLiteral("MIRRORTOUCHEVENT"), mirrorTouchEvent);
    table.insert(QStringLiteral("SLIDEEVENT"), slideEvent);
    table.insert(QStringLiteral("TOUCHLOGNPRESS"), longPress);
    table.insert(QStringLiteral("GYROSCOPEEVENT"), gyroscope);
    table.insert(QStringLiteral("KEYEVENT"), keyEvent);
    table.insert(QStringLiteral("CONTENT"), content);
    table.insert(QStringLiteral("SWICHEVENT"), switchEvent);
}
}  // namespace control
