/*
 * Checks how the launcher switches the receiver's autostart entry on and off. The path and entry
 * helpers are called directly, while the toggling and the command line options are tested by
 * starting the built program as a child process. Those child runs get XDG_CONFIG_DIRS pointing
 * first at a temporary directory, so the machine's own entry stays out of it. The tests then judge
 * the result by reading the entry file back and comparing its text.
 */
#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include "autorun.h"

namespace {
// A file that can't be opened reads as an empty string, so an absent entry can be compared before
// and after a run like a present one.
QString read(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? QString::fromUtf8(f.readAll()) : QString();
}
}  // namespace

// Only the last match is replaced, so a directory that is also called TavoraLauncher keeps its
// name. The match is case-sensitive, and a path without the name comes back unchanged.
TEST(Launcher, ReceiverPathReplacesTheLastLauncherName) {
    const struct {
        const char* launcher;
        const char* receiver;
    } rows[] = {
        {"/opt/tavora/TavoraLauncher", "/opt/tavora/TavoraServer"},
        {"/opt/TavoraLauncher/bin/TavoraLauncher", "/opt/TavoraLauncher/bin/TavoraServer"},
        {"/opt/tavora/launcher", "/opt/tavora/launcher"},
        {"/opt/tavora/tavoralauncher", "/opt/tavora/tavoralauncher"},
    };
    for (const auto& row : rows) {
        EXPECT_EQ(autorun::receiverPath(QLatin1String(row.launcher)), QLatin1String(row.receiver));
    }
}

TEST(Launcher, EntryIsFirstConfigDir) {
    // This changes the test process itself, and child processes inherit it, so the variable is
    // removed again below; that also exercises the /etc/xdg default.
    qputenv("XDG_CONFIG_DIRS", "/etc/first:/etc/second");
    EXPECT_EQ(autorun::entryPath(), QStringLiteral("/etc/first/autostart/TavoraServer.desktop"));
    qunsetenv("XDG_CONFIG_DIRS");
    EXPECT_EQ(autorun::entryPath(), QStringLiteral("/etc/xdg/autostart/TavoraServer.desktop"));
}

// The real program, run twice against a config dir of our own.
TEST(Launcher, TwoRunsRestoreTheEntry) {
    QTemporaryDir dir;
    QString launcher = QStringLiteral(TAVORA_LAUNCHER_PATH);
    QString entry = dir.path() + QStringLiteral("/autostart/TavoraServer.desktop");
    auto run = [&] {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The first directory in the list is the one whose entry is written, so the temporary one
        // must come before /etc/xdg.
        env.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir.path() + QStringLiteral(":/etc/xdg"));
        p.setProcessEnvironment(env);
        p.start(launcher, {});
        EXPECT_TRUE(p.waitForFinished(10000));
        // An exit code means nothing after a crash, so the exit status is checked as well.
        EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(p.exitCode(), 0);
    };

    run();  // absent entry: created, on, naming the receiver beside the launcher
    ASSERT_TRUE(QFile::exists(entry));
    EXPECT_TRUE(autorun::isAutoRun(entry));
    // The line breaks on both sides pin the complete Exec line. The path is expected without
    // quotes, so this holds only while the launcher's own path has no blanks.
    EXPECT_TRUE(read(entry).contains(QStringLiteral("\nExec=") + autorun::receiverPath(launcher) +
                                     QLatin1Char('\n')))
        << read(entry).toStdString();
    const QString on = read(entry);

    run();  // off: the entry stays, hidden
    EXPECT_TRUE(QFile::exists(entry));
    EXPECT_FALSE(autorun::isAutoRun(entry));
    EXPECT_TRUE(read(entry).contains(QStringLiteral("Hidden=true")));
    const QString off = read(entry);

    // Two more runs in a row leave each state as it was.
    run();
    // Starting from off, the run above switches the entry on and this one switches it off, so the
    // text must equal the first off text; the fifth run must then give the first on text.
    run();
    EXPECT_EQ(read(entry).toStdString(), off.toStdString());
    run();
    EXPECT_EQ(read(entry).toStdString(), on.toStdString());
}

// --help and --version print and exit 0, anything else is refused: none of them touches
// the entry, whether it is absent, on or off.
TEST(Launcher, OptionsPrintAndChangeNothing) {
    const struct {
        const char* arg;
        int code;
        const char* out;  // on stdout, or stderr for a refusal
    } rows[] = {
        {"--help", 0, "Usage: TavoraLauncher"},
        {"-h", 0, "Usage: TavoraLauncher"},
        {"--version", 0, "TavoraLauncher 1.0.0.0831\n"},
        {"-v", 0, "TavoraLauncher 1.0.0.0831\n"},
        {"--bogus", 2, "nothing changed"},
    };
    for (const auto& row : rows) {
        // State 0 is an absent entry, 1 is on and 2 is off. Every option meets all three, each in
        // a fresh directory.
        for (int state = 0; state < 3; ++state) {
            QTemporaryDir dir;
            const QString entry = dir.path() + QStringLiteral("/autostart/TavoraServer.desktop");
            if (state > 0) {
                ASSERT_TRUE(autorun::setAutoRun(entry, state == 1, QStringLiteral("/x")));
            }
            const QString before = read(entry);
            QProcess p;
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            env.insert(QStringLiteral("XDG_CONFIG_DIRS"), dir.path());
            p.setProcessEnvironment(env);
            p.start(QStringLiteral(TAVORA_LAUNCHER_PATH), {QLatin1String(row.arg)});
            ASSERT_TRUE(p.waitForFinished(10000));
            EXPECT_EQ(p.exitCode(), row.code) << row.arg;
            // Reading a channel empties it, so stderr is checked for silence below only when it
            // was not already read here.
            const QString out = QString::fromUtf8(row.code == 0 ? p.readAllStandardOutput()
                                                                : p.readAllStandardError());
            EXPECT_TRUE(out.contains(QLatin1String(row.out)))
                << row.arg << ": " << out.toStdString();
            if (row.code == 0) {
                EXPECT_TRUE(p.readAllStandardError().isEmpty()) << row.arg;
            }
            // An absent file and an empty one both read as "", so existence needs its own check.
            EXPECT_EQ(QFile::exists(entry), state > 0) << row.arg;
            EXPECT_EQ(read(entry).toStdString(), before.toStdString()) << row.arg;
        }
    }
}

TEST(Launcher, PathsWithBlanksAreQuoted) {
    QTemporaryDir dir;
    QString entry = dir.path() + QStringLiteral("/autostart/TavoraServer.desktop");
    // The autostart folder does not exist yet in the new directory, so setAutoRun has to create it
    // too.
    ASSERT_TRUE(autorun::setAutoRun(entry, true, QStringLiteral("/opt/Tavora Apps/TavoraServer")));
    EXPECT_TRUE(read(entry).contains(QStringLiteral("Exec=\"/opt/Tavora Apps/TavoraServer\"\n")));
    EXPECT_TRUE(autorun::isAutoRun(entry));
}

TEST(Launcher, UnwritableEntryIsASilentNoOp) {
    // A directory that cannot exist (its parent is a device file), even for root.
    EXPECT_FALSE(autorun::setAutoRun(QStringLiteral("/dev/null/autostart/TavoraServer.desktop"),
                                     true, QStringLiteral("/x")));
    EXPECT_FALSE(autorun::isAutoRun(QStringLiteral("/dev/null/autostart/TavoraServer.desktop")));
}

int main(int argc, char** argv) {
    // QCoreApplication keeps a reference to argc, so it gets main's own variable, which outlives
    // it.
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
