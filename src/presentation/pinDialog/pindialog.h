#pragma once
// The on-screen password panel: hangs from the top edge of the screen over the
// shared content, can be dragged along that edge, and shows the connection password
// whenever one is set.
#include <QDialog>
#include <QPoint>

class QLabel;

class PinDialog : public QDialog {
    Q_OBJECT
public:
    static PinDialog* instance();
    QString labelText() const;
    QString labelStyle() const;

    // The label's style sheet for a primary screen of the given width.
    static QString styleForScreenWidth(int width);
    // The same plate in opaque colours, for displays without a compositing manager.
    static QString opaqueStyleForScreenWidth(int width);

signals:
    void SignalUpdate();

public slots:
    void updateWindowEvent();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    PinDialog();
    // Translucent plate with a compositing manager; without one, transparent pixels
    // would show black, so the panel becomes an opaque plate shaped by a mask.
    void applyCompositing(bool composited);
    void updateMask();
    bool translucent = true;
    QLabel* label;
    QPoint dragOffset;
    bool dragging = false;
};
