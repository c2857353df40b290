// Server fields with and without a port.
#include "platform/mail/hostport.h"

#include <gtest/gtest.h>

namespace {

// One row holds both fields as typed and the expected result. A null host means ParseServer must
// return nothing, and expectedPort is then not looked at.
struct Case {
    const char* server;
    const char* port;
    const char* host;  // nullptr: refused
    int expectedPort;
};

TEST(HostPort, ServerFieldsAndPorts)
{
    // The port field counts only when the server field has no port of its own:
    // "mail.example.org:2525" with "smtp" gives 2525, not 25. Ports 1 and 65535 are the accepted
    // ends, 0 and 65536 the refused neighbours. An unbracketed "::1" is a whole address and gets
    // port 25, while "a:b:c" is refused.
    const Case cases[] = {
        {"mail.example.org", "smtp", "mail.example.org", 25},
        {"mail.example.org", "pop3", "mail.example.org", 110},
        {"  mail.example.org  ", "SMTP", "mail.example.org", 25},
        {"mail.example.org:2525", "smtp", "mail.example.org", 2525},
        {"127.0.0.1:1", "pop3", "127.0.0.1", 1},
        {"localhost:65535", "smtp", "localhost", 65535},
        {"mail.example.org", "587", "mail.example.org", 587},
        {"[::1]:2525", "smtp", "::1", 2525},
        {"[::1]", "pop3", "::1", 110},
        {"::1", "smtp", "::1", 25},
        {"mail.example.org:0", "smtp", nullptr, 0},
        {"mail.example.org:65536", "smtp", nullptr, 0},
        {"mail.example.org:", "smtp", nullptr, 0},
        {"mail.example.org:25x", "smtp", nullptr, 0},
        {"mail.example.org:-25", "smtp", nullptr, 0},
        {"mail.example.org", "imap", nullptr, 0},
        {"", "smtp", nullptr, 0},
        {":25", "smtp", nullptr, 0},
        {"mail example.org", "smtp", nullptr, 0},
        {"mail.example.org\r\nQUIT", "smtp", nullptr, 0},
        {"user@mail.example.org", "smtp", nullptr, 0},
        {"[::1", "smtp", nullptr, 0},
        {"[mail.example.org]:25", "smtp", nullptr, 0},
        {"a:b:c", "smtp", nullptr, 0},
    };
    for (const Case& c : cases) {
        const auto r = mail::ParseServer(QString::fromUtf8(c.server), QString::fromUtf8(c.port));
        if (!c.host) {
            EXPECT_FALSE(r.has_value()) << c.server;
            continue;
        }
        // ASSERT, as the next lines dereference the optional; a failure here also skips the
        // remaining rows.
        ASSERT_TRUE(r.has_value()) << c.server;
        EXPECT_EQ(r->host, QString::fromUtf8(c.host)) << c.server;
        EXPECT_EQ(r->port, c.expectedPort) << c.server;
    }
}

TEST(HostPort, OnlyThisMachinesLoopbackCountsAsLoopback)
{
    const std::pair<const char*, bool> cases[] = {
        {"127.0.0.1", true},      {"127.45.6.7", true},     {"127.255.255.255", true}, {"::1", true},
        {"::ffff:127.0.0.1", true}, {"::ffff:127.9.9.9", true},
        {"128.0.0.1", false},     {"126.255.255.255", false}, {"192.168.1.20", false},  {"10.0.0.1", false},
        {"0.0.0.0", false},       {"::", false},            {"::ffff:192.168.1.20", false}, {"fe80::1", false},
        {"2001:db8::1", false},   {"::2", false},
    };
    for (const auto& [address, loopback] : cases)
        EXPECT_EQ(mail::IsLoopback(QHostAddress(QString::fromLatin1(address))), loopback) << address;
    // A default-constructed QHostAddress is null and must not pass as loopback.
    EXPECT_FALSE(mail::IsLoopback(QHostAddress()));
}

TEST(HostPort, GreetingDomains)
{
    for (const char* good : {"tessolan", "pc-12.example.org", "A1.b2"})
        EXPECT_TRUE(mail::IsDomainName(QString::fromLatin1(good))) << good;
    // The entry with a line break would carry a second SMTP command if it were put into the
    // greeting.
    for (const char* bad : {"", "Max Mustermann", "max@example.org", "-pc.example", "pc..example", "pc.example.",
                            "pc\r\nMAIL FROM:<x@y>", "pc_1"})
        EXPECT_FALSE(mail::IsDomainName(QString::fromLatin1(bad))) << bad;
}

}  // namespace
