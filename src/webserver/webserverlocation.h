#pragma once
// Where the web server's files are: a "webserver" folder beside the program when one
// is there (a build tree, a portable copy), else the installed data directory.
#include <QString>

namespace webserver {
QString directory();
// The directory's "webserver.ini".
QString configFile();
}  // namespace webserver
