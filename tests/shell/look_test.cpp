// The shell's windows as a person sees them, in English and in simplified Chinese on
// the test X server: every label and button shows its whole text (nothing clipped or
// cut short), no catalogue key shows instead of its text, the texts are in the chosen
// language, and every window lies on the screen.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include "shell/custommessagebox.h"
#include "shell/messagebox.h"
#include "shell/tavoramain.h"
#include "shell/toast/toastdialog.h"
#include "shell/wizardwindow.h"
#include "shelltest.h"
#include "updater/UpdateMessageDialog.h"
#include "updater/UpdateProgressDialog.h"

namespace {
bool hasHan(const QString& text) {
    for (QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
    return false;
}

QString describe(const QWidget* w) {
    return QStringLiteral("%1 %2 \"%3\"")
        .arg(QLatin1String(w->metaObject()->className()), w->objectName(),
             w->property("text").toString());
}

// Texts a person cannot read whole: a label smaller than its text, a button narrower
// than its text, a text cut short with an ellipsis, a catalogue key shown as text.
QStringList faultsIn(QWidget* window) {
    static const QRegularExpression key(
        QStringLiteral("^str_[a-z_]+$|^update[A-Z]\\w*$|^(downloading|finished)$"));
    QStringList faults;
    for (QLabel* label : window->findChildren<QLabel*>()) {
        if (!label->isVisibleTo(window) || label->text().isEmpty()) continue;
        const QString text = label->text();
        if (key.match(text).hasMatch()) faults << QStringLiteral("key shown: ") + describe(label);
        if (text.contains(QChar(0x2026))) faults << QStringLiteral("elided: ") + describe(label);
        const int needHeight = label->wordWrap() ? label->heightForWidth(label->width())
                                                 : label->minimumSizeHint().height();
        const int needWidth = label->wordWrap() ? 0 : label->minimumSizeHint().width();
        if (label->width() < needWidth || label->height() < needHeight)
            faults << QStringLiteral("clipped (%1x%2, needs %3x%4): ")
                              .arg(label->width())
                              .arg(label->height())
                              .arg(needWidth)
                              .arg(needHeight) +
                          describe(label);
    }
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>()) {
        const QString text = button->text();
        // Single glyphs (close, minimise) are icons drawn from a font.
        if (!button->isVisibleTo(window) || text.size() < 2) continue;
        if (key.match(text).hasMatch()) faults << QStringLiteral("key shown: ") + describe(button);
        const QFontMetrics metrics(button->font());
        const int textWidth = metrics.horizontalAdvance(text);
        if (button->contentsRect().width() < textWidth || button->height() < metrics.height())
            faults << QStringLiteral("clipped (%1x%2, text %3x%4): ")
                              .arg(button->width())
                              .arg(button->height())
                              .arg(textWidth)
                              .arg(metrics.height()) +
                          describe(button);
    }
    return faults;
}

// Whether the window's texts are in the language: Chinese has Han characters in its
// texts; English has none.
bool inLanguage(QWidget* window, bool chinese) {
    bool han = false;
    for (QLabel* label : window->findChildren<QLabel*>())
        if (label->isVisibleTo(window)) han |= hasHan(label->text());
    for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
        if (button->isVisibleTo(window)) han |= hasHan(button->text());
    return han == chinese;
}

QWidget* topLevelNamed(const char* name) {
    for (QWidget* w : QApplication::topLevelWidgets())
        if (w->isVisible() && w->objectName() == QLatin1String(name)) return w;
    return nullptr;
}

struct Language {
    const char* name;
    const char* catalogue;
    bool chinese;
};

class Look : public ::testing::TestWithParam<Language> {
protected:
    void SetUp() override {
        ASSERT_TRUE(translator.load(QString::fromLatin1(GetParam().catalogue)));
        QApplication::installTranslator(&translator);
    }
    void TearDown() override { QApplication::removeTranslator(&translator); }

    void check(QWidget* window) {
        SCOPED_TRACE(describe(window).toStdString());
        ASSERT_TRUE(waitFor([&] {
            return window->isVisible() && window->windowHandle() &&
                   window->windowHandle()->isExposed();
        }));
        QCoreApplication::processEvents();
        EXPECT_EQ(faultsIn(window), QStringList());
        EXPECT_TRUE(inLanguage(window, GetParam().chinese));
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        EXPECT_TRUE(screen.contains(window->frameGeometry()))
            << "window at " << window->frameGeometry().x() << "," << window->frameGeometry().y();
    }

    QTranslator translator;
};
}  // namespace

TEST_P(Look, MainWindowWizardAndEditDialog) {
    TavoraMain main;
    main.show();
    check(&main);
    // The nine rows of the right-hand column are evenly spaced, the rows with a
    // switch (and the QR code beside them) no taller than the others.
    QList<int> centres;
    for (const char* name :
         {"label_network_name", "label_name_text", "label_password_text", "label_save_text",
          "label_auto_run", "label_mutil", "label_pen", "label_stats", "label_moderate_text"}) {
        auto* row = main.findChild<QLabel*>(QString::fromLatin1(name));
        ASSERT_TRUE(row) << name;
        centres.append(row->mapTo(&main, row->rect().center()).y());
    }
    for (int i = 2; i < centres.size(); ++i)
        EXPECT_NEAR(centres[i] - centres[i - 1], centres[1] - centres[0], 2) << "row " << i;
    auto* guide = main.findChild<QPushButton*>(QStringLiteral("btn_wizard"));
    ASSERT_TRUE(guide);
    guide->click();
    QWidget* wizard = main.currentWindow();
    ASSERT_NE(wizard, &main);
    check(wizard);
    wizard->close();

    main.show();
    // The edit dialog runs modally, as the edit button opens it.
    bool checked = false;
    QTimer::singleShot(0, &main, [&] {
        CustomMessagebox* edit = main.findChild<CustomMessagebox*>();
        ASSERT_TRUE(edit);
        check(edit);
        checked = true;
        edit->reject();
    });
    main.changeComputerName();
    EXPECT_TRUE(checked);
}

TEST_P(Look, AboutBoxToastAndUpdaterDialogs) {
    bool checked = false;
    QTimer::singleShot(0, [&] {
        QWidget* about = nullptr;
        ASSERT_TRUE(waitFor([&] { return (about = topLevelNamed("messageBox")) != nullptr; }));
        check(about);
        checked = true;
        about->close();
    });
    messageBox::showAbout();
    EXPECT_TRUE(checked);

    ToastDialog* toast = ToastDialog::instance();
    toast->show(QStringLiteral("holiday-pictures.zip"),
                QCoreApplication::translate("SaveFilePlayer", "downloading"),
                QCoreApplication::translate("SaveFilePlayer", "finished"), true);
    toast->updateProcess(40, 100);
    ASSERT_TRUE(waitFor([&] { return toast->pos() == toast->shownPosition(); }));
    check(toast);
    toast->on_btn_toast_close_clicked();

    UpdateMessageDialog message;
    message.Slot_EventNewVersion(
        R"({"status":"ok","need_update":true,"version_code":"3","update_info":"1.0.1"})");
    check(&message);
    UpdateProgressDialog progress;
    progress.EventDownloadStart();
    check(&progress);
}

INSTANTIATE_TEST_SUITE_P(Languages, Look,
                         ::testing::Values(Language{"English", ":/res/en.qm", false},
                                           Language{"Chinese", ":/res/zh.qm", true}),
                         [](const auto& info) { return std::string(info.param.name); });
