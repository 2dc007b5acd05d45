/*
 * Turns printf-style calls into log lines and checks each stage: the expanded and cut message, the
 * timestamp in front, and the text Qt's message handler receives. The first three tests call the
 * formatting functions directly. The last one swaps in a handler that appends to a list shared at
 * file level, so it clears that list before logging.
 */
#include <gtest/gtest.h>

#include <QDateTime>
#include <QStringList>
#include <string>

#include "app/config.h"

TEST(LogLine, FormatsPrintfStyle) {
    EXPECT_EQ(tavora::formatLogMessage("incomingConnection %d", 42),
              QByteArray("incomingConnection 42"));
    EXPECT_EQ(tavora::formatLogMessage("%s\n", "Server::startMdns"),
              QByteArray("Server::startMdns\n"));
}

TEST(LogLine, LongMessageIsCutNotRejected) {
    // The lengths lie on both sides of the cut: 4095 comes back whole, 4096 loses one character.
    for (size_t length : {4094u, 4095u, 4096u, 10000u}) {
        std::string text(length, 'x');
        QByteArray message = tavora::formatLogMessage("%s", text.c_str());
        EXPECT_EQ(message.size(), qsizetype(std::min<size_t>(length, 4095))) << length;
        EXPECT_EQ(message, QByteArray(text.c_str(), message.size()));
    }
}

TEST(LogLine, TimestampTwoBlanksMessage) {
    QDateTime when(QDate(2026, 3, 4), QTime(5, 6, 7, 89));
    EXPECT_EQ(tavora::logLine(when, "App run begin...."),
              QByteArray("2026-03-04 05:06:07.089  App run begin...."));
}

namespace {
QStringList captured;
void capture(QtMsgType, const QMessageLogContext&, const QString& text) { captured << text; }
}  // namespace

// What the program writes is logLine(local time now, message), long messages cut.
TEST(LogLine, WrittenLineIsTheLocalTimeAndTheMessage) {
    captured.clear();
    const QDateTime before = QDateTime::currentDateTime();
    auto previous = qInstallMessageHandler(capture);
    tavoraLog("incomingConnection %d", 42);
    tavoraLog("%s", std::string(5000, 'x').c_str());
    // Restored before the first ASSERT, which could otherwise return with capture still installed.
    qInstallMessageHandler(previous);
    const QDateTime after = QDateTime::currentDateTime();
    ASSERT_EQ(captured.size(), 2);
    const QByteArray first = captured[0].toLatin1();
    // The stamp takes 23 characters: 10 for the date, a blank, 12 for the time.
    const QDateTime stamp = QDateTime::fromString(QString::fromLatin1(first.left(23)),
                                                  QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz"));
    ASSERT_TRUE(stamp.isValid()) << first.constData();
    EXPECT_GE(stamp, before.addMSecs(-1));
    EXPECT_LE(stamp, after);
    EXPECT_EQ(first, tavora::logLine(stamp, "incomingConnection 42"));
    EXPECT_EQ(captured[1].size(), 23 + 2 + tavora::kLogMessageLimit);
}
