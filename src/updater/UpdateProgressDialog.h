#pragma once
// The small frameless window that shows an installer download and its check.
// Cancel ends the receiver.
#include <QDialog>
#include <QString>

class QAbstractButton;
class QDialogButtonBox;
class QLabel;
class QProgressBar;

class UpdateProgressDialog : public QDialog {
    Q_OBJECT
public:
    explicit UpdateProgressDialog(QWidget* parent = nullptr);

    // "512 Bytes", "1.50 KB", "1.50 GB": 1024 steps, two decimals beyond bytes.
    static QString formatSize(qint64 bytes);
    QString labelText() const;
    int progressValue() const;

public slots:
    void EventDownloadStart();
    void EventDownloadProgress(qint64 read, qint64 total);
    void EventDownloadError();
    void EventCheckingFile();
    void EventCheckingFileFailed();
    void EventDownloadFinish(QString file);
    void on_buttonBox_clicked(QAbstractButton* button);

private:
    QLabel* progressLable;
    QProgressBar* progressBar;
    QDialogButtonBox* buttonBox;
};
