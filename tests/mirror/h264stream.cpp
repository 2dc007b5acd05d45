/*
 * Produces H.264 test material by running ffmpeg, cuts the resulting byte stream into access
 * units, and builds framed mirror packets. encode() has to write the file before load() can read
 * it, and the access unit delimiters it asks ffmpeg to insert are what load() uses to close one
 * unit and begin the next. load() first splits the data into NAL units, then sorts them by type:
 * parameter sets go into the config, the rest into the current unit. The header and packet helpers
 * are independent of the stream side.
 */
#include "h264stream.h"

#include <QFile>
#include <QProcess>

namespace testh264 {

bool encode(const QString& path, const QString& lavfiSource, int frames,
            const QStringList& extraArgs, QString* error) {
    QStringList args = {QStringLiteral("-v"),
                        QStringLiteral("error"),
                        QStringLiteral("-y"),
                        QStringLiteral("-f"),
                        QStringLiteral("lavfi"),
                        QStringLiteral("-i"),
                        lavfiSource,
                        QStringLiteral("-frames:v"),
                        QString::number(frames),
                        QStringLiteral("-c:v"),
                        QStringLiteral("libx264"),
                        QStringLiteral("-pix_fmt"),
                        QStringLiteral("yuv420p")};
    args += extraArgs;
    // Without these delimiters load() would see no boundary before the end of the file and would
    // return the whole stream as one unit.
    args += {QStringLiteral("-bsf:v"), QStringLiteral("h264_metadata=aud=insert"),
             QStringLiteral("-f"), QStringLiteral("h264"), path};
    QProcess p;
    p.start(QStringLiteral("ffmpeg"), args);
    // A failed start and a run of more than five minutes both make waitForFinished() return false;
    // if ffmpeg never started, the error text is empty.
    if (!p.waitForFinished(300000) || p.exitCode() != 0) {
        if (error) *error = QString::fromLocal8Bit(p.readAllStandardError());
        return false;
    }
    return true;
}

namespace {
struct Nal {
    int type;
    QByteArray bytes;
};

std::vector<Nal> splitNals(const QByteArray& data) {
    std::vector<Nal> nals;
    const int n = int(data.size());
    auto p = reinterpret_cast<const uint8_t*>(data.constData());
    int start = -1;
    // Looks for the three-byte start code. The extra zero of a four-byte code is trimmed from the
    // end of the NAL before it, which cannot itself end in zero. In 00 00 01 09 F0 00 00 00 01 65
    // the first NAL starts at 3, the next code is found at 6, and trimming ends the NAL at 5: 09
    // F0, type 9.
    for (int i = 0; i + 2 < n; ++i) {
        if (p[i] == 0 && p[i + 1] == 0 && p[i + 2] == 1) {
            if (start >= 0) {
                int end = i;
                while (end > start && p[end - 1] == 0)
                    --end;
                nals.push_back({p[start] & 0x1f, data.mid(start, end - start)});
            }
            start = i + 3;
            i += 2;
        }
    }
    // The last NAL has no start code after it. The check against n covers data that ends right
    // behind a start code, where there is no type byte to read.
    if (start >= 0 && start < n) nals.push_back({p[start] & 0x1f, data.mid(start)});
    return nals;
}

void be(QByteArray& out, quint32 v, int bytes) {
    for (int k = bytes - 1; k >= 0; --k)
        out.append(char((v >> (8 * k)) & 0xff));
}
}  // namespace

bool load(const QString& path, bool avcc, Stream* out, bool dropSei) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    const std::vector<Nal> nals = splitNals(f.readAll());
    QByteArray sps, pps;
    QByteArray unit;
    bool key = false;
    static const QByteArray startCode("\x00\x00\x00\x01", 4);
    // Keeps units and key the same length, and skips an empty unit, so the delimiter that opens
    // the stream adds nothing.
    auto flush = [&] {
        if (!unit.isEmpty()) {
            out->units.push_back(unit);
            out->key.push_back(key);
        }
        unit.clear();
        key = false;
    };
    for (const Nal& nal : nals) {
        if (nal.type == 9) {
            flush();
        } else if (nal.type == 7) {
            // Only the first SPS and the first PPS are kept; repeats before later key frames are
            // dropped, since the units must not contain them.
            if (sps.isEmpty()) sps = nal.bytes;
        } else if (nal.type == 8) {
            if (pps.isEmpty()) pps = nal.bytes;
        } else if (nal.type == 6 && dropSei) {
            continue;
        } else {
            if (nal.type == 5) key = true;
            if (avcc)
                be(unit, quint32(nal.bytes.size()), 4);
            else
                unit += startCode;
            unit += nal.bytes;
        }
    }
    flush();
    // The avcC record copies three bytes from behind the SPS's NAL header, so an SPS shorter than
    // four bytes cannot be used. The units are already in out when this fails.
    if (sps.size() < 4 || pps.isEmpty()) return false;
    if (avcc) {
        // An SPS starting 67 42 C0 1F gives a record starting 01 42 C0 1F FF E1, then both
        // parameter sets with two-byte big-endian lengths.
        QByteArray c;
        c.append(char(1));
        c.append(sps.mid(1, 3));
        c.append(char(0xff));  // 4-byte length prefixes
        c.append(char(0xe1));  // one SPS
        be(c, quint32(sps.size()), 2);
        c += sps;
        c.append(char(1));
        be(c, quint32(pps.size()), 2);
        c += pps;
        out->config = c;
    } else {
        out->config = startCode + sps + startCode + pps;
    }
    return true;
}

// Little-endian, unlike the lengths inside the H.264 data: size 300 and type 257 give 2C 01 00 00
// 01 01, then zeros up to 128 bytes. The size counts the payload without the header.
QByteArray header(quint32 size, quint16 type) {
    QByteArray h(128, '\0');
    for (int k = 0; k < 4; ++k)
        h[k] = char((size >> (8 * k)) & 0xff);
    h[4] = char(type & 0xff);
    h[5] = char(type >> 8);
    return h;
}

QByteArray packet(quint16 type, const QByteArray& payload) {
    return header(quint32(payload.size()), type) + payload;
}

}  // namespace testh264
