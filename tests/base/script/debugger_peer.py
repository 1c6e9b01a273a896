#!/usr/bin/python3
"""A remote script debugger peer, written from the wire format alone: it listens on
127.0.0.1 like the debugger does, accepts the game's connection and plays one scenario.

Usage: debugger_peer.py session | debugger_peer.py raw HEX
It prints "port N" once listening, then "ok" on success or "fail: reason" (exit 1).
Every wait is bounded: the whole run ends within the alarm.
"""
import signal
import socket
import struct
import sys

import bitstring

# The longest wait for the game: only a game that hangs takes it, however busy the machine.
TIMEOUT_S = 240

# Message types.
KEEP_ALIVE, BREAK, LOCALS, CALL_STACK, GLOBALS = 0, 1, 2, 3, 4
ADD_BREAKPOINT, REMOVE_BREAKPOINT, CONTINUE, STEP_INTO, STOP = 5, 6, 7, 8, 9
STOP_AND_QUIT, PAUSE, STEP_OVER, STEP_OUT, GET_LOCALS = 10, 11, 12, 13, 14
RESERVED, SET_LOCAL, SET_GLOBAL, LOG_TEXT, GET_FULL_LOG = 15, 16, 17, 18, 19

# Value types.
VOID, INTEGER, BOOLEAN, FLOAT, STRING, UNUSED, ARRAY, REFERENCE = range(8)


class Failure(Exception):
    pass


def check(condition, what):
    if not condition:
        raise Failure(what)


# ---- decoding (bit stream: most significant bit first, integers little-endian) ----

def read_le(stream, bits):
    return int.from_bytes(stream.read("bits:%d" % bits).tobytes(), "little")


def read_string(stream):
    length = read_le(stream, 16)
    if length == 0:
        return ""
    stream.bytealign()
    return stream.read("bytes:%d" % length).decode("utf-8", "replace")


def read_value(stream):
    kind = stream.read("uint:8")
    if kind == INTEGER:
        return ("int", struct.unpack("<i", struct.pack("<I", read_le(stream, 32)))[0])
    if kind == BOOLEAN:
        return ("bool", stream.read("bool"))
    if kind == FLOAT:
        return ("float", struct.unpack("<f", struct.pack("<I", read_le(stream, 32)))[0])
    if kind == STRING:
        return ("str", read_string(stream))
    if kind == ARRAY:
        count = read_le(stream, 32)
        return ("array", [read_variable(stream) for _ in range(count)])
    if kind == REFERENCE:
        return ("ref", read_le(stream, 32))
    return ("none", None)


def read_variable(stream):
    key = read_value(stream)
    return key, read_value(stream)


def decode(payload):
    stream = bitstring.ConstBitStream(bytes=payload)
    kind = stream.read("uint:8")
    if kind == BREAK:
        return kind, (read_string(stream), read_le(stream, 32))
    if kind in (LOCALS, GLOBALS):
        count = read_le(stream, 32)
        return kind, dict((k[1], v) for k, v in (read_variable(stream) for _ in range(count)))
    if kind == CALL_STACK:
        entries = []
        for _ in range(read_le(stream, 32)):
            line = read_le(stream, 32)
            entries.append((line, read_string(stream), read_string(stream)))
        return kind, entries
    if kind == LOG_TEXT:
        return kind, read_string(stream)
    return kind, None


# ---- encoding ----

