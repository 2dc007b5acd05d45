/*
 * Shows the release notes of an offered version and reports the operator's choice as a signal.
 * Slot_EventNewVersion() reads the service's answer, keeps its version code and opens the dialog;
 * the button slots hide it and emit. The dialog starts no download itself: whoever is connected to
 * its signals acts on them.
 */
#include "updater/UpdateMessageDialog.h"

#include <spdlog/spdlog.h>
#include <QApplication>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QUrl>
#include <QVBoxLayout>

#include "app/config.h"
#include "updater/updatesettings.h"

UpdateMessageDialog::UpdateMessageDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint | Qt::WindowMinimizeButtonHint) {
    setObjectName(QStringLiteral("UpdateMessageDialog"));
    setWindowTitle(tr("updateTip"));
    // A quarter of the whole virtual desktop's width, in 4:3: 1920 pixels give 480 by 360. Several
    // screens side by side count together.
    const int w = QGuiApplication::primaryScreen()->virtualSize().width() / 4;
    setFixedSize(w, w * 3 / 4);

    updateContentLable = new QLabel(this);
    updateContentLable->setObjectName(QStringLiteral("updateContentLable"));
    // Release notes come from the network: shown as text, never as markup or links.
    updateContentLable->setTextFormat(Qt::PlainText);
    updateContentLable->setWordWrap(true);
    updateContentLable->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    BtnOk = new QPushButton(tr("Upgrade"), this);
    BtnOk->setObjectName(QStringLiteral("BtnOk"));
    BtnCancel = new QPushButton(tr("Cancel"), this);
    BtnCancel->setObjectName(QStringLiteral("BtnCancel"));
    BtnIgnore = new QPushButton(tr("Ignore"), this);
    BtnIgnore->setObjectName(QStringLiteral("BtnIgnore"));

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(BtnIgnore);
    buttons->addWidget(BtnCancel);
    buttons->addWidget(BtnOk);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(updateContentLable, 1);
    layout->addLayout(buttons);
    // Connects on_BtnOk_clicked() and the like by object name, so the names set above must match
    // the slot names and the buttons must exist by now.
    QMetaObject::connectSlotsByName(this);
}

// hide() and not close(): closing would run closeEvent() and end the application before the
// download.
void UpdateMessageDialog::on_BtnOk_clicked() {
    hide();
    emit EventdownLoadVersion();
}

void UpdateMessageDialog::on_BtnCancel_clicked() {
    hide();
    emit EventCancel();
}

void UpdateMessageDialog::on_BtnIgnore_clicked() {
    hide();
    // Stored before the signal goes out; later offers of this version code are then dropped by the
    // comparison with skipVersionNumber().
    updater::setSkipVersionNumber(versionCode);
    emit EventIgnore();
}

void UpdateMessageDialog::closeEvent(QCloseEvent* event) {
    event->accept();
    QApplication::exit(0);
}

void UpdateMessageDialog::Slot_EventNewVersion(QByteArray data) {
    spdlog::info("Update Result: {}", data.toStdString());
    const QJsonDocument doc = QJsonDocument::fromJson(data);
    if (!doc.isObject()) return;
    const QJsonObject result = doc.object();
    const QString info = result.value(QStringLiteral("update_info")).toString();
    const bool force = result.value(QStringLiteral("force_update")).toBool(false);
    const int skip = updater::skipVersionNumber();
    // The code is expected as a JSON string; a missing or non-numeric one becomes 0.
    versionCode = result.value(QStringLiteral("version_code")).toString().toInt();
    spdlog::info("VersionCode: {}  skipVersionCode: {} forceUpdate:{}", versionCode, skip,
                 int(force));
    if (versionCode == skip) return;
    UPDATE_LOG("utf8 : %s, updateInfo %s", info.toUtf8().constData(),
               info.toLocal8Bit().constData());
    // The notes arrive percent-encoded: "Fixes%3A%20sound" is shown as "Fixes: sound".
    updateContentLable->setText(QUrl::fromPercentEncoding(info.toUtf8()));
    BtnIgnore->hide();
    show();
}
