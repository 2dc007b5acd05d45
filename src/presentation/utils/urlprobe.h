#pragma once
// Finds where a media URL really is before the players hand it to mpv: one GET whose
// redirects are followed only within the first URL's host (fetchpolicy), ended as soon
// as the final answer's headers are in. mpv itself is told never to follow a redirect,
// so it fetches only what this probe allowed. Lives in the GUI thread.
#include <QObject>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

class UrlProbe : public QObject {
    Q_OBJECT
public:
    explicit UrlProbe(QObject* parent = nullptr);
    ~UrlProbe() override;

    // Starts a probe; a running one is dropped without a signal.
    void start(const QUrl& url);
    void cancel();
    bool running() const { return reply != nullptr; }

    static constexpr int kTimeoutMs = 15000;

signals:
    // The address to play (after any allowed redirects).
    void resolved(QUrl url);
    void failed(QString why);

private:
    void onHeaders();
    void onFinished();

    QNetworkAccessManager* network = nullptr;
    QNetworkReply* reply = nullptr;
};
