#!/usr/bin/env python3
"""End-to-end test of the add-on in a real Kodi (Debian's Kodi 20, headless under Xvfb).

Starts the simulated Jellyfin server with the demo line-up, logs in with pvrhost, lays out an
isolated Kodi home with the add-on built against the installed Kodi kit, starts Kodi, enables
the add-on over JSON-RPC and compares what Kodi shows with what the server holds. Everything
it starts is stopped by process id; every wait is bounded.

Exit status: 0 passed, 1 failed, 77 skipped (Kodi is not installed and cannot be).
"""

import argparse
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request
from datetime import datetime, timezone

SKIP = 77
ADDON_ID = "pvr.zelto"


class Failure(Exception):
    pass


def log(message):
    print(f"kodi-e2e: {message}", flush=True)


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

    def call(self, method, params=None, timeout=15):
        body = {"jsonrpc": "2.0", "id": self.next_id, "method": method}
        self.next_id += 1
        if params is not None:
            body["params"] = params
        request = urllib.request.Request(self.url, data=json.dumps(body).encode(),
                                         headers={"Content-Type": "application/json"})
        with urllib.request.urlopen(request, timeout=timeout) as answer:
            reply = json.loads(answer.read())
        if "error" in reply:
            raise Failure(f"{method}: {reply['error']}")
        return reply["result"]


def server_get(base_url, token, path):
    request = urllib.request.Request(
        base_url + path,
        headers={"Authorization": f'MediaBrowser Client="kodi-e2e", Device="test", '
                                  f'DeviceId="kodi-e2e", Version="1", Token="{token}"'})
    with urllib.request.urlopen(request, timeout=15) as answer:
        return json.loads(answer.read())


def stored_settings(path):
    import xml.etree.ElementTree as ET
    return {node.get("id"): (node.text or "") for node in ET.parse(path).getroot().iter("setting")}


def write(path, text):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8") as out:
        out.write(text)


def kodi_home_layout(home, addon_dir, addon_settings, web_port):
    kodi = os.path.join(home, ".kodi")
    shutil.copytree(addon_dir, os.path.join(kodi, "addons", ADDON_ID))
    addon_data = os.path.join(kodi, "userdata", "addon_data", ADDON_ID)
    os.makedirs(addon_data, exist_ok=True)
    shutil.copy(addon_settings, os.path.join(addon_data, "settings.xml"))
    write(os.path.join(kodi, "userdata", "advancedsettings.xml"),
          "<advancedsettings>\n"
          "  <loglevel hide=\"false\">1</loglevel>\n"
          "  <splash>false</splash>\n"
          "</advancedsettings>\n")
    write(os.path.join(kodi, "userdata", "guisettings.xml"),
          "<settings version=\"2\">\n"
          "  <setting id=\"services.webserver\">true</setting>\n"
          f"  <setting id=\"services.webserverport\">{web_port}</setting>\n"
          "  <setting id=\"services.webserverauthentication\">false</setting>\n"
          "  <setting id=\"pvrmanager.usebackendchannelnumbers\">true</setting>\n"
          "  <setting id=\"services.zeroconf\">false</setting>\n"
          "  <setting id=\"services.upnp\">false</setting>\n"
          "  <setting id=\"services.esenabled\">false</setting>\n"
          "  <setting id=\"general.addonupdates\">2</setting>\n"
          "  <setting id=\"general.addonnotifications\">false</setting>\n"
          "  <setting id=\"audiooutput.audiodevice\">NULL:NULL</setting>\n"
          "</settings>\n")
    return kodi


def kodi_time(value):
    """Kodi's JSON-RPC broadcast times: 'YYYY-MM-DD HH:MM:SS' in UTC."""
    return int(datetime.strptime(value, "%Y-%m-%d %H:%M:%S")
               .replace(tzinfo=timezone.utc).timestamp())


def iso_time(value):
    return int(datetime.strptime(value[:19], "%Y-%m-%dT%H:%M:%S")
               .replace(tzinfo=timezone.utc).timestamp())


def check(condition, message):
    if not condition:
        raise Failure(message)


