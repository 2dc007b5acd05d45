#pragma once
// A desktop session that hands the monitor out as a PipeWire stream: the compositor's
// own remote-desktop session on GNOME, the desktop portal's elsewhere. Read from the
// capture worker's thread while the session's own thread changes it.
#include <QtGlobal>

namespace platform {

class ScreenCastSource {
public:
    virtual ~ScreenCastSource() = default;
    // True while the stream is there to be consumed.
    virtual bool isOpen() const = 0;
    virtual quint32 nodeId() const = 0;
    // Changes each time the session opens a new stream: a consumer of an older one
    // connects again.
    virtual quint64 generation() const = 0;
    // A connection to the PipeWire server that shows the stream, owned by the caller;
    // -1 for the user's default PipeWire server.
    virtual int openPipeWireRemote() = 0;
};

}  // namespace platform
