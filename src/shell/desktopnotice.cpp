#include "shell/desktopnotice.h"

#include <QBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QPushButton>

#include "platform/desktopsession.h"
#include "platform/linux/portaldesktop.h"

namespace shell {
namespace {
// Where the desktop asks the operator before sharing the screen (the desktop portal),
// the main window is the only place that asks it to: a sender never does.
void attachConsentButton(QWidget* parent, QBoxLayout* page) {
    auto* button = new QPushButton(QObject::tr("Allow screen view and remote control"), parent);
    button->setObjectName(QStringLiteral("btn_desktop_consent"));
    button->setStyleSheet(QStringLiteral(
        "QPushButton { background: #1a73e8; color: white; border: none; padding: 6px 12px; }"));
    button->setVisible(false);
    page->addWidget(button, 0, Qt::AlignHCenter);
    platform::PortalDesktop* portal = platform::PortalDesktop::shared();
    QObject::connect(button, &QPushButton::clicked, button, [button, portal] {
        button->setVisible(false);
        portal->requestConsent();
    });
    // Announced on the portal's thread; the button only changes on ours.
    QObject::connect(portal, &platform::PortalDesktop::consentNeededChanged, button,
                     &QWidget::setVisible, Qt::QueuedConnection);
    button->setVisible(portal->consentNeeded());
}
}  // namespace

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
    if (platform::desktopKind() == platform::DesktopKind::OtherWayland)
        attachConsentButton(window->centralWidget(), page);
}
}  // namespace shell
