// The version check against a local update service: the form it posts, how answers
// are read, what is offered and how the offer is shown.
#include <gtest/gtest.h>
#include <QGuiApplication>
#include <QHostInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QUrlQuery>

#include "updatefixture.h"
#include "updater/UpdateManager.h"
#include "updater/UpdateMessageDialog.h"
#include "updater/UpdateProgressDialog.h"
#include "updater/VersionUpdate.h"
#include "updater/updatesettings.h"

namespace {
// Googletest builds a new fixture for each test, so every test gets its own key pair, service
// process and request log. The environment variables and the skipped version live outside the
// fixture and outlast it, which is why SetUp sets them again.
class UpdateCheck : public ::testing::Test {
protected:
    void SetUp() override {
        qputenv("TAVORA_UPDATE_PUBKEY", key.publicFile.toUtf8());
        qputenv("TAVORA_UPDATE_ALLOW_HTTP", "1");
        updater::setSkipVersionNumber(0);
    }
    // Must stay above `key`: members are built in declaration order, and the key's constructor
    // writes its files into this folder.
    QTemporaryDir keys;
    SigningKey key{keys.path(), QStringLiteral("ed25519")};
    UpdateService service;
};

// The version code is a string here, as the number form is a case of its own in AnswerTable. The
// notes are percent-encoded, and the tests overwrite single fields to get their variants.
QJsonObject offer(const QString& code, const QString& url) {
    return {{"status", "ok"},       {"need_update", true}, {"version_code", code},
            {"app_url", url},       {"md5Code", "00"},     {"update_info", "New%20version"},
            {"force_update", false}};
}
}  // namespace

// Posts one check, waits for the "already newest" signal as proof that the answer came back, then
// compares the logged request with the arguments. The raw body is checked before it is parsed,
// because parsing would hide how the "=" characters were encoded.
TEST_F(UpdateCheck, PostsTheTenFieldsAsAForm) {
    service.setAnswer({{"status", "ok"}, {"need_update", false}});
    UpdateManager manager;
    QSignalSpy newest(&manager, &UpdateManager::EventAlreadyNewestVersion);
    const QString key = QStringLiteral("c2HbiTcvC1G4EhWhqUEFv3LFyCKhsTNpYR==");
    manager.checkForUpdate(key, QStringLiteral("TavoraServer"), service.endpoint(),
                           QStringLiteral("2"), QStringLiteral("1.0.0.0831"));
    ASSERT_TRUE(waitUntil([&] { return newest.count() == 1; }));
    const auto requests = service.requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0]["path"].toString(),
              QStringLiteral("/app/help/upload/WindowsTavoraUpdate.php"));
    EXPECT_EQ(requests[0]["type"].toString(), QStringLiteral("application/x-www-form-urlencoded"));
    const QString body = requests[0]["body"].toString();
    // Fully encoded: the key's "=" padding travels as %3D.
    EXPECT_TRUE(
        body.contains(QStringLiteral("name_app_key=c2HbiTcvC1G4EhWhqUEFv3LFyCKhsTNpYR%3D%3D")));
    QUrlQuery form(body);
    const QList<QPair<QString, QString>> expected = {
        {"name_app_key", key},
        {"name_package_name", "TavoraServer"},
        {"name_version_code", "2"},
        {"name_version_name", "1.0.0.0831"},
        {"name_language", "zh"},
        {"name_country", "CN"},
        {"name_local", QLocale::system().name()},
        {"name_finger_print", QHostInfo::localHostName()},
        {"name_platform", "linux"},
        {"name_model", "null"},
    };
    // The loop below looks up expected names only, so this count is what catches an extra or
    // repeated field.
    ASSERT_EQ(form.queryItems().size(), 10);
    // FullyDecoded turns %3D back into "=", so the key compares equal to the text that was passed
    // in.
    for (const auto& [name, value] : expected)
        EXPECT_EQ(form.queryItemValue(name, QUrl::FullyDecoded), value) << name.toStdString();
}

