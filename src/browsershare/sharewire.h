#pragma once
// Messages between the share page and the receiver, over one WebSocket.
//
// Page to receiver, text (UTF-8 JSON object, at most kMaxTextBytes):
//   {"type":"hello","name":"...","password":"...","codec":"h264"|"vp9"}
//   {"type":"ping"}                       keeps the share alive, every 2 s
//   {"type":"check","password":"..."}     a password check alone, before a screen is
//                                         picked; answered, then the connection closes
// Page to receiver, binary: one encoded chunk per message
//   0      1      2      3      4 .. 11                 12 ..
//   +------+------+------+------+-----------------------+-----------------+
//   | kind | flags| codec| 0    | capture time, us, BE  | payload         |
//   +------+------+------+------+-----------------------+-----------------+
//   kind 1 video, 2 audio; flags bit 0: key frame; codec 1 H.264 (Annex B access
//   unit), 2 VP9 (one frame), 3 Opus (one packet). Capture time on the page's
//   clock (performance.timeOrigin + timestamp), microseconds since the epoch.
// Receiver to page, text: {"type":"welcome","room":"..."}, {"type":"password"} (wrong, or
// with "lockedSeconds":N while the address is locked out), {"type":"busy"},
// {"type":"stopped"}, {"type":"keyframe"}, {"type":"checked"} (the check's password is
// right), {"type":"shown"} (the receiver's screen shows the share's picture, again
// after the decoder started over), {"type":"nopicture"} (it has shown none for a while),
// {"type":"stopped","by":"moderator"} (kept out for a while, also instead of a welcome),
// {"type":"standing","state":"shown"|"waiting"|"hidden"} as it changes.
#include <QByteArray>
#include <QString>
#include <cstdint>
#include <optional>

namespace share {

constexpr int kHeaderBytes = 12;
constexpr int kMaxTextBytes = 4096;
constexpr int kMaxNameChars = 64;
constexpr int kMaxPasswordChars = 128;

enum class Kind : uint8_t { Video = 1, Audio = 2 };
enum class Codec : uint8_t { H264 = 1, Vp9 = 2, Opus = 3 };

struct Chunk {
    Kind kind = Kind::Video;
    bool key = false;
    Codec codec = Codec::H264;
    uint64_t captureUs = 0;
    QByteArray payload;  // shares the message's storage
};

// A binary message; nullopt when the header is short or names an unknown kind or
// codec, a codec that does not fit the kind, or the payload is empty.
std::optional<Chunk> parseChunk(const QByteArray& message);
QByteArray encodeChunk(const Chunk& chunk);

struct Hello {
    QString name;
    QString password;
    Codec codec = Codec::H264;
};

enum class TextType { Invalid, Hello, Ping, Check };

struct TextMessage {
    TextType type = TextType::Invalid;
    Hello hello;  // for TextType::Hello, and the password of TextType::Check
};

// A text message; Invalid when it is too long, not a JSON object, of an unknown type,
// or a hello or check with fields of the wrong type or size or an unknown codec. The
// name is cleaned of control characters.
TextMessage parseText(const QString& message);

// Replies to the page.
// With the room's name when given: {"type":"welcome","room":"..."}.
QString welcomeText(const QString& room = {});
// lockedForSeconds > 0: the address's checks are refused for that long.
QString passwordText(qint64 lockedForSeconds = 0);
QString busyText();
QString stoppedText();
QString keyFrameText();
QString checkedText();
QString shownText();
QString noPictureText();
QString heldText();
QString standingText(const QString& state);

}  // namespace share
