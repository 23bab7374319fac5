"""What the tests in a real Kodi share: processes stopped by id, bounded waits, Kodi's JSON-RPC,
the simulated server's API, an isolated Kodi home, the test media."""

import json
import os
import shutil
import signal
import socket
import subprocess
import time
import urllib.request
import xml.etree.ElementTree as ET
from datetime import datetime, timezone

ADDON_ID = "pvr.zelto"
INPUT_STREAM_ADDONS = ("inputstream.ffmpegdirect", "inputstream.adaptive")


class Failure(Exception):
    pass


class RpcError(Failure):
    """Kodi answered a JSON-RPC call with an error: it may not be ready yet."""


def log(message):
    print(f"kodi-e2e: {message}", flush=True)


def check(condition, message):
    if not condition:
        raise Failure(message)


def free_port():
    with socket.socket(socket.AF_INET, socket.SOCK_STREAM) as sock:
        sock.bind(("127.0.0.1", 0))
        return sock.getsockname()[1]


def wait_for(what, predicate, timeout, interval=0.25):
    deadline = time.monotonic() + timeout
    last_error = None
    while time.monotonic() < deadline:
        try:
            result = predicate()
            if result:
                return result
        except RpcError as error:
            last_error = error
        except Failure:
            raise  # a verdict, not a "not yet"
        except Exception as error:  # the thing waited for may not be up yet
            last_error = error
        time.sleep(interval)
    raise Failure(f"timed out after {timeout:.0f} s waiting for {what}"
                  + (f" (last error: {last_error})" if last_error else ""))


class Processes:
    """Every child started here, stopped by process id at the end."""

    def __init__(self):
        self.children = []

    def start(self, name, argv, **kwargs):
        child = subprocess.Popen(argv, start_new_session=True, **kwargs)
        self.children.append((name, child))
        return child

    def stop(self, child, timeout=10):
        if child.poll() is not None:
            return child.returncode
        try:
            os.killpg(child.pid, signal.SIGTERM)
        except ProcessLookupError:
            pass
        try:
            return child.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            os.killpg(child.pid, signal.SIGKILL)
            return child.wait(timeout=timeout)

    def stop_all(self):
        for _, child in reversed(self.children):
            self.stop(child)


