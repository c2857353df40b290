"""Mail servers that misbehave on purpose, for the tests: a few lines of
SMTP or POP3 on a loopback port, each mode one way of holding a client
open, filling its memory or getting a password out of it.

Prints "PORT n" once it listens. Writes every line it receives to
DIR/commands.txt ("connection|line"), so a test can tell what reached it.
Modes:
  smtp-flood-ehlo   answers EHLO with "250-" lines without end
  smtp-flood-mail   greets properly, answers MAIL FROM with "250-" lines without end
  smtp-trickle-mail greets properly, answers MAIL FROM with a "250-" line every 0.1 s
  pop3-capa-err     answers CAPA with -ERR (no STLS can be seen)
  pop3-capa-nostls  lists capabilities without STLS, as a stripping attacker would
  pop3-flood-capa   answers CAPA with capability lines without end
A flood stops by itself after 32 MiB, so a client without bounds fails its
test instead of taking the machine's memory.
"""
import argparse
import asyncio
import os
import sys

ap = argparse.ArgumentParser()
ap.add_argument("--dir", required=True)
ap.add_argument("--mode", required=True)
args = ap.parse_args()

FLOOD_LIMIT = 32 * 1024 * 1024
state = {"connections": 0}


def record(conn, line):
    with open(os.path.join(args.dir, "commands.txt"), "a", encoding="utf-8") as f:
        f.write("%d|%s\n" % (conn, line))


async def flood(writer, line):
    block = line * 1000
    sent = 0
    while sent < FLOOD_LIMIT:
        writer.write(block)
        await writer.drain()
        sent += len(block)
    await asyncio.sleep(3600)


async def trickle(writer, line):
    while True:
        writer.write(line)
        await writer.drain()
        await asyncio.sleep(0.1)


async def smtp(reader, writer, conn):
    writer.write(b"220 hostile.test ESMTP\r\n")
    while True:
        raw = await reader.readline()
        if not raw:
            return
        line = raw.decode("latin-1").rstrip("\r\n")
        record(conn, line)
        verb = line.split(" ")[0].upper()
        if verb == "EHLO":
            if args.mode == "smtp-flood-ehlo":
                await flood(writer, b"250-" + b"x" * 70 + b"\r\n")
            writer.write(b"250-hostile.test\r\n250 8BITMIME\r\n")
        elif verb == "MAIL":
            if args.mode == "smtp-flood-mail":
                await flood(writer, b"250-" + b"y" * 70 + b"\r\n")
            if args.mode == "smtp-trickle-mail":
                await trickle(writer, b"250-still thinking\r\n")
            writer.write(b"250 OK\r\n")
        elif verb == "QUIT":
            writer.write(b"221 Bye\r\n")
            await writer.drain()
            return
        else:
            writer.write(b"250 OK\r\n")
        await writer.drain()


async def pop3(reader, writer, conn):
    writer.write(b"+OK hostile POP3 ready\r\n")
    while True:
        raw = await reader.readline()
        if not raw:
            return
        line = raw.decode("latin-1").rstrip("\r\n")
        record(conn, line)
        verb = line.split(" ")[0].upper()
        if verb == "CAPA":
            if args.mode == "pop3-capa-err":
                writer.write(b"-ERR unknown command\r\n")
            elif args.mode == "pop3-flood-capa":
                writer.write(b"+OK\r\n")
                await flood(writer, b"X-" + b"z" * 70 + b"\r\n")
            else:
                writer.write(b"+OK\r\nUSER\r\nTOP\r\nUIDL\r\n.\r\n")
        elif verb == "STAT":
            writer.write(b"+OK 0 0\r\n")
        elif verb == "QUIT":
            writer.write(b"+OK bye\r\n")
            await writer.drain()
            return
        else:
            writer.write(b"+OK\r\n")
        await writer.drain()


async def serve(reader, writer):
    state["connections"] += 1
    conn = state["connections"]
    record(conn, "(connected)")
    try:
        if args.mode.startswith("smtp-"):
            await smtp(reader, writer, conn)
        else:
            await pop3(reader, writer, conn)
    except (ConnectionError, asyncio.IncompleteReadError):
        pass
    finally:
        writer.close()


async def main():
    server = await asyncio.start_server(serve, "127.0.0.1", 0)
    sys.stdout.write("PORT %d\n" % server.sockets[0].getsockname()[1])
    sys.stdout.flush()
    async with server:
        await server.serve_forever()


asyncio.run(main())
