#pragma once
// The loading indicator shared by the players: a turning arc and a text line.
#include <QWidget>

class QLabel;

class CircleLoadingProgressBar : public QWidget {
    Q_OBJECT
public:
    explicit CircleLoadingProgressBar(QWidget* parent = nullptr);
    void setText(const QString& text);
    QString text() const;

private:
    QLabel* textLabel;
};
