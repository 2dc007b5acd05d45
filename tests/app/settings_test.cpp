#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QThread>

#include <set>
#include <thread>
#include <vector>

#include "app/settings.h"

namespace {
// What the store holds, read without the accessors.
QVariant stored(const char* key) {
    QSettings raw(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("TavoraServer"),
                  QStringLiteral("TavoraServer"));
    return raw.value(QLatin1String(key));
}
}  // namespace

TEST(Settings, DefaultNameFromTickCount) {
    // The number is 1000 plus the tick count modulo 9000, so it has four digits for any count.
    // 123456789 leaves 3789, which gives 4789.
    EXPECT_EQ(settings::defaultDeviceName(0), QStringLiteral("Tavora-1000"));
    EXPECT_EQ(settings::defaultDeviceName(8999), QStringLiteral("Tavora-9999"));
    EXPECT_EQ(settings::defaultDeviceName(9000), QStringLiteral("Tavora-1000"));
    EXPECT_EQ(settings::defaultDeviceName(123456789), QStringLiteral("Tavora-4789"));
}

// Runs first on an empty store (the test binary's own XDG_CONFIG_HOME).
TEST(Settings, FirstReadsCreateAndStoreDefaults) {
    {
        QSettings raw(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("TavoraServer"),
                      QStringLiteral("TavoraServer"));
        raw.clear();
    }
    // Concurrent first reads from connection threads agree on one name.
    std::vector<QString> names(8);
    std::vector<std::thread> threads;
    for (auto& name : names)
        threads.emplace_back([&name] { name = settings::deviceName(); });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(std::set<QString>(names.begin(), names.end()).size(), 1u);
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Tavora-[1-9][0-9]{3}$")).match(names[0]).hasMatch())
        << names[0].toStdString();
    EXPECT_EQ(settings::deviceName(), names[0]);
    EXPECT_EQ(stored("name").toString(), names[0]);

    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    EXPECT_EQ(settings::saveDirectory(), documents + QStringLiteral("/TavoraServer/"));
    EXPECT_EQ(stored("save_directory").toString(), documents + QStringLiteral("/TavoraServer/"));

    // No password by default, and the absent value is not written back.
    EXPECT_EQ(settings::devicePassword(), QString());
    EXPECT_FALSE(stored("password").isValid());
    EXPECT_FALSE(settings::multiScreenEnabled());
    EXPECT_FALSE(settings::penEnabled());
    // A room as installed says how to join while nothing is shown.
    EXPECT_TRUE(settings::welcomeScreenEnabled());
    EXPECT_FALSE(stored("welcome_screen").isValid());
}

TEST(Settings, RoundTrips) {
    settings::setDeviceName(QStringLiteral("Room 101"));
    EXPECT_EQ(settings::deviceName(), QStringLiteral("Room 101"));
    settings::setDevicePassword(QStringLiteral("4711"));
    EXPECT_EQ(settings::devicePassword(), QStringLiteral("4711"));
    settings::setDevicePassword(QString());
    EXPECT_EQ(settings::devicePassword(), QString());
    settings::setSaveDirectory(QStringLiteral("/srv/inbox/"));
    EXPECT_EQ(settings::saveDirectory(), QStringLiteral("/srv/inbox/"));
    for (bool on : {true, false}) {
        settings::setMultiScreenEnabled(on);
        EXPECT_EQ(settings::multiScreenEnabled(), on);
        settings::setPenEnabled(on);
        EXPECT_EQ(settings::penEnabled(), on);
        settings::setWelcomeScreenEnabled(on);
        EXPECT_EQ(settings::welcomeScreenEnabled(), on);
    }
}

TEST(Settings, FullScreenOnlyExactOneCountsAsOn) {
    const struct {
        const char* sent;
        const char* stored;
    } rows[] = {{"1", "1"}, {"true", "0"}, {"0", "0"}, {" 1", "0"}, {"", "0"}};
    // The setter stores a plain 1 or 0 instead of the text it was given. The text is compared
    // exactly: " 1" is not trimmed and "true" is not read as a boolean.
    for (const auto& row : rows) {
        settings::setFullScreenFlag(QString::fromUtf8(row.sent));
        EXPECT_EQ(stored("fullscreen").toString(), QLatin1String(row.stored)) << row.sent;
    }
}

