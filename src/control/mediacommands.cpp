// Media, file and application commands. The players they drive arrive with the
// presentation side; until a command's player exists it is logged and ignored
// (no reply), which is what a receiver without that player answers.
#include "control/mediacommands.h"

#include "app/config.h"
#include "app/tavoramanager.h"
#include "presentation/client_window.h"

namespace control {
namespace media {
namespace {
void notYet(const char* keyword, const CommandContext& context, const QString& value) {
    TAVORA_LOG("%s from %s ignored (no player): %s", keyword, qPrintable(context.peer),
               qPrintable(value.left(200)));
}

QStringList wordsOf(const QString& value) { return value.split(QLatin1Char(' ')); }

tavoramanager& manager() { return *tavoramanager::instance(); }
}  // namespace

void openFile(TavoraMessageHandler& handler, const CommandContext& context, const QString& value) {
    const QStringList w = wordsOf(value);
    if (w.size() <= 2) return;
    const QString base = handler.baseUrl(context.peer);
    const QString& path = w[1];
    const QString& type = w[2];
    TAVORA_LOG("path:%s", qPrintable(path));
    QString url = base + path;
    // The neighbours of a picture in a set are fetched ahead.
    if (w.size() >= 4 && type.startsWith(QLatin1String("image/"))) {
        url += QLatin1Char(' ') + base + w[3];
        if (w.size() > 4) url += QLatin1Char(' ') + base + w[4];
    }
    manager().openContent(context.peer, type, url);
}

void openImages(TavoraMessageHandler& handler, const CommandContext& context,
                const QString& value) {
    const QStringList w = wordsOf(value);
    if (w.size() <= 5) return;
    QString name = w[5];
    name.remove(QStringLiteral("%5B")).remove(QStringLiteral("%5D"));
    const QString url = handler.baseUrl(context.peer) + w[2] + QLatin1Char('/') + name;
    TAVORA_LOG("url:%s", qPrintable(url));
    manager().openContent(context.peer, QStringLiteral("image/"), url);
}

void mediaControl(TavoraMessageHandler&, const CommandContext& context, const QString& value) {
    notYet("MediaControl", context, value);
}

void getPlayingInfo(TavoraMessageHandler&, const CommandContext& context, const QString& value) {
    notYet("getPlayingInfo", context, value);
}

void imageControl(TavoraMessageHandler&, const CommandContext& context, const QString& value) {
    const QStringList w = wordsOf(value);
    const QString& what = w[0];
    // Numbers are read in single precision, as senders send them.
    auto number = [&](int i) { return double(w[i].toFloat()); };
    if (what == QLatin1String("finish")) {
        client_window* window = manager().window(context.peer);
        window->changeToWidget(client_window::Nothing);
        window->imageClose();
    } else if (what == QLatin1String("rotate") && w.size() > 1) {
        manager().window(context.peer)->imageRotate(w[1].toInt());
    } else if (what == QLatin1String("translate") && w.size() > 3) {
        manager().window(context.peer)->imageMove(number(1), number(2), number(3));
    } else if (what == QLatin1String("scale") && w.size() > 3) {
        manager().window(context.peer)->imageZoom(number(1), number(2), number(3));
    } else if (what == QLatin1String("imagecurrentpos") && context.socket) {
        QMutexLocker lock(&manager().mediaMutex());
        manager().window(context.peer)->imageReport(context.socket);
    }
}

void screenCap(TavoraMessageHandler&, const CommandContext& context, const QString& value) {
    const QString what = wordsOf(value)[0];
    if (what == QLatin1String("start")) {
        QMutexLocker lock(&manager().mediaMutex());
        manager().window(context.peer)->changeToWidget(client_window::Image);
    } else if (what == QLatin1String("finish")) {
        QMutexLocker lock(&manager().mediaMutex());
        manager().window(context.peer)->hidePushedImage();
    }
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
