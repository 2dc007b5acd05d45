#pragma once
// The floating button that opens the annotation board; dragged by its button.
#include <QDialog>

class QPushButton;
class DragClick;

class OpenWindow : public QDialog {
    Q_OBJECT
public:
    explicit OpenWindow(QWidget* parent = nullptr);
    QPushButton* button() const { return pushButton; }

signals:
    void SignalClick();

public slots:
    void on_pushButton_clicked();
    // Escape must not make the button disappear while the pen is on.
    void reject() override {}

private:
    QPushButton* pushButton;
    DragClick* drag;
};
