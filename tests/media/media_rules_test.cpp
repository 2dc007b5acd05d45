// Text rules of the media pages, names and paths of received files, which files may
// be opened, and the byte format of the application list.
#include <gtest/gtest.h>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

#include "presentation/savefile/publish.h"
#include "presentation/savefile/receivedfiles.h"
#include "presentation/savefile/savespace.h"
#include "presentation/utils/getappinformation.h"
#include "presentation/utils/mediatext.h"

using namespace mediatext;

TEST(MediaText, DisplayNameDecodesPlusAndPercentAsUtf8) {
    const struct {
        const char* url;
        const char* name;
    } table[] = {
        {"http://a:1/dir/My+Song%E2%99%AA.mp3", "My Song\u266a.mp3"},
        {"http://a:1/plain.mp4", "plain.mp4"},
        {"http://a:1/x/a%2Fb.mp4", "b.mp4"},
        {"http://a:1/", ""},
        {"noslash", "noslash"},
    };
    for (const auto& row : table)
        EXPECT_EQ(decodedFileName(QString::fromUtf8(row.url)), QString::fromUtf8(row.name))
            << row.url;
}

// The duration picks the format for both times. Exactly one hour still uses minutes and seconds,
// which wrap to 00:00, while one second more gives hours on both sides. A duration under one
// second gives no text at all.
TEST(MediaText, TimeTextSwitchesToHoursAboveOneHour) {
    const struct {
        qint64 pos, dur;
        const char* text;
    } table[] = {
        {0, 0, ""},
        {999, 999, ""},
        {0, 3599000, "00:00/59:59"},
        {61000, 3600000, "01:01/00:00"},
        {61000, 3601000, "00:01:01/01:00:01"},
        {5000, 183000, "00:05/03:03"},
    };
    for (const auto& row : table)
        EXPECT_EQ(timeText(row.pos, row.dur), QString::fromLatin1(row.text))
            << row.pos << " " << row.dur;
}

// A unit changes only above its limit: 1024 is still shown in bytes and 1025 as 1K, 1048576 is
// still 1024K and 1048577 is 1.0M. Only the M form has a decimal: 1572864 / 1048576 = 1.5.
TEST(MediaText, SpeedText) {
    const struct {
        int speed;
        const char* text;
    } table[] = {{1572864, "1.5M/s"},  {2048, "2K/s"},      {1024, "1024B/s"}, {0, "0B/s"},
                 {1048576, "1024K/s"}, {1048577, "1.0M/s"}, {1025, "1K/s"}};
    for (const auto& row : table)
        EXPECT_EQ(speedText(row.speed), QString::fromLatin1(row.text)) << row.speed;
}

// Position 0 asks to play the song. Otherwise the time left decides: 60000 - 57000 = 3000 ms still
// counts as the end and asks for the next one, while 10000 ms left is a finish. Positions below
// zero or beyond the duration also ask for the next.
TEST(MediaText, EndOfMediaRule) {
    const struct {
        qint64 pos, dur;
        EndOfMedia kind;
        const char* line;
    } table[] = {
        {0, 60000, EndOfMedia::PlaySongRequest, "this is play song req"},
        {58000, 60000, EndOfMedia::NextRequest, "this is next req"},
        {57000, 60000, EndOfMedia::NextRequest, "this is next req"},
        {50000, 60000, EndOfMedia::FinishRequest, "this is finish req"},
        {-5, 60000, EndOfMedia::NextRequest, "this is next req"},
        {61000, 60000, EndOfMedia::NextRequest, "this is next req"},
    };
    for (const auto& row : table) {
        EXPECT_EQ(endOfMediaRule(row.pos, row.dur), row.kind) << row.pos;
        EXPECT_STREQ(endOfMediaLine(row.kind), row.line);
    }
}

