/*
 * Turns the system locale into a language number, the number into a catalogue, and loads that into
 * a translator installed on the application. Both lookups fall back to English, so an unlisted
 * locale still gets a catalogue.
 */
#include "app/language.h"

#include <QApplication>
#include <QLocale>
#include <QTranslator>

#include "app/config.h"

namespace tavora {
int languageIdentifier(const QString& localeName) {
    static const struct {
        const char* name;
        int id;
    } table[] = {
        {"zh_CN", 2052}, {"zh_SG", 2052}, {"zh_TW", 1028}, {"zh_HK", 3076}, {"zh_MO", 3076},
        {"en_US", 1033}, {"en_GB", 2057}, {"de_DE", 1031}, {"fr_FR", 1036}, {"ja_JP", 1041},
    };
    // Only the full name matches: "de_AT" misses the "de_DE" row and ends as 1033.
    for (const auto& row : table) {
        if (localeName == QLatin1String(row.name)) return row.id;
    }
    return 1033;
}

Catalogue catalogueFor(int languageId) {
    switch (languageId) {
        case 2052:
            return {QStringLiteral(":/res/zh.qm"), QStringLiteral("load zh.qm")};
        case 1028:
        case 3076:
            return {QStringLiteral(":/res/tw.qm"), QString()};
        // Also takes 1031, 1036 and 1041, so "fr_FR" gets the English catalogue.
        default:
            return {QStringLiteral(":/res/en.qm"), QStringLiteral("load en.qm")};
    }
}
}  // namespace tavora

QTranslator* installLanguage(QApplication& app, int languageId) {
    auto* translator = new QTranslator(&app);
    tavora::Catalogue catalogue = tavora::catalogueFor(languageId);
    if (!catalogue.debugLine.isEmpty()) qDebug("%s", qPrintable(catalogue.debugLine));
    if (!translator->load(catalogue.resource)) {
        TAVORA_LOG("catalogue %s not loaded", qPrintable(catalogue.resource));
    }
    // After a failed load this translator finds nothing, and tr() returns the source key, such as
    // "str_already_running".
    app.installTranslator(translator);
    return translator;
}

void setlanguage(QApplication& app) {
    installLanguage(app, tavora::languageIdentifier(QLocale::system().name()));
}
