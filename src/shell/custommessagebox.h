#pragma once
// The one-line edit dialog of the shell (device name, password): a dark title bar,
// a line edit with its rule under it, OK and Cancel. Run modally; read text() after
// accept. Text that breaks the rule stays as typed, the rule line says what is wrong in
// red and OK is disabled until it is right.
#include <QDialog>
#include <functional>

#include "shell/fieldrules.h"
#include "shell/windowdrag.h"

class QLabel;
class QLineEdit;
class QPushButton;

class CustomMessagebox : public QDialog {
    Q_OBJECT
public:
    explicit CustomMessagebox(QWidget* parent = nullptr);

    using Rule = std::function<shell::FieldCheck(const QString&)>;
    // Title, the rule each text is checked against while typing, and the initial text
    // (caret at its end, nothing selected).
    void setContent(const QString& title, Rule rule, const QString& initial);
    QString text() const;
    QLineEdit* lineEditWidget() const { return lineEdit; }

private slots:
    void on_btn_ok_clicked();
    void on_btn_cancel_clicked();
    void on_btn_close_clicked();

protected:
    void showEvent(QShowEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    QLabel* label_title;
    void showRule();

    QLineEdit* lineEdit;
    QLabel* ruleLabel;
    QPushButton* okButton;
    Rule rule;
    WindowDrag drag;
};
