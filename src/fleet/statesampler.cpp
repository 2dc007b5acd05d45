#include "fleet/statesampler.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QScreen>

#include "app/settings.h"
#include "app/version.h"
#include "fleet/fleetlink.h"
#include "fleet/messagewindow.h"
#include "moderation/roomview.h"
#include "platform/desktopsession.h"

namespace fleet {

StateSampler::StateSampler(Link* link, QObject* parent) : QObject(parent), link_(link) {
    connect(&timer_, &QTimer::timeout, this, [this] {
        const QJsonObject state = sample();
        QMetaObject::invokeMethod(
            link_, [link = link_, state] { link->takeState(state); }, Qt::QueuedConnection);
    });
    timer_.start(1000);
}

void StateSampler::setLastError(const QString& text) {
    if (!text.isEmpty()) lastError_ = text;
}

QJsonObject StateSampler::sample() const {
    const moderation::RoomView room = moderation::currentRoom();
    QJsonArray senders;
    for (const moderation::SenderView& s : room.senders)
        senders.append(QJsonObject{{QStringLiteral("id"), s.key},
                                   {QStringLiteral("kind"), s.kind},
                                   {QStringLiteral("name"), s.name},
                                   {QStringLiteral("since"), double(s.sinceMs)},
                                   {QStringLiteral("shown"), s.shown}});
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen ? screen->geometry().size() * screen->devicePixelRatio() : QSize();
    const QVariant moderatorPassword = settings::value(QStringLiteral("moderator_password"));
    MessageWindow* message = MessageWindow::instance();
    const Config& config = link_->config();
    return {{QStringLiteral("room"), config.room},
            {QStringLiteral("group"), config.group},
            {QStringLiteral("name"), settings::deviceName()},
            {QStringLiteral("version"), QStringLiteral(TAVORA_VERSION)},
            {QStringLiteral("upSince"), double(upSinceMs_)},
            {QStringLiteral("desktop"),
             QString::fromLatin1(platform::desktopKindName(platform::desktopKind()))},
            {QStringLiteral("screen"), QJsonObject{{QStringLiteral("width"), size.width()},
                                                   {QStringLiteral("height"), size.height()}}},
            {QStringLiteral("senders"), senders},
            {QStringLiteral("layout"),
             room.alone.isEmpty() ? QStringLiteral("grid") : QStringLiteral("alone")},
            {QStringLiteral("multiScreen"), room.multiScreen},
            {QStringLiteral("passwordSet"), !settings::devicePassword().isEmpty()},
            {QStringLiteral("moderatorPasswordSet"),
             moderatorPassword.isValid() && !moderatorPassword.toString().isEmpty()},
            {QStringLiteral("moderatorLoggedIn"), moderation::moderatorsLoggedIn() > 0},
            {QStringLiteral("message"),
             message->showing()
                 ? QJsonValue(QJsonObject{
                       {QStringLiteral("level"), QString::fromLatin1(levelName(message->level()))},
                       {QStringLiteral("text"), message->text()}})
                 : QJsonValue()},
            {QStringLiteral("lastError"), lastError_}};
}

}  // namespace fleet
