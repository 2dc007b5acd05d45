// A native Wayland client for the tests: paints known colours (red left half, blue right
// half, green centre square) full screen and logs every input it gets, one line each:
// MOVE/PRESS/RELEASE pos=x,y, WHEEL y=steps, KEYPRESS key=0x.. text='..', TOUCH ...,
// PASTE text='..' (Ctrl+V reads the clipboard, as an editor would). With
// TAVORA_PROBE_ANIMATE=1 a square moves along the bottom (for benchmarks).
#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QTimer>
#include <QTouchEvent>
#include <QWheelEvent>
#include <QWidget>
#include <cstdio>

namespace {
void say(const QString& line) {
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

class Probe : public QWidget {
public:
    Probe() {
        setMouseTracking(true);
        setFocusPolicy(Qt::StrongFocus);
        setAttribute(Qt::WA_AcceptTouchEvents);
        setWindowTitle(QStringLiteral("wayland-probe"));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(0, 0, width() / 2, height(), QColor(255, 0, 0));
        p.fillRect(width() / 2, 0, width() - width() / 2, height(), QColor(0, 0, 255));
        p.fillRect(width() / 2 - 100, height() / 2 - 100, 200, 200, QColor(0, 255, 0));
        if (frame > 0)
            p.fillRect((frame * 8) % qMax(1, width()), height() - 120, 80, 80, Qt::white);
    }

public:
    int frame = 0;  // a moving square while animated (benchmarks: the screen changes)

protected:
    void mouseMoveEvent(QMouseEvent* e) override { pointer("MOVE", e); }
    void mousePressEvent(QMouseEvent* e) override { pointer("PRESS", e); }
    void mouseReleaseEvent(QMouseEvent* e) override { pointer("RELEASE", e); }
    void wheelEvent(QWheelEvent* e) override {
        say(QStringLiteral("WHEEL x=%1 y=%2").arg(e->angleDelta().x()).arg(e->angleDelta().y()));
    }
    void keyPressEvent(QKeyEvent* e) override {
        if (e->matches(QKeySequence::Paste)) {
            say(QStringLiteral("PASTE text='%1'").arg(QGuiApplication::clipboard()->text()));
            return;
        }
        say(QStringLiteral("KEYPRESS key=0x%1 text='%2'").arg(e->key(), 0, 16).arg(e->text()));
    }
    bool event(QEvent* e) override {
        if (e->type() == QEvent::TouchBegin || e->type() == QEvent::TouchUpdate ||
            e->type() == QEvent::TouchEnd) {
            const char* phase = e->type() == QEvent::TouchBegin    ? "BEGIN"
                                : e->type() == QEvent::TouchUpdate ? "UPDATE"
                                                                   : "END";
            for (const auto& point : static_cast<QTouchEvent*>(e)->points())
                say(QStringLiteral("TOUCH %1 pos=%2,%3")
                        .arg(QLatin1String(phase))
                        .arg(qRound(point.position().x()))
                        .arg(qRound(point.position().y())));
            e->accept();
            return true;
        }
        return QWidget::event(e);
    }

private:
    void pointer(const char* what, QMouseEvent* e) {
        say(QStringLiteral("%1 pos=%2,%3 button=0x%4")
                .arg(QLatin1String(what))
                .arg(qRound(e->position().x()))
                .arg(qRound(e->position().y()))
                .arg(unsigned(e->button()), 0, 16));
    }
};
}  // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    say(QStringLiteral("PLATFORM %1").arg(QGuiApplication::platformName()));
    Probe probe;
    probe.showFullScreen();
    QTimer ready;
    QObject::connect(&ready, &QTimer::timeout, [&] {
        if (probe.isActiveWindow() && probe.width() > 0) {
            say(QStringLiteral("SHOWN %1x%2").arg(probe.width()).arg(probe.height()));
            ready.stop();
        }
    });
    ready.start(100);
    // TAVORA_PROBE_ANIMATE=1 repaints 30 times a second with a moving square.
    QTimer animation;
    QObject::connect(&animation, &QTimer::timeout, [&] {
        ++probe.frame;
        probe.update();
    });
    if (qEnvironmentVariableIntValue("TAVORA_PROBE_ANIMATE") == 1) animation.start(33);
    return app.exec();
}
