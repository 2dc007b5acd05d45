#pragma once
// The one-line edit dialog of the shell (device name, password): a dark title bar,
// a line edit under a validator, OK and Cancel. Run modally; read text() after accept.
#include <QDialog>

#include "shell/windowdrag.h"

class QLabel;
class QLineEdit;
class QRegularExpressionValidator;

class CustomMessagebox : public QDialog {
    Q_OBJECT
public:
    explicit CustomMessagebox(QWidget* parent = nullptr);

    // Title, an anchored regular expression every typed text must keep matching,
    // and the initial text (caret at its end, nothing selected).
    void setContent(const QString& title, const QString& pattern, const QString& initial);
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
    QLineEdit* lineEdit;
    QRegularExpressionValidator* validator;
    WindowDrag drag;
};
