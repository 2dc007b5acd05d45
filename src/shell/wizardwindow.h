#pragma once
// The user guide: three numbered steps for a sender (install the app from the
// download page or its QR code, join this network, choose this receiver). Shown in
// the main window's place; closing it brings the main window back.
#include <QMainWindow>
#include <QPixmap>

#include "shell/windowdrag.h"

class QLabel;
class QPushButton;
class TavoraMain;

class WizardWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit WizardWindow(TavoraMain* mainWindow);

    // Re-reads the network line, the hint and the device name.
    void refreshInfo();
    double scaleFactor() const { return scale; }

private slots:
    void on_btn_close_clicked();
    void on_btn_exit_clicked();

protected:
    void closeEvent(QCloseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void buildForm();
    void applyFonts();
    void backToMain();

    struct Form {
        QWidget* widget_title;
        QLabel *label_icon, *label_title;
        QPushButton* btn_close;
        QWidget* widget_center;
        QLabel *label_circle, *label_title_2, *label, *label_QRcodeAdress, *label_2, *label_QRcode;
        QLabel *label_circle_2, *label_title_3, *label_3, *label_network, *label_tip;
        QLabel *label_circle_3, *label_title_4, *label_4, *label_computer_name;
        QPushButton* btn_exit;
    } ui{};

    TavoraMain* mainWindow;
    WindowDrag drag;
    QString deviceName;
    QPixmap qrCode;
    double scale = 1.0;
};
