#!/usr/bin/env python3
"""A static server of a symbol store for the tests, on a free loopback port.

    symbol_server.py ROOT LOG PORT_FILE [--tls CERT KEY] [--token TOKEN]

Serves the files under ROOT at /store/..., and answers the faults the tests
need under other prefixes, each followed by the store's own layout:
  /missing/...      404
  /error/...        500
  /slow/...         the file after 5 seconds
  /slow-error/...   500 after 2 seconds
  /trickle/...      a Content-Length of the whole file, then a byte a second
  /cut/...          a Content-Length of the whole file, half of it sent
  /big/...          the file followed by 4096 more bytes
  /huge/...         a Content-Length of 64 MiB and a byte, then the file alone
  /gzipped/...      the file gzip-compressed, sent with Content-Encoding: gzip
  /gzip-bytes/...   the file gzip-compressed, sent as it is (no coding said)
  /redirect/...     302 to /store/... on the same server
  /loop/...         302 to /loop/... again, for ever
  /to-http/N/...    302 to http://127.0.0.1:N/store/...
  /wrong-stamp/...  the file of another key (the first other key of the module)
  /auth/...         /store/... when "Authorization: Bearer TOKEN" is sent, else 401
Every request is one line in LOG ("GET /path"), written before it is answered.
The port is written to PORT_FILE once the server listens.
"""
import gzip
import http.server
import os
import socketserver
import ssl
import sys
import threading
import time

root, log_path, port_file = sys.argv[1:4]
options = sys.argv[4:]
tls = None
token = None
while options:
    if options[0] == "--tls":
        tls = (options[1], options[2])
        options = options[3:]
    elif options[0] == "--token":
        token = options[1]
        options = options[2:]
    else:
        sys.exit("unknown option " + options[0])


def store_file(relative):
    path = os.path.realpath(os.path.join(root, relative))
    if not path.startswith(os.path.realpath(root) + os.sep) or not os.path.isfile(path):
        return None
    with open(path, "rb") as file:
        return file.read()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, format, *args):
        pass

    def answer(self, status, body=b"", headers=()):
        self.send_response(status)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def serve(self, relative):
        body = store_file(relative)
        if body is None:
            self.answer(404, b"not found")
        else:
            self.answer(200, body)

    def do_GET(self):
        with open(log_path, "a") as log:
            log.write("GET " + self.path + "\n")
        parts = self.path.lstrip("/").split("/", 1)
        kind, rest = parts[0], parts[1] if len(parts) > 1 else ""
        if kind == "store":
            self.serve(rest)
        elif kind == "missing":
            self.answer(404, b"not found")
        elif kind == "error":
            self.answer(500, b"server error")
        elif kind == "slow":
            time.sleep(5)
            self.serve(rest)
        elif kind == "slow-error":
            time.sleep(2)
            self.answer(500, b"server error")
        elif kind == "trickle":
            body = store_file(rest) or b""
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.close_connection = True
            try:
                for i in range(len(body)):
                    self.wfile.write(body[i:i + 1])
                    self.wfile.flush()
                    time.sleep(1)
            except OSError:
                pass  # the client gave up
        elif kind == "cut":
            body = store_file(rest) or b""
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
            self.wfile.flush()
            self.close_connection = True
        elif kind == "big":
            body = store_file(rest)
            self.answer(200, (body or b"") + b"\0" * 4096)
        elif kind == "huge":
            body = store_file(rest) or b""
            self.send_response(200)
            self.send_header("Content-Length", str((64 << 20) + 1))
            self.end_headers()
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True
        elif kind in ("gzipped", "gzip-bytes"):
            body = store_file(rest)
            if body is None:
                self.answer(404, b"not found")
            else:
                coding = [("Content-Encoding", "gzip")] if kind == "gzipped" else []
                self.answer(200, gzip.compress(body, mtime=0), coding)
        elif kind == "redirect":
            self.answer(302, headers=[("Location", "/store/" + rest)])
        elif kind == "loop":
            self.answer(302, headers=[("Location", "/loop/" + rest)])
        elif kind == "to-http":
            port, rest = rest.split("/", 1)
            self.answer(302, headers=[("Location", "http://127.0.0.1:" + port + "/store/" + rest)])
        elif kind == "wrong-stamp":
            module, key, name = rest.split("/")
            others = sorted(k for k in os.listdir(os.path.join(root, module))
                            if k != key and not k.startswith("release-"))
            self.serve(module + "/" + others[0] + "/" + name) if others else self.answer(404)
        elif kind == "auth":
            if token is not None and self.headers.get("Authorization") == "Bearer " + token:
                self.serve(rest)
            else:
                self.answer(401, b"unauthorised", [("WWW-Authenticate", "Bearer")])
        else:
            self.answer(404, b"not found")


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        pass  # a client that gave up (a timeout, a refused certificate) is no fault of the server's


server = Server(("127.0.0.1", 0), Handler)
if tls:
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(tls[0], tls[1])
    server.socket = context.wrap_socket(server.socket, server_side=True)
with open(port_file + ".part", "w") as file:
    file.write(str(server.server_address[1]))
os.rename(port_file + ".part", port_file)


# A test that ends without stopping the server (a sanitizer's report ends
# the process at once) leaves no server behind: it ends with its parent.
def end_with_parent(parent):
    while os.getppid() == parent:
        time.sleep(0.5)
    os._exit(0)


threading.Thread(target=end_with_parent, args=(os.getppid(),), daemon=True).start()
server.serve_forever()
