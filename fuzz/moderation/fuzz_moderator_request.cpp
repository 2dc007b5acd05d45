// One input as a moderator request: a request that parses keeps to its bounds, its
// body goes through the JSON reader and its origin through the same-site check.
#include <cstdint>
#include <cstdlib>

#include "moderation/moderatorrequest.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    moderation::peekPath(bytes);
    const moderation::Request r = moderation::parseRequest(bytes);
    if (r.state != moderation::Request::Complete) return 0;
    if (r.body.size() > moderation::kMaxBody || r.length > bytes.size() ||
        r.length > moderation::kMaxHead + moderation::kMaxBody || r.cookie.size() > 128)
        std::abort();
    if (r.method != "GET" && r.method != "POST") std::abort();
    moderation::jsonBody(r.body);
    moderation::sameSite(r.origin, r.host, r.fetchSite, 52443);
    moderation::ownsPath(r.path);
    return 0;
}