// Silence cannot be waited for, so two checks without an endpoint are followed by one that has it.
// Once that one is answered, a log of exactly one request shows that the first two sent nothing.
TEST_F(UpdateCheck, EmptyEndpointNeverSendsARequest) {
    service.setAnswer({{"status", "ok"}, {"need_update", false}});
    UpdateManager manager;
    QSignalSpy newest(&manager, &UpdateManager::EventAlreadyNewestVersion);
    manager.checkForUpdate(QStringLiteral("k"), QStringLiteral("TavoraServer"), QString(),
                           QStringLiteral("2"), QStringLiteral("1.0.0.0831"));
    // The build settings carry no endpoint here either.
    qunsetenv("TAVORA_UPDATE_URL");
    manager.checkWithBuildSettings();
    // A real check afterwards is the only request the service ever sees.
    manager.checkForUpdate(QStringLiteral("k"), QStringLiteral("TavoraServer"), service.endpoint(),
                           QStringLiteral("2"), QStringLiteral("1.0.0.0831"));
    ASSERT_TRUE(waitUntil([&] { return newest.count() == 1; }));
    EXPECT_EQ(service.requests().size(), 1);
}

// The variable is unset straight after the call, so the endpoint has to be read during
// checkWithBuildSettings() and not later, when the event loop runs.
TEST_F(UpdateCheck, RunTimeEndpointOverride) {
    service.setAnswer({{"status", "ok"}, {"need_update", false}});
    qputenv("TAVORA_UPDATE_URL", service.endpoint().toUtf8());
    UpdateManager manager;
    QSignalSpy newest(&manager, &UpdateManager::EventAlreadyNewestVersion);
    manager.checkWithBuildSettings();
    qunsetenv("TAVORA_UPDATE_URL");
    ASSERT_TRUE(waitUntil([&] { return newest.count() == 1; }));
    ASSERT_EQ(service.requests().size(), 1);
    // The trailing "&" ends the value, so a code such as 20 would not match.
    EXPECT_TRUE(
        service.requests()[0]["body"].toString().contains(QStringLiteral("name_version_code=2&")));
}

// Feeds answers straight to parseResult(), without the network. The signals are counted as soon as
// it returns, so they have to be emitted during the call. An answer can also end with neither
// signal: the skipped version, the JSON array, the refused http address and the missing key all
// expect zero for both.
TEST_F(UpdateCheck, AnswerTable) {
    const QString https = QStringLiteral("https://updates.example/app.deb");
    const QString http = QStringLiteral("http://updates.example/app.deb");
    struct Row {
        const char* what;
        QByteArray body;
        int skip;
        bool allowHttp;
        bool keyConfigured;
        bool offered;
        bool newest;
    };
    auto json = [](QJsonObject o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); };
    QJsonObject numberCode = offer("7", https);
    // The row using this skips version 7, yet expects an offer: a JSON number reads as 0, and 0 is
    // not the skipped 7. The same code as a string is held back in the row before it.
    numberCode["version_code"] = 7;
    QJsonObject upperOk = offer("8", https);
    upperOk["status"] = "OK";
    QJsonObject notOk = offer("8", https);
    notOk["status"] = "error";
    QJsonObject noNeed = offer("8", https);
    noNeed["need_update"] = false;
    const Row rows[] = {
        {"skipped version", json(offer("7", https)), 7, false, true, false, false},
        {"code as a number reads as 0", json(numberCode), 7, false, true, true, false},
        {"status compared case-insensitively", json(upperOk), 0, false, true, true, false},
        {"status not ok", json(notOk), 0, false, true, false, true},
        {"invalid JSON", QByteArray("{\"status\": \"ok\", "), 0, false, true, false, true},
        {"not an object", QByteArray("[1, 2]"), 0, false, true, false, false},
        {"no update", json(noNeed), 0, false, true, false, true},
        {"plain http refused", json(offer("8", http)), 0, false, true, false, false},
        {"plain http allowed for a test service", json(offer("8", http)), 0, true, true, true,
         false},
        {"no signing key: nothing offered", json(offer("8", https)), 0, false, false, false, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // All three settings are process-wide and would carry over from the row before, so each
        // row sets every one of them, even to its usual value.
        updater::setSkipVersionNumber(row.skip);
        qputenv("TAVORA_UPDATE_ALLOW_HTTP", row.allowHttp ? "1" : "0");
        qputenv("TAVORA_UPDATE_PUBKEY", row.keyConfigured ? key.publicFile.toUtf8() : QByteArray());
        // A new object and new spies per row start both counts at zero.
        VersionUpdate version;
        QSignalSpy offered(&version, &VersionUpdate::EventNewVersion);
        QSignalSpy newest(&version, &VersionUpdate::EventAlreadyNewestVersion);
        version.parseResult(row.body);
        EXPECT_EQ(offered.count(), row.offered ? 1 : 0);
        EXPECT_EQ(newest.count(), row.newest ? 1 : 0);
    }
}