def compare_recordings_and_timers(rpc, kodi_alive, pvrhost_json, base_url, token, user_id,
                                  channels, figures):
    """Recordings and timers as Kodi shows them against our host's view and the server."""
    expected = pvrhost_json("recordings")["recordings"]

    def kodi_recordings():
        kodi_alive()
        found = rpc.call("PVR.GetRecordings", {"properties": ["title", "starttime", "runtime",
                                                               "channel", "playcount"]})
        found = found.get("recordings", [])
        return found if len(found) >= len(expected) else None

    recordings = wait_for("Kodi's recordings", kodi_recordings, 60, interval=0.5)
    check(len(recordings) == len(expected),
          f"Kodi lists {len(recordings)} recordings, our host {len(expected)}")
    check(sorted(r["title"] for r in recordings) == sorted(r["title"] for r in expected),
          "Kodi's recording titles differ from our host's")
    figures["recordings compared"] = len(recordings)

    expected_timers = pvrhost_json("timers")["timers"]

    def kodi_timers():
        kodi_alive()
        found = rpc.call("PVR.GetTimers", {"properties": ["title", "starttime", "endtime",
                                                           "istimerrule", "state"]})
        found = found.get("timers", [])
        return found if len(found) >= len(expected_timers) else None

    timers = wait_for("Kodi's timers", kodi_timers, 60, interval=0.5)
    check(len(timers) == len(expected_timers),
          f"Kodi lists {len(timers)} timers and rules, our host {len(expected_timers)}")
    figures["timers compared"] = len(timers)

    # A timer from a broadcast a few hours ahead, then its deletion, seen on the server.
    def server_timer_names():
        return {t.get("Name") for t in
                server_get(base_url, token, "/LiveTv/Timers")["Items"]
                if t.get("Status") != "Cancelled"}

    scheduled = {t["title"] for t in timers}
    now = time.time()

    def schedulable_broadcast():
        # Kodi numbers guide entries once it has stored them in its guide database.
        kodi_alive()
        taken = server_timer_names() | scheduled
        for channel in channels[4:]:
            found = rpc.call("PVR.GetBroadcasts", {"channelid": channel["channelid"],
                                                   "properties": ["title", "starttime",
                                                                  "hastimer"]})
            for candidate in found.get("broadcasts", []):
                if ("broadcastid" in candidate
                        and kodi_time(candidate["starttime"]) > now + 3 * 3600
                        and not candidate.get("hastimer") and candidate["title"] not in taken):
                    return candidate
        return None

    broadcast = wait_for("a future broadcast that Kodi has numbered", schedulable_broadcast, 90,
                         interval=2)
    rpc.call("PVR.AddTimer", {"broadcastid": broadcast["broadcastid"]})
    wait_for("the new timer on the server",
             lambda: broadcast["title"] in server_timer_names(), 30)

    def new_kodi_timer():
        kodi_alive()
        found = rpc.call("PVR.GetTimers", {"properties": ["title", "istimerrule"]})
        return next((t for t in found.get("timers", []) if t["title"] == broadcast["title"]
                     and not t["istimerrule"]), None)

    timer = wait_for("the new timer in Kodi", new_kodi_timer, 30, interval=0.5)
    rpc.call("PVR.DeleteTimer", {"timerid": timer["timerid"]})
    wait_for("the timer's deletion on the server",
             lambda: broadcast["title"] not in server_timer_names(), 30)
    figures["timer added and deleted"] = broadcast["title"]


def run(args, procs, figures):
    work = tempfile.mkdtemp(prefix="zelto-kodi-e2e-")
    try:
        return run_in(work, args, procs, figures)
    finally:
        if not args.keep:
            shutil.rmtree(work, ignore_errors=True)
        else:
            log(f"kept {work}")


