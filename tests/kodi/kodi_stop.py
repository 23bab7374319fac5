"""Disabling the add-on in Kodi while a transfer of the add-on drips: Kodi's file layer finishes
a read whatever happens to the instance, so the add-on's own read loop has to end on the stop.
The reference playlist comes from a loopback server here that sends one byte every half second
(a playlist of hours at that pace); the add-on reads it while it loads the line-up. Kodi's file
layer hands such a body over about every two seconds, whatever the server's pace, and the add-on
can look at its stop only when a read returns: the figure lies between nothing and that."""

import http.server
import os
import re
import socket
import socketserver
import threading
import time
from datetime import datetime

from kodi_support import ADDON_ID, Kodi, log, settings_with, wait_for

DRIP_INTERVAL_S = 0.5
DRIP_BYTES = 20000
# Far beyond a prompt stop, far below what the drip would take: only a stop that waits for the
# transfer (or the add-on's 60-second request deadline) fails here, never a slow machine.
DESTROY_LIMIT_S = 20

KODI_LOG_TIME = re.compile(r"^(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\.\d{3})")


class DripServer:
    """Serves one long playlist a byte at a time; notes when each transfer began and ended."""

    def __init__(self):
        self.started = []
        self.ended = []
        self.bytes_sent = 0
        self.stopping = threading.Event()
        owner = self

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                owner.started.append(time.monotonic())
                # Each byte leaves at once: with Nagle's algorithm the bytes would wait for
                # Kodi's delayed acknowledgements and reach it only every two seconds or so.
                self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
                body = b"#EXTM3U\n" + b"#" * DRIP_BYTES
                self.send_response(200)
                self.send_header("Content-Type", "audio/x-mpegurl")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                try:
                    for byte in body:
                        if owner.stopping.wait(DRIP_INTERVAL_S):
                            break
                        self.wfile.write(bytes([byte]))
                        self.wfile.flush()
                        owner.bytes_sent += 1
                except OSError:
                    pass  # the client went away: what is measured
                owner.ended.append(time.monotonic())

            def log_message(self, *args):
                pass

        class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
            daemon_threads = True

        self.server = Server(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/playlist.m3u"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.stopping.set()
        self.server.shutdown()
        self.server.server_close()


def log_seconds(line):
    found = KODI_LOG_TIME.match(line)
    if not found:
        return None
    stamp = datetime.strptime(found.group(1), "%Y-%m-%d %H:%M:%S.%f")
    return stamp.timestamp()


def destroy_lines(text, offset):
    """The lines of Kodi's log from `offset` on where the destroy began, where the add-on's own
    part of it ended, and where Kodi's ended."""
    lines = text[offset:].splitlines()
    # The add-on's first line of the destroy, its last once every thread of the instance is
    # joined, and Kodi's line once the library is unloaded (it follows the instance's deletion).
    begun = next((line for line in lines if "DestroyInstance - Destroying instance" in line), None)
    stopped = next((line for line in lines if "~Nuvrel - Instance stopped" in line), None)
    ended = next((line for line in lines if "Dll Destroyed" in line), None)
    return begun, stopped, ended


def check_stop_in_flight(procs, work, addon_dir, settings_file, display, figures):
    label = "stop"
    drip = DripServer()
    try:
        copy = os.path.join(work, "settings-stop.xml")
        settings_with(settings_file, copy, {"referencePlaylistEnabled": "true",
                                            "referencePlaylistPathType": "1",
                                            "referencePlaylistUrl": drip.url})
        kodi = Kodi(procs, work, "home-stop", addon_dir, copy, display)
        kodi.start(figures, label)
        wait_for("the add-on's playlist request to drip",
                 lambda: kodi.alive() and drip.started and drip.bytes_sent >= 4, 90)
        offset = len(kodi.log_text())
        disabled_at = time.monotonic()
        kodi.rpc.call("Addons.SetAddonEnabled", {"addonid": ADDON_ID, "enabled": False})
        wait_for("the add-on's transfer to end", lambda: kodi.alive() and drip.ended,
                 DESTROY_LIMIT_S)
        figures[f"{label}: transfer ended after disabling (s)"] = round(
            drip.ended[0] - disabled_at, 3)

        def destroyed():
            kodi.alive()
            lines = destroy_lines(kodi.log_text(), offset)
            return lines if lines[2] else None

        begun, stopped, ended = wait_for("Kodi's log to show the instance destroyed", destroyed,
                                         DESTROY_LIMIT_S)
        log(f"{label}: destroy begun: {begun}")
        log(f"{label}: add-on's part ended: {stopped}")
        log(f"{label}: destroy ended: {ended}")
        if begun and ended and log_seconds(begun) and log_seconds(ended):
            figures[f"{label}: destroy with a dripping playlist in Kodi's log (s)"] = round(
                log_seconds(ended) - log_seconds(begun), 3)
        if begun and stopped and log_seconds(begun) and log_seconds(stopped):
            figures[f"{label}: the add-on's part of it (s)"] = round(
                log_seconds(stopped) - log_seconds(begun), 3)
        kodi.quit(figures, label)
        return kodi.log_text()
    finally:
        drip.close()
