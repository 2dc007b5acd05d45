// The main window's Moderate line: where the teacher's phone opens the moderator page,
// and whether anyone who can read the big screen may moderate yet.
#include <QLabel>
#include <QPixmap>

#include "moderation/moderatorpassword.h"
#include "shell/Verlo_QRCodeWriter/verlo_qrcodewriter.h"
#include "shell/tavoramain.h"

QString TavoraMain::moderatePageAddress(const QString& share) {
    return share.isEmpty() ? QString() : share + QStringLiteral("moderate");
}

void TavoraMain::showModerateLine(const QString& shareAddress) {
    const QString page = moderatePageAddress(shareAddress);
    if (page != shownModerateText || ui.label_moderate->text().isEmpty()) {
        shownModerateText = page;
        ui.label_moderate->setText(page.isEmpty() ? QStringLiteral("—") : page);
        const QImage code = page.isEmpty() ? QImage()
                                           : Verlo_QRCodeWriter::makeScreenCode(
                                                 page, ui.label_moderate_qr->width());
        ui.label_moderate_qr->setPixmap(QPixmap::fromImage(code));
        ui.label_moderate_qr->setVisible(!code.isNull());
    }
    // Until a moderator password is set, the room password (shown to the whole room)
    // opens the moderator page: the person at the PC must know that.
    const bool open = !moderation::moderatorPasswordSet();
    const QString note = open ? tr("str_moderate_open") : tr("str_moderate_set");
    if (note == ui.label_moderate_note->text()) return;
    ui.label_moderate_note->setText(note);
    ui.label_moderate_note->setStyleSheet(open ? QStringLiteral("color: red;")
                                               : QStringLiteral("color: gray;"));
}
