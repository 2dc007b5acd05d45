#pragma once
// Socket helpers of the receiver library (BSD sockets).
#include <sys/socket.h>
#include <cstdint>

// Nothing to start on POSIX; kept so that callers pair start and release.
int netutils_init(void);
void netutils_cleanup(void);

// Creates a socket bound to the wildcard address and *port (0 = any free port) and
// writes the bound port back. -1 on failure with errno preserved.
int netutils_init_socket(unsigned short* port, int use_ipv6, int use_udp);

// Raw address bytes: 4 for IPv4 (also for an IPv4-mapped IPv6 address), 16 for IPv6,
// nullptr and 0 for other families.
const unsigned char* netutils_get_address(const void* sockaddr, int* length);

// Resolves a numeric host text of AF_INET or AF_INET6 into dst; returns the length or -1.
int netutils_parse_address(int family, const char* src, void* dst, int dstlen);