def run_in(work, args, procs, figures):
    pvrhost = os.path.join(args.build, "host", "pvrhost")
    fake = os.path.join(args.build, "testing", "fake-jellyfin")
    addon_dir = os.path.join(args.kodi_build, "addons", ADDON_ID)
    for path in (pvrhost, fake, os.path.join(addon_dir, "pvr.zelto.so")):
        check(os.path.exists(path), f"missing {path}: build the 'none' and 'kodi' flavours first")

    # Kodi resolves only the three entry points; nothing else may leak out of the library.
    symbols = subprocess.run(["nm", "-D", "--defined-only",
                              os.path.join(addon_dir, "pvr.zelto.so")],
                             capture_output=True, text=True, check=True).stdout.split()
    exported = sorted(word for word in symbols if word.startswith("ADDON_") or
                      (word.isidentifier() and word not in ("T", "W", "B", "D", "R", "V")))
    check(exported == ["ADDON_Create", "ADDON_GetTypeMinVersion", "ADDON_GetTypeVersion"],
          f"the library exports {exported}")

    # The simulated server with the demo line-up.
    # An administrator: Kodi asks for the drive space once recordings exist, and the server
    # answers that only to administrators (others get 403, which the add-on logs as an error).
    server = procs.start("fake-jellyfin", [fake, "--demo", "--user", "kodiadmin:kodi-e2e-pass:admin"],
                         stdout=subprocess.PIPE, text=True)
    base_url = server.stdout.readline().strip()
    check(base_url.startswith("http://127.0.0.1:"), f"fake-jellyfin printed {base_url!r}")
    log(f"simulated server at {base_url}")

    # A stored log-in, made by pvrhost in a profile of its own.
    profile = os.path.join(work, "pvrhost-profile")
    login = subprocess.run([pvrhost, "--profile", profile, "--addon",
                            os.path.join(args.build, "addons", ADDON_ID),
                            "--set", f"jellyfinServerAddress={base_url}",
                            "--answer", "2", "--answer", "kodiadmin", "--answer", "kodi-e2e-pass",
                            "login"],
                           capture_output=True, text=True, timeout=60)
    check(login.returncode == 0, f"pvrhost login failed: {login.stderr}")
    settings_file = os.path.join(profile, "settings.xml")
    settings = stored_settings(settings_file)
    token = settings.get("jellyfinAccessToken", "")
    user_id = settings.get("jellyfinUserId", "")
    check(token and user_id, "pvrhost login stored no token")

    server_channels = server_get(base_url, token, f"/LiveTv/Channels?UserId={user_id}")["Items"]

    # An isolated Kodi home.
    home = os.path.join(work, "home")
    web_port = free_port()
    kodi_dir = kodi_home_layout(home, addon_dir, settings_file, web_port)

    read_fd, write_fd = os.pipe()
    xvfb = procs.start("Xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                                "1280x720x24", "-nolisten", "tcp", "-noreset"],
                       pass_fds=(write_fd,), stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as display_pipe:
        display = display_pipe.readline().strip()
    check(display.isdigit(), "Xvfb did not report its display")
    log(f"Xvfb on :{display}")

    env = dict(os.environ, HOME=home, DISPLAY=f":{display}", LIBGL_ALWAYS_SOFTWARE="1",
               KODI_AE_SINK="NULL", XDG_RUNTIME_DIR=work)
    env.pop("WAYLAND_DISPLAY", None)
    started = time.monotonic()
    kodi_log_out = open(os.path.join(work, "kodi.stdout"), "w")
    kodi = procs.start("kodi", ["kodi.bin", "--standalone", "--windowing=x11"], env=env,
                       stdout=kodi_log_out, stderr=subprocess.STDOUT)
    rpc = JsonRpc(web_port)

    def kodi_alive():
        if kodi.poll() is not None:
            raise Failure(f"Kodi exited early with {kodi.returncode}")
        return True

    wait_for("Kodi's JSON-RPC", lambda: kodi_alive() and rpc.call("JSONRPC.Ping") == "pong", 60)
    figures["kodi start (s)"] = round(time.monotonic() - started, 2)
    log(f"Kodi answers JSON-RPC after {figures['kodi start (s)']} s")

    rpc.call("Addons.SetAddonEnabled", {"addonid": ADDON_ID, "enabled": True})

    def kodi_channels():
        kodi_alive()
        channels = rpc.call("PVR.GetChannels", {"channelgroupid": "alltv",
                                                "properties": ["channelnumber", "thumbnail",
                                                               "uniqueid", "subchannelnumber"]})
        found = channels.get("channels", [])
        return found if len(found) >= len(server_channels) else None

    # The add-on has no radio: every channel of the server is a TV channel in Kodi.
    channels = wait_for("Kodi's channel list", kodi_channels, 60, interval=0.5)
    check(len(channels) == len(server_channels),
          f"Kodi lists {len(channels)} TV channels, the server {len(server_channels)}")
    by_name = {c["Name"]: c for c in server_channels}
    for channel in channels:
        check(channel["label"] in by_name, f"Kodi lists unknown channel {channel['label']!r}")
        expected = by_name[channel["label"]]
        number = str(channel["channelnumber"]) + (
            f".{channel['subchannelnumber']}" if channel.get("subchannelnumber") else "")
        check(number == str(expected.get("ChannelNumber", number)),
              f"{channel['label']}: number {number}, server {expected.get('ChannelNumber')}")
        if expected.get("ImageTags", {}).get("Primary"):
            check(channel.get("thumbnail"), f"{channel['label']}: no logo in Kodi")
    figures["channels compared"] = len(channels)

    def pvrhost_json(*command):
        """What our own host reads from the add-on, for the same profile and server."""
        done = subprocess.run([pvrhost, "--profile", profile, "--addon",
                               os.path.join(args.build, "addons", ADDON_ID), "--json",
                               *command], capture_output=True, text=True, timeout=60)
        check(done.returncode == 0, f"pvrhost {' '.join(command)} failed: {done.stderr}")
        return json.loads(done.stdout)

    # Groups: the add-on's own, as our host reads them, and Kodi's "All channels".
    expected_groups = sorted(g["groupName"] for g in pvrhost_json("groups")["groups"])
    groups = rpc.call("PVR.GetChannelGroups", {"channeltype": "tv"})["channelgroups"]
    group_names = sorted(g["label"] for g in groups if g["label"] != "All channels")
    check(group_names == expected_groups,
          f"Kodi's groups {group_names}, the add-on's {expected_groups}")
    for group in groups:
        members = rpc.call("PVR.GetChannels", {"channelgroupid": group["channelgroupid"]})
        check(members.get("channels"), f"group {group['label']!r} has no channels in Kodi")
    figures["groups compared"] = len(expected_groups)

    # The guide of a few channels: titles and times inside Kodi's window.
    guide_compared = 0
    for channel in channels[:4]:
        server_id = by_name[channel["label"]]["Id"]
        programmes = server_get(
            base_url, token,
            f"/LiveTv/Programs?UserId={user_id}&ChannelIds={server_id}")["Items"]
        expected = {(p["Name"], iso_time(p["StartDate"]), iso_time(p["EndDate"]))
                    for p in programmes}

        def broadcasts():
            kodi_alive()
            found = rpc.call("PVR.GetBroadcasts", {"channelid": channel["channelid"],
                                                   "properties": ["title", "starttime",
                                                                  "endtime"]})
            return found.get("broadcasts") or None

        seen = wait_for(f"the guide of {channel['label']}", broadcasts, 60, interval=0.5)
        for broadcast in seen:
            key = (broadcast["title"], kodi_time(broadcast["starttime"]),
                   kodi_time(broadcast["endtime"]))
            check(key in expected, f"{channel['label']}: Kodi shows {key}, not on the server")
            guide_compared += 1
    figures["guide entries compared"] = guide_compared

    compare_recordings_and_timers(rpc, kodi_alive, pvrhost_json, base_url, token, user_id,
                                  channels, figures)

    quit_started = time.monotonic()
    try:
        rpc.call("Application.Quit", timeout=5)
    except Exception:
        pass  # Kodi may close the connection as it goes
    try:
        code = kodi.wait(timeout=30)
    except subprocess.TimeoutExpired:
        raise Failure("Kodi did not quit within 30 s")
    figures["kodi quit (s)"] = round(time.monotonic() - quit_started, 2)
    check(code == 0, f"Kodi exited with {code}")

    kodi_log = open(os.path.join(kodi_dir, "temp", "kodi.log"), encoding="utf-8",
                    errors="replace").read()
    ours = [line for line in kodi_log.splitlines() if ADDON_ID in line]
    # Kodi's line format: "<date> <time> T:<thread> <level> <component>: <text>".
    errors = [line for line in ours if re.search(r" (error|fatal) <", line)]
    check(not errors, "the add-on logged errors:\n" + "\n".join(errors[:10]))
    check(any("~Nuvrel" in line for line in ours),
          "Kodi's log does not show the add-on's instance destroyed")
    check(any("UnloadDll" in line for line in ours),
          "Kodi's log does not show the add-on's library unloaded")
    for secret in (token,):
        check(secret not in kodi_log, "the access token appears in Kodi's log")
    figures["add-on log lines"] = len(ours)
    return True


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--build", default=os.path.join(root, "build", "none"),
                        help="stand-in build with pvrhost and fake-jellyfin")
    parser.add_argument("--kodi-build", default=os.path.join(root, "build", "kodi"),
                        help="build of the add-on against the installed Kodi kit")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    args = parser.parse_args()

    if not shutil.which("kodi.bin") and not os.path.exists("/usr/lib/x86_64-linux-gnu/kodi/kodi.bin"):
        log("SKIPPED: Kodi is not installed (scripts/setup.sh kodi installs it)")
        return SKIP
    os.environ["PATH"] += os.pathsep + "/usr/lib/x86_64-linux-gnu/kodi"
    if not shutil.which("Xvfb"):
        log("SKIPPED: Xvfb is not installed")
        return SKIP

    procs = Processes()
    figures = {}
    started = time.monotonic()
    try:
        run(args, procs, figures)
        status, verdict = 0, "1 passed, 0 failed"
    except Failure as failure:
        log(f"FAILED: {failure}")
        status, verdict = 1, "0 passed, 1 failed"
    finally:
        procs.stop_all()
    figures["whole run (s)"] = round(time.monotonic() - started, 2)
    for name, value in figures.items():
        log(f"{name}: {value}")
    print(f"kodi: {verdict}", flush=True)
    return status


if __name__ == "__main__":
    sys.exit(main())
