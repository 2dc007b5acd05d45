/*
 * Maps a file name to a Content-Type value by walking a fixed table of endings and taking the
 * first match.
 */
#include "webserver/mimetypes.h"

namespace webserver {

QByteArray contentTypeFor(const QByteArray& fileName, const QByteArray& encoding) {
    struct Type {
        const char* ending;
        const char* type;
        bool text;
    };
    static const Type table[] = {
        {".png", "image/png", false},
        {".jpg", "image/jpeg", false},
        {".gif", "image/gif", false},
        {".pdf", "application/pdf", false},
        {".txt", "text/plain", true},
        {".html", "text/html", true},
        {".htm", "text/html", true},
        {".css", "text/css", false},
        {".js", "text/javascript", false},
        {".svg", "image/svg+xml", false},
        {".woff", "font/woff", false},
        {".woff2", "font/woff2", false},
        {".ttf", "application/x-font-ttf", false},
        {".eot", "application/vnd.ms-fontobject", false},
        {".otf", "application/font-otf", false},
    };
    // The comparison is case-sensitive, so "A.PNG" finds nothing. No ending in the table is a
    // suffix of another, so the order of rows does not matter.
    for (const Type& t : table) {
        if (!fileName.endsWith(t.ending)) continue;
        QByteArray type(t.type);
        // "index.html" with encoding UTF-8 gives "text/html; charset=UTF-8".
        if (t.text) type += "; charset=" + encoding;
        return type;
    }
    return {};
}

}  // namespace webserver