// Leading dots become underscores, so a received name can be neither a parent directory nor a
// hidden file. Backslashes and control characters are replaced too, while inner blanks and
// accented letters stay. A name that is empty or all blanks gets a fixed one.
TEST(ReceivedFiles, NamesStayInsideTheSaveDirectory) {
    const struct {
        const char* display;
        const char* safe;
    } table[] = {
        {"report.pdf", "report.pdf"},
        {"..", "__"},
        {".", "_"},
        {"", "received-file"},
        {"   ", "received-file"},
        {".bashrc", "_bashrc"},
        {"a\\b", "a_b"},
        {"tab\there", "tab_here"},
        {"na\u00efve clip.mp4", "na\u00efve clip.mp4"},
    };
    for (const auto& row : table)
        EXPECT_EQ(receivedfiles::safeFileName(QString::fromUtf8(row.display)),
                  QString::fromUtf8(row.safe))
            << row.display;
    const QString longName = QString(300, QLatin1Char('x')) + QStringLiteral(".mp4");
    const QString cut = receivedfiles::safeFileName(longName);
    // The limit is counted in UTF-8 bytes, as file systems on Linux do, and not in characters. The
    // cut is taken from the stem so that the suffix, and with it the file type, survives.
    EXPECT_LE(cut.toUtf8().size(), 255);
    EXPECT_TRUE(cut.endsWith(QLatin1String(".mp4")));
    // pathIn cleans the name itself, so callers can pass a received name as it is. A slash at the
    // end of the directory is not doubled.
    EXPECT_EQ(receivedfiles::pathIn(QStringLiteral("/s"), QStringLiteral("..")),
              QStringLiteral("/s/__"));
    EXPECT_EQ(receivedfiles::pathIn(QStringLiteral("/s/"), QStringLiteral("a")),
              QStringLiteral("/s/a"));
}

TEST(ReceivedFiles, SlideShowsByTheFourExactSuffixes) {
    // Suffixes count in all lower or all upper case but not mixed, and the dot is part of them, so
    // a file called just pptx is no slide show.
    for (const char* yes : {"a.pptx", "a.ppt", "a.PPTX", "a.PPT"})
        EXPECT_TRUE(receivedfiles::isSlideShow(QString::fromLatin1(yes))) << yes;
    for (const char* no : {"a.Pptx", "a.pPt", "a.pdf", "pptx"})
        EXPECT_FALSE(receivedfiles::isSlideShow(QString::fromLatin1(no))) << no;
}

TEST(ReceivedFiles, ProgramsAreRecognised) {
    QTemporaryDir dir;
    // Writes a small file with the given start and, if asked, sets the owner's execute bit, then
    // returns its path.
    auto make = [&](const char* name, const QByteArray& bytes, bool exec = false) {
        const QString path = dir.filePath(QString::fromLatin1(name));
        QFile f(path);
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        f.close();
        if (exec) f.setPermissions(f.permissions() | QFile::ExeOwner);
        return path;
    };
    EXPECT_TRUE(receivedfiles::mayRunAsProgram(make("a.sh", "echo hi\n")));
    // This file has neither a suffix nor the execute bit, so its #! line alone must give it away.
    EXPECT_TRUE(receivedfiles::mayRunAsProgram(make("noext", "#!/bin/sh\necho hi\n")));
    EXPECT_TRUE(
        receivedfiles::mayRunAsProgram(make("app.desktop", "[Desktop Entry]\nType=Application\n")));
    // The literal is split because E is a hex digit and would otherwise be read as part of \x7f.
    // The 7 is the full length: one byte, three letters and three more bytes.
    EXPECT_TRUE(receivedfiles::mayRunAsProgram(make("elf", QByteArray("\x7f"
                                                                      "ELF\x02\x01\x01",
                                                                      7))));
    EXPECT_TRUE(receivedfiles::mayRunAsProgram(make("setup.EXE", "MZ\x90")));
    // The name and content are as harmless as those of notes.txt below, so the execute bit alone
    // makes the difference.
    EXPECT_TRUE(receivedfiles::mayRunAsProgram(make("data.txt", "plain", true)));
    EXPECT_FALSE(receivedfiles::mayRunAsProgram(make("notes.txt", "plain words\n")));
    EXPECT_FALSE(receivedfiles::mayRunAsProgram(make("doc.pdf", "%PDF-1.4\n")));
    EXPECT_FALSE(receivedfiles::mayRunAsProgram(make("deck.pptx", "PK\x03\x04")));
}

