// A line edit that takes the keyboard focus and reports its text: the X client that the
// black-box typing tests type into. It prints "ready" once it has the focus; every line
// on standard input asks for the text so far, answered as one line of UTF-8 in hex; a
// line "clear" empties the field first.
#include <unistd.h>

#include <QApplication>
#include <QLineEdit>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>

int main(int argc, char* argv[]) {
    QApplication app(argc, argv);
    QLineEdit edit;
    edit.setMaxLength(1 << 20);
    edit.setWindowTitle(QStringLiteral("typing window"));
    edit.resize(600, 60);
    edit.move(0, 0);
    edit.show();
    edit.activateWindow();
    edit.setFocus();
    // Without a window manager the focus is asked for until the window has it.
    QTimer focus;
    QObject::connect(&focus, &QTimer::timeout, &edit, [&] {
        if (edit.hasFocus() && edit.isActiveWindow()) {
            focus.stop();
            std::printf("ready\n");
            std::fflush(stdout);
            return;
        }
        edit.activateWindow();
        edit.setFocus();
    });
    focus.start(50);
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &edit, [&] {
        char line[256];
        const ssize_t got = ::read(STDIN_FILENO, line, sizeof line);
        if (got <= 0) {
            app.quit();
            return;
        }
        if (QByteArray(line, int(got)).startsWith("clear")) edit.clear();
        const QByteArray text = edit.text().toUtf8().toHex();
        std::printf("%s\n", text.constData());
        std::fflush(stdout);
    });
    return app.exec();
}
