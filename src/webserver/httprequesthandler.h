#pragma once
// What the listener calls for every request, on a connection thread. The HTTP
// library's types stay declared only: its header is included by this folder's
// sources alone, with the library's own compile flags.
namespace httplib {
struct Request;
struct Response;
}  // namespace httplib

using HttpRequest = httplib::Request;
using HttpResponse = httplib::Response;

class HttpRequestHandler {
public:
    virtual ~HttpRequestHandler() = default;
    // Called concurrently from several connection threads.
    virtual void service(const HttpRequest& request, HttpResponse& response) = 0;
};
