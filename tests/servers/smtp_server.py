#!/usr/bin/python3
"""SMTP server for the tests, on Debian's python3-aiosmtpd.

Listens on 127.0.0.1, allows AUTH LOGIN (and PLAIN) without TLS for one fixed
test account, and stores every accepted message in its own folder of --dir.
With --tls starttls it offers STARTTLS, with --tls implicit it speaks TLS from
the connect on (both with --cert and --key); --require-tls then refuses the
login and every mail command until the connection is encrypted.
--client-ca FILE demands a client certificate of the authorities in FILE.
--auth-mechanisms PLAIN (a comma list) offers only those of LOGIN and PLAIN.
--smtputf8 offers SMTPUTF8 (RFC 6531); without it, addresses must be ASCII.
--no-8bitmime leaves 8BITMIME (RFC 6152) out of the EHLO reply, as a 7-bit relay does.

  msg-0001/data.eml       the DATA bytes as delivered (dot rule undone)
  msg-0001/session.bin    every byte the client sent on this connection so far,
                          as on the wire, up to the end-of-data line
  msg-0001/envelope.json  {"mail_from", "rcpt_tos", "auth_user", "auth_mechanism",
                          "helo", "tls", "client_cert"}
                          ("tls": the protocol version, or null in clear text;
                          "client_cert": the common name of the client's
                          certificate, or null)
  msg-0001/message.json   the message as Python's email package reads it

A folder appears (by rename) complete, before the 250 reply is sent.
Prints "PORT <n>" on stdout once it listens; exits when its parent dies.
"""

import argparse
import asyncio
import base64
import ctypes
import email
import email.header
import email.policy
import json
import logging
import os
import re
import signal
import ssl
import sys
import warnings

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

PR_SET_PDEATHSIG = 1


def die_with_parent():
    # The kernel sends SIGTERM when the process that started us goes away; the
    # poll in watch_parent() covers a parent that died before this call.
    try:
        libc = ctypes.CDLL(None, use_errno=True)
        libc.prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    except (OSError, AttributeError):
        pass


async def watch_parent(parent):
    while True:
        if os.getppid() != parent:
            os._exit(0)
        await asyncio.sleep(0.5)


def b64(data):
    return base64.b64encode(data or b"").decode("ascii")


def header_bytes(value):
    # The parser keeps undecodable bytes as surrogate escapes; give them back as bytes.
    return value.encode("ascii", "surrogateescape")


def decoded_header(value):
    # Raw 8-bit bytes are read as UTF-8 where they are (RFC 6532 header fields).
    value = header_bytes(value).decode("utf-8", "surrogateescape")
    try:
        words = email.header.decode_header(value)
        if not value.isascii():
            # decode_header gives the raw text beside encoded words in
            # raw-unicode-escape; make_header would read it as ASCII.
            words = [(w.decode("raw-unicode-escape"), c) if c is None and isinstance(w, bytes) else (w, c)
                     for w, c in words]
        return str(email.header.make_header(words))
    except Exception as exc:  # noqa: BLE001 - report, never fail the delivery
        return "<undecodable: %s>" % exc


# UU and XX blocks ("begin 660 name" ... fill line, "end") inside a text body.
UU_TABLE = "`" + "".join(chr(c) for c in range(0x21, 0x60))
XX_TABLE = "+-0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
BEGIN = re.compile(r"^begin ([0-7]+) (.*)$")


def decode_line(line, table):
    index = {c: i for i, c in enumerate(table)}
    if line[0] == " " and table is UU_TABLE:
        line = "`" + line[1:]  # old UU writers use a blank for zero
    count = index[line[0]]
    out = bytearray()
    body = line[1:]
    for i in range(0, len(body) - 3, 4):
        v = 0
        for ch in body[i:i + 4]:
            v = (v << 6) | index.get(ch if ch != " " else "`", 0)
        out += bytes([(v >> 16) & 0xFF, (v >> 8) & 0xFF, v & 0xFF])
    return bytes(out[:count])


