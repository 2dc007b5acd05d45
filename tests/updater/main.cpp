// The updater writes into the user's download folder and "Tavora.ini": give it a
// home of its own before anything asks where those are.
#include <gtest/gtest.h>
#include <QApplication>
#include <QTemporaryDir>
#include <QTranslator>

int main(int argc, char** argv) {
    QTemporaryDir home;
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_CONFIG_HOME", (home.path() + QStringLiteral("/config")).toUtf8());
    qputenv("XDG_DATA_HOME", (home.path() + QStringLiteral("/data")).toUtf8());
    if (qEnvironmentVariableIsEmpty("DISPLAY")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    // The English catalogue, as a receiver on an English system loads it.
    QTranslator english;
    if (english.load(QStringLiteral(":/res/en.qm"))) app.installTranslator(&english);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
