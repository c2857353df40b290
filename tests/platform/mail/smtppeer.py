"""A real SMTP server for the tests: aiosmtpd on a loopback port.

Prints "PORT n" once it listens. Writes every command it sees to
DIR/commands.txt ("connection|tls|COMMAND argument") and every message it
accepts to DIR/msg-N.eml with DIR/msg-N.json (envelope, whether TLS carried
it). Modes make it misbehave the way the tests need:
  normal         accepts everything
  reject-rcpt    550 for every recipient whose address starts with "reject"
  close-in-data  closes the connection after the first line of the message
  stall-data     reads the whole message and never answers
  silent         accepts connections and never says a word
  no-ehlo        answers EHLO with 502, so the client falls back to HELO
  refuse-tls     offers STARTTLS and answers it with 454
With --implicit the certificate serves TLS from the first byte (as on port
465) and STARTTLS is not offered.
"""
import argparse
import asyncio
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP

ap = argparse.ArgumentParser()
ap.add_argument("--dir", required=True)
ap.add_argument("--mode", default="normal")
ap.add_argument("--cert")
ap.add_argument("--key")
ap.add_argument("--implicit", action="store_true")
args = ap.parse_args()

state = {"connections": 0, "messages": 0}


def record(conn, tls, line):
    with open(os.path.join(args.dir, "commands.txt"), "a", encoding="utf-8") as f:
        f.write("%d|%d|%s\n" % (conn, 1 if tls else 0, line))


class Handler:
    async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
        if args.mode == "reject-rcpt" and address.startswith("reject"):
            return "550 5.1.1 <%s>: Recipient address rejected: User unknown" % address
        envelope.rcpt_tos.append(address)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        state["messages"] += 1
        n = state["messages"]
        base = os.path.join(args.dir, "msg-%d" % n)
        if args.mode == "stall-data":
            await asyncio.sleep(3600)
        with open(base + ".eml", "wb") as f:
            f.write(envelope.original_content)
        with open(base + ".json", "w", encoding="utf-8") as f:
            json.dump({"mail_from": envelope.mail_from, "rcpt_tos": envelope.rcpt_tos,
                       "tls": server.encrypted()}, f)
        return "250 2.0.0 Ok: queued as %d" % n


class RecordingSMTP(SMTP):
    def __init__(self, *a, **kw):
        super().__init__(*a, **kw)
        state["connections"] += 1
        self.conn = state["connections"]
        for name, method in list(self._smtp_methods.items()):
            self._smtp_methods[name] = self._wrap(name, method)

    def encrypted(self):
        # STARTTLS, or TLS from the first byte.
        return self._tls_protocol is not None or self.transport.get_extra_info("ssl_object") is not None

    def _wrap(self, name, method):
        async def wrapped(arg):
            record(self.conn, self.encrypted(), name if arg is None else "%s %s" % (name, arg))
            return await method(arg)
        return wrapped

    async def smtp_EHLO(self, hostname):
        if args.mode == "no-ehlo":
            await self.push("502 5.5.2 Error: command not recognized")
            return
        await super().smtp_EHLO(hostname)

    async def smtp_STARTTLS(self, arg):
        if args.mode == "refuse-tls":
            await self.push("454 4.7.0 TLS not available due to local problem")
            return
        await super().smtp_STARTTLS(arg)

    async def smtp_DATA(self, arg):
        if args.mode == "close-in-data" and self.envelope.rcpt_tos:
            await self.push("354 End data with <CR><LF>.<CR><LF>")
            await self._reader.readuntil(b"\r\n")
            self.transport.close()
            return
        await super().smtp_DATA(arg)


async def silent(reader, writer):
    state["connections"] += 1
    record(state["connections"], False, "(connected)")
    await asyncio.sleep(3600)


async def main():
    loop = asyncio.get_running_loop()
    if args.mode == "silent":
        server = await asyncio.start_server(silent, "127.0.0.1", 0)
    else:
        context = None
        if args.cert:
            context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
            context.load_cert_chain(args.cert, args.key)
        handler = Handler()
        starttls = None if args.implicit else context
        server = await loop.create_server(
            lambda: RecordingSMTP(handler, hostname="peer.test", tls_context=starttls,
                                  decode_data=False, ident="aiosmtpd test peer"),
            "127.0.0.1", 0, ssl=context if args.implicit else None)
    port = server.sockets[0].getsockname()[1]
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
    async with server:
        await server.serve_forever()


asyncio.run(main())
