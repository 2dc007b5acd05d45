#pragma once
// The control bar over the open board: pen (opens the tool panel), clear, save and
// close. Dragged by its buttons or its background.
#include <QColor>
#include <QDialog>
#include <QPixmap>
#include <functional>

class QPushButton;
class DragClick;
class DrawControlSimpleDialogTool;

class DrawControlSimpleDialog : public QDialog {
    Q_OBJECT
public:
    explicit DrawControlSimpleDialog(QWidget* parent = nullptr);

    DrawControlSimpleDialogTool* tool() const { return toolPanel; }
    QPushButton* penButton() const { return btn_pen; }
    QPushButton* clearButton() const { return btn_clear; }
    QPushButton* saveButton() const { return btn_save; }
    QPushButton* hideButton() const { return btn_hide; }
    // Hides the tool panel with the bar.
    void hideTool();
    // Where the save dialog starts: the user's desktop folder.
    static QString saveFolder();

signals:
    void SignalClear();
    void SignalColor(QColor color);
    void SignalValue(int width);
    void SignalClose();
    void StartAnimation(QPoint barPosition);
    void MoveSignal(QPoint barPosition);
    // The screen picture was written (or the dialog was cancelled: empty path).
    void saved(QString path);

public slots:
    void on_btn_pen_clicked();
    void on_btn_clear_clicked();
    void on_btn_save_clicked();
    void on_btn_hide_clicked();
    void SizeButtonJudge(int width);
    void ColorButtonJudge(int index, QString name);
    void reject() override {}

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;

private:
    void grabAndSave(bool toolWasVisible);

    QPushButton* btn_pen;
    QPushButton* btn_clear;
    QPushButton* btn_save;
    QPushButton* btn_hide;
    DrawControlSimpleDialogTool* toolPanel;
    DragClick* drag;
    bool dragging = false;
    QPoint dragOffset;
};
