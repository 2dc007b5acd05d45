/*
 * Shows how far the installer's download and check have come. The Event slots are driven by
 * VersionUpdate's signals: the start opens the window, progress fills the bar, and later stages or
 * errors change only the label. The window does not hide itself on an error, so the message stays
 * until the operator cancels, which ends the application.
 */
#include "updater/UpdateProgressDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>

#include "app/config.h"
#include "updater/updatesettings.h"

UpdateProgressDialog::UpdateProgressDialog(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint |
                          Qt::WindowSystemMenuHint) {
    setObjectName(QStringLiteral("UpdateProgressDialog"));
    setWindowTitle(tr("Dialog"));
    const int desktopWidth = QGuiApplication::primaryScreen()->virtualSize().width();
    // A quarter of the virtual desktop's width by a twelfth of it: 1920 pixels give 480 by 160.
    setFixedSize(desktopWidth / 4, desktopWidth / 12);

    QFont font = this->font();
    // Tried in order, so that Chinese text finds a font with its glyphs on systems that lack the
    // first one.
    font.setFamilies({QStringLiteral("微软雅黑"), QStringLiteral("WenQuanYi Micro Hei"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("sans-serif")});
    progressLable = new QLabel(this);
    progressLable->setObjectName(QStringLiteral("progressLable"));
    progressLable->setAlignment(Qt::AlignCenter);
    progressLable->setFont(font);
    progressBar = new QProgressBar(this);
    progressBar->setObjectName(QStringLiteral("progressBar"));
    progressBar->setRange(0, 100);
    progressBar->setValue(0);
    progressBar->setTextVisible(true);
    progressBar->setAlignment(Qt::AlignCenter);
    progressBar->setFont(font);
    buttonBox = new QDialogButtonBox(Qt::Horizontal, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    buttonBox->setStandardButtons(QDialogButtonBox::Cancel);
    buttonBox->button(QDialogButtonBox::Cancel)->setText(tr("Cancel"));
    buttonBox->setFont(font);
    auto* gridLayout = new QGridLayout(this);
    gridLayout->setObjectName(QStringLiteral("gridLayout"));
    gridLayout->addWidget(progressLable, 0, 0);
    gridLayout->addWidget(progressBar, 1, 0);
    gridLayout->addWidget(buttonBox, 2, 0);
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // Connects on_buttonBox_clicked() through the object name "buttonBox". Cancel therefore does
    // two things: reject() hides the dialog and the slot ends the application.
    QMetaObject::connectSlotsByName(this);
}

QString UpdateProgressDialog::formatSize(qint64 bytes) {
    double value = double(bytes);
    qint64 count = bytes;
    int step = 0;
    while (count / 1024 > 0 && step < 3) {
        value = double(count) / 1024.0;
        count = qint64(value);
        ++step;
    }
    switch (step) {
        case 0:
            return tr("%L1 Bytes").arg(count);
        case 1:
            return tr("%L1 KB").arg(value, 0, 'f', 2);
        case 2:
            return tr("%L1 MB").arg(value, 0, 'f', 2);
        default:
            return tr("%L1 GB").arg(value, 0, 'f', 2);
    }
}

QString UpdateProgressDialog::labelText() const { return progressLable->text(); }
int UpdateProgressDialog::progressValue() const { return progressBar->value(); }

// Text and bar are reset because the same dialog serves repeated downloads and may still show the
// last one's end.
void UpdateProgressDialog::EventDownloadStart() {
    UPDATE_LOG("UpdateProgressDialog show");
    progressLable->setText(tr("Updating"));
    progressBar->setValue(0);
    show();
}

void UpdateProgressDialog::EventDownloadProgress(qint64 read, qint64 total) {
    progressLable->setText(tr("Updating") + QLatin1Char('(') + formatSize(read) + QLatin1Char('/') +
                           formatSize(total) + QLatin1Char(')'));
    // An unknown or zero total leaves the bar where it is and avoids a division by zero.
    // Multiplying first keeps the percentage: 512 of 2048 gives 25, while 512 / 2048 alone would
    // be 0. The product is 64-bit, so large installers do not overflow it.
    if (total > 0) progressBar->setValue(int(read * 100 / total));
}

void UpdateProgressDialog::EventDownloadError() { progressLable->setText(tr("DownloadError")); }
void UpdateProgressDialog::EventCheckingFile() { progressLable->setText(tr("CheckingFile")); }
void UpdateProgressDialog::EventCheckingFileFailed() {
    progressLable->setText(tr("CheckingFileFailed"));
}

// Changes nothing on screen: the same signal also runs UpdateManager::install(), which takes over
// from here.
void UpdateProgressDialog::EventDownloadFinish(QString) {
    UPDATE_LOG("UpdateProgressDialog EventDownloadFinish");
}

// Runs for a click on any button of the box; Cancel is the only one there is.
void UpdateProgressDialog::on_buttonBox_clicked(QAbstractButton*) {
    UPDATE_LOG("UpdateProgressDialog closeEvent");
    QApplication::exit(0);
}
