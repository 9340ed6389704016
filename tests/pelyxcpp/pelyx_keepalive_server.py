#!/usr/bin/env python3
"""A keep-alive HTTP server on a free loopback port for the socket speed test.

Usage: pelyx_keepalive_server.py PORT_FILE STATS_FILE SECONDS

Writes its port to PORT_FILE, answers every GET of /speedtest/block07.bin with 64 KiB on
kept-alive connections (404 for other paths), and rewrites STATS_FILE after each request as
"gets N open N max N" (GETs answered, connections open now, most open at once). Ends itself
after SECONDS.
"""
import http.server
import os
import socketserver
import sys
import threading

BODY = bytes(range(256)) * 256
lock = threading.Lock()
stats = {"gets": 0, "open": 0, "max": 0}


def write_stats(path):
    text = "gets %(gets)d open %(open)d max %(max)d\n" % stats
    with open(path + ".tmp", "w") as f:
        f.write(text)
    os.replace(path + ".tmp", path)


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def setup(self):
        super().setup()
        with lock:
            stats["open"] += 1
            stats["max"] = max(stats["max"], stats["open"])

    def finish(self):
        super().finish()
        with lock:
            stats["open"] -= 1

    def do_GET(self):
        found = self.path == "/speedtest/block07.bin"
        self.send_response(200 if found else 404)
        self.send_header("Content-Length", str(len(BODY) if found else 0))
        self.send_header("Connection", "Keep-Alive")
        self.end_headers()
        if found:
            self.wfile.write(BODY)
        with lock:
            stats["gets"] += 1
            write_stats(sys.argv[2])

    def log_message(self, format, *args):
        pass


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    request_queue_size = 128


def main():
    port_file, stats_file, seconds = sys.argv[1], sys.argv[2], float(sys.argv[3])
    server = Server(("127.0.0.1", 0), Handler)
    with open(port_file + ".tmp", "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.replace(port_file + ".tmp", port_file)
    threading.Timer(seconds, lambda: os._exit(0)).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
