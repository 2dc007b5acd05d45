/*
 * Splits one chunk of control text into keyword and argument pairs. parseChunk walks the words
 * once, holding the current keyword and the argument gathered so far, and stores a pair when the
 * next keyword comes, when a word ends in the current keyword, or when the text ends. Nothing is
 * kept between calls, so a command split over two chunks is not joined here.
 */
#include "control/chunkparser.h"

#include <QSet>

namespace control {

// A word missing from this list is taken as argument text or dropped, so a new command needs its
// keyword here as well as in a command table.
const QStringList& keywords() {
    static const QStringList list = {
        QStringLiteral("MediaControl"),
        QStringLiteral("OpenNetWorkFile"),
        QStringLiteral("Openfile"),
        QStringLiteral("HeartBeat"),
        QStringLiteral("getFeatures"),
        QStringLiteral("sayHello"),
        QStringLiteral("auth"),
        QStringLiteral("KEYEVENT"),
        QStringLiteral("TOUCHEVENT"),
        QStringLiteral("CONTENT"),
        QStringLiteral("SWICHEVENT"),
        QStringLiteral("MOUSEENABLEEVENT"),
        QStringLiteral("STARTMUSICEVENT"),
        QStringLiteral("STARTBROWSEREVENT"),
        QStringLiteral("STARTIMAGEEVENT"),
        QStringLiteral("GETAPPINFOSEVNET"),
        QStringLiteral("STARTAPPEVNET"),
        QStringLiteral("SETMUTEEVENT"),
        QStringLiteral("GETFBINFO"),
        QStringLiteral("AIRMOUSEEVNET"),
        QStringLiteral("AIRCLICKEVENT"),
        QStringLiteral("GYROSCOPEEVENT"),
        QStringLiteral("SLIDEEVENT"),
        QStringLiteral("MIRRORTOUCHEVENT"),
        QStringLiteral("STARTIFLYTEKVOICE"),
        QStringLiteral("STOPIFLYTEKVOICE"),
        QStringLiteral("OpenLink"),
        QStringLiteral("ImageControl"),
        QStringLiteral("ScreenCap"),
        QStringLiteral("getPlayingInfo"),
        QStringLiteral("Savefile"),
        QStringLiteral("CopyControl"),
        QStringLiteral("TOUCHLOGNPRESS"),
        QStringLiteral("GETPASSWORDCONFIG"),
        QStringLiteral("CHECKPASSWORD"),
        QStringLiteral("STARTAPPEVNET"),
        QStringLiteral("uninstallApp"),
        QStringLiteral("getServerName"),
        QStringLiteral("setServerName"),
        QStringLiteral("getServerPassword"),
        QStringLiteral("setServerPassword"),
        QStringLiteral("getServerSaveDir"),
        QStringLiteral("setServerSaveDir"),
        QStringLiteral("getServerNetwork"),
        QStringLiteral("setFullScreenMode"),
        QStringLiteral("IsHavePassWord"),
        QStringLiteral("setMultiScreenMode"),
        QStringLiteral("OpenImages"),
    };
    return list;
}

bool isKeyword(const QString& word) {
    // Built once from the list; the repeated entry collapses in the set. Lookup is exact, so
    // "heartbeat" is not a keyword.
    static const QSet<QString> set(keywords().cbegin(), keywords().cend());
    return set.contains(word);
}

QMap<QString, QString> parseChunk(const QByteArray& data) {
    QMap<QString, QString> pairs;
    // Runs of white space become single blanks, so the split gives no empty words between others.
    // Blank input gives one empty word, which matches no branch below and leaves the map empty.
    const QString text = QString::fromUtf8(data.simplified());
    QString current;
    QString accumulator;
    // A pair closed by the keyword suffix ("helloCONTENT") is complete: storing the
    // keyword again with an empty argument would wipe what the sender just sent.
    bool pending = false;
    for (const QString& word : text.split(QLatin1Char(' '))) {
        if (isKeyword(word)) {
            // Two keywords in a row store the first with an empty argument: "getServerName
            // HeartBeat" gives both keywords with "".
            if (!current.isEmpty() && pending) {
                pairs.insert(current, accumulator);
                accumulator.clear();
            }
            current = word;
            pending = true;
        } else if (!current.isEmpty()) {
            // For "CONTENT helloCONTENT" the word has 12 characters and the keyword 7, so the
            // first 5, "hello", are the argument. The keyword stays current: further plain words
            // start a new argument that replaces this one.
            if (word.endsWith(current)) {
                accumulator += QStringView(word).left(word.size() - current.size());
                pairs.insert(current, accumulator);
                accumulator.clear();
                pending = false;
            } else {
                // Each word brings a trailing blank, so "CONTENT a b" is stored as "a b " and the
                // blank is left for dispatch to trim.
                accumulator += word;
                accumulator += QLatin1Char(' ');
                pending = true;
            }
        }
    }
    // The last pair has no following keyword to close it. When a suffix already closed it, pending
    // is false and the stored argument is kept.
    if (!current.isEmpty() && pending) pairs.insert(current, accumulator);
    return pairs;
}

}  // namespace control
