#!/usr/bin/env python3
"""A loopback HTTP server with misbehaving answers for the news-feed client's tests.

Prints its port on the first line, then serves until it is killed. The request path picks
the answer; the body of the good answers is notifications.xml next to this script."""
import os
import socket
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(HERE, "notifications.xml"), "rb") as f:
    XML = f.read()


def headers(status, fields):
    lines = [f"HTTP/1.1 {status}"] + fields + ["", ""]
    return "\r\n".join(lines).encode()


def chunked(body, sizes):
    out, pos = b"", 0
    for size in sizes:
        piece = body[pos:pos + size]
        out += b"%x;ext=1\r\n" % len(piece) + piece + b"\r\n"
        pos += size
    if pos < len(body):
        out += b"%X\r\n" % (len(body) - pos) + body[pos:] + b"\r\n"
    return out + b"0\r\n\r\n"


def answer(conn, request):
    path = request.split(b" ")[1].decode().split("?")[0] if request.count(b" ") >= 2 else "/"
    length = [f"Content-Length: {len(XML)}", "Connection: close"]
    if path == "/news.xml":
        conn.sendall(headers("200 OK", length) + XML)
    elif path == "/split":
        whole = headers("200 OK", length) + XML
        for cut in (5, 17, 40, len(whole) - 3):  # headers and body arrive in pieces
            conn.sendall(whole[:cut])
            whole = whole[cut:]
            time.sleep(0.05)
        conn.sendall(whole)
    elif path == "/chunked":
        body = b"first line\r\nsecond line\r\n" + XML
        conn.sendall(headers("200 OK", ["Transfer-Encoding: chunked"]) + chunked(body, [11, 13, 100]))
    elif path == "/404":
        conn.sendall(headers("404 Not Found", length) + XML)
    elif path == "/echo":
        conn.sendall(headers("200 OK", [f"Content-Length: {len(request)}"]) + request)
    elif path == "/redirect":
        conn.sendall(headers("302 Found", ["Location: http://127.0.0.1:1/news.xml", "Content-Length: 0"]))
    elif path == "/huge":
        conn.sendall(headers("200 OK", ["Content-Length: 99999999999999999999999"]) + b"<x/>")
        time.sleep(5)
    elif path == "/large":
        conn.sendall(headers("200 OK", ["Content-Length: 500000000"]) + b"<x/>")
        time.sleep(5)
    elif path == "/endless":
        conn.sendall(headers("200 OK", ["Content-Type: text/xml"]))
        try:
            while True:
                conn.sendall(b"<x/>" * 4096)
        except OSError:
            pass
    elif path == "/nolength":
        conn.sendall(headers("200 OK", ["Connection: close"]) + XML)
    elif path == "/badchunk":
        conn.sendall(headers("200 OK", ["Transfer-Encoding: chunked"]) +
                     b"ffffffffffffffffffff\r\nab\r\n0\r\n\r\n")
    elif path == "/silent":
        time.sleep(5)


def serve(conn):
    with conn:
        request = b""
        while b"\r\n\r\n" not in request:
            piece = conn.recv(4096)
            if not piece:
                return
            request += piece
        try:
            answer(conn, request)
        except OSError:
            pass


def main():
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(listener.getsockname()[1], flush=True)
    while True:
        conn, _ = listener.accept()
        threading.Thread(target=serve, args=(conn,), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