def le(value, bits):
    return bitstring.Bits(bytes=(value & ((1 << bits) - 1)).to_bytes(bits // 8, "little"))


def put_string(out, text):
    data = text.encode()
    out.append(le(len(data), 16))
    if data:
        out.append(bitstring.Bits(len(out) % 8 and 8 - len(out) % 8))
        out.append(bitstring.Bits(bytes=data))


def put_value(out, value):
    kind, data = value
    if kind == "int":
        out.append(le(INTEGER, 8))
        out.append(le(data, 32))
    elif kind == "bool":
        out.append(le(BOOLEAN, 8))
        out.append(bitstring.Bits(bool=data))
    elif kind == "float":
        out.append(le(FLOAT, 8))
        out.append(bitstring.Bits(bytes=struct.pack("<f", data)))
    elif kind == "str":
        out.append(le(STRING, 8))
        put_string(out, data)
    else:
        out.append(le(VOID, 8))


def message(kind, *fields):
    out = bitstring.BitArray(le(kind, 8))
    for field in fields:
        field(out)
    out.append(bitstring.Bits(-len(out) % 8))
    payload = out.tobytes()
    return struct.pack("<I", len(payload)) + payload


def string(text):
    return lambda out: put_string(out, text)


def u32(value):
    return lambda out: out.append(le(value, 32))


def u16(value):
    return lambda out: out.append(le(value, 16))


def variable(name, value):
    return lambda out: (put_value(out, ("str", name)), put_value(out, value))


def path(*names):
    def write(out):
        out.append(le(len(names), 16))
        for name in names:
            put_value(out, ("str", name))
    return write


# ---- the connection ----

class Game:
    def __init__(self, connection):
        self.connection = connection
        self.buffer = b""
        self.log = []

    def receive_frame(self):
        while True:
            if len(self.buffer) >= 4:
                (length,) = struct.unpack("<I", self.buffer[:4])
                if len(self.buffer) >= 4 + length:
                    payload = self.buffer[4:4 + length]
                    self.buffer = self.buffer[4 + length:]
                    return decode(payload)
            data = self.connection.recv(65536)
            if not data:
                raise Failure("connection closed by the game")
            self.buffer += data

    # The next message other than keep-alives and log text.
    def receive(self):
        while True:
            kind, body = self.receive_frame()
            if kind == LOG_TEXT:
                self.log.append(body)
            elif kind != KEEP_ALIVE:
                return kind, body

    def send(self, *frames):
        self.connection.sendall(b"".join(frames))

    # A stop: Break, CallStack, Locals, Globals, in this order.
    def expect_stop(self, chunk, line):
        kinds = []
        result = {}
        for _ in range(4):
            kind, body = self.receive()
            kinds.append(kind)
            result[kind] = body
        check(kinds == [BREAK, CALL_STACK, LOCALS, GLOBALS], "stop frames %r" % kinds)
        check(result[BREAK] == (chunk, line), "break at %r, wanted %r" % (result[BREAK], (chunk, line)))
        return result


def session(game):
    # Two frames in one send: an unknown type is ignored, the breakpoint is set.
    game.send(message(99), message(ADD_BREAKPOINT, string("dbgtest"), u32(7)))
    stop = game.expect_stop("dbgtest", 7)
    locals_ = stop[LOCALS]
    check(locals_.get("value") == ("int", 10), "locals %r" % locals_)
    check(locals_.get("half") == ("float", 2.5), "float local %r" % locals_)
    check(locals_.get("flag") == ("bool", True), "bool local %r" % locals_)
    check(locals_.get("nothing") == ("str", "Unknown data type"), "nil local %r" % locals_)
    check(locals_.get("f") == ("str", "function"), "function local %r" % locals_)
    kind, elements = locals_.get("loop", (None, None))
    check(kind == "array" and dict((k[1], v[0]) for k, v in elements).get("self") == "ref",
          "self-holding table %r" % (locals_.get("loop"),))
    globals_ = stop[GLOBALS]
    check(globals_.get("counter") == ("int", 0), "globals %r" % globals_)
    check("string" not in globals_ and "tick" not in globals_, "hidden globals shown")
    stack = stop[CALL_STACK]
    check(stack[0] == (7, "dbgtest", "tick"), "call stack %r" % stack)

    game.send(message(SET_LOCAL, u16(0), variable("value", ("int", 41)), path()),
              message(SET_LOCAL, u16(0), variable("name", ("str", "changed")), path("loop")),
              message(GET_LOCALS, u32(0)))
    kind, locals_ = game.receive()
    check(kind == LOCALS and locals_.get("value") == ("int", 41), "changed local %r" % locals_)

    # Over the call at line 7, into the one at line 8, and out of it again.
    game.send(message(STEP_OVER))
    stop = game.expect_stop("dbgtest", 8)
    check(stop[LOCALS].get("value") == ("int", 42), "after step over %r" % stop[LOCALS])
    game.send(message(STEP_INTO))
    stop = game.expect_stop("dbgtest", 2)
    check(stop[LOCALS].get("n") == ("int", 42), "callee locals %r" % stop[LOCALS])
    game.send(message(STEP_OUT))
    stop = game.expect_stop("dbgtest", 9)
    check(stop[LOCALS].get("value") == ("int", 43), "after step out %r" % stop[LOCALS])

    game.send(message(SET_GLOBAL, variable("counter", ("int", 100)), path()),
              message(REMOVE_BREAKPOINT, string("dbgtest"), u32(7)),
              message(GET_FULL_LOG), message(CONTINUE))
    while "TODO: getFullLog\n" not in game.log:
        kind, body = game.receive_frame()
        if kind == LOG_TEXT:
            game.log.append(body)
    game.send(message(STOP))
    # The game closes the connection after Stop.
    while game.connection.recv(65536):
        pass


def raw(game, hex_bytes):
    game.send(bytes.fromhex(hex_bytes))
    # A refused frame closes the connection; closed with bytes unread, it is reset.
    try:
        while game.connection.recv(65536):
            pass
    except ConnectionResetError:
        pass


def main():
    signal.alarm(2 * TIMEOUT_S)
    server = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    server.bind(("127.0.0.1", 0))
    server.listen(1)
    server.settimeout(TIMEOUT_S)
    print("port %d" % server.getsockname()[1], flush=True)
    try:
        connection, _ = server.accept()
        connection.settimeout(TIMEOUT_S)
        game = Game(connection)
        if sys.argv[1] == "session":
            session(game)
        else:
            raw(game, sys.argv[2])
    except (Failure, OSError, bitstring.Error) as error:
        print("fail: %s" % error, flush=True)
        return 1
    print("ok", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
