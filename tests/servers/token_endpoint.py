#!/usr/bin/python3
"""OAuth 2.0 token endpoint for the tests (RFC 6749 section 6), over HTTPS.

Listens on 127.0.0.1 with --cert and --key and answers each POST with the
next reply of --replies (a JSON list of {"status": n, "body": {...}}); when
they are used up it answers 500, so an extra request shows. Each request's
form body is appended to --log as one line, before the reply is sent, after
a line "CT <content type>".

Prints "PORT <n>" on stdout once it listens; exits when its parent dies.
"""

import argparse
import ctypes
import http.server
import json
import signal
import ssl
import sys

PR_SET_PDEATHSIG = 1


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--replies", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM, 0, 0, 0)
    with open(args.replies, encoding="utf-8") as f:
        replies = json.load(f)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def do_POST(self):
            length = int(self.headers.get("Content-Length", "0"))
            body = self.rfile.read(length).decode("ascii", "replace")
            with open(args.log, "a", encoding="utf-8") as log:
                log.write("CT %s\n%s\n" % (self.headers.get("Content-Type", ""), body))
            if replies:
                reply = replies.pop(0)
                status, payload = reply["status"], json.dumps(reply["body"]).encode()
            else:
                status, payload = 500, b'{"error":"no more replies"}'
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(payload)))
            self.send_header("Cache-Control", "no-store")
            self.end_headers()
            self.wfile.write(payload)

        def log_message(self, *unused):
            pass

    server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    sys.stdout.write("PORT %d\n" % server.server_address[1])
    sys.stdout.flush()
    signal.signal(signal.SIGTERM, lambda *unused: sys.exit(0))
    server.serve_forever()


if __name__ == "__main__":
    main()
