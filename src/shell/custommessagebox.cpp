/*
 * Builds a frameless dialog around one line edit and checks its text against a rule supplied by
 * the caller. The caller sets title, rule and initial text with setContent, runs the dialog and
 * reads the text once it was accepted. Each edit goes through showRule, which asks the rule and
 * updates both the hint and the OK button, so the two agree. The buttons reach their slots by
 * object name, and the mouse handlers stand in for the missing system title bar.
 */
#include "shell/custommessagebox.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "shell/shellmetrics.h"

CustomMessagebox::CustomMessagebox(QWidget* parent)
    : QDialog(parent,
              Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint) {
    setObjectName(QStringLiteral("CustomMessagebox"));
    const QSize size = shell::editDialogSize(shell::primaryScreenWidth());
    // Sizes below are meant for a dialog 343 pixels wide and multiplied by this factor: at 686
    // pixels s is 2 and the icon gets 60 x 60.
    const double s = size.width() / 343.0;
    resize(size);

    auto* title = new QWidget(this);
    title->setObjectName(QStringLiteral("widget_title"));
    title->setAttribute(Qt::WA_StyledBackground);
    auto* icon = new QLabel(title);
    icon->setObjectName(QStringLiteral("label_icon"));
    icon->setStyleSheet(QStringLiteral("image:url(:/res/icon.png);\npadding:3px;"));
    icon->setFixedSize(int(30 * s), int(30 * s));
    label_title = new QLabel(tr("str_modify_server_name"), title);
    label_title->setObjectName(QStringLiteral("label_title"));
    label_title->setStyleSheet(QStringLiteral("color:rgb(255, 255, 255)"));
    label_title->setFont(shell::scaledFont(QFont(QStringLiteral("Calibri")), 15, s, QFont::Bold));
    auto* close = new QPushButton(QStringLiteral("\u00D7"), title);
    close->setObjectName(QStringLiteral("btn_close"));
    close->setFlat(true);
    // A push button in a dialog is auto-default and could take Enter over once focused; close and
    // cancel give that up so that Enter stays with OK.
    close->setAutoDefault(false);
    close->setStyleSheet(QStringLiteral("color: white;"));
    close->setFont(shell::scaledFont(font(), 16, s, QFont::Bold));
    auto* titleRow = new QHBoxLayout(title);
    titleRow->setContentsMargins(int(4 * s), 0, int(4 * s), 0);
    titleRow->addWidget(icon);
    titleRow->addWidget(label_title, 1);
    titleRow->addWidget(close);

    auto* center = new QWidget(this);
    center->setObjectName(QStringLiteral("widget_dialog_center"));
    center->setAttribute(Qt::WA_StyledBackground);
    // The selector names this one widget, so the line edit and buttons inside do not inherit the
    // border. The top side is left out because the title bar adjoins it.
    center->setStyleSheet(QStringLiteral(
        "QWidget #widget_dialog_center{\n\n\tborder-left: 1px solid #808080;\n\tborder-right: 1px "
        "solid #808080;\n\tborder-bottom: 1px solid #808080;\n\n}"));
    lineEdit = new QLineEdit(center);
    lineEdit->setObjectName(QStringLiteral("lineEdit"));
    ruleLabel = new QLabel(center);
    ruleLabel->setObjectName(QStringLiteral("label_rule"));
    // The message can quote a character the user typed, which must appear as it is and not be read
    // as markup.
    ruleLabel->setTextFormat(Qt::PlainText);
    ruleLabel->setWordWrap(true);
    ruleLabel->setFont(shell::scaledFont(font(), 11, s, QFont::Normal));
    // showRule also uses okButton, which is set just below; nothing may change the text before
    // that.
    connect(lineEdit, &QLineEdit::textChanged, this, &CustomMessagebox::showRule);
    auto* ok = new QPushButton(tr("str_ok"), center);
    okButton = ok;
    ok->setObjectName(QStringLiteral("btn_ok"));
    ok->setDefault(true);
    auto* cancel = new QPushButton(tr("str_cancel"), center);
    cancel->setObjectName(QStringLiteral("btn_cancel"));
    cancel->setAutoDefault(false);
    const QFont body = shell::scaledFont(font(), 13, s, QFont::Normal);
    for (QWidget* w : {static_cast<QWidget*>(lineEdit), static_cast<QWidget*>(ok),
                       static_cast<QWidget*>(cancel)})
        w->setFont(body);
    for (QPushButton* b : {ok, cancel})
        b->setMinimumSize(int(80 * s), int(26 * s));
    lineEdit->setMinimumHeight(int(28 * s));

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addSpacing(int(16 * s));
    buttons->addWidget(cancel);
    buttons->addStretch();
    auto* bodyLayout = new QVBoxLayout(center);
    bodyLayout->setContentsMargins(int(20 * s), int(14 * s), int(20 * s), int(12 * s));
    bodyLayout->addWidget(lineEdit);
    bodyLayout->addWidget(ruleLabel);
    bodyLayout->addStretch();
    bodyLayout->addLayout(buttons);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(title);
    layout->addWidget(center, 1);
    title->setFixedHeight(int(34 * s));

    // Connects on_btn_ok_clicked and the like to the children named btn_ok, btn_cancel and
    // btn_close. It has to come after they are created and named, and renaming one without its
    // slot breaks the connection.
    QMetaObject::connectSlotsByName(this);
}

