/*
 * Builds a small fixed-size dialog whose proportions derive from its width, and shows it either as
 * a plain message or as the About box. The static functions create the box on the heap, fill its
 * labels and run it modally; the dialog then deletes itself. Both buttons end in close().
 */
#include "shell/messagebox.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include "app/version.h"
#include "shell/shellmetrics.h"

namespace {
// Returns the label it was given, so creating and naming fit in one expression.
QLabel* named(QLabel* label, const char* name) {
    label->setObjectName(QLatin1String(name));
    return label;
}
}  // namespace

messageBox::messageBox(QWidget* parent)
    : QDialog(parent, Qt::WindowStaysOnTopHint | Qt::FramelessWindowHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint) {
    setObjectName(QStringLiteral("messageBox"));
    // exec() deletes the dialog before it returns, so a box must come from new and must not be
    // touched after exec().
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("TavoraServer"));

    // Can be null when there is no screen; the size has its own fallback and the final move is
    // skipped.
    QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = shell::messageBoxSize(shell::primaryScreenWidth());
    const int w = size.width();
    setFixedSize(size);

    QFont titleFont(QStringLiteral("Calibri"));
    // Sizes are given for a 400 pixel wide box and multiplied before dividing, to keep integer
    // precision. A 1920 pixel screen gives w = 480, so the title font is 19 pixels and the text
    // font 17.
    titleFont.setPixelSize(w * 16 / 400);
    titleFont.setWeight(QFont::Bold);
    QFont textFont(QStringLiteral("Calibri"));
    textFont.setPixelSize(w * 16 / 400 - 2);
    textFont.setWeight(QFont::Normal);

    auto* title = new QWidget(this);
    title->setObjectName(QStringLiteral("widget_title"));
    title->setAttribute(Qt::WA_StyledBackground);
    auto* icon = named(new QLabel(title), "label_icon");
    icon->setStyleSheet(QStringLiteral("border-image: url(:/res/icon.png)"));
    icon->setFixedSize(w * 24 / 400, w * 24 / 400);
    auto* titleText = named(new QLabel(QStringLiteral("TavoraServer"), title), "label_title");
    titleText->setStyleSheet(QStringLiteral("color: white;"));
    titleText->setFont(titleFont);
    auto* close = new QPushButton(QStringLiteral("\u00D7"), title);
    close->setObjectName(QStringLiteral("btn_close_msg"));
    close->setFlat(true);
    close->setAutoDefault(false);
    // White and as large as the title: the theme's default left a small grey mark.
    close->setStyleSheet(QStringLiteral("color: white;"));
    close->setFont(titleFont);
    close->setFixedSize(w * 24 / 400, w * 24 / 400);
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(6, 2, 2, 2);
    titleRow->addWidget(icon);
    titleRow->addWidget(titleText, 1);
    titleRow->addWidget(close);

    auto* center = new QWidget(this);
    center->setObjectName(QStringLiteral("widget_center"));
    center->setAttribute(Qt::WA_StyledBackground);
    label_top = named(new QLabel(center), "label_top");
    label_middle = named(new QLabel(center), "label_middle");
    label_bottom = named(new QLabel(center), "label_bottom");
    for (QLabel* label : {label_top, label_middle, label_bottom}) {
        label->setFont(textFont);
        label->setAlignment(Qt::AlignCenter);
        label->setWordWrap(true);
    }
    // Plain text shows a message literally even if it contains markup. Only the bottom label
    // interprets HTML, which the web site link needs.
    label_top->setTextFormat(Qt::PlainText);
    label_middle->setTextFormat(Qt::PlainText);
    label_bottom->setTextFormat(Qt::RichText);
    // Qt opens a clicked link itself, so no slot is needed for it.
    label_bottom->setOpenExternalLinks(true);
    auto* ok = new QPushButton(tr("str_ok"), center);
    ok->setObjectName(QStringLiteral("btn_ok"));
    ok->setFont(titleFont);
    ok->setDefault(true);
    // Tight rows: three lines and the button fill the fixed height without crowding it.
    ok->setMinimumSize(w * 80 / 400, w * 24 / 400);
    auto* body = new QVBoxLayout(center);
    body->setContentsMargins(w * 8 / 400, w * 4 / 400, w * 8 / 400, w * 6 / 400);
    body->setSpacing(w * 2 / 400);
    body->addWidget(label_top);
    body->addWidget(label_middle);
    body->addWidget(label_bottom);
    body->addWidget(ok, 0, Qt::AlignHCenter);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(title);
    layout->addWidget(center, 1);

    // Named slots connect by object name once the children exist.
    QMetaObject::connectSlotsByName(this);

    // Needs the fixed size set above. On a 1920 x 1080 screen at the origin the centre is (959,
    // 539); a 480 x 156 box has its own centre at (239, 77), so its corner goes to (720, 462).
    if (screen) move(screen->geometry().center() - rect().center());
}

// The top and bottom labels stay empty for a plain message.
void messageBox::setMessage(const QString& text) { label_middle->setText(text); }

// Fills all three labels. The bottom one is rich text, so the translated caption and the visible
// address are escaped to keep their characters from being read as markup.
void messageBox::setAbout() {
    label_top->setText(tr("str_version") + QStringLiteral(TAVORA_VERSION));
    label_middle->setText(tr("str_copyright"));
    const QString site = shell::websiteUrl();
    label_bottom->setText(tr("str_company_website").toHtmlEscaped() + QStringLiteral("<a href=\"") +
                          site + QStringLiteral("\">") + site.toHtmlEscaped() +
                          QStringLiteral("</a>"));
}

// Blocks in a nested event loop until the box is closed; the box is gone when this returns.
int messageBox::showAbout() {
    auto* box = new messageBox();
    box->setAbout();
    return box->exec();
}

int messageBox::showMessage(const QString& text) {
    auto* box = new messageBox();
    box->setMessage(text);
    return box->exec();
}

// Closing a QDialog rejects it, so exec() gives the same result for OK and for the cross: callers
// cannot tell them apart.
void messageBox::on_btn_ok_clicked() { close(); }
void messageBox::on_btn_close_msg_clicked() { close(); }
