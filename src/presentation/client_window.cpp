/*
 * Holds one sender's four pages in a stacked layout and passes each operation on to the player
 * that handles it. A page switch enters through changeToWidget and runs updateUI in the window's
 * thread. There showPage moves pages between background and foreground before the new type is
 * recorded and the manager updates the windows. Media calls pick their player from that recorded
 * type, while image, file and mirror calls go straight to a fixed target. The atomic page type and
 * infoLock cover what several threads share.
 */
#include "presentation/client_window.h"

#include <spdlog/spdlog.h>
#include <QCoreApplication>
#include <QStackedLayout>
#include <QTcpSocket>
#include <QThread>

#include "presentation/audioplayer/audioplayer.h"
#include "presentation/client_window_manager.h"
#include "presentation/iframeevent.h"
#include "presentation/imageplayer/imageplayer.h"
#include "presentation/iplaycontrl.h"
#include "presentation/mirrorplayer/mirrorplayer.h"
#include "presentation/savefile/savefileplayer.h"
#include "presentation/utils/mpvplayer.h"
#include "presentation/videoplayer/videoplayer.h"
#include "stats/statsoverlay.h"
#include "stats/statsregistry.h"

namespace {
// Qt's thread id is an opaque handle, so it is turned into an integer to be printable.
std::string threadText() {
    return std::to_string(reinterpret_cast<quintptr>(QThread::currentThreadId()));
}

void background(IFrameEvent* page) {
    if (page) page->EnterBackground();
}
void foreground(IFrameEvent* page) {
    if (page) page->EnterForeground();
}
}  // namespace

client_window::client_window(const QString& address, QWidget* parent)
    : QWidget(parent, Qt::FramelessWindowHint), ip(address) {
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // A QWidget subclass paints its style sheet background only with this attribute; without it
    // the black below would not be drawn.
    setAttribute(Qt::WA_StyledBackground);
    setStyleSheet(QStringLiteral("background-color:black;"));
    stack = new QStackedLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    image = new imagePlayer(this);
    video = new VideoPlayer(this);
    // One object is kept under three base types: the widget for the stack, the control interface
    // for playback and the frame interface for background and foreground. The conversions happen
    // here, where the full class is known; the window's header only forward-declares it.
    videoPage = video;
    videoControl = video;
    videoFrame = video;
    audio = new AudioPlayer(this);
    audioPage = audio;
    audioControl = audio;
    audioFrame = audio;
    // The file receiver is shared by every window; the first one creates it.
    SaveFilePlayer::instance();
    auto* mirror = new MirrorPlayer(this);
    mirrorPage = mirror;
    mirrorControl = mirror;
    mirrorFrame = mirror;
    // These are automatic connections, so a signal emitted in another thread is queued and the
    // slot still runs in the window's thread.
    connect(mirror, &MirrorPlayer::mirrorTimeout, this, &client_window::mirrorTimeOut);
    connect(video, &VideoPlayer::finish, this, &client_window::hideWidget);
    connect(mirror, &MirrorPlayer::finish, this, &client_window::hideWidget);
    connect(audio, &AudioPlayer::finish, this, &client_window::hideWidget);
    stack->addWidget(image);
    stack->addWidget(videoPage);
    stack->addWidget(audioPage);
    stack->addWidget(mirrorPage);
    // Fetched before the lines below, because the mirror page, the lambdas and the overlay each
    // take this same pointer.
    figures = stats::Registry::instance().forKey(ip);
    mirror->setStats(figures);
    // The lambda holds its own shared pointer, so the figures outlive any pending call. With the
    // window as context, the connection ends when the window is destroyed.
    for (MediaPage* page : {static_cast<MediaPage*>(video), static_cast<MediaPage*>(audio)})
        if (MpvPlayer* player = page->mediaPlayer())
            connect(
                player, &MpvPlayer::mediaFormatChanged, this,
                [f = figures](const QString& codec, int w, int h) { f->setPicture(codec, w, h); });
    // A still picture has no codec to report, so the name is left empty and only the size is
    // passed.
    connect(image, &imagePlayer::pictureDecoded, this,
            [f = figures](QSize size) { f->setPicture(QString(), size.width(), size.height()); });
    // Not in the stack: it floats over whichever page shows.
    overlay = new stats::StatsOverlay(figures, this);
    spdlog::info("client_window contructor {}", threadText());
}

int client_window::currentPageType() const {
    // Each call writes a log line; pageTypeQuiet reads the same value without one.
    const int type = pageType.load();
    spdlog::info("current index is {}", type);
    return type;
}

