// The receiver's settings as a sender reads and changes them.
#include <QCoreApplication>

#include "app/config.h"
#include "app/settings.h"
#include "app/tavoramanager.h"
#include "control/TavoraMessageHandler.h"
#include "platform/networkprobe.h"
#include "presentation/savefile/receivedfiles.h"

namespace control {
namespace {
// The catalogue's text, or the English text while no catalogue carries the key.
QString translated(const char* key, const char* english) {
    // translate() hands back the key itself when it finds no translation, so a result equal to the
    // key means the catalogue lacks it.
    const QString text = QCoreApplication::translate("TavoraMessageHandler", key);
    return text == QLatin1String(key) ? QString::fromUtf8(english) : text;
}

void getServerName(TavoraMessageHandler&, const CommandContext& context, const QString&) {
    context.reply(settings::deviceName().toUtf8());
}

// The name is stored before the signal goes out, so a directly connected slot that reads the
// setting already finds the new one.
void setServerName(TavoraMessageHandler& handler, const CommandContext&, const QString& value) {
    settings::setDeviceName(value);
    emit handler.manager()->notify_updateUI();
}

void getServerPassword(TavoraMessageHandler&, const CommandContext& context, const QString&) {
    context.reply(settings::devicePassword().toUtf8());
}

void setServerPassword(TavoraMessageHandler& handler, const CommandContext&, const QString& value) {
    settings::setDevicePassword(value);
    emit handler.manager()->notify_updateUI();
}

void getServerSaveDir(TavoraMessageHandler&, const CommandContext& context, const QString&) {
    context.reply(settings::saveDirectory().toUtf8());
}

void setServerSaveDir(TavoraMessageHandler&, const CommandContext& context, const QString& value) {
    // A peer may not point saving at a place where a dropped file would run (autostart
    // folders and other hidden configuration, the desktop whose launchers are offered to
    // start); the operator's own choice stays free.
    if (!receivedfiles::acceptableRemoteSaveDirectory(value)) {
        // The log takes only the first 300 characters of the value, so a very long argument can't
        // swell the line.
        TAVORA_LOG(
            "setServerSaveDir from %s refused: %s is not a visible folder in the home directory "
            "outside the desktop",
            qPrintable(context.peer), qPrintable(value.left(300)));
        // Leaves before the setting is touched: the old directory stays in force, and no reply
        // tells the sender of the refusal.
        return;
    }
    settings::setSaveDirectory(value);
}

// Sends one reply whatever the connection. Only a purely wireless one yields a network name; the
// other cases send a sentence for people to read, in the receiver's language where the catalogue
// has it, so the reply can't be taken for a name without care.
void getServerNetwork(TavoraMessageHandler&, const CommandContext& context, const QString&) {
    QString text;
    switch (NetworkProbe::connectionKind()) {
        case NetworkProbe::Wired:
            text = translated("str_please_connect_same_net",
                              "Please ensure your devices are connected to the same network.");
            break;
        case NetworkProbe::WirelessOnly:
            text = NetworkProbe::networkName();
            break;
        // Any kind other than the two above ends here, so text is set on every path before the
        // reply.
        default:
            text = translated("str_can_not_find", "Not Connected");
    }
    context.reply(text.toUtf8());
}

// The word is passed on as it came, without the comparison with "1" that setMultiScreenMode makes;
// its meaning is left to settings.
void setFullScreenMode(TavoraMessageHandler&, const CommandContext&, const QString& value) {
    settings::setFullScreenFlag(value);
}

void setMultiScreenMode(TavoraMessageHandler& handler, const CommandContext&,
                        const QString& value) {
    // Only the exact text "1" switches it on. "true", "01", " 1" and an empty value all switch it
    // off rather than being refused.
    settings::setMultiScreenEnabled(value == QLatin1String("1"));
    emit handler.manager()->notify_updateUI();
}
}  // namespace

// The handlers sit in an unnamed namespace, so other files reach them only through the entries
// made here. A new command needs its own line, or its keyword leads nowhere.
void addSettingsCommands(CommandTable& table) {
    table.insert(QStringLiteral("getServerName"), getServerName);
    table.insert(QStringLiteral("setServerName"), setServerName);
    table.insert(QStringLiteral("getServerPassword"), getServerPassword);
    table.insert(QStringLiteral("setServerPassword"), setServerPassword);
    table.insert(QStringLiteral("getServerSaveDir"), getServerSaveDir);
    table.insert(QStringLiteral("setServerSaveDir"), setServerSaveDir);
    table.insert(QStringLiteral("getServerNetwork"), getServerNetwork);
    table.insert(QStringLiteral("setFullScreenMode"), setFullScreenMode);
    table.insert(QStringLiteral("setMultiScreenMode"), setMultiScreenMode);
}
}  // namespace control
