#pragma once
// TLS of an MQTT client as rooms and the console set it up: the site's CA (or the
// system's CAs when none is given) and an optional client certificate; the broker's name
// is checked against its certificate (libmosquitto's default).
#include <QString>

struct mosquitto;

namespace fleet {
// MOSQ_ERR_SUCCESS or libmosquitto's error.
int applyTls(mosquitto* client, const QString& caFile, const QString& certFile,
             const QString& keyFile);
}  // namespace fleet
