#pragma once
// The small modal message box of the shell: a dark title bar with the program's
// name and a close button, three centred text lines and an OK button.
#include <QDialog>

class QLabel;
class QPushButton;

class messageBox : public QDialog {
    Q_OBJECT
public:
    explicit messageBox(QWidget* parent = nullptr);
    // Plain message: the text in the middle line.
    void setMessage(const QString& text);
    // Shows a plain message modally; returns when the user closes it.
    static int showMessage(const QString& text);
    // The About box: version, the statement line and a link to the web site.
    void setAbout();
    static int showAbout();

private slots:
    void on_btn_ok_clicked();
    void on_btn_close_msg_clicked();

private:
    QLabel* label_top;
    QLabel* label_middle;
    QLabel* label_bottom;
};
