"""Starts a program with a web server of its own on port 80 of the loopback interface, so that
http://parlix.localhost/ (which resolves to the loopback) reaches that server.

    rete_propria.py --prova               checks that port 80 can be taken here, and ends
    rete_propria.py PROGRAMMA [ARG...]     serves, then becomes PROGRAMMA

Meant to run inside a network namespace of its own (`unshare --net`, or with
`--map-root-user` when not root), where it brings the loopback up and nothing else listens;
outside one it needs port 80 free and the right to take it. The server answers every GET with
PAGINA and lives as long as the program: it is in the program's process group and gets SIGTERM
when the program ends."""

import ctypes
import fcntl
import http.server
import os
import signal
import socket
import struct
import sys
import threading

PAGINA = (b"<!doctype html><html><head><meta charset=utf-8><title>Estranea</title></head>"
          b"<body><p id=estranea>Pagina di un altro processo</p></body></html>")

SIOCGIFFLAGS = 0x8913
SIOCSIFFLAGS = 0x8914
IFF_UP = 0x1
PR_SET_PDEATHSIG = 1


def accendi_loopback():
    """A new network namespace has its loopback down; up, it has 127.0.0.1 and ::1."""
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        richiesta = struct.pack("16sH22x", b"lo", 0)
        flag = struct.unpack("16sH22x", fcntl.ioctl(s, SIOCGIFFLAGS, richiesta))[1]
        if not flag & IFF_UP:
            fcntl.ioctl(s, SIOCSIFFLAGS, struct.pack("16sH22x", b"lo", flag | IFF_UP))


def prese():
    """Listening sockets on port 80 of both loopback addresses (the name resolves to both)."""
    elenco = []
    for famiglia, indirizzo in ((socket.AF_INET, "127.0.0.1"), (socket.AF_INET6, "::1")):
        s = socket.socket(famiglia, socket.SOCK_STREAM)
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind((indirizzo, 80))
        s.listen(16)
        elenco.append(s)
    return elenco


class Gestore(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(PAGINA)))
        self.end_headers()
        self.wfile.write(PAGINA)

    def log_message(self, *_):
        pass


def servi(elenco):
    ctypes.CDLL(None).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)
    # Nothing of the program's: its output pipes must reach their end when it ends.
    nulla = os.open(os.devnull, os.O_RDWR)
    for fd in (0, 1, 2):
        os.dup2(nulla, fd)
    tenute = {s.fileno() for s in elenco}
    for nome in os.listdir("/proc/self/fd"):
        if int(nome) > 2 and int(nome) not in tenute:
            try:
                os.close(int(nome))
            except OSError:
                pass
    server = []
    for s in elenco:
        server_http = http.server.ThreadingHTTPServer(s.getsockname()[:2], Gestore,
                                                      bind_and_activate=False)
        server_http.socket.close()
        server_http.socket = s
        server.append(server_http)
    for server_http in server[1:]:
        threading.Thread(target=server_http.serve_forever, daemon=True).start()
    server[0].serve_forever()


def main():
    try:
        accendi_loopback()
        elenco = prese()
    except OSError as e:
        print(f"porta 80 del loopback non disponibile: {e}", file=sys.stderr)
        return 1
    if sys.argv[1:] == ["--prova"]:
        return 0
    if os.fork() == 0:
        try:
            servi(elenco)
        finally:
            os._exit(0)
    for s in elenco:
        s.close()
    os.execv(sys.argv[1], sys.argv[1:])


if __name__ == "__main__":
    sys.exit(main())
