// Media, file and application commands. The players they drive arrive with the
// presentation side; until a command's player exists it is logged and ignored
// (no reply), which is what a receiver without that player answers.
#include "control/mediacommands.h"

#include "app/config.h"

namespace control {
namespace media {
namespace {
void notYet(const char* keyword, const CommandContext& context, const QString& value) {
    TAVORA_LOG("%s from %s ignored (no player): %s", keyword, qPrintable(context.peer),
               qPrintable(value.left(200)));
}
}  // namespace

void openFile(TavoraMessageHandler&, const CommandContext& context, const QString& value) {
    notYet("Openfile", context, value);
}

void openImages(TavoraMessageHandler&, const CommandContext& context, const QString& value) {
    notYet("OpenImages", context, value);
}

void mediaControl(TavoraMessageHandler&, const CommandContext& context, const QString& value) {
    notYet("MediaControl", context, value);
}

void getPlayingInfo(TavoraMessageHandler&, const CommandContext& context, const QString& value) {
    notYet("getPlayingInfo", context, value);
}

void imageControl(TavoraMessageHandler&, const CommandContext& context, const QString& value) {
    notYet("ImageControl", context, value);
}

void screenCap(TavoraMessageHandler&, const CommandContext& context, const QString& value) {
    notYet("ScreenCap", context, value);
}

void saveFile(TavoraMessageHandler&, const CommandContext& context, const QString& value) {
    notYet("Savefile", context, value);
}

void copyControl(TavoraMessageHandler&, const CommandContext& context, const QString& value) {
    notYet("CopyControl", context, value);
}

void getAppInfos(TavoraMessageHandler&, const CommandContext& context, const QString& value) {
    notYet("GETAPPINFOSEVNET", context, value);
}

void startApp(TavoraMessageHandler&, const CommandContext& context, const QString& value) {
    notYet("STARTAPPEVNET", context, value);
}

void uninstallApp(TavoraMessageHandler&, const CommandContext&, const QString&) {}
}  // namespace media

void addMediaCommands(CommandTable& table) {
    table.insert(QStringLiteral("Openfile"), media::openFile);
    table.insert(QStringLiteral("OpenImages"), media::openImages);
    table.insert(QStringLiteral("MediaControl"), media::mediaControl);
    table.insert(QStringLiteral("getPlayingInfo"), media::getPlayingInfo);
    table.insert(QStringLiteral("ImageControl"), media::imageControl);
    table.insert(QStringLiteral("ScreenCap"), media::screenCap);
    table.insert(QStringLiteral("Savefile"), media::saveFile);
    table.insert(QStringLiteral("CopyControl"), media::copyControl);
    table.insert(QStringLiteral("GETAPPINFOSEVNET"), media::getAppInfos);
    table.insert(QStringLiteral("STARTAPPEVNET"), media::startApp);
    table.insert(QStringLiteral("uninstallApp"), media::uninstallApp);
}
}  // namespace control
