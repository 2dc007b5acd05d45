// The signed manifest's text: what it must hold and what is refused.
#include <gtest/gtest.h>

#include "updater/updatemanifest.h"

namespace {
// A SHA-256 digest is 32 bytes, so its hex form has 64 characters. The letter 'a' has an
// upper-case form, which the upper-case row needs; a digit would not change under toUpper().
const QByteArray kSha = QByteArray(64, 'a');
}

// Each refused row spoils one thing in the complete text of the first row, so the traced row name
// points to the rule that broke.
TEST(Manifest, Table) {
    const struct {
        const char* what;
        QByteArray text;
        bool ok;
    } rows[] = {
        {"all three", "sha256=" + kSha + "\nversion_code=3\nfile=a.deb\n", true},
        {"CR LF and an unknown key",
         "sha256=" + kSha + "\r\nsize=9\r\nversion_code=3\r\nfile=a.deb", true},
        {"upper-case digest", "sha256=" + kSha.toUpper() + "\nversion_code=3\nfile=a.deb\n", true},
        {"no file", "sha256=" + kSha + "\nversion_code=3\n", false},
        {"no digest", "version_code=3\nfile=a.deb\n", false},
        {"short digest", "sha256=abc\nversion_code=3\nfile=a.deb\n", false},
        {"digest not hex", "sha256=" + QByteArray(64, 'g') + "\nversion_code=3\nfile=a.deb\n",
         false},
        {"code not a number", "sha256=" + kSha + "\nversion_code=3a\nfile=a.deb\n", false},
        {"code zero", "sha256=" + kSha + "\nversion_code=0\nfile=a.deb\n", false},
        {"key twice", "sha256=" + kSha + "\nversion_code=3\nversion_code=4\nfile=a.deb\n", false},
        {"path as file", "sha256=" + kSha + "\nversion_code=3\nfile=../a.deb\n", false},
        {"line without =", "sha256=" + kSha + "\nversion_code=3\nfile=a.deb\njunk\n", false},
        {"too large", "sha256=" + kSha + "\nversion_code=3\nfile=a.deb\nx=" + QByteArray(5000, 'x'),
         false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        // Declared inside the loop so that a reason left by one row cannot satisfy the check for a
        // reason in the next.
        QString why;
        const auto manifest = updater::parseManifest(row.text, why);
        EXPECT_EQ(manifest.has_value(), row.ok) << why.toStdString();
        if (manifest) {
            // The upper-case row is compared with the lower-case kSha as well, so the parser has
            // to return the digest in lower case.
            EXPECT_EQ(manifest->sha256, kSha);
            EXPECT_EQ(manifest->versionCode, 3);
            EXPECT_EQ(manifest->fileName, QStringLiteral("a.deb"));
        } else {
            EXPECT_FALSE(why.isEmpty());
        }
    }
}
