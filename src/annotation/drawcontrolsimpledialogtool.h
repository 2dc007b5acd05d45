/*
 * Declares a panel that reports a chosen colour or width by signal and leaves applying it to the
 * receiver.
 */
#pragma once
// The tool panel that slides out above the control bar: eight pen colours and four
// pen widths.
#include <QColor>
#include <QDialog>
#include <QList>

class QButtonGroup;
class QPropertyAnimation;
class QPushButton;

class DrawControlSimpleDialogTool : public QDialog {
    Q_OBJECT
public:
    explicit DrawControlSimpleDialogTool(QWidget* parent = nullptr);

    static const QList<QColor>& colorTable();
    // The full height, even while the panel is folded.
    int openHeight() const { return h; }
    QPushButton* colorButton(int index) const;
    QPushButton* sizeButton(int index) const;
    bool animating() const;

signals:
    void colorJudge(int index, QString name);
    void sizeJudge(int width);

public slots:
    // Opens a closed or hidden panel and closes an open one.
    void Animation(QPoint barPosition);
    void moveToPos(QPoint barPosition);
    void ColorButtonJudge(int index);
    void SizeButtonJudge(int width);
    // Does nothing, so Escape cannot close the panel.
    void reject() override {}

private:
    int w;
    int h;
    QButtonGroup* colorGroup;
    QButtonGroup* sizeGroup;
    QPropertyAnimation* animation;
};
