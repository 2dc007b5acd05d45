#pragma once
#include <QString>

class QApplication;
class QTranslator;

namespace tavora {
// The user-interface language identifier for a locale name such as "zh_TW"
// (2052 simplified Chinese, 1028 / 3076 traditional, 1033 US English, ...).
int languageIdentifier(const QString& localeName);
// The catalogue resource for an identifier and the debug line its loading writes
// (empty when none is written).
struct Catalogue {
    QString resource;
    QString debugLine;
};
Catalogue catalogueFor(int languageId);
}  // namespace tavora

// Loads the catalogue chosen by the system language into one translator installed
// on the application (installed even when loading failed).
void setlanguage(QApplication& app);
// The same for a given identifier; the translator is owned by the application.
QTranslator* installLanguage(QApplication& app, int languageId);
