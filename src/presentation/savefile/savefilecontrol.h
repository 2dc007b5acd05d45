#pragma once
// What a client window asks of the file receiver, for its own sender (peer: the
// sender's address text).
#include <QString>

class QTcpSocket;

class SaveFileControl {
public:
    virtual ~SaveFileControl() = default;
    // open: 1 to present the document once fetched, 0 to store it only.
    virtual void DocumentOpen(QString peer, QString url, unsigned char open) = 0;
    virtual void DocumentClose() = 0;
    virtual void getProgress(QString peer, QTcpSocket* socket) = 0;
};
