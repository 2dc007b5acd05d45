#pragma once
// Offers a new version: its release notes with Upgrade and Cancel (Ignore stays
// hidden). Closing the window ends the receiver.
#include <QByteArray>
#include <QDialog>

class QLabel;
class QPushButton;

class UpdateMessageDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateMessageDialog(QWidget* parent = nullptr);

    int offeredVersionCode() const { return versionCode; }

signals:
    void EventdownLoadVersion();
    void EventCancel();
    void EventIgnore();

public slots:
    void on_BtnOk_clicked();
    void on_BtnCancel_clicked();
    void on_BtnIgnore_clicked();
    void Slot_EventNewVersion(QByteArray data);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    QLabel* updateContentLable;
    QPushButton* BtnOk;
    QPushButton* BtnCancel;
    QPushButton* BtnIgnore;
    int versionCode = 0;
};
