#pragma once
// While something is shown: a small bar in the lower right corner with the room's
// name, the share address and the password, above the sender windows (setting
// join_bar, off by default). Looks at the window manager once a second.
#include <QLabel>

class QTimer;

class JoinBar : public QLabel {
    Q_OBJECT
public:
    explicit JoinBar(QWidget* parent = nullptr);

private:
    void refresh();
    QTimer* timer_;
};