class JsonRpc:
    def __init__(self, port):
        self.url = f"http://127.0.0.1:{port}/jsonrpc"
        self.next_id = 1

    # Kodi answers a call once its main thread has dealt with it; on a small busy machine that
    # can take long (opening a stream runs there), which is slowness, not a fault.
    def call(self, method, params=None, timeout=60):
        body = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        self.next_id += 1
        if params is not None:
            body["params"] = params
        request = urllib.request.Request(self.url, data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            reply = json.loads(answer.read())
        if "error" in reply:
            raise RpcError(f"{method}: {reply['error']}")
        return reply["result"]


def server_get(base_url, token, path):
    request = urllib.request.Request(
        base_url + path,
        headers={"Authorization": f'MediaBrowser Client="kodi-e2e", Device="test", '
                                  f'DeviceId="kodi-e2e", Version="1", Token="{token}"'})
    with urllib.request.urlopen(request, timeout=60) as answer:
        return json.loads(answer.read())


def stored_settings(path):
    return {node.get("id"): (node.text or "") for node in ET.parse(path).getroot().iter("setting")}


def settings_with(source, target, overrides):
    """A copy of a stored-settings file with some values replaced or added."""
    tree = ET.parse(source)
    root = tree.getroot()
    nodes = {node.get("id"): node for node in root.iter("setting")}
    for key, value in overrides.items():
        node = nodes.get(key)
        if node is None:
            node = ET.SubElement(root, "setting", {"id": key})
        node.text = str(value)
        node.attrib.pop("default", None)
    os.makedirs(os.path.dirname(target), exist_ok=True)
    tree.write(target, encoding="utf-8", xml_declaration=False)


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def kodi_time(value):
    """Kodi's JSON-RPC broadcast times: 'YYYY-MM-DD HH:MM:SS' in UTC."""
    return int(datetime.strptime(value, "%Y-%m-%d %H:%M:%S")
               .replace(tzinfo=timezone.utc).timestamp())


def iso_time(value):
    return int(datetime.strptime(value[:19], "%Y-%m-%dT%H:%M:%S")
               .replace(tzinfo=timezone.utc).timestamp())


def seconds_of(kodi_duration):
    """Kodi's player times ({hours, minutes, seconds, milliseconds}) in seconds."""
    return (kodi_duration["hours"] * 3600 + kodi_duration["minutes"] * 60
            + kodi_duration["seconds"] + kodi_duration["milliseconds"] / 1000.0)


# The test media: H.264 video and AAC audio in a transport stream. 24 s hold whole 3-second
# groups of pictures and whole AAC frames, so that the simulated server repeats it seamlessly.
MEDIA_WIDTH, MEDIA_HEIGHT, MEDIA_CODEC = 640, 360, "h264"


def make_media(path):
    check(shutil.which("ffmpeg"), "ffmpeg is not installed (scripts/setup.sh kodi installs it)")
    subprocess.run(["ffmpeg", "-v", "error", "-y",
                    "-f", "lavfi", "-i", f"testsrc2=size={MEDIA_WIDTH}x{MEDIA_HEIGHT}:rate=25",
                    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000",
                    "-t", "24", "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency",
                    "-pix_fmt", "yuv420p", "-g", "75", "-keyint_min", "75", "-sc_threshold", "0",
                    "-bf", "0", "-b:v", "600k", "-c:a", "aac", "-b:a", "64k", "-ac", "2",
                    "-f", "mpegts", path], check=True, timeout=120)


class Kodi:
    """One run of kodi.bin in an isolated home: started, asked, quit, its log read."""

    def __init__(self, procs, work, name, addon_dir, addon_settings, display, debug_log=True):
        self.procs = procs
        self.home = os.path.join(work, name)
        self.web_port = free_port()
        self.kodi_dir = os.path.join(self.home, ".kodi")
        shutil.copytree(addon_dir, os.path.join(self.kodi_dir, "addons", ADDON_ID))
        addon_data = os.path.join(self.kodi_dir, "userdata", "addon_data", ADDON_ID)
        os.makedirs(addon_data, exist_ok=True)
        shutil.copy(addon_settings, os.path.join(addon_data, "settings.xml"))
        # Debug logging: what a user turns on for a bug report. Without it, Kodi's default.
        write(os.path.join(self.kodi_dir, "userdata", "advancedsettings.xml"),
              "<advancedsettings>\n"
              + ("  <loglevel hide=\"false\">1</loglevel>\n" if debug_log else "") +
              "  <splash>false</splash>\n"
              "</advancedsettings>\n")
        write(os.path.join(self.kodi_dir, "userdata", "guisettings.xml"),
              "<settings version=\"2\">\n"
              "  <setting id=\"services.webserver\">true</setting>\n"
              f"  <setting id=\"services.webserverport\">{self.web_port}</setting>\n"
              "  <setting id=\"services.webserverauthentication\">false</setting>\n"
              "  <setting id=\"pvrmanager.usebackendchannelnumbers\">true</setting>\n"
              "  <setting id=\"pvrplayback.confirmchannelswitch\">false</setting>\n"
              "  <setting id=\"services.zeroconf\">false</setting>\n"
              "  <setting id=\"services.upnp\">false</setting>\n"
              "  <setting id=\"services.esenabled\">false</setting>\n"
              "  <setting id=\"general.addonupdates\">2</setting>\n"
              "  <setting id=\"general.addonnotifications\">false</setting>\n"
              "  <setting id=\"audiooutput.audiodevice\">ALSA:default</setting>\n"
              "</settings>\n")
        # Kodi 20 has no null audio sink of its own; ALSA's null device takes the sound.
        write(os.path.join(self.home, ".asoundrc"), "pcm.!default {\n  type null\n}\n")
        self.env = dict(os.environ, HOME=self.home, DISPLAY=f":{display}",
                        LIBGL_ALWAYS_SOFTWARE="1", KODI_AE_SINK="ALSA", XDG_RUNTIME_DIR=work,
                        ALSA_CONFIG_PATH="/usr/share/alsa/alsa.conf")
        self.env.pop("WAYLAND_DISPLAY", None)
        self.rpc = JsonRpc(self.web_port)
        self.process = None
        self.log_path = os.path.join(self.kodi_dir, "temp", "kodi.log")

    def start(self, figures, label, enable=True):
        started = time.monotonic()
        out = open(os.path.join(self.home, "kodi.stdout"), "w")
        self.process = self.procs.start("kodi", ["kodi.bin", "--standalone", "--windowing=x11"],
                                        env=self.env, stdout=out, stderr=subprocess.STDOUT)
        out.close()
        wait_for("Kodi's JSON-RPC", lambda: self.alive() and self.rpc.call("JSONRPC.Ping") == "pong",
                 90)
        figures[f"{label}: kodi start (s)"] = round(time.monotonic() - started, 2)
        # Debian's input-stream add-ons come disabled in a new home.
        for player in INPUT_STREAM_ADDONS:
            self.rpc.call("Addons.SetAddonEnabled", {"addonid": player, "enabled": True})
        if enable:
            self.rpc.call("Addons.SetAddonEnabled", {"addonid": ADDON_ID, "enabled": True})

    def alive(self):
        if self.process.poll() is not None:
            raise Failure(f"Kodi exited early with {self.process.returncode}")
        return True

    def quit(self, figures, label):
        quit_started = time.monotonic()
        try:
            self.rpc.call("Application.Quit", timeout=5)
        except Exception:
            pass  # Kodi may close the connection as it goes
        try:
            code = self.process.wait(timeout=60)
        except subprocess.TimeoutExpired:
            raise Failure("Kodi did not quit within 60 s")
        figures[f"{label}: kodi quit (s)"] = round(time.monotonic() - quit_started, 2)
        check(code == 0, f"Kodi exited with {code}")

    def log_text(self):
        with open(self.log_path, encoding="utf-8", errors="replace") as source:
            return source.read()

    def channels(self, group="alltv", count=1, properties=("channelnumber", "uniqueid")):
        def listed():
            self.alive()
            found = self.rpc.call("PVR.GetChannels", {"channelgroupid": group,
                                                      "properties": list(properties)})
            found = found.get("channels", [])
            return found if len(found) >= count else None
        return wait_for("Kodi's channel list", listed, 90, interval=0.5)