void client_window::changeToWidget(int type) {
    if (QThread::currentThread() == thread()) {
        // Waiting for ourselves would never end; the switch can simply run here.
        updateUI(type);
        return;
    }
    // The slot is looked up by name at run time, so updateUI must stay a slot taking an int. The
    // caller sleeps until the window's thread has run it, and must therefore not hold a lock that
    // thread could need meanwhile.
    QMetaObject::invokeMethod(this, "updateUI", Qt::BlockingQueuedConnection, Q_ARG(int, type));
}

void client_window::updateUI(int type) {
    // The type is stored only after the pages have switched, so another thread that reads Mirror
    // finds the mirror page already in the foreground. The manager comes last and sees both the
    // new page and the new type.
    showPage(type);
    pageType.store(type);
    client_window_manager::instance()->updateWindows();
}

// The pages that leave are sent to the background before the chosen one enters the foreground, so
// no two are in the foreground at once during a switch.
void client_window::showPage(int type) {
    auto* manager = client_window_manager::instance();
    QWidget* page = nullptr;
    switch (type) {
        case Audio:
            figures->resume(QStringLiteral("audio"));
            background(image);
            background(videoFrame);
            background(mirrorFrame);
            foreground(audioFrame);
            page = audioPage;
            break;
        case Video:
            figures->resume(QStringLiteral("video"));
            background(audioFrame);
            background(image);
            background(mirrorFrame);
            foreground(videoFrame);
            page = videoPage;
            break;
        case Image:
            figures->resume(QStringLiteral("picture"));
            background(audioFrame);
            background(videoFrame);
            background(mirrorFrame);
            foreground(image);
            page = image;
            break;
        case Mirror:
            background(audioFrame);
            background(image);
            background(videoFrame);
            foreground(mirrorFrame);
            page = mirrorPage;
            break;
        default:
            // Values in range without a page of their own hide the window just as Nothing (6)
            // does: File (3) and 5 end up here too. A value such as -1 or 7 returns before any
            // page is touched.
            if (type < 0 || type > Nothing) return;
            figures->close();
            background(audioFrame);
            background(image);
            background(videoFrame);
            background(mirrorFrame);
            hide();
            // Clears a maximised, minimised or full-screen state, so it does not carry over to the
            // next time the window is shown.
            setWindowState(Qt::WindowNoState);
            return;
    }
    // Reached only when a page is going to show; the hiding branch has returned, so it leaves the
    // manager's current address alone.
    manager->setCurrentIp(ip);
    stack->setCurrentWidget(page);
    setVisible(true);
    show();
    overlay->refresh();
}

void client_window::hideWidget(int type) {
    spdlog::info("hide layout ................... {}", type);
    // A finish signal can arrive after another page has taken over. If the video page reports 1
    // while Mirror (4) is recorded, nothing happens; if 1 is still recorded, the window hides.
    if (type == pageType.load()) updateUI(Nothing);
}

void client_window::mirrorTimeOut() {
    spdlog::error("mirror timeout");
    client_window_manager::instance()->disconnectClient(ip);
}

void client_window::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // The overlay is outside the stacked layout, which therefore does not resize it along with the
    // pages.
    overlay->refresh();
    spdlog::debug("client window resize {} {} {}", width(), height(), ip.toStdString());
}

// Every type except Audio selects the video player, so the controls also reach it while an image
// or the mirror shows. The choice follows the recorded page, not the last URL opened: after
// openMedia with an audio type, mediaPause goes to the audio player only once Audio is recorded.
IPlayContrl* client_window::mediaPlayer() const {
    return pageType.load() == Audio ? audioControl : videoControl;
}

// Only the part before the slash decides, compared with case. A type that is neither video nor
// audio is dropped without a log line. The page is not switched here.
void client_window::openMedia(const QString& mime, const QString& url) {
    IPlayContrl* player = nullptr;
    if (mime.startsWith(QLatin1String("video/")))
        player = videoControl;
    else if (mime.startsWith(QLatin1String("audio/")))
        player = audioControl;
    else
        return;
    if (player)
        player->MediaOpen(url);
    else
        spdlog::warn("no player for {} yet", mime.toStdString());
}

void client_window::openImage(const QString& url) { image->ImageOpen(url); }

// The file receiver keeps one transfer per sender: this window's address names it.
void client_window::openFile(const QString& url) {
    SaveFilePlayer::instance()->DocumentOpen(ip, url, 1);
}
// Differs from openFile only in the last argument, 0 instead of 1.
void client_window::saveFile(const QString& url) {
    SaveFilePlayer::instance()->DocumentOpen(ip, url, 0);
}
void client_window::reportCopyProgress(QTcpSocket* socket) {
    SaveFilePlayer::instance()->getProgress(ip, socket);
}

