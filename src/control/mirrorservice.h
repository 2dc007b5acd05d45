#pragma once
// The mirror-data server: the same transport as the control server, with the mirror
// stream's request handler behind it.
#include "control/TavoraTCPServer.h"

class mirrorservice : public TavoraTCPServer {
    Q_OBJECT
public:
    using TavoraTCPServer::TavoraTCPServer;
};
