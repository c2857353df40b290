// Host and port of the server fields. See hostport.h.
#include "platform/mail/hostport.h"

#include <QHostAddress>

namespace mail {

namespace {

// Splits a server field into host and port and classifies addresses and names. ParseServer tells
// the bracketed, host:port, bare IPv6 and plain forms apart by the leading bracket and the number
// of colons, then puts the host through usableHost. A port inside the field is read by
// decimalPort; without one the separate port setting goes through ServicePort, which also knows
// service names. No name is looked up and no state is kept.
std::optional<std::uint16_t> decimalPort(QStringView text)
{
    // Five digits keep the value at 99999 or less, so it cannot overflow before the range check.
    // Leading zeros count: "00025" is 25, "000025" is refused.
    if (text.isEmpty() || text.size() > 5)
        return std::nullopt;
    int value = 0;
    for (const QChar c : text) {
        if (c < u'0' || c > u'9')
            return std::nullopt;
        value = value * 10 + (c.unicode() - u'0');
    }
    if (value < 1 || value > 65535)
        return std::nullopt;
    return static_cast<std::uint16_t>(value);
}

bool usableHost(const QString& host)
{
    if (host.isEmpty() || host.size() > 253)
        return false;
    for (const QChar c : host) {
        if (c.unicode() <= 0x20 || c.unicode() == 0x7F || c == u'/' || c == u'@' || c == u'[' || c == u']')
            return false;
    }
    return true;
}

}  // namespace

std::optional<std::uint16_t> ServicePort(const QString& port)
{
    const QString p = port.trimmed().toLower();
    if (p == QStringLiteral("smtp"))
        return 25;
    if (p == QStringLiteral("pop3"))
        return 110;
    if (p == QStringLiteral("submission"))
        return 587;
    return decimalPort(p);
}

std::optional<HostPort> ParseServer(const QString& server, const QString& port)
{
    const QString text = server.trimmed();
    HostPort result;
    QString portText;
    if (text.startsWith(u'[')) {
        // An IPv6 address in brackets, perhaps with a port behind.
        const qsizetype close = text.indexOf(u']');
        if (close < 0)
            return std::nullopt;
        // For "[::1]:2525" close is 4, so the host is "::1" and rest is ":2525".
        result.host = text.mid(1, close - 1);
        const QString rest = text.mid(close + 1);
        if (!rest.isEmpty()) {
            if (!rest.startsWith(u':'))
                return std::nullopt;
            portText = rest.mid(1);
            if (portText.isEmpty())
                return std::nullopt;
        }
        if (QHostAddress(result.host).protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
    } else if (text.count(u':') == 1) {
        const qsizetype colon = text.indexOf(u':');
        result.host = text.left(colon);
        // A colon with nothing behind it is refused instead of falling back to the port setting.
        portText = text.mid(colon + 1);
        if (portText.isEmpty())
            return std::nullopt;
    } else if (text.count(u':') > 1) {
        // A bare IPv6 address: no room for a port.
        if (QHostAddress(text).protocol() != QAbstractSocket::IPv6Protocol)
            return std::nullopt;
        result.host = text;
    } else {
        result.host = text;
    }
    if (!usableHost(result.host))
        return std::nullopt;
    // A port in the field wins and must be digits: "host:smtp" fails, while the setting "smtp"
    // gives 25.
    const std::optional<std::uint16_t> p = portText.isEmpty() ? ServicePort(port) : decimalPort(portText);
    if (!p)
        return std::nullopt;
    result.port = *p;
    return result;
}

bool IsLoopback(const QHostAddress& address)
{
    bool v4 = false;
    const quint32 ip4 = address.toIPv4Address(&v4);
    // An IPv4-mapped IPv6 address converts too, so it is judged by its first IPv4 byte here.
    if (v4)
        return (ip4 >> 24) == 127;
    return address.protocol() == QAbstractSocket::IPv6Protocol && address.isLoopback();
}

bool IsDomainName(const QString& name)
{
    if (name.isEmpty() || name.size() > 253)
        return false;
    // The split keeps empty parts, so "a..b" and a trailing dot both give an empty label and fail.
    for (const QStringView label : QStringView(name).split(u'.')) {
        if (label.isEmpty() || label.size() > 63 || label.startsWith(u'-') || label.endsWith(u'-'))
            return false;
        for (const QChar c : label) {
            const bool ok = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'-';
            if (!ok)
                return false;
        }
    }
    return true;
}

}  // namespace mail
