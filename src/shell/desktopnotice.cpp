#include "shell/desktopnotice.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMainWindow>

#include "platform/desktopsession.h"

namespace shell {
void attachDesktopNotice(QMainWindow* window) {
    auto* page = window->centralWidget()
                     ? qobject_cast<QBoxLayout*>(window->centralWidget()->layout())
                     : nullptr;
    if (!page) return;
    auto* notice = new QLabel(window->centralWidget());
    notice->setObjectName(QStringLiteral("label_desktop_notice"));
    notice->setWordWrap(true);
    notice->setAlignment(Qt::AlignCenter);
    notice->setStyleSheet(QStringLiteral("color: #b00020; padding: 4px;"));
    page->addWidget(notice);
    auto show = [notice](const QString& text) {
        notice->setText(text);
        notice->setVisible(!text.isEmpty());
    };
    platform::DesktopStatus* status = platform::DesktopStatus::instance();
    // The status may change on any thread; the label only on ours.
    QObject::connect(status, &platform::DesktopStatus::problemChanged, notice, show,
                     Qt::QueuedConnection);
    show(status->problem());
}
}  // namespace shell
