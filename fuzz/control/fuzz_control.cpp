// One received chunk through the control dispatcher, as a connection thread runs it.
// Input goes to the recording backend; settings to a temporary home.
#include <QCoreApplication>
#include <QTemporaryDir>
#include <cstdint>

#include "app/tavoramanager.h"
#include "control/TavoraMessageHandler.h"
#include "platform/fakeinput.h"

namespace {
TavoraMessageHandler* handler = nullptr;
platform::FakeInputBackend* input = nullptr;
}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    static QTemporaryDir home;
    qputenv("XDG_CONFIG_HOME", home.path().toUtf8());
    qputenv("HOME", home.path().toUtf8());
    static QCoreApplication app(*argc, *argv);
    auto fake = std::make_unique<platform::FakeInputBackend>();
    input = fake.get();
    tavoramanager::useBackends(std::move(fake), std::make_unique<platform::FakeSystemVolume>(50));
    handler = new TavoraMessageHandler();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CommandContext context;
    context.peer = QStringLiteral("127.0.0.2");
    qsizetype replied = 0;
    context.write = [&replied](const QByteArray& bytes) { replied += bytes.size(); };
    handler->dispatch(context, QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)));
    input->takeEvents();
    return 0;
}
