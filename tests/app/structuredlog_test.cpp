#include <gtest/gtest.h>
#include <unistd.h>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

#include "app/structuredlog.h"

TEST(StructuredLog, ModulesLinesReachLogTxt) {
    QTemporaryDir dir;
    ASSERT_TRUE(tavora::setUpStructuredLog(dir.path()));
    spdlog::info("touch message server new connection {}", "127.0.0.2");
    spdlog::error("Cannot bind on port {}", 8121);
    tavora::shutDownStructuredLog();

    QFile file(dir.path() + QStringLiteral("/log.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    QStringList lines =
        QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    ASSERT_EQ(lines.size(), 2);
    // The level fills five columns and a blank follows, so INFO has two blanks after it and ERROR
    // has one.
    QRegularExpression info(
        QStringLiteral("^INFO  \\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d\\.\\d{3} touch message "
                       "server new connection 127.0.0.2$"));
    EXPECT_TRUE(info.match(lines[0]).hasMatch()) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].startsWith(QStringLiteral("ERROR "))) << lines[1].toStdString();
}

TEST(StructuredLog, RotatesAtOneMebibyteKeepingTwo) {
    QTemporaryDir dir;
    ASSERT_TRUE(tavora::setUpStructuredLog(dir.path(), false));
    const std::string chunk(1000, 'r');
    // 4000 lines of over 1000 bytes exceed the 3145728 bytes that three files of 1 MiB can hold,
    // so the oldest lines must have been discarded.
    for (int i = 0; i < 4000; ++i)
        spdlog::info("{}", chunk);
    tavora::shutDownStructuredLog();
    QDir d(dir.path());
    QStringList files = d.entryList(QDir::Files, QDir::Name);
    EXPECT_EQ(files, (QStringList{QStringLiteral("log.1.txt"), QStringLiteral("log.2.txt"),
                                  QStringLiteral("log.txt")}));
    for (const QString& f : files)
        EXPECT_LE(QFileInfo(d.filePath(f)).size(), 1048576) << f.toStdString();
}

TEST(StructuredLog, FallsBackToStateDirectory) {
    // No ordinary file can be created in /proc, not even by root, so the fallback is taken whoever
    // runs the test.
    EXPECT_EQ(tavora::logDirectory(QStringLiteral("/proc")),
              qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/TavoraServer"));
    QTemporaryDir writable;
    EXPECT_EQ(tavora::logDirectory(writable.path()), writable.path());
}

// A folder that is not the user's own (a shared build, another account's checkout) and
// the folders of installed programs get no log, even when the user could write there.
TEST(StructuredLog, OnlyTheUsersOwnFolderKeepsTheLog) {
    const QString state = qEnvironmentVariable("XDG_STATE_HOME") + QStringLiteral("/TavoraServer");
    EXPECT_EQ(tavora::logDirectory(QStringLiteral("/usr/bin")), state);
    QTemporaryDir other;
    if (geteuid() != 0) GTEST_SKIP() << "handing a folder to another user needs root";
    ASSERT_EQ(chown(QFile::encodeName(other.path()).constData(), 65534, 65534), 0);
    EXPECT_EQ(tavora::logDirectory(other.path()), state);
}

// Service threads live until the process ends and may log while it shuts the log
// down: the logger they use must stay valid (the sanitizer runs catch a freed one).
TEST(StructuredLog, ThreadsStillLoggingAtShutDownAreSafeAndSilent) {
    QTemporaryDir dir;
    ASSERT_TRUE(tavora::setUpStructuredLog(dir.path(), false));
    std::atomic<bool> stop{false};
    std::atomic<int> logged{0};
    std::thread service([&] {
        while (!stop) {
            spdlog::info("still running");
            ++logged;
        }
    });
    while (logged < 100)
        std::this_thread::yield();
    tavora::shutDownStructuredLog();
    const int atShutDown = logged;
    // Another thousand calls must return after the shutdown, without adding lines.
    while (logged < atShutDown + 1000)
        std::this_thread::yield();
    stop = true;
    service.join();
    QFile file(dir.path() + QStringLiteral("/log.txt"));
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const qsizetype lines = file.readAll().count('\n');
    EXPECT_GE(lines, 100);
    // The counter rises after the call returns, so one line may be written but not yet counted
    // when atShutDown is read.
    EXPECT_LE(lines, atShutDown + 1);  // nothing written once the log was shut down
}
