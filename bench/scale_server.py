#!/usr/bin/python3
"""A minimal SMTP server on loopback for bench/scale.sh (standard library only).

    scale_server.py PORT_FILE LOG_FILE SPOOL_DIR

Listens on a free port of 127.0.0.1, writes the port to PORT_FILE and serves
one connection at a time until killed. It answers 220, 250 to EHLO, HELO,
MAIL, RCPT, RSET and NOOP, 354 to DATA and 221 to QUIT, and offers
PIPELINING and 8BITMIME. Every reply is written out before the next command
is read, as a server that does not buffer its replies would.

For each message it appends one JSON line to LOG_FILE once the connection has
ended: the recipients, the bytes of data after the dot rule is undone, the
SHA-256 of the decoded base64 attachment (the part whose headers say
"attachment"; null when there is none), the seconds from DATA to the end of
data and the CPU seconds the server spent in them, and the seconds the
decoding took.

Decoding base64 in Python is slower than a sender on loopback writes it, so
the attachment's text is only spooled to SPOOL_DIR while the data comes in,
and decoded and hashed after the client has gone; the data is handled in
blocks of whole lines, not line by line.
"""
import binascii
import hashlib
import json
import os
import re
import socket
import sys
import time

CHUNK = 1 << 20
HEAD_LIMIT = 4 << 20  # a message without an attachment is not searched further


class Attachment:
    """Finds the base64 attachment part in a stream of whole lines and spools its text."""

    def __init__(self, spool):
        self.spool = spool
        self.out = None
        self.boundary = None
        self.head = bytearray()  # text before the attachment's body
        self.done = False
        self.tail = b""  # the end of the last block, for a boundary cut in two

    def feed(self, block):
        if self.done:
            return
        if self.out is None:
            self.find_start(block)
            return
        data = self.tail + block if self.tail else block
        end = data.find(self.boundary)
        if end < 0:
            # Keep back what could be the start of the boundary.
            keep = len(self.boundary)
            self.tail = data[-keep:]
            data = data[:-keep]
        else:
            self.tail = b""
            data = data[:end]
            self.done = True
        self.out.write(data)

    def find_start(self, block):
        self.head += block
        if len(self.head) > HEAD_LIMIT:
            self.done = True
            self.head = bytearray()
            return
        text = bytes(self.head)
        if self.boundary is None:
            m = re.search(rb'boundary="?([^"\r\n;]+)"?', text, re.I)
            if not m:
                return
            self.boundary = b"\r\n--" + m.group(1)
        # The first part whose headers name an attachment and base64.
        pos = 0
        while True:
            start = text.find(self.boundary, pos)
            if start < 0:
                return
            end = text.find(b"\r\n\r\n", start)
            if end < 0:
                return
            headers = text[start:end].lower()
            if b"attachment" in headers and b"base64" in headers:
                self.out = open(self.spool, "wb", buffering=0)
                self.head = bytearray()
                self.feed(text[end + 4:])
                return
            pos = end

    def digest(self):
        """The SHA-256 of the decoded attachment, or None; removes the spool."""
        if self.out is None:
            return None
        self.out.close()
        sha = hashlib.sha256()
        carry = b""  # base64 characters not yet a multiple of 4
        with open(self.spool, "rb") as f:
            rest = b""
            while True:
                chunk = f.read(4 << 20)
                data = rest + chunk
                if chunk:
                    cut = data.rfind(b"\n") + 1
                    data, rest = data[:cut], data[cut:]
                # a2b_base64 skips the line ends itself and refuses a group of
                # four cut in two, which then goes the slow way.
                try:
                    if carry:
                        raise binascii.Error
                    sha.update(binascii.a2b_base64(data))
                except binascii.Error:
                    data = carry + data.replace(b"\r\n", b"")
                    cut = len(data) - len(data) % 4 if chunk else len(data)
                    sha.update(binascii.a2b_base64(data[:cut]))
                    carry = data[cut:]
                if not chunk:
                    break
        os.remove(self.spool)
        return sha.hexdigest()


def read_data(conn, pending, attachment):
    """Reads the data after 354 up to the lone dot; returns (bytes, rest)."""
    size = 0
    buf = bytearray(pending)
    while True:
        cut = buf.rfind(b"\r\n")
        if cut >= 0:
            # Whole lines; the first starts a line.
            with memoryview(buf) as view:
                block = bytes(view[:cut + 2])
            del buf[:cut + 2]
            end = -1
            if block.startswith(b".") or b"\r\n." in block:
                block = b"\r\n" + block
                end = block.find(b"\r\n.\r\n")
                if end >= 0:
                    rest = block[end + 5:] + bytes(buf)
                    block = block[:end + 2]
                block = block.replace(b"\r\n..", b"\r\n.")[2:]
            size += len(block)
            attachment.feed(block)
            if end >= 0:
                return size, rest
        chunk = conn.recv(CHUNK)
        if not chunk:
            raise ConnectionError("closed inside DATA")
        buf += chunk


def serve(conn, spool_dir, messages):
    """One connection; appends (record, attachment) per message to messages."""
    conn.sendall(b"220 scale.localhost ESMTP\r\n")
    buf = b""
    recipients = 0
    while True:
        while b"\r\n" not in buf:
            chunk = conn.recv(CHUNK)
            if not chunk:
                return
            buf += chunk
        line, buf = buf.split(b"\r\n", 1)
        verb = line[:4].upper()
        if verb == b"EHLO":
            reply = b"250-scale.localhost\r\n250-8BITMIME\r\n250 PIPELINING\r\n"
        elif verb in (b"HELO", b"RSET", b"NOOP", b"MAIL"):
            reply = b"250 OK\r\n"
            recipients = 0
        elif verb == b"RCPT":
            recipients += 1
            reply = b"250 OK\r\n"
        elif verb == b"DATA":
            conn.sendall(b"354 go on\r\n")
            start, cpu = time.monotonic(), time.process_time()
            attachment = Attachment(os.path.join(spool_dir, "attachment-%d.b64" % len(messages)))
            size, buf = read_data(conn, buf, attachment)
            record = {"recipients": recipients, "bytes": size,
                      "seconds": time.monotonic() - start, "cpu_seconds": time.process_time() - cpu}
            messages.append((record, attachment))
            reply = b"250 queued\r\n"
        elif verb == b"QUIT":
            conn.sendall(b"221 bye\r\n")
            return
        else:
            reply = b"502 not here\r\n"
        conn.sendall(reply)


def main():
    port_file, log_file, spool_dir = sys.argv[1:4]
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    with open(port_file + ".part", "w") as f:
        f.write(str(listener.getsockname()[1]))
    os.rename(port_file + ".part", port_file)
    with open(log_file, "a") as log:
        while True:
            conn, _ = listener.accept()
            messages = []
            try:
                serve(conn, spool_dir, messages)
            except (ConnectionError, OSError):
                pass
            finally:
                conn.close()
            for record, attachment in messages:
                start = time.monotonic()
                record["sha256"] = attachment.digest()
                record["decode_seconds"] = time.monotonic() - start
                log.write(json.dumps(record) + "\n")
            log.flush()


if __name__ == "__main__":
    main()