void CustomMessagebox::setContent(const QString& title, Rule check, const QString& initial) {
    label_title->setText(title);
    setWindowTitle(title);
    // The rule is stored before the text is set, because setText can run showRule at once through
    // textChanged.
    rule = std::move(check);
    lineEdit->setText(initial);
    // Needed as well: setText emits nothing when the text stays the same, for example an empty
    // initial text in a new dialog, and the hint would then still be that of the previous rule or
    // blank.
    showRule();
    lineEdit->setFocus();
    lineEdit->deselect();
    lineEdit->setCursorPosition(int(initial.size()));
}

QString CustomMessagebox::text() const { return lineEdit->text(); }

void CustomMessagebox::showRule() {
    // Without a rule the default FieldCheck applies: ok, with an empty message, so any text can be
    // accepted.
    const shell::FieldCheck check = rule ? rule(lineEdit->text()) : shell::FieldCheck{};
    ruleLabel->setText(check.message);
    ruleLabel->setStyleSheet(check.ok ? QStringLiteral("color: #606060;")
                                      : QStringLiteral("color: #d00000;"));
    okButton->setEnabled(check.ok);
}

void CustomMessagebox::on_btn_ok_clicked() {
    if (rule && !rule(lineEdit->text()).ok) return;  // Enter while the rule is broken
    accept();
}
// Cancel and close end alike, and the edited text stays in the line edit, so the caller must look
// at the dialog's result before using text().
void CustomMessagebox::on_btn_cancel_clicked() { reject(); }
void CustomMessagebox::on_btn_close_clicked() { reject(); }

// The caret set by setContent would be lost on showing. The zero timer runs after the pending
// focus handling, and having the line edit as its context drops the call if the edit is gone by
// then.
void CustomMessagebox::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Showing focuses the line edit as if by Tab, which selects all: undo that.
    QTimer::singleShot(0, lineEdit, [edit = lineEdit] {
        edit->deselect();
        edit->setCursorPosition(int(edit->text().size()));
    });
}

// Labels and plain widgets pass mouse events they do not use up to the dialog, so a press on the
// title bar arrives here.
void CustomMessagebox::mousePressEvent(QMouseEvent* event) { drag.press(this, event); }
void CustomMessagebox::mouseMoveEvent(QMouseEvent* event) { drag.move(this, event); }
void CustomMessagebox::mouseReleaseEvent(QMouseEvent* event) { drag.release(event); }