// Reads are served from memory, but whoever changes the file (another program writing it
// in place, a replaced file, a removed file) is seen by the very next read.
TEST(Settings, EveryChangeOfTheFileIsSeenByTheNextRead) {
    settings::setDevicePassword(QStringLiteral("first"));
    // This read brings "first" into memory, so a stale answer in the rows below would show up.
    ASSERT_EQ(settings::devicePassword(), QStringLiteral("first"));
    const QString path = QSettings(QSettings::IniFormat, QSettings::UserScope,
                                   QStringLiteral("TavoraServer"), QStringLiteral("TavoraServer"))
                             .fileName();
    // Writing in place keeps the same file and changes its content. QSaveFile writes a temporary
    // file and renames it over the path on commit, so the path then leads to a different file. In
    // both branches the file object is gone before the lambda returns, so the bytes are out before
    // the next read.
    auto rewrite = [&](const QByteArray& text, bool inPlace) {
        if (inPlace) {
            QFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
            f.write(text);
        } else {
            QSaveFile f(path);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(text);
            ASSERT_TRUE(f.commit());
        }
    };
    const struct {
        QByteArray file;
        bool inPlace;
        const char* expected;
    } rows[] = {
        {"[General]\npassword=second\n", false, "second"},
        {"[General]\npassword=third-and-longer\n", true, "third-and-longer"},
        {"[General]\npassword=4\n", true, "4"},
    };
    for (const auto& row : rows) {
        rewrite(row.file, row.inPlace);
        EXPECT_EQ(settings::devicePassword(), QLatin1String(row.expected)) << row.file.constData();
    }
    // With no file the password falls back to its default, and the setter that follows has to
    // create the file again.
    ASSERT_TRUE(QFile::remove(path));
    EXPECT_EQ(settings::devicePassword(), QString());
    settings::setDevicePassword(QStringLiteral("again"));
    EXPECT_EQ(settings::devicePassword(), QStringLiteral("again"));
    settings::setDevicePassword(QString());
}

// The file holds the password: 0600, in a folder others cannot write, also when it was
// made before with looser permissions.
TEST(Settings, TheFileWithThePasswordIsTheOwnersAlone) {
    const QString file = QSettings(QSettings::IniFormat, QSettings::UserScope,
                                   QStringLiteral("TavoraServer"), QStringLiteral("TavoraServer"))
                             .fileName();
    const QByteArray path = QFile::encodeName(file);
    const QByteArray folder = path.left(path.lastIndexOf('/'));
    settings::setDevicePassword(QStringLiteral("first1"));
    ASSERT_EQ(::chmod(path.constData(), 0644), 0);
    ASSERT_EQ(::chmod(folder.constData(), 0777), 0);
    settings::setDevicePassword(QStringLiteral("second2"));
    struct stat st {};
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat(folder.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0022, 0u);
    EXPECT_EQ(settings::devicePassword(), QStringLiteral("second2"));
    ASSERT_EQ(::unlink(path.constData()), 0);
    settings::setDevicePassword(QStringLiteral("third3"));
    ASSERT_EQ(::stat(path.constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

// "%h" is the host name up to its first dot and a pattern's result keeps the name rule's
// 11 characters; a name without it (a sender's may be longer) is left whole.
TEST(Settings, NamePatternTakesTheHostName) {
    const struct {
        const char* pattern;
        const char* host;
        const char* name;
    } rows[] = {
        {"Room %h", "r204", "Room r204"},
        {"%h-physics-lab", "r204.school.lan", "r204-physic"},
        {"%h", "averyveryverylonghost", "averyveryve"},
        {"Meeting Room Twelve", "r204", "Meeting Room Twelve"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(settings::expandNamePattern(QString::fromUtf8(row.pattern),
                                              QString::fromUtf8(row.host)),
                  QString::fromUtf8(row.name))
            << row.pattern;
}
