#pragma once
// The corner notification of the process: slides in at the bottom right of the
// primary screen's free area, shows a message or a transfer with its progress, and
// slides out by itself (a tip after 4 s, a transfer 1 s after it completed) or
// when closed. One per process, created hidden on first use in the GUI thread.
#include <QPointer>
#include <QTimer>
#include <QWidget>

class QLabel;
class QProgressBar;
class QPropertyAnimation;
class QPushButton;

class ToastDialog : public QWidget {
    Q_OBJECT
public:
    static ToastDialog* instance();

    using QWidget::show;
    void show(const QString& title, const QString& message, const QString& finishedText,
              bool showProgress);

    // Inspection.
    QString titleText() const;
    QString messageText() const;
    int progressValue() const;
    bool progressShown() const;
    // Where the toast rests when shown / after leaving (top-left corner).
    QPoint shownPosition() const;
    QPoint leftPosition() const;

public slots:
    void tip(QString str);
    void updateProcess(qint64 read, qint64 total);
    void closeAnimation();
    void on_btn_toast_close_clicked();
    void clearAll();

private:
    explicit ToastDialog(QWidget* parent = nullptr);
    void slideTo(QPoint target, bool hideAtEnd);

    QLabel* titleLabel;
    QLabel* messageLabel;
    QProgressBar* progress;
    QPushButton* closeButton;
    QString finishedText;
    bool progressFlag = false;
    QTimer timer;
    QPointer<QPropertyAnimation> animation;
};
