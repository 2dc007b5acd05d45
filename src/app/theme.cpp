#include "app/theme.h"

#include <QApplication>
#include <QFile>

#include "app/config.h"

void loadTheme(QApplication& app) {
    // A catalogue may name another sheet, so the path goes through the translation.
    QFile sheet(QObject::tr(":/res/theme_black_new.qss"));
    if (!sheet.open(QIODevice::ReadOnly)) {
        TAVORA_LOG("theme sheet %s missing", qPrintable(sheet.fileName()));
        app.setStyleSheet(QString());
        return;
    }
    app.setStyleSheet(QString::fromUtf8(sheet.readAll()));
}
