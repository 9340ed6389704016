#!/usr/bin/env python3
"""Load on a data server: pelyx_server_load.py PORT CLIENTS REQUESTS.

CLIENTS threads send REQUESTS "/createsession" requests in all, one connection each, over
loopback. Exits 0 when every answer is exactly a session answer and no number came twice."""
import concurrent.futures
import re
import socket
import sys

ANSWER = re.compile(rb"HTTP/1\.0 200 OK\r\nContent-Type: text/plain\r\nsession: (\d+)\r\n\r\n\Z")


def session(port):
    with socket.create_connection(("127.0.0.1", port), timeout=60) as connection:
        connection.sendall(b"GET /createsession HTTP/1.0\r\n\r\n")
        answer = b""
        while True:
            chunk = connection.recv(4096)
            if not chunk:
                break
            answer += chunk
    match = ANSWER.match(answer)
    return int(match.group(1)) if match else None


def main():
    port, clients, requests = (int(arg) for arg in sys.argv[1:4])
    with concurrent.futures.ThreadPoolExecutor(max_workers=clients) as pool:
        numbers = list(pool.map(lambda _: session(port), range(requests)))
    wrong = sum(1 for n in numbers if n is None)
    distinct = len(set(n for n in numbers if n is not None))
    print("answered %d wrong %d distinct %d" % (requests - wrong, wrong, distinct))
    return 0 if wrong == 0 and distinct == requests else 1


if __name__ == "__main__":
    sys.exit(main())
