// Installer download against the local service: resume of a partial file, the
// leftover rules, the MD5 and signature checks and what the progress dialog shows.
#include <gtest/gtest.h>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QScreen>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "updatefixture.h"
#include "updater/UpdateManager.h"
#include "updater/UpdateProgressDialog.h"
#include "updater/VersionUpdate.h"
#include "updater/updatesettings.h"

namespace {
// The bytes run 7, 38, 69 and so on, repeating only after 256. A piece joined at the wrong place
// therefore shows up in a comparison: byte 400 is 119, so restarting at byte 0 (7) in the middle
// of the file would not match.
QByteArray installer(int size) {
    QByteArray data(size, '\0');
    for (int i = 0; i < size; ++i)
        data[i] = char((i * 31 + 7) % 256);
    return data;
}

QString downloads(const QString& name) {
    return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation) + QLatin1Char('/') +
           name;
}

// A failed ASSERT leaves just this helper, and the calling test carries on. The data reaches the
// disk when the QFile is destroyed on return.
void writeFile(const QString& path, const QByteArray& data) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(data);
}

// A missing file reads as empty, which lets a wait loop poll a path before the download has
// created it.
QByteArray readFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Each test gets its own key pair and service, so the request log starts empty. Rows inside one
// test share that service and the download folder, which is why every row uses its own file name.
class Download : public ::testing::Test {
protected:
    void SetUp() override {
        // Set again before each test because SignatureTable points this variable at other keys.
        qputenv("TAVORA_UPDATE_PUBKEY", key.publicFile.toUtf8());
        qputenv("TAVORA_UPDATE_ALLOW_HTTP", "1");
        updater::setSkipVersionNumber(0);
        // QFile creates no parent folders, so the leftovers could not be written without this.
        QDir().mkpath(QStandardPaths::writableLocation(QStandardPaths::DownloadLocation));
    }
    // Publishes the installer, with its manifest (version 5, as offered) signed by
    // `signer` unless that is null, and offers it.
    void offer(VersionUpdate& version, const QString& name, const QByteArray& data, bool ranged,
               const QByteArray& md5, const SigningKey* signer, bool tamper = false) {
        service.addFile(name, data);
        if (signer) {
            // The signature covers these exact bytes. The installer is tied in only through its
            // SHA-256, so the MD5 in the answer can be wrong while the manifest stays valid.
            const QByteArray manifest =
                "sha256=" + QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex() +
                "\nversion_code=5\nfile=" + name.toUtf8() + "\n";
            QByteArray signature = signer->sign(manifest);
            // Flips one bit after signing: the signature keeps its length and the manifest is
            // untouched, so only verification can tell.
            if (tamper) signature[5] = char(signature[5] ^ 0x01);
            service.addFile(name + QStringLiteral(".manifest"), manifest);
            service.addFile(name + QStringLiteral(".manifest.sig"), signature);
        }
        QJsonObject answer{{"status", "ok"},
                           {"need_update", true},
                           {"version_code", "5"},
                           {"app_url", service.fileUrl(name, ranged)},
                           {"md5Code", QString::fromLatin1(md5)}};
        // The spy has to exist before parseResult, which emits the offer during the call; the
        // count is checked straight afterwards with no event loop in between.
        QSignalSpy offered(&version, &VersionUpdate::EventNewVersion);
        version.parseResult(QJsonDocument(answer).toJson());
        ASSERT_EQ(offered.count(), 1);
    }
    // Declared before the key, which writes its files into this folder; members are built in this
    // order and destroyed in reverse.
    QTemporaryDir keys;
    SigningKey key{keys.path(), QStringLiteral("ed25519")};
    UpdateService service;
};
}  // namespace