def find_uu_blocks(payload):
    text = payload.decode("latin-1")
    lines = re.split(r"\r\n|\n|\r", text)
    blocks = []
    i = 0
    while i < len(lines):
        m = BEGIN.match(lines[i])
        if not m:
            i += 1
            continue
        j = i + 1
        while j < len(lines) and lines[j] != "end":
            j += 1
        data_lines = lines[i + 1:j]
        kind = "xx" if data_lines and data_lines[-1] == "+" else "uu"
        table = XX_TABLE if kind == "xx" else UU_TABLE
        data = bytearray()
        error = None
        try:
            for line in data_lines:
                if line:
                    data += decode_line(line, table)
        except (KeyError, IndexError) as exc:
            error = "bad line: %r" % (exc,)
        blocks.append({"kind": kind, "mode": m.group(1),
                       "name_b64": b64(m.group(2).encode("latin-1")),
                       "data_b64": b64(bytes(data)), "complete": j < len(lines),
                       "error": error})
        i = j + 1
    return blocks


def describe(message):
    parts = []
    for part in message.walk():
        payload = None if part.is_multipart() else part.get_payload(decode=True)
        filename = part.get_filename()
        parts.append({
            "headers": [[name, b64(header_bytes(value)), decoded_header(value)]
                        for name, value in part.raw_items()],
            "content_type": part.get_content_type(),
            "charset": part.get_content_charset(),
            "filename": None if filename is None else str(filename),
            "disposition": part.get_content_disposition(),
            "transfer_encoding": part.get("Content-Transfer-Encoding"),
            "is_multipart": part.is_multipart(),
            "payload_b64": None if payload is None else b64(payload),
            "uu_blocks": [] if payload is None else find_uu_blocks(payload),
            "defects": [type(d).__name__ for d in part.defects],
        })
    return {"parts": parts}


class Store:
    def __init__(self, folder):
        self.folder = folder
        self.count = 0

    def save(self, envelope_info, data, session_bytes):
        self.count += 1
        name = "msg-%04d" % self.count
        tmp = os.path.join(self.folder, "." + name)
        os.makedirs(tmp)
        with open(os.path.join(tmp, "data.eml"), "wb") as f:
            f.write(data)
        with open(os.path.join(tmp, "session.bin"), "wb") as f:
            f.write(session_bytes)
        with open(os.path.join(tmp, "envelope.json"), "w", encoding="ascii") as f:
            json.dump(envelope_info, f, indent=1)
        message = email.message_from_bytes(data, policy=email.policy.compat32)
        with open(os.path.join(tmp, "message.json"), "w", encoding="ascii") as f:
            json.dump(describe(message), f, indent=1)
        os.rename(tmp, os.path.join(self.folder, name))
        return name


def tls_version(server):
    ssl_object = server.transport.get_extra_info("ssl_object") if server.transport else None
    return ssl_object.version() if ssl_object else None


def client_cert(server):
    ssl_object = server.transport.get_extra_info("ssl_object") if server.transport else None
    peer = ssl_object.getpeercert() if ssl_object else None
    for rdn in (peer or {}).get("subject", ()):
        for name, value in rdn:
            if name == "commonName":
                return value
    return None


class Handler:
    def __init__(self, store, require_tls=False, eight_bit_mime=True):
        self.store = store
        self.require_tls = require_tls
        self.eight_bit_mime = eight_bit_mime

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        # aiosmtpd always offers 8BITMIME while it keeps the data as bytes;
        # this hook may take it out again.
        session.host_name = hostname
        return [r for r in responses if self.eight_bit_mime or r != "250-8BITMIME"]

    async def handle_MAIL(self, server, session, envelope, address, mail_options):
        if self.require_tls and not tls_version(server):
            return "530 5.7.0 Must issue a STARTTLS command first"
        envelope.mail_from = address
        envelope.mail_options.extend(mail_options)
        return "250 OK"

    async def handle_DATA(self, server, session, envelope):
        auth = session.auth_data
        user = auth.login.decode("latin-1") if isinstance(auth, LoginPassword) else None
        info = {"mail_from": envelope.mail_from, "rcpt_tos": list(envelope.rcpt_tos),
                "auth_user": user, "auth_mechanism": getattr(session, "smtpclt_mechanism", None),
                "helo": session.host_name, "tls": tls_version(server), "client_cert": client_cert(server)}
        name = self.store.save(info, envelope.original_content, bytes(server.wire))
        return "250 OK stored as " + name


