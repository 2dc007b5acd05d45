#pragma once
// What one sender's window shows and how well, as one plain value: a copy taken at
// one moment, safe to keep and to hand to any thread.
#include <QJsonObject>
#include <QList>
#include <QString>

namespace stats {

struct WindowStats {
    QString key;                // the window manager's key of the sender's window
    QString kind;               // "mirror", "browser", "video", "audio" or "picture"
    QString codec;              // empty when not known
    int width = 0, height = 0;  // of the decoded picture; 0 when not known
    // Per second over the last second.
    double receivedFps = 0, decodedFps = 0, shownFps = 0, droppedFps = 0;
    double bitrateKbps = 0;
    double decodeMs = -1;  // mean decode time over the last second; -1: nothing decoded
    // Arrival of a frame's data to its paint over the last 5 s; -1: no picture painted.
    double latencyP50Ms = -1, latencyP95Ms = -1;
    int latencySamples = 0;
    int audioBufferMs = -1;    // sound waiting to be played; -1: no sound
    qint64 audioDropouts = 0;  // times the sound ran dry or was cut
    qint64 ageMs = 0;          // since the stream (or page) started

    QJsonObject toJson() const;
};

QJsonObject toJson(const QList<WindowStats>& windows);

}  // namespace stats