TEST_F(Download, InterruptedAt400Of1000ResumesWithRange) {
    const QByteArray data = installer(1000);
    // The cut with a stated length is an error to the client; without one the body
    // just ends, and only the size from HEAD tells it was short.
    for (const bool statedLength : {true, false}) {
        SCOPED_TRACE(statedLength ? "stated length" : "no length");
        const QString name =
            statedLength ? QStringLiteral("resume.deb") : QStringLiteral("open.deb");
        VersionUpdate version;
        offer(version, name, data, true, md5Hex(data), &key);
        QSignalSpy error(&version, &VersionUpdate::EventDownloadError);
        QSignalSpy progress(&version, &VersionUpdate::EventDownloadProgress);
        QSignalSpy finished(&version, &VersionUpdate::EventDownloadFinish);
        service.cutNextGet(name, 400, statedLength);
        version.downloadNewVersion();
        const QString part = downloads(name + QStringLiteral(".part"));
        // Waits for both the error and the 400 bytes on disk, so the test does not depend on which
        // comes first.
        ASSERT_TRUE(waitUntil([&] { return error.count() > 0 && readFile(part).size() == 400; }));
        EXPECT_EQ(finished.count(), 0);
        EXPECT_FALSE(QFile::exists(downloads(name)));

        // Drops the first attempt's reports, so that the last one read below belongs to the
        // resumed download.
        progress.clear();
        version.downloadNewVersion();  // Upgrade once more
        ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
        // The filter matches substrings, so the manifest and signature requests are picked up
        // along with the installer's.
        QStringList gets = service.gets().filter(name);
        // Qt's HTTP layer may send the first GET once more by itself when the server
        // closes the connection under it (the service cuts those repeats too).
        while (gets.size() > 1 && gets[0] == gets[1])
            gets.removeFirst();
        // Even a fresh download asks for a range, from byte 0. The manifest and its signature are
        // fetched only after the installer, and without a range.
        EXPECT_EQ(gets, QStringList({name + " bytes=0-", name + " bytes=400-", name + ".manifest -",
                                     name + ".manifest.sig -"}));
        ASSERT_FALSE(progress.isEmpty());
        // Progress counts the part already on disk: 400 kept plus 600 fetched gives 1000 of 1000,
        // not 600 of 600.
        EXPECT_EQ(progress.last().at(0).toLongLong(), 1000);
        EXPECT_EQ(progress.last().at(1).toLongLong(), 1000);
        // The checked copy in a private folder is what gets opened.
        const QString opened = finished.last().at(0).toString();
        EXPECT_EQ(QFileInfo(opened).fileName(), name);
        EXPECT_NE(QFileInfo(opened).path(), QFileInfo(downloads(name)).path());
        EXPECT_EQ(readFile(opened), data);
        EXPECT_EQ(readFile(downloads(name)), data);
        EXPECT_FALSE(QFile::exists(part));
    }
}

