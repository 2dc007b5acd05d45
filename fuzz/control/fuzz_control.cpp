// One received chunk through the control dispatcher, as a connection thread runs it,
// with a GUI application (offscreen) so that the media commands reach real sender
// windows. Input goes to the recording backend; settings to a temporary home, which is
// emptied before every input together with the dispatcher's tables and the input state,
// so that each finding reproduces from its input alone.
#include <QApplication>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <cstdint>
#include <memory>

#include "app/tavoramanager.h"
#include "control/TavoraMessageHandler.h"
#include "platform/fakeinput.h"

namespace {
platform::FakeInputBackend* input = nullptr;
QString settingsFile;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("HOME", home.path().toUtf8());
    qputenv("XDG_DOCUMENTS_DIR", (home.path() + QStringLiteral("/Documents")).toUtf8());
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    // Never destroyed: at exit the windows' GL contexts would outlive a static one.
    static QApplication* app = new QApplication(*argc, *argv);
    Q_UNUSED(app);
    QApplication::setQuitOnLastWindowClosed(false);
    settingsFile = QSettings(QSettings::IniFormat, QSettings::UserScope,
                             QStringLiteral("TavoraServer"), QStringLiteral("TavoraServer"))
                       .fileName();
    auto fake = std::make_unique<platform::FakeInputBackend>();
    input = fake.get();
    tavoramanager::useBackends(std::move(fake), std::make_unique<platform::FakeSystemVolume>(50));
    tavoramanager::instance();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    QFile::remove(settingsFile);
    tavoramanager::instance()->resetInputState();
    TavoraMessageHandler handler;  // fresh base URLs, verified peers and lock-outs
    CommandContext context;
    context.peer = QStringLiteral("127.0.0.2");
    qsizetype replied = 0;
    context.write = [&replied](const QByteArray& bytes) { replied += bytes.size(); };
    handler.dispatch(context, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    // Queued work of the windows (page changes, players) runs before the next input.
    QCoreApplication::processEvents();
    input->takeEvents();
    return 0;
}
