#pragma once
// Real H.264 for the mirror tests and benchmark: ffmpeg (libx264) makes an Annex-B
// elementary stream at run time; it is cut into access units and offered in the two
// forms a sender may use (avcC record + length-prefixed units, or Annex-B).
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <vector>

namespace testh264 {

struct Stream {
    QByteArray config;              // avcC record or Annex-B SPS+PPS
    std::vector<QByteArray> units;  // one access unit each, without SPS/PPS/AUD
    std::vector<bool> key;          // unit holds an IDR slice
};

// Runs ffmpeg with the given lavfi source and extra encoder arguments into `path`.
// Returns false (and the reason in `error`) when ffmpeg fails.
bool encode(const QString& path, const QString& lavfiSource, int frames,
            const QStringList& extraArgs, QString* error);
// Cuts an Annex-B file (made with access unit delimiters) into the two forms.
// `dropSei` leaves out the SEI units (a sender that sends none).
bool load(const QString& path, bool avcc, Stream* out, bool dropSei = false);

// The 128-byte header of a mirror packet.
QByteArray header(quint32 size, quint16 type);
QByteArray packet(quint16 type, const QByteArray& payload);

}  // namespace testh264