// A leftover is continued only if it is shorter than the installer and the server supports ranges.
// At 1000 or 1500 bytes against 1000 nothing remains to ask for, so the download starts over;
// without range support the 300 bytes are dropped too.
TEST_F(Download, LeftoverRules) {
    const QByteArray data = installer(1000);
    const struct {
        const char* name;
        bool ranged;
        int leftover;
        const char* range;
    } rows[] = {
        {"complete-leftover.deb", true, 1000, "bytes=0-"},
        {"long-leftover.deb", true, 1500, "bytes=0-"},
        {"no-ranges.deb", false, 300, "-"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const QString name = QString::fromLatin1(row.name);
        // Filled with x, so any leftover byte that survived would break the comparison with the
        // installer's data.
        writeFile(downloads(name + QStringLiteral(".part")), QByteArray(row.leftover, 'x'));
        VersionUpdate version;
        offer(version, name, data, row.ranged, md5Hex(data), &key);
        QSignalSpy finished(&version, &VersionUpdate::EventDownloadFinish);
        version.downloadNewVersion();
        ASSERT_TRUE(waitUntil([&] { return finished.count() == 1; }));
        EXPECT_TRUE(service.gets().contains(name + QLatin1Char(' ') + QLatin1String(row.range)));
        EXPECT_EQ(readFile(downloads(name)), data);
    }
}

// verifyMd5 is static, so no service or offer is needed. The digest is compared without regard to
// case.
TEST(Md5Check, Table) {
    QTemporaryDir dir;
    const QByteArray data = installer(3000);
    const QByteArray digest = md5Hex(data);
    const struct {
        const char* what;
        QByteArray expected;
        bool ok;
    } rows[] = {
        {"lower case", digest, true},
        {"upper case", digest.toUpper(), true},
        {"empty", QByteArray(), false},
        {"wrong", md5Hex("other"), false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // The row's label doubles as the file name, giving each row a new file that an earlier
        // deletion cannot affect.
        const QString file = dir.filePath(QString::fromLatin1(row.what));
        writeFile(file, data);
        EXPECT_EQ(VersionUpdate::verifyMd5(file, QString::fromLatin1(row.expected)), row.ok);
        // Only a mismatch deletes the file; an empty expectation proves nothing either way.
        EXPECT_EQ(QFile::exists(file), row.ok || row.expected.isEmpty());
    }
    EXPECT_FALSE(VersionUpdate::verifyMd5(dir.filePath(QStringLiteral("missing")),
                                          QString::fromLatin1(digest)));
}

TEST_F(Download, WrongMd5DeletesTheFileAndSaysCheckFileFailed) {
    const QByteArray data = installer(1000);
    UpdateManager manager;
    // The manifest is properly signed for this data, so the MD5 is the only check that can fail.
    // Going through the manager's own VersionUpdate lets its progress dialog receive the signals.
    offer(*manager.versionUpdate(), QStringLiteral("bad-md5.deb"), data, true,
          md5Hex("something else"), &key);
    QSignalSpy failed(manager.versionUpdate(), &VersionUpdate::EventCheckingFileFailed);
    manager.versionUpdate()->downloadNewVersion();
    ASSERT_TRUE(waitUntil([&] { return failed.count() == 1; }));
    EXPECT_EQ(manager.progressDialog()->labelText(), QStringLiteral("Check file failed"));
    EXPECT_TRUE(manager.progressDialog()->isVisible());
    EXPECT_FALSE(QFile::exists(downloads(QStringLiteral("bad-md5.deb"))));
}

// Every row has the right MD5, which leaves the verdict to the signature. Signer and trusted key
// are separate columns, so a valid signature by the wrong key can be told from a damaged one.
TEST_F(Download, SignatureTable) {
    QTemporaryDir dir;
    const SigningKey rsa(dir.path(), QStringLiteral("rsa-pss"));
    const QByteArray data = installer(5000);
    const struct {
        const char* name;
        const SigningKey* signer;
        const SigningKey* trusted;
        bool tamper;
        bool publish;
        bool opened;
    } rows[] = {
        {"ed25519-good.deb", &key, &key, false, true, true},
        {"rsa-pss-good.deb", &rsa, &rsa, false, true, true},
        {"wrong-key.deb", &rsa, &key, false, true, false},
        {"tampered.deb", &key, &key, true, true, false},
        {"missing-sig.deb", &key, &key, false, false, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        qputenv("TAVORA_UPDATE_PUBKEY", row.trusted->publicFile.toUtf8());
        VersionUpdate version;
        // A null signer publishes neither the manifest nor its signature.
        offer(version, QString::fromLatin1(row.name), data, true, md5Hex(data),
              row.publish ? row.signer : nullptr, row.tamper);
        QSignalSpy finished(&version, &VersionUpdate::EventDownloadFinish);
        QSignalSpy failed(&version, &VersionUpdate::EventCheckingFileFailed);
        version.downloadNewVersion();
        // Either outcome ends the wait, so a wrong verdict fails at the next check instead of
        // running into the timeout.
        ASSERT_TRUE(waitUntil([&] { return finished.count() + failed.count() == 1; }));
        EXPECT_EQ(finished.count(), row.opened ? 1 : 0);
        // A refused installer must also be gone from the download folder.
        EXPECT_EQ(QFile::exists(downloads(QString::fromLatin1(row.name))), row.opened);
    }
}

// The slots are called directly, with no download behind them, and the dialog keeps its state from
// one call to the next.
TEST_F(Download, ProgressDialogTexts) {
    UpdateProgressDialog dialog;
    // Fixes the decimal point in the sizes, whatever the machine's locale.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    dialog.EventDownloadStart();
    EXPECT_EQ(dialog.labelText(), QStringLiteral("Downloading"));
    // In units of 1048576 bytes these are 1.5 and 20. The share is 7.5 percent, which the bar cuts
    // to 7.
    dialog.EventDownloadProgress(1572864, 20971520);
    EXPECT_EQ(dialog.labelText(), QStringLiteral("Downloading(1.50 MB/20.00 MB)"));
    EXPECT_EQ(dialog.progressValue(), 7);
    dialog.EventDownloadProgress(500, -1);  // length unknown: the bar stays
    EXPECT_EQ(dialog.labelText(), QStringLiteral("Downloading(500 Bytes/-1 Bytes)"));
    EXPECT_EQ(dialog.progressValue(), 7);
    dialog.EventDownloadError();
    EXPECT_EQ(dialog.labelText(), QStringLiteral("Download error"));
    dialog.EventCheckingFile();
    EXPECT_EQ(dialog.labelText(), QStringLiteral("Checking file"));
    // Both divisions drop the remainder: a width of 1366 gives 341 by 113.
    const int w = QGuiApplication::primaryScreen()->virtualSize().width();
    EXPECT_EQ(dialog.size(), QSize(w / 4, w / 12));
}