TEST_F(UpdateCheck, OfferShowsDecodedNotesAndHidesTheMainWindow) {
    // The service's file address is plain http, so this offer gets through only because SetUp
    // allows http.
    QJsonObject answer = offer("9", service.fileUrl(QStringLiteral("app.deb")));
    // Decodes to "Faster start", a line break from %0A, and two Chinese characters of three UTF-8
    // bytes each. Decoding byte by byte as Latin-1 would fail the label check below.
    answer["update_info"] = QStringLiteral("Faster%20start%0A%E6%9B%B4%E5%BF%AB");
    service.setAnswer(answer);
    QWidget mainWindow;
    mainWindow.show();
    UpdateManager manager(&mainWindow);
    manager.checkForUpdate(QStringLiteral("k"), QStringLiteral("TavoraServer"), service.endpoint(),
                           QStringLiteral("2"), QStringLiteral("1.0.0.0831"));
    // The dialog is fetched before any answer has arrived, so the manager has to own it already;
    // the wait is for it to become visible.
    UpdateMessageDialog* dialog = manager.messageDialog();
    ASSERT_TRUE(waitUntil([&] { return dialog->isVisible(); }));
    EXPECT_FALSE(mainWindow.isVisible());
    auto* label = dialog->findChild<QLabel*>(QStringLiteral("updateContentLable"));
    ASSERT_TRUE(label);
    EXPECT_EQ(label->text(), QStringLiteral("Faster start\n更快"));
    EXPECT_FALSE(dialog->findChild<QPushButton*>(QStringLiteral("BtnIgnore"))->isVisible());
    EXPECT_EQ(dialog->findChild<QPushButton*>(QStringLiteral("BtnOk"))->text(),
              QStringLiteral("Upgrade"));
    EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Upgrade"));
    // A quarter of the virtual desktop's width, at a ratio of 4:3, in integer arithmetic: a width
    // of 1920 gives 480 by 360. The virtual size spans all screens of the desktop, not just the
    // primary one.
    const int w = QGuiApplication::primaryScreen()->virtualSize().width() / 4;
    EXPECT_EQ(dialog->size(), QSize(w, w * 3 / 4));
    // Cancel brings the main window back; Ignore also remembers the version.
    dialog->findChild<QPushButton*>(QStringLiteral("BtnCancel"))->click();
    EXPECT_TRUE(mainWindow.isVisible());
    EXPECT_FALSE(dialog->isVisible());
    // The Ignore button is hidden for this offer, so its slot is called directly. SetUp stored 0,
    // so the 9 read back can only come from the offer's version code.
    dialog->on_BtnIgnore_clicked();
    EXPECT_EQ(updater::skipVersionNumber(), 9);
}

// Units step by 1024 and the choice is made on the byte count: 1023 stays in bytes, while 1536 /
// 1024 gives 1.50 KB. GB is the largest unit, so 5 * 2^40 bytes show as 5,120.00 GB. Negative
// counts stay in bytes.
TEST(UpdateProgressText, SizeTexts) {
    const QLocale english(QLocale::English, QLocale::UnitedStates);
    // Fixes the grouping comma and the decimal point, which would otherwise follow the machine's
    // locale. The default is process-wide and stays set after this test.
    QLocale::setDefault(english);
    const struct {
        qint64 bytes;
        const char* text;
    } rows[] = {
        {0, "0 Bytes"},          {-1, "-1 Bytes"},           {512, "512 Bytes"},
        {1023, "1,023 Bytes"},   {1536, "1.50 KB"},          {1048576, "1.00 MB"},
        {1610612736, "1.50 GB"}, {5LL << 40, "5,120.00 GB"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(UpdateProgressDialog::formatSize(row.bytes), QString::fromLatin1(row.text))
            << row.bytes;
}
