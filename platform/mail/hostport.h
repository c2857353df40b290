// The server fields of the mail settings: a host name or address, optionally
// followed by ":port" ("mail.example.org:2525", "[::1]:2525"). Without a
// port the client's Port property applies: a service name ("smtp", "pop3")
// or a number.
#pragma once

#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <optional>

namespace mail {

struct HostPort {
    QString host;  // without brackets
    std::uint16_t port = 0;
};

// The port of a Port property: "smtp" 25, "pop3" 110, "submission" 587,
// or a decimal number 1..65535; empty for anything else.
std::optional<std::uint16_t> ServicePort(const QString& port);

// The host and port of a server field, with port as the fallback; empty when
// the field names no usable host (empty, blanks or control characters inside,
// a port that is not 1..65535).
std::optional<HostPort> ParseServer(const QString& server, const QString& port);

// True for an address of this machine's loopback: 127.0.0.0/8, ::1 and
// 127.x written as an IPv4-mapped IPv6 address.
bool IsLoopback(const QHostAddress& address);

// True for a name of dot-separated letters, digits and hyphens, as a
// greeting's domain must be.
bool IsDomainName(const QString& name);

}  // namespace mail
