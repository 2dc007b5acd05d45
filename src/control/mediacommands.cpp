// Media, file and application commands: each acts on the sending peer's window
// (found or created by its address) and answers on the same connection.
#include "control/mediacommands.h"

#include <QApplication>
#include <QTcpSocket>

#include "app/config.h"
#include "app/tavoramanager.h"
#include "control/peerurl.h"
#include "presentation/client_window.h"
#include "presentation/utils/getappinformation.h"

namespace control {
namespace media {
namespace {
// Empty parts are kept, so an empty value still gives one empty word. The handlers below rely on
// this when they read word 0 without checking the size.
QStringList wordsOf(const QString& value) { return value.split(QLatin1Char(' ')); }

tavoramanager& manager() { return *tavoramanager::instance(); }

// The peer's window; none where there is no GUI (the dispatcher runs without one
// under the fuzzer).
client_window* playerWindow(const CommandContext& context) {
    if (!qobject_cast<QApplication*>(QCoreApplication::instance())) return nullptr;
    return manager().window(context.peer);
}

// Protocol volume 0..30 of the system's percentage.
int protocolVolume() {
    platform::ISystemVolume* volume = manager().systemVolume();
    // Integer division rounds toward zero: 50 percent gives 15 and 99 gives 29. A negative
    // percentage such as -1, meaning no output device, also ends as 0.
    return volume ? volume->percent() * 30 / 100 : 0;
}

QByteArray volumeText() { return QByteArray::number(protocolVolume()) + "/30"; }

// The checked URL of what the sender names (see peerurl); null and logged when refused.
QUrl senderUrl(TavoraMessageHandler& handler, const CommandContext& context, const char* command,
               const QString& path) {
    QString why;
    const QUrl url = peerurl::build(context.peer, handler.baseUrl(context.peer), path,
                                    peerurl::systemNetwork(), &why);
    if (url.isEmpty())
        TAVORA_LOG("%s from %s refused: %s: %s", command, qPrintable(context.peer), qPrintable(why),
                   qPrintable(path.left(300)));
    return url;
}
}  // namespace

void openFile(TavoraMessageHandler& handler, const CommandContext& context, const QString& value) {
    const QStringList w = wordsOf(value);
    // Word 0 is not used; word 1 is the path and word 2 the type. Paths cannot contain spaces
    // here, since the words were split at them.
    if (w.size() <= 2) return;
    const QString& path = w[1];
    const QString& type = w[2];
    TAVORA_LOG("path:%s", qPrintable(path));
    const QUrl first = senderUrl(handler, context, "Openfile", path);
    if (first.isEmpty()) return;
    QString url = peerurl::handedOn(first);
    // The neighbours of a picture in a set are fetched ahead; one that is refused is
    // only not fetched.
    if (w.size() >= 4 && type.startsWith(QLatin1String("image/"))) {
        // At most two neighbours, words 3 and 4, are taken. The URLs are joined by spaces with the
        // picture to open in front, so the order matters.
        for (int i = 3; i < qMin<qsizetype>(w.size(), 5); ++i) {
            const QUrl neighbour = senderUrl(handler, context, "Openfile", w[i]);
            if (!neighbour.isEmpty()) url += QLatin1Char(' ') + peerurl::handedOn(neighbour);
        }
    }
    manager().openContent(context.peer, type, url);
}

void openImages(TavoraMessageHandler& handler, const CommandContext& context,
                const QString& value) {
    const QStringList w = wordsOf(value);
    // Six words are needed: word 2 is the folder, word 5 the file name, and the others are
    // ignored.
    if (w.size() <= 5) return;
    QString name = w[5];
    // Drops percent-encoded square brackets from the name, so "%5Ba.jpg%5D" becomes "a.jpg". This
    // happens before the check, so the URL that is checked is also the one that is opened.
    name.remove(QStringLiteral("%5B")).remove(QStringLiteral("%5D"));
    const QUrl checked = senderUrl(handler, context, "OpenImages", w[2] + QLatin1Char('/') + name);
    if (checked.isEmpty()) return;
    const QString url = peerurl::handedOn(checked);
    TAVORA_LOG("url:%s", qPrintable(url));
    manager().openContent(context.peer, QStringLiteral("image/"), url);
}

// The number of words decides the form. With two or more, only seekTo and setVolume are known and
// nothing is replied; the queries and the plain playback commands must be a single word.
void mediaControl(TavoraMessageHandler&, const CommandContext& context, const QString& value) {
    const QStringList w = wordsOf(value);
    const QString& what = w[0];
    if (w.size() >= 2) {
        if (what == QLatin1String("seekTo")) {
            // Taken before the window is looked up and held through the call on it, as for pause,
            // play and finish below.
            QMutexLocker lock(&manager().mediaMutex());
            if (client_window* window = playerWindow(context))
                window->mediaSeekTo(w[1].toLongLong());
        } else if (what == QLatin1String("setVolume")) {
            const int v = w[1].toInt();
            // The reverse of the 0..30 scale: 15 sets 50 percent and 20 sets 66. Text that is not
            // a number reads as 0 and so mutes. Without a system volume the request is only
            // logged.
            if (platform::ISystemVolume* volume = manager().systemVolume())
                volume->setPercent(v * 100 / 30);
            TAVORA_LOG("setVolume vol is %d", v);
        }
        return;
    }
    client_window* window = nullptr;
    // Both lambdas capture `window` by reference, so they see the value assigned in the branch
    // that calls them. Without a window they give 0, so the sender still receives an answer.
    auto position = [&] { return window ? window->mediaPosition() : 0; };
    auto duration = [&] { return window ? window->mediaDuration() : 0; };
    // Position and duration each have two names: one answers with the bare number, the other puts
    // a label in front. Senders parse these texts, so the forms must not be swapped.
    if (what == QLatin1String("getCurrentPos")) {
        window = playerWindow(context);
        context.reply(QByteArray::number(position()));
    } else if (what == QLatin1String("getCurrentPosition")) {
        window = playerWindow(context);
        context.reply("CurrentPosition:" + QByteArray::number(position()));
    } else if (what == QLatin1String("getMediaDuration")) {
        window = playerWindow(context);
        context.reply("MediaDuration:" + QByteArray::number(duration()));
    } else if (what == QLatin1String("getDuration")) {
        window = playerWindow(context);
        context.reply(QByteArray::number(duration()));
    } else if (what == QLatin1String("getVolume") || what == QLatin1String("getCurrentVolume")) {
        context.reply(volumeText());
    } else if (what == QLatin1String("pause")) {
        QMutexLocker lock(&manager().mediaMutex());
        if ((window = playerWindow(context))) window->mediaPause();
    } else if (what == QLatin1String("play")) {
        QMutexLocker lock(&manager().mediaMutex());
        if ((window = playerWindow(context))) window->mediaResume();
    } else if (what == QLatin1String("finish")) {
        QMutexLocker lock(&manager().mediaMutex());
        if ((window = playerWindow(context))) {
            // Playback is stopped first, and only then is the window switched to show nothing.
            window->mediaStop();
            window->changeToWidget(client_window::Nothing);
        }
    }
}

void getPlayingInfo(TavoraMessageHandler&, const CommandContext& context, const QString&) {
    client_window* window = playerWindow(context);
    const qint64 duration = window ? window->mediaDuration() : 0;
    const qint64 position = window ? window->mediaPosition() : 0;
    // The reply is always sent, with zeros when there is no window, for example
    // "Duration:0,CurrentTime:0,Vol:15/30,". The last comma and the line end belong to the format.
    context.reply("Duration:" + QByteArray::number(duration) + ",CurrentTime:" +
                  QByteArray::number(position) + ",Vol:" + volumeText() + ",\r\n");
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
    // Start shows the image view, ready for pushed pictures; finish hides the pushed image. Other
    // words are ignored.
    if (what == QLatin1String("start")) {
        QMutexLocker lock(&manager().mediaMutex());
        manager().window(context.peer)->changeToWidget(client_window::Image);
    } else if (what == QLatin1String("finish")) {
        QMutexLocker lock(&manager().mediaMutex());
        manager().window(context.peer)->hidePushedImage();
    }
}

void saveFile(TavoraMessageHandler& handler, const CommandContext& context, const QString& value) {
    const QStringList w = wordsOf(value);
    if (w.size() <= 2) return;
    // Decoded as bytes and then read as UTF-8, so characters of several bytes come out whole.
    // "a%20b" becomes "a b", a name that a single word could not carry otherwise. The check that
    // follows sees the decoded path.
    const QString path = QString::fromUtf8(QByteArray::fromPercentEncoding(w[1].toUtf8()));
    TAVORA_LOG("path:%s", qPrintable(path));
    const QUrl checked = senderUrl(handler, context, "Savefile", path);
    if (checked.isEmpty()) return;
    const QString url = peerurl::handedOn(checked);
    // Locked only after the URL has been checked, so the mutex is not held during that work.
    QMutexLocker lock(&manager().mediaMutex());
    if (client_window* window = playerWindow(context)) {
        window->changeToWidget(client_window::File);
        window->saveFile(url);
    }
}

void copyControl(TavoraMessageHandler&, const CommandContext& context, const QString&) {
    QMutexLocker lock(&manager().mediaMutex());
    // The window reports to the socket itself; without a window nothing is sent.
    if (client_window* window = playerWindow(context)) window->reportCopyProgress(context.socket);
}

void getAppInfos(TavoraMessageHandler&, const CommandContext& context, const QString&) {
    TAVORA_LOG("handlergetApp");
    const QList<AppInformation> apps = appinfo::GetAppInformation();
    // An empty list sends no reply at all, so the sender cannot tell it from a lost command.
    if (apps.isEmpty()) return;
    if (context.socket && context.socket->state() != QAbstractSocket::ConnectedState) return;
    context.reply(appinfo::encode(apps));
    // Gives a long list up to 30 seconds to leave before the handler returns. On a
    // ConnectionSocket this drains the whole pending queue, not just part of it.
    if (context.socket) context.socket->waitForBytesWritten(30000);
}

void startApp(TavoraMessageHandler&, const CommandContext&, const QString& value) {
    if (value.isEmpty()) return;
    // Only what the application list offers right now is started, nothing else a peer names.
    appinfo::startListed(value);
}

void uninstallApp(TavoraMessageHandler&, const CommandContext&, const QString&) {}
}  // namespace media

// The keys must match what senders transmit, including their unusual spellings and mixed case, so
// they cannot be tidied up on this side alone.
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
