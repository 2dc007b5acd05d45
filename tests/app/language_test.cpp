/*
 * Follows a locale name to a numeric identifier, then to a catalogue resource, and at last to
 * translated text. The first two steps compare plain values; the last changes the translators of
 * the running QApplication, which must exist before the test starts.
 */
#include <gtest/gtest.h>
#include <QApplication>
#include <QTranslator>

#include "app/language.h"

TEST(Language, IdentifierFromLocale) {
    const struct {
        const char* locale;
        int id;
    } rows[] = {{"zh_CN", 2052}, {"zh_SG", 2052}, {"zh_TW", 1028}, {"zh_HK", 3076},
                {"zh_MO", 3076}, {"en_US", 1033}, {"de_DE", 1031}, {"C", 1033}};
    for (const auto& row : rows) {
        EXPECT_EQ(tavora::languageIdentifier(QLatin1String(row.locale)), row.id) << row.locale;
    }
}

TEST(Language, CatalogueAndDebugLineByIdentifier) {
    // 1028 and 3076 share one catalogue and give an empty debug line, while 1031 falls back to the
    // English one.
    const struct {
        int id;
        const char* resource;
        const char* debugLine;
    } rows[] = {{2052, ":/res/zh.qm", "load zh.qm"},
                {1028, ":/res/tw.qm", ""},
                {3076, ":/res/tw.qm", ""},
                {1033, ":/res/en.qm", "load en.qm"},
                {1031, ":/res/en.qm", "load en.qm"}};
    for (const auto& row : rows) {
        tavora::Catalogue c = tavora::catalogueFor(row.id);
        EXPECT_EQ(c.resource, QLatin1String(row.resource)) << row.id;
        EXPECT_EQ(c.debugLine, QString::fromUtf8(row.debugLine)) << row.id;
    }
}

// The catalogues are built from the sources and compiled in: each language really
// translates the refusal text.
TEST(Language, CataloguesTranslateTheRefusal) {
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    ASSERT_NE(app, nullptr);
    const struct {
        int id;
        const char* text;
    } rows[] = {{1033, "TavoraServer is running！"},
                {2052, "TavoraServer 正在运行！"},
                {3076, "TavoraServer 正在執行！"}};
    for (const auto& row : rows) {
        QTranslator* translator = installLanguage(*app, row.id);
        // The source text is a key, not English, so even the 1033 row fails unless its catalogue
        // is loaded.
        EXPECT_EQ(QObject::tr("str_already_running"), QString::fromUtf8(row.text)) << row.id;
        // Removal only detaches the translator, hence the delete; left installed, it could still
        // answer lookups in later rows.
        QCoreApplication::removeTranslator(translator);
        delete translator;
    }
}
