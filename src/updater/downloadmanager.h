#pragma once
// Front of the installer download: one DownloadManagerHTTP per download, its four
// signals relayed unchanged.
#include <QObject>
#include <QUrl>

class DownloadManagerHTTP;

class DownloadManager : public QObject {
    Q_OBJECT
public:
    explicit DownloadManager(QObject* parent = nullptr);

signals:
    void EventDownloadStart();
    void EventDownloadFinish(QString file);
    void EventDownloadProgress(qint64 read, qint64 total);
    void EventDownloadError();

public slots:
    void download(QUrl url);
    void pause();
    void resume();

private slots:
    void Slot_EventDownloadStart();
    void Slot_EventDownloadFinish(QString file);
    void Slot_EventDownloadProgress(qint64 read, qint64 total);
    void Slot_EventDownloadError();

private:
    QUrl url;
    DownloadManagerHTTP* current = nullptr;  // child
};