TEST(ReceivedFiles, RemoteSaveDirectoryMustBeVisibleInsideHome) {
    QTemporaryDir home;
    const QByteArray oldHome = qgetenv("HOME");
    // HOME points to a temporary directory while the table is checked, and the old value is put
    // back at the end so that later tests see the real one.
    qputenv("HOME", home.path().toUtf8());
    QDir(home.path()).mkpath(QStringLiteral("Docs/in"));
    QDir(home.path()).mkpath(QStringLiteral(".config/autostart"));
    // A link with a visible name that leads to a hidden directory. The other link, pics, leads to
    // Desktop in the same way.
    QFile::link(home.filePath(QStringLiteral(".config/autostart")),
                home.filePath(QStringLiteral("sneaky")));
    QDir(home.path()).mkpath(QStringLiteral("Desktop"));
    QFile::link(home.filePath(QStringLiteral("Desktop")), home.filePath(QStringLiteral("pics")));
    const QString h = home.path();
    // Folders that do not exist yet are fine. A hidden part anywhere, a way out through .., a
    // relative path and an empty one are refused. Links are judged by where they lead, even when
    // the last part is still to be created, as in pics/new. Desktop is refused with everything
    // below it, but names are compared whole, so Desktops passes.
    const struct {
        QString path;
        bool ok;
    } table[] = {
        {h + QStringLiteral("/Docs/in/"), true},
        {h + QStringLiteral("/NotYet/Made/"), true},
        {h, true},
        {h + QStringLiteral("/.config/autostart/"), false},
        {h + QStringLiteral("/Docs/.hidden/"), false},
        {h + QStringLiteral("/Docs/../../etc/"), false},
        {h + QStringLiteral("/sneaky/"), false},
        {h + QStringLiteral("/Desktop/"), false},
        {h + QStringLiteral("/Desktop"), false},
        {h + QStringLiteral("/Desktop/sub/"), false},
        {h + QStringLiteral("/pics/"), false},
        {h + QStringLiteral("/pics/new/"), false},
        {h + QStringLiteral("/Desktops/"), true},
        {QStringLiteral("/tmp/"), false},
        {QStringLiteral("Docs/"), false},
        {QString(), false},
    };
    for (const auto& row : table)
        EXPECT_EQ(receivedfiles::acceptableRemoteSaveDirectory(row.path), row.ok)
            << qPrintable(row.path);
    qputenv("HOME", oldHome);
}

TEST(AppInformation, ReplyLayoutIsLittleEndianWithTotalPlusFour) {
    const QByteArray reply =
        appinfo::encode({{QStringLiteral("Ab"), QStringLiteral("/p"), QByteArray("PNG")}});
    QByteArray expected;
    // Builds the expected bytes independently of encode, and in the same order on any host.
    auto le = [&](quint32 v) {
        const quint32 x = qToLittleEndian(v);
        expected.append(reinterpret_cast<const char*>(&x), 4);
    };
    // The sum is 36: four for the total itself, then 6 for the name, 6 for the path, 5 for the
    // text 1, 8 for the pair of numbers and 7 for the icon. Each text counts its four-byte length.
    // An empty list is just the total, 4.
    le(4 + 2 + 4 + 2 + 4 + 1 + 4 + 4 + 4 + 3 + 4);
    le(2), expected += "Ab";
    le(2), expected += "/p";
    le(1), expected += "1";
    le(4), le(1);
    le(3), expected += "PNG";
    // Comparing as hex makes a failure readable, since the reply is mostly zero bytes.
    EXPECT_EQ(reply.toHex(), expected.toHex());
    EXPECT_EQ(appinfo::encode({}).toHex(), QByteArray("04000000"));
}

