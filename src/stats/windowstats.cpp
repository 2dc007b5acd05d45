/*
 * Turns the plain figures of one window, or of a list of them, into JSON. Fractional figures are
 * rounded to a tenth on the way out, so the struct itself keeps full precision.
 */
#include "stats/windowstats.h"

#include <QJsonArray>
#include <cmath>

namespace stats {

namespace {
// One decimal is all a reader of these figures can use.
double tenth(double v) { return std::round(v * 10.0) / 10.0; }
}  // namespace

QJsonObject WindowStats::toJson() const {
    QJsonObject o;
    o.insert(QStringLiteral("key"), key);
    o.insert(QStringLiteral("kind"), kind);
    o.insert(QStringLiteral("codec"), codec);
    o.insert(QStringLiteral("width"), width);
    o.insert(QStringLiteral("height"), height);
    o.insert(QStringLiteral("receivedFps"), tenth(receivedFps));
    o.insert(QStringLiteral("decodedFps"), tenth(decodedFps));
    o.insert(QStringLiteral("shownFps"), tenth(shownFps));
    o.insert(QStringLiteral("droppedFps"), tenth(droppedFps));
    o.insert(QStringLiteral("bitrateKbps"), tenth(bitrateKbps));
    // A negative value means "not known" and becomes JSON null, so a reader can tell it from a
    // real 0. The latency and audio buffer fields below follow the same rule; a known 4.26 is
    // written as 4.3.
    o.insert(QStringLiteral("decodeMs"), decodeMs < 0 ? QJsonValue() : QJsonValue(tenth(decodeMs)));
    o.insert(QStringLiteral("latencyP50Ms"),
             latencyP50Ms < 0 ? QJsonValue() : QJsonValue(tenth(latencyP50Ms)));
    o.insert(QStringLiteral("latencyP95Ms"),
             latencyP95Ms < 0 ? QJsonValue() : QJsonValue(tenth(latencyP95Ms)));
    o.insert(QStringLiteral("latencySamples"), latencySamples);
    o.insert(QStringLiteral("audioBufferMs"),
             audioBufferMs < 0 ? QJsonValue() : QJsonValue(audioBufferMs));
    o.insert(QStringLiteral("audioDropouts"), audioDropouts);
    o.insert(QStringLiteral("ageMs"), ageMs);
    return o;
}

// Keeps the order of the list; an empty list still gives an object with an empty "windows" array.
QJsonObject toJson(const QList<WindowStats>& windows) {
    QJsonArray list;
    for (const WindowStats& w : windows)
        list.append(w.toJson());
    QJsonObject o;
    o.insert(QStringLiteral("windows"), list);
    return o;
}

}  // namespace stats
