#pragma once
// The annotation board: a translucent, frameless, always-on-top window over the
// primary screen whose only content is the drawing surface. One board serves the
// process; it is reached through its floating button and closed by its control bar.
#include <QColor>
#include <QMainWindow>

class ScribbleArea;
class DrawControlSimpleDialog;
class OpenWindow;

class DrawWindow : public QMainWindow {
    Q_OBJECT
public:
    // Registers itself as the process-wide board (a later board replaces it).
    explicit DrawWindow(QWidget* parent = nullptr);
    ~DrawWindow() override;
    // The registered board; makes one without parent when there is none.
    static DrawWindow* instance();

    // Places and shows the floating button unless the board or the button is shown.
    void showOpenWindow();
    // Clears the drawing and hides the board and all its small windows.
    void hideAll();
    // Lifts the shown annotation windows above windows raised after them (the
    // sender windows' container after each arrangement).
    void keepOnTop();

    ScribbleArea* scribbleArea() const { return area; }
    DrawControlSimpleDialog* controlDialog() const { return controlBar; }
    OpenWindow* openWindow() const { return openButton; }
    // True without a compositing manager: the board then shows a picture of the
    // screen taken when it opened, since translucency would show black.
    bool showsBackdrop() const { return backdropMode; }

signals:
    // The board is on the screen (after the screen picture was taken, if needed).
    void opened();

public slots:
    void open_click();
    void close_click();
    void penColor(QColor newColor);
    void penWidth(int width);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void showBoard();

    ScribbleArea* area;
    DrawControlSimpleDialog* controlBar;
    OpenWindow* openButton;
    bool opening = false;
    bool backdropMode = false;
};