TEST(AppInformation, HiddenLaunchersAndOtherFilesAreSkipped) {
    QTemporaryDir dir;
    // Launchers are marked executable by their owner, as the desktop wants trusted ones.
    auto write = [&](const char* name, const char* text, bool exec = true) {
        QFile f(dir.filePath(QString::fromLatin1(name)));
        f.open(QIODevice::WriteOnly);
        f.write(text);
        if (exec) f.setPermissions(f.permissions() | QFile::ExeOwner | QFile::ExeUser);
    };
    write("a.desktop", "[Desktop Entry]\nType=Application\nName=Shown\n");
    write("b.desktop", "[Desktop Entry]\nType=Application\nName=Gone\nHidden=true\n");
    // Type=Application stands in another group here, so a reader that ignores groups would wrongly
    // list this directory entry.
    write("c.desktop", "[Other]\nType=Application\n[Desktop Entry]\nType=Directory\nName=Dir\n");
    write("d.txt", "text", false);
    write("e.desktop", "[Desktop Entry]\nType=Application\nName=Not trusted\n", false);
    const auto apps = appinfo::GetAppInformation(dir.path());
    ASSERT_EQ(apps.size(), 1);
    EXPECT_EQ(apps[0].name, QStringLiteral("Shown"));
    EXPECT_EQ(apps[0].path, dir.filePath(QStringLiteral("a.desktop")));
    // The launcher names no icon, yet the entry still has to carry a PNG.
    EXPECT_TRUE(apps[0].icon.startsWith("\x89PNG"));
    // Starting follows the same rules as listing: a launcher that the list leaves out cannot be
    // started by giving its path.
    EXPECT_FALSE(appinfo::startListed(dir.filePath(QStringLiteral("b.desktop")), dir.path()));
    EXPECT_FALSE(appinfo::startListed(dir.filePath(QStringLiteral("e.desktop")), dir.path()));
}

// The number goes before the last dot only, so a.tar.gz becomes a.tar (2).gz. A name without a dot
// gets it at the end, and 0 leaves the name as it is.
TEST(ReceivedFiles, FreeNamesCountUpBeforeTheSuffix) {
    const struct {
        const char* name;
        int n;
        const char* candidate;
    } table[] = {
        {"report.txt", 0, "report.txt"},       {"report.txt", 1, "report (1).txt"},
        {"a.tar.gz", 2, "a.tar (2).gz"},       {"README", 3, "README (3)"},
        {"_hidden.cfg", 1, "_hidden (1).cfg"}, {"x.", 1, "x (1)."},
    };
    for (const auto& row : table)
        EXPECT_EQ(publish::candidate(QString::fromUtf8(row.name), row.n),
                  QString::fromUtf8(row.candidate))
            << row.name << " " << row.n;
}

TEST(ReceivedFiles, PublishingNeverReplacesNorFollowsALink) {
    QTemporaryDir dir;
    auto make = [&](const QString& name, const QByteArray& bytes) {
        QFile f(dir.filePath(name));
        f.open(QIODevice::WriteOnly);
        f.write(bytes);
        return dir.filePath(name);
    };
    make(QStringLiteral("r.txt"), "mine");
    // The link's target does not exist. A check that follows links would call this name free, and
    // writing there would create the file elsewhere.
    QFile::link(dir.filePath(QStringLiteral("elsewhere")),
                dir.filePath(QStringLiteral("r (1).txt")));
    const QString got = publish::moveToFreeName(make(QStringLiteral(".part"), "theirs"), dir.path(),
                                                QStringLiteral("r.txt"));
    // r.txt is taken by a file and r (1).txt by the link, so 2 is the first free number.
    EXPECT_EQ(got, dir.filePath(QStringLiteral("r (2).txt")));
    QFile mine(dir.filePath(QStringLiteral("r.txt")));
    ASSERT_TRUE(mine.open(QIODevice::ReadOnly));
    EXPECT_EQ(mine.readAll(), QByteArray("mine"));
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral("elsewhere"))));
    // The file is moved and not copied, so no partial file is left behind.
    EXPECT_FALSE(QFile::exists(dir.filePath(QStringLiteral(".part"))));
}

TEST(ReceivedFiles, ReserveIsFivePercentAtMostOneGiB) {
    // 5 percent of 200 MiB is 10 MiB. At 20 GiB the share is exactly 1 GiB, where the cap begins,
    // and for 1 TiB it would be over 51 GiB but stays at 1.
    EXPECT_EQ(savespace::reserveFor(200LL << 20), 10LL << 20);
    EXPECT_EQ(savespace::reserveFor(20LL << 30), 1LL << 30);
    EXPECT_EQ(savespace::reserveFor(1LL << 40), 1LL << 30);
    EXPECT_EQ(savespace::reserveFor(0), 0);
    EXPECT_GE(savespace::room(QDir::tempPath()), 0);
    // -1 means that the space cannot be determined, which callers must keep apart from 0, a folder
    // with no room left.
    EXPECT_EQ(savespace::room(QStringLiteral("/no/such/folder")), -1);
}