class RecordingSMTP(SMTP):
    """Keeps every byte the client sends, before any parsing."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.wire = bytearray()

    def data_received(self, data):
        self.wire += data
        super().data_received(data)


def main():
    parent = os.getppid()
    die_with_parent()
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--port", type=int, default=0, help="0 picks a free port")
    p.add_argument("--dir", required=True, help="folder for the received messages")
    p.add_argument("--user", default=None)
    p.add_argument("--password", default=None)
    p.add_argument("--auth-required", action="store_true")
    p.add_argument("--hostname", default="smtpclt-test.localhost")
    p.add_argument("--data-size-limit", type=int, default=256 * 1024 * 1024)
    p.add_argument("--tls", choices=["none", "starttls", "implicit"], default="none")
    p.add_argument("--cert", help="PEM certificate chain of the server")
    p.add_argument("--key", help="PEM private key of the server")
    p.add_argument("--require-tls", action="store_true")
    p.add_argument("--client-ca", help="PEM authorities a client certificate must come from")
    p.add_argument("--auth-mechanisms", default=None,
                   help="comma list of the mechanisms to offer (default: LOGIN,PLAIN)")
    p.add_argument("--smtputf8", action="store_true", help="offer SMTPUTF8")
    p.add_argument("--no-8bitmime", action="store_true", help="do not offer 8BITMIME")
    args = p.parse_args()
    if args.tls != "none" and not (args.cert and args.key):
        p.error("--tls needs --cert and --key")
    context = None
    if args.tls != "none":
        context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
        context.load_cert_chain(args.cert, args.key)
        if args.client_ca:
            context.verify_mode = ssl.CERT_REQUIRED
            context.load_verify_locations(args.client_ca)

    warnings.simplefilter("ignore")
    logging.disable(logging.CRITICAL)
    store = Store(args.dir)
    handler = Handler(store, require_tls=args.require_tls, eight_bit_mime=not args.no_8bitmime)

    def authenticator(server, session, envelope, mechanism, auth_data):
        ok = (args.user is not None and isinstance(auth_data, LoginPassword)
              and (tls_version(server) is not None or not args.require_tls)
              and auth_data.login == args.user.encode("latin-1")
              and auth_data.password == (args.password or "").encode("latin-1"))
        if ok:
            session.smtpclt_mechanism = mechanism
        return AuthResult(success=ok, handled=False, auth_data=auth_data if ok else None)

    builtin = {"LOGIN", "PLAIN"}
    offered = builtin if args.auth_mechanisms is None else set(
        m.strip().upper() for m in args.auth_mechanisms.split(",") if m.strip())
    excluded = sorted(builtin - offered)

    def factory():
        # hostname given, so the server never asks DNS for its own name
        starttls = context if args.tls == "starttls" else None
        return RecordingSMTP(handler, hostname=args.hostname, auth_require_tls=False,
                             auth_required=args.auth_required, authenticator=authenticator,
                             auth_exclude_mechanism=excluded,
                             data_size_limit=args.data_size_limit, timeout=60,
                             enable_SMTPUTF8=args.smtputf8,
                             tls_context=starttls, require_starttls=bool(starttls and args.require_tls))

    loop = asyncio.new_event_loop()
    asyncio.set_event_loop(loop)
    implicit = context if args.tls == "implicit" else None
    server = loop.run_until_complete(loop.create_server(factory, host="127.0.0.1", port=args.port,
                                                        ssl=implicit))
    port = server.sockets[0].getsockname()[1]
    for sig in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(sig, loop.stop)
    loop.create_task(watch_parent(parent))
    sys.stdout.write("PORT %d\n" % port)
    sys.stdout.flush()
    sys.stdout = open(os.devnull, "w")
    try:
        loop.run_forever()
    finally:
        server.close()


if __name__ == "__main__":
    main()