void client_window::mediaStop() {
    if (auto* p = mediaPlayer()) p->MediaStop();
}
void client_window::mediaPause() {
    if (auto* p = mediaPlayer()) p->MediaPause();
}
void client_window::mediaResume() {
    if (auto* p = mediaPlayer()) p->MediaResume();
}
void client_window::mediaSeekTo(qint64 position) {
    if (auto* p = mediaPlayer()) p->MediaSeekTo(position);
}
// A result of 0 can mean the start of the media or that there is no player.
qint64 client_window::mediaPosition() {
    auto* p = mediaPlayer();
    return p ? qint64(p->MediaGetPosition()) : 0;
}
qint64 client_window::mediaDuration() {
    auto* p = mediaPlayer();
    return p ? qint64(p->MediaGetDuration()) : 0;
}

void client_window::imageSetData(const QByteArray& data, int rotation) {
    image->ImageSetData(data, rotation);
}
void client_window::imageClose() { image->ImageClose(); }
void client_window::imageRotate(int degrees) { image->ImageRotate(degrees); }
void client_window::imageZoom(double a, double b, double c) { image->ImageZoom(a, b, c); }
void client_window::imageMove(double a, double b, double c) { image->ImageMove(a, b, c); }
void client_window::imageReport(QTcpSocket* socket) { image->ImageReport(socket); }
void client_window::hidePushedImage() {
    if (image->showsPushedImage()) changeToWidget(Nothing);
}

// Like every use of changeToWidget, this returns only after the switch is done, so the mirror page
// is current when the caller goes on.
void client_window::showMirror() { changeToWidget(Mirror); }
void client_window::hideMirror() { changeToWidget(Nothing); }

void client_window::mirrorOpen(const char* data, int length) {
    if (mirrorControl) mirrorControl->MirrorOpen(data, length);
}
void client_window::mirrorClose() {
    if (mirrorControl) mirrorControl->MirrorClose();
}
void client_window::mirrorPushPacket(Packet packet) {
    if (mirrorControl) mirrorControl->MirrorPushPacket(std::move(packet));
}
void client_window::mirrorOpenCodec(int codecId) {
    if (mirrorControl) mirrorControl->MirrorOpenCodec(codecId);
}
// The packet is taken by value: one that was moved in is not given back when the result is false,
// so a caller that wants to retry must keep its own copy.
bool client_window::mirrorTryPushPacket(Packet packet, int64_t captureUs) {
    return mirrorControl && mirrorControl->MirrorTryPushPacket(std::move(packet), captureUs);
}
int client_window::mirrorDecoderRestarts() {
    return mirrorControl ? mirrorControl->MirrorDecoderRestarts() : 0;
}
qint64 client_window::mirrorPicturesDecoded() {
    return mirrorControl ? mirrorControl->MirrorPicturesDecoded() : 0;
}
qint64 client_window::mirrorPicturesShown() {
    return mirrorControl ? mirrorControl->MirrorPicturesShown() : 0;
}
void client_window::mirrorKeepAlive() {
    if (mirrorControl) mirrorControl->MirrorKeepAlive();
}

// Storing and handing over happen under one lock, so with two callers the page ends up with the
// same socket as the window. The mutex is not recursive: the page must not call back into anything
// here that takes infoLock.
void client_window::setBackChannel(QTcpSocket* socket) {
    QMutexLocker lock(&infoLock);
    backChannel = socket;
    if (auto* mirror = qobject_cast<MirrorPlayer*>(mirrorPage)) mirror->setBackChannel(socket);
}

void client_window::setConnectionInfo(const MirrorConnectionInfo& info) {
    QMutexLocker lock(&infoLock);
    connectionInfo = info;
    if (auto* mirror = qobject_cast<MirrorPlayer*>(mirrorPage)) mirror->setConnectionInfo(info);
}

// The caller gets its own copy, made under the lock, and can read it while another thread sets new
// information.
MirrorConnectionInfo client_window::connectionInfoCopy() const {
    QMutexLocker lock(&infoLock);
    return connectionInfo;
}

// The recorded type picks the source, so a window on its audio or video page, or a hidden one,
// gives an empty array.
QByteArray client_window::thumbnail() const {
    if (pageType.load() == Image) return image->thumbnail();
    auto* mirror = qobject_cast<MirrorPlayer*>(mirrorPage);
    return mirror && pageType.load() == Mirror ? mirror->thumbnail() : QByteArray();
}
