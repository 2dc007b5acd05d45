#pragma once
// The music page: a fixed background, the file name, a default album picture and an
// always-visible control bar; the sound goes to the sound server.
#include "presentation/utils/mediapage.h"

class QLabel;

class AudioPlayer : public MediaPage {
    Q_OBJECT
public:
    explicit AudioPlayer(QWidget* parent);

    QString lastUrl() const { return url; }

protected:
    void openNow(const QString& url) override;
    void logStatus(MpvPlayer::MediaStatus status, const QString& text) override;

private:
    QString url;
    QLabel* album;
    QPixmap albumPicture;
};
