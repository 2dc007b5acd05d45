/*
 * Runs one installer transfer at a time: download() makes a new worker object for each URL, and
 * the worker's signals come out again through this object's own. Callers can therefore stay
 * connected here while the worker behind `current` changes. pause() and resume() reach the latest
 * worker, if there is one.
 */
#include "updater/downloadmanager.h"

#include <QDebug>

#include "updater/downloadmanagerHTTP.h"

DownloadManager::DownloadManager(QObject* parent) : QObject(parent) {}

void DownloadManager::download(QUrl newUrl) {
    qDebug() << "DownloadManager::download"
             << "(" << newUrl << ")";
    url = newUrl;
    // One download at a time: both would append to the same partial file.
    if (current) current->pause();
    current = new DownloadManagerHTTP(this);
    // Connected before the transfer starts, since the worker emits EventDownloadStart inside its
    // download() and a later connect would miss it.
    connect(current, &DownloadManagerHTTP::EventDownloadStart, this,
            &DownloadManager::Slot_EventDownloadStart);
    connect(current, &DownloadManagerHTTP::EventDownloadFinish, this,
            &DownloadManager::Slot_EventDownloadFinish);
    connect(current, &DownloadManagerHTTP::EventDownloadProgress, this,
            &DownloadManager::Slot_EventDownloadProgress);
    connect(current, &DownloadManagerHTTP::EventDownloadError, this,
            &DownloadManager::Slot_EventDownloadError);
    current->download(url);
}

void DownloadManager::pause() {
    qDebug() << "DownloadManager::pause";
    if (current) current->pause();
}

void DownloadManager::resume() {
    qDebug() << "DownloadManager::resume";
    if (current) current->resume();
    // The worker's resume() only issues the GET again and emits no start signal, so it is sent
    // here.
    emit EventDownloadStart();
}

void DownloadManager::Slot_EventDownloadStart() { emit EventDownloadStart(); }
void DownloadManager::Slot_EventDownloadFinish(QString file) { emit EventDownloadFinish(file); }
void DownloadManager::Slot_EventDownloadProgress(qint64 read, qint64 total) {
    emit EventDownloadProgress(read, total);
}
void DownloadManager::Slot_EventDownloadError() { emit EventDownloadError(); }
