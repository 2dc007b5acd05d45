#pragma once
// Remote control of the image page. Called from connection threads; the page
// carries the work into the GUI thread itself.
#include <QByteArray>
#include <QString>

class QTcpSocket;

class IImageControl {
public:
    virtual ~IImageControl() = default;
    virtual void ImageOpen(QString url) = 0;
    virtual void ImageSetData(QByteArray data, int rotation) = 0;
    virtual void ImageClose() = 0;
    virtual void ImageRotate(int degrees) = 0;
    virtual void ImageZoom(double a, double b, double c) = 0;
    virtual void ImageMove(double a, double b, double c) = 0;
    virtual void ImageReport(QTcpSocket* socket) = 0;
};
