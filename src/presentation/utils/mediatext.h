#pragma once
// Texts the media pages show and log, kept apart from the widgets so that their
// rules are checked on their own.
#include <QString>
#include <QtGlobal>

namespace mediatext {
// The file name a URL shows: "+" read as a blank, percent-decoded as UTF-8, the part
// after the last "/".
QString decodedFileName(const QString& url);
// "cur/dur" in "mm:ss" (or "hh:mm:ss" when the duration is over an hour); empty when
// both are under a second.
QString timeText(qint64 positionMs, qint64 durationMs);
// Download speed as the loading indicator shows it ("1.5M/s", "2K/s", "1024B/s").
QString speedText(int bytesPerSecond);

// What the end of a media means for a page that last saw this position/duration.
enum class EndOfMedia { PlaySongRequest, NextRequest, FinishRequest };
EndOfMedia endOfMediaRule(qint64 lastPositionMs, qint64 lastDurationMs);
// The diagnostic line of each case ("this is play song req", ...).
const char* endOfMediaLine(EndOfMedia kind);
}  // namespace mediatext
