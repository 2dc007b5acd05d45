#pragma once
// What the updater needs from the build and from the user's files. The endpoint, the
// signing key and the plain-HTTP allowance are build settings that the environment
// variables TAVORA_UPDATE_URL, TAVORA_UPDATE_PUBKEY and TAVORA_UPDATE_ALLOW_HTTP override.
#include <QString>
#include <QUrl>

#include "app/config.h"

#define UPDATE_LOG(...) TAVORA_LOG(__VA_ARGS__)

namespace updater {
QString endpoint();        // empty: updates come from the package manager, never asked
QString publicKeyFile();   // empty: no key, so nothing is ever offered
bool plainHttpAllowed();   // only for a test service
QString applicationKey();  // agreed with the update service
QString applicationName();
QString versionCode();
QString versionName();

// True when an installer may be fetched from this URL (https, or http when allowed).
bool acceptableUrl(const QUrl& url);

// Update/SkipVersionNumber in "Tavora.ini" of the per-user application-data directory.
QString iniFile();
int skipVersionNumber();
void setSkipVersionNumber(int code);
}  // namespace updater
