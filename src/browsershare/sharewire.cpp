/*
 * Checks and decodes what the share page sends and builds the texts sent back. Both parsers reject
 * by returning early: parseChunk gives nullopt, parseText a message whose type is still Invalid.
 * Nothing is kept between calls, so a message is judged without regard to earlier ones. Replies
 * made of fixed words are put together as plain text, while those carrying a caller's string go
 * through QJsonDocument, which escapes it.
 */
#include "browsershare/sharewire.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace share {

std::optional<Chunk> parseChunk(const QByteArray& message) {
    // The smallest message accepted has 13 bytes, the header and one of payload. This check also
    // keeps the reads of p[0] to p[11] below in bounds.
    if (message.size() <= kHeaderBytes) return std::nullopt;
    // Read as unsigned bytes: where char is signed, a byte of 0x80 or more would be sign-extended
    // and spoil the shifts below.
    const auto* p = reinterpret_cast<const uint8_t*>(message.constData());
    Chunk c;
    if (p[0] != uint8_t(Kind::Video) && p[0] != uint8_t(Kind::Audio)) return std::nullopt;
    c.kind = Kind(p[0]);
    // Only bit 0 may be set, so flags 0 and 1 pass and 2 or 3 are refused.
    if (p[1] & ~1u) return std::nullopt;
    c.key = p[1] & 1u;
    // Runs before the cast to Codec, so c.codec only ever takes a named value that fits the kind.
    switch (p[2]) {
        case uint8_t(Codec::H264):
        case uint8_t(Codec::Vp9):
            if (c.kind != Kind::Video) return std::nullopt;
            break;
        case uint8_t(Codec::Opus):
            if (c.kind != Kind::Audio) return std::nullopt;
            break;
        default:
            return std::nullopt;
    }
    c.codec = Codec(p[2]);
    if (p[3] != 0) return std::nullopt;
    // Big-endian: each step moves the value up a byte and adds the next one, so a field ending in
    // 01 02 after zeros gives 1 * 256 + 2 = 258.
    for (int i = 4; i < kHeaderBytes; ++i)
        c.captureUs = c.captureUs << 8 | p[i];
    c.payload = message.sliced(kHeaderBytes);
    return c;
}

// The inverse of parseChunk, but without its checks. Byte 3 keeps the zero of the fill, which
// parseChunk insists on.
QByteArray encodeChunk(const Chunk& chunk) {
    QByteArray out(kHeaderBytes, '\0');
    out[0] = char(chunk.kind);
    out[1] = char(chunk.key ? 1 : 0);
    out[2] = char(chunk.codec);
    // The top byte goes first: i = 0 shifts by 56 into out[4], i = 7 by 0 into out[11].
    for (int i = 0; i < 8; ++i)
        out[4 + i] = char(uint8_t(chunk.captureUs >> (8 * (7 - i))));
    return out + chunk.payload;
}

namespace {
// Trims after filtering, so blanks next to a removed character go too. It looks at single UTF-16
// units, so characters made of a surrogate pair, such as emoji, are dropped. The result may be
// empty.
QString cleanName(const QString& name) {
    QString out;
    for (QChar ch : name)
        if (ch.isPrint()) out.append(ch);
    return out.trimmed();
}

// Inserts the type without escaping, so it is fit only for fixed words.
QString reply(const char* type) {
    return QStringLiteral("{\"type\":\"%1\"}").arg(QLatin1String(type));
}
}  // namespace

TextMessage parseText(const QString& message) {
    TextMessage out;
    if (message.size() > kMaxTextBytes) return out;
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(message.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) return out;
    const QJsonObject o = doc.object();
    const QString type = o.value(QLatin1String("type")).toString();
    if (type == QLatin1String("ping")) {
        out.type = TextType::Ping;
        return out;
    }
    const QJsonValue password = o.value(QLatin1String("password"));
    // A missing password passes and reads as an empty string below; null or a number is refused.
    if (!(password.isString() || password.isUndefined()) ||
        password.toString().size() > kMaxPasswordChars)
        return out;
    if (type == QLatin1String("check")) {
        out.hello.password = password.toString();
        out.type = TextType::Check;
        return out;
    }
    if (type != QLatin1String("hello")) return out;
    const QJsonValue name = o.value(QLatin1String("name"));
    const QJsonValue codec = o.value(QLatin1String("codec"));
    // The length limit applies to the name as sent, before cleanName shortens it.
    if (!name.isString() || !codec.isString() || name.toString().size() > kMaxNameChars) return out;
    if (codec.toString() == QLatin1String("h264"))
        out.hello.codec = Codec::H264;
    else if (codec.toString() == QLatin1String("vp9"))
        out.hello.codec = Codec::Vp9;
    else
        return out;
    out.hello.name = cleanName(name.toString());
    out.hello.password = password.toString();
    // Set last, so that a return above, as for an unknown codec, leaves the type Invalid.
    out.type = TextType::Hello;
    return out;
}

QString welcomeText(const QString& room) {
    if (room.isEmpty()) return reply("welcome");
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("welcome")},
                                  {QStringLiteral("room"), room}})
            .toJson(QJsonDocument::Compact));
}
QString passwordText(qint64 lockedForSeconds) {
    // Zero or less gives the plain wrong-password reply; 30 gives one with "lockedSeconds":30.
    if (lockedForSeconds <= 0) return reply("password");
    return QStringLiteral("{\"type\":\"password\",\"lockedSeconds\":%1}").arg(lockedForSeconds);
}
QString busyText() { return reply("busy"); }
QString stoppedText() { return reply("stopped"); }
QString keyFrameText() { return reply("keyframe"); }
QString checkedText() { return reply("checked"); }
QString shownText() { return reply("shown"); }
QString noPictureText() { return reply("nopicture"); }
QString heldText() { return QStringLiteral(R"({"type":"stopped","by":"moderator"})"); }
QString standingText(const QString& state) {
    return QString::fromUtf8(
        QJsonDocument(QJsonObject{{QStringLiteral("type"), QStringLiteral("standing")},
                                  {QStringLiteral("state"), state}})
            .toJson(QJsonDocument::Compact));
}

}  // namespace share
