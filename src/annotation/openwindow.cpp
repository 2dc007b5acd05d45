/*
 * Shows a small square window filled by one picture button and turns a real click on it into
 * SignalClick. A DragClick watches the same button, and its verdict separates a click from the end
 * of a drag.
 */
#include "annotation/openwindow.h"

#include <QPushButton>
#include <QVBoxLayout>

#include "annotation/boardgeometry.h"
#include "annotation/dragclick.h"

OpenWindow::OpenWindow(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint) {
    setObjectName(QStringLiteral("OpenWindow"));
    setAttribute(Qt::WA_TranslucentBackground);
    const int side = board::openWindowSide(board::primaryScreenWidth());
    // The side follows from the primary screen's width once, at construction.
    setFixedSize(side, side);
    pushButton = new QPushButton(this);
    pushButton->setObjectName(QStringLiteral("pushButton"));
    pushButton->setFocusPolicy(Qt::NoFocus);
    pushButton->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // Black with alpha 1, not 0: the whole square takes the pointer.
    pushButton->setStyleSheet(QStringLiteral(
        "padding: 5px;\t\nmin-height: 0px;\nborder:none;\nborder-radius: 5px;\nimage: "
        "url(:/res/open.png);\nbackground: #01000000;"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(pushButton);
    drag = new DragClick(this);
    drag->watch(pushButton);
    connect(pushButton, &QPushButton::clicked, this, &OpenWindow::on_pushButton_clicked);
}

void OpenWindow::on_pushButton_clicked() {
    // After a drag the button stays on the screen and nothing is sent.
    if (!drag->isClick()) return;
    // Hiding comes before the signal: the receiver may take a picture of the screen, and the
    // button must not be in it.
    hide();
    emit SignalClick();
}
