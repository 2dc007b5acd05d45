#include <gtest/gtest.h>

#include <string>

#include "app/config.h"

TEST(LogLine, FormatsPrintfStyle) {
    EXPECT_EQ(tavora::formatLogMessage("incomingConnection %d", 42),
              QByteArray("incomingConnection 42"));
    EXPECT_EQ(tavora::formatLogMessage("%s\n", "Server::startMdns"),
              QByteArray("Server::startMdns\n"));
}

TEST(LogLine, LongMessageIsCutNotRejected) {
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
