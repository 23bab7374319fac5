#!/usr/bin/env python3
"""End-to-end test of the add-on in a real Kodi (Debian's Kodi 20, headless under Xvfb).

Makes a short H.264 + AAC transport stream with ffmpeg, starts the simulated Jellyfin server
with the demo line-up serving it as real media and the sample playlist on its own origin, logs
in with pvrhost, lays out isolated Kodi homes with the add-on built against the installed Kodi
kit, and runs Kodi once per input-stream setting:
- Kodi's own player (the default): the line-up, groups and guide against the server and pvrhost;
  a direct and a transcoded channel, a finished recording with seeks and commercial breaks,
  catchup through inputstream.ffmpegdirect; recordings and timers; the record button and a
  series rule compared with pvrhost's requests;
- inputstream.ffmpegdirect and inputstream.adaptive: a direct and a transcoded channel; with
  inputstream.ffmpegdirect also a playlist channel, its user agent at the provider;
- the add-on disabled while its reference playlist drips: how long the destroy took.
Kodi logs at debug level throughout; the access token is counted in its logs, and found only
in the few lines Kodi writes for the server's HLS playlists.
Everything it starts is stopped by process id; every wait is bounded.

Exit status: 0 passed, 1 failed, 77 skipped (Kodi is not installed and cannot be).
"""

import argparse
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

from kodi_lineup import compare_lineup, compare_recordings_and_timers  # noqa: E402
from kodi_playback import (addon_stream_url_line, play_catchup,  # noqa: E402
                           play_live, play_live_channels, play_recording, play_with_user_agent,
                           uses_input_stream)
from kodi_stop import check_stop_in_flight  # noqa: E402
from kodi_support import (ADDON_ID, Failure, Kodi, Processes, check, log,  # noqa: E402
                          make_media, server_get, settings_with, stored_settings)
from kodi_timers import compare_record_actions  # noqa: E402

SKIP = 77

# The demo's sample playlist (pvrhost demo), its streams on the simulated server's origin.
SAMPLE_PLAYLIST = """#EXTM3U
#EXTINF:-1 group-title="News;Local" catchup="shift" catchup-days="2",Metro News 24
{base}/live/metro-news-24.m3u8
#EXTINF:-1 group-title="News" catchup="append" catchup-days="3" \
catchup-source="?start={utc}&end={utcend}",World Report Channel
{base}/live/world-report.m3u8
#EXTINF:-1 group-title="Sports",Arena Sports
#EXTVLCOPT:http-user-agent=ZeltoDemo/1.0
{base}/live/arena-sports.ts
#EXTINF:-1 group-title="Movies" catchup="flussonic" catchup-days="1",Cinema Classics
{base}/cinema-classics/index.m3u8
#EXTINF:-1 group-title="Kids",Kids Zone
#KODIPROP:zelto-disable-pvr=true
{base}/live/kids-zone.m3u8
"""
PLAYLIST_USER_AGENT = "ZeltoDemo/1.0"

# Channels of the demo line-up: h264 direct play, a tuner the server always transcodes (HLS).
# Neither has a recording on air: Kodi asks "play the recording or the channel?" for a channel
# whose programme on air is being recorded (the demo records WNBC-HD's news), and that question
# would wait for a user.
DIRECT_CHANNEL, TRANSCODED_CHANNEL = "Localish", "NYC Life"


def check_library_exports(addon_dir):
    # Kodi resolves only the three entry points; nothing else may leak out of the library.
    symbols = subprocess.run(["nm", "-D", "--defined-only",
                              os.path.join(addon_dir, "pvr.zelto.so")],
                             capture_output=True, text=True, check=True).stdout.split()
    exported = sorted(word for word in symbols if word.startswith("ADDON_") or
                      (word.isidentifier() and word not in ("T", "W", "B", "D", "R", "V")))
    check(exported == ["ADDON_Create", "ADDON_GetTypeMinVersion", "ADDON_GetTypeVersion"],
          f"the library exports {exported}")


# Where Kodi 20 still writes the token: only for the server's HLS playlists, which need it (as
# the authorization header). Kodi's player and inputstream.ffmpegdirect log the URL with its
# header part when choosing the player and in ffmpeg's "Input #0, hls, from"; inputstream.adaptive
# logs the stream headers it was given. Direct streams, recordings and catchup carry no token.
KNOWN_TOKEN_LINES = (
    re.compile(r"CPlayerCoreFactory::GetPlayers\(http\S*\.m3u8\S*\|Authorization="),
    re.compile(r"ffmpeg\[0x[0-9a-f]+\]: Input #0, hls, from 'http\S*\.m3u8\S*\|Authorization="),
    re.compile(r'inputstream\.adaptive: Property found "inputstream\.adaptive\.stream_headers" '
               r"value: Authorization="),
)


def check_kodi_log(text, token, label, figures, token_lines):
    ours = [line for line in text.splitlines() if ADDON_ID in line]
    # Kodi's line format: "<date> <time> T:<thread> <level> <component>: <text>".
    errors = [line for line in ours if re.search(r" (error|fatal) <", line)]
    check(not errors, f"{label}: the add-on logged errors:\n" + "\n".join(errors[:10]))
    check(any("~Nuvrel" in line for line in ours),
          f"{label}: Kodi's log does not show the add-on's instance destroyed")
    check(any("UnloadDll" in line for line in ours),
          f"{label}: Kodi's log does not show the add-on's library unloaded")
    sinks = [line for line in text.splitlines() if "no sink was returned" in line
             or "Unable to open device" in line]
    check(not sinks, f"{label}: audio sink warnings:\n" + "\n".join(sinks[:3]))
    leaks = [line for line in text.splitlines() if token in line]
    unexpected = [line for line in leaks
                  if not any(known.search(line) for known in KNOWN_TOKEN_LINES)]
    check(not unexpected, f"{label}: {len(unexpected)} lines of Kodi's log hold the access token:\n"
          + "\n".join(line.replace(token, "<TOKEN>")[:300] for line in unexpected[:5]))
    token_lines[label] = leaks
    figures[f"{label}: add-on log lines"] = len(ours)
    figures[f"{label}: kodi.log lines holding the token"] = len(leaks)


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
    check_library_exports(addon_dir)

    started = time.monotonic()
    media = os.path.join(work, "media.ts")
    make_media(media)
    figures["media made (s)"] = round(time.monotonic() - started, 2)
    playlist = os.path.join(work, "sample.m3u")
    with open(playlist, "w", encoding="utf-8") as out:
        out.write(SAMPLE_PLAYLIST)
    journal = os.path.join(work, "journal.jsonl")

    # An administrator: Kodi asks for the drive space once recordings exist, and the server
    # answers that only to administrators.
    server = procs.start("fake-jellyfin", [fake, "--demo", "--user", "kodiadmin:kodi-e2e-pass:admin",
                                           "--media", media, "--journal", journal,
                                           "--playlist", playlist],
                         stdout=subprocess.PIPE, text=True)
    base_url = server.stdout.readline().strip()
    check(base_url.startswith("http://127.0.0.1:"), f"fake-jellyfin printed {base_url!r}")
    log(f"simulated server at {base_url}")

    # A stored log-in, made by pvrhost in a profile of its own, with the playlist, catchup and
    # commercial breaks on; Kodi gets a copy of these settings.
    profile = os.path.join(work, "pvrhost-profile")
    host_addon = os.path.join(args.build, "addons", ADDON_ID)
    login = subprocess.run([pvrhost, "--profile", profile, "--addon", host_addon,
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
    settings_with(settings_file, settings_file, {
        "referencePlaylistEnabled": "true", "referencePlaylistPathType": "1",
        "referencePlaylistUrl": f"{base_url}/playlists/sample.m3u", "catchupEnabled": "true",
        "mediaSegmentsEnabled": "true", "skipCommercialMode": "1"})

    def pvrhost_json(*command):
        """What our own host reads from the add-on, for the same profile and server."""
        done = subprocess.run([pvrhost, "--profile", profile, "--addon", host_addon, "--json",
                               *command], capture_output=True, text=True, timeout=60)
        check(done.returncode == 0, f"pvrhost {' '.join(command)} failed: {done.stderr}")
        return json.loads(done.stdout)

    lineup = server_get(base_url, token, f"/LiveTv/Channels?UserId={user_id}")["Items"]
    server_channels = [c for c in lineup if c.get("ChannelType") != "Radio"]
    server_radio = [c for c in lineup if c.get("ChannelType") == "Radio"]
    film = recording_with_breaks(base_url, token, user_id)

    read_fd, write_fd = os.pipe()
    procs.start("Xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0", "1280x720x24",
                         "-nolisten", "tcp", "-noreset"],
                pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_fd)
    with os.fdopen(read_fd) as display_pipe:
        display = display_pipe.readline().strip()
    check(display.isdigit(), "Xvfb did not report its display")
    log(f"Xvfb on :{display}")

    token_lines = {}

    # Kodi's own player (the input-stream setting's default).
    kodi = Kodi(procs, work, "home-kodi-player", addon_dir, settings_file, display)
    kodi.start(figures, "kodi player")
    channels = compare_lineup(kodi, pvrhost_json, base_url, token, user_id, server_channels,
                              server_radio, figures)
    play_live_channels(kodi, channels, figures, DIRECT_CHANNEL, TRANSCODED_CHANNEL, "kodi player")
    play_recording(kodi, film["breaks"], film["title"], figures)
    play_catchup(kodi, channels, "Metro News 24", figures)
    compare_recordings_and_timers(kodi, pvrhost_json, base_url, token, channels, figures)
    compare_record_actions(kodi, channels, pvrhost_json, journal, base_url, token, figures,
                           record_channel="WABC-HD", rule_channel="Laugh Track")
    kodi.quit(figures, "kodi player")
    text = kodi.log_text()
    check("does not support timer types" not in text,
          "Kodi warns that the add-on does not support timer types")
    check_kodi_log(text, token, "kodi player", figures, token_lines)

    # The two input-stream add-ons, chosen by the add-on's setting.
    for setting, addon in (("0", "inputstream.ffmpegdirect"), ("1", "inputstream.adaptive")):
        label = addon
        copy = os.path.join(work, f"settings-{setting}.xml")
        settings_with(settings_file, copy, {"inputStream": setting})
        kodi = Kodi(procs, work, f"home-{addon}", addon_dir, copy, display)
        kodi.start(figures, label)
        channels = kodi.channels(count=len(server_channels))

        text = play_live(kodi, channels, TRANSCODED_CHANNEL,
                         f"{label} transcoded {TRANSCODED_CHANNEL}", figures)
        check(uses_input_stream(text, addon), f"{label}: the HLS channel did not use {addon}")

        def direct():
            text = play_direct(kodi, channels, figures, label)
            check(uses_input_stream(text, addon), f"{label}: the direct channel did not use it")

        if addon == "inputstream.adaptive":
            # inputstream.adaptive plays manifests only: the transport stream goes to Kodi's own
            # player, and plays.
            play_direct(kodi, channels, figures, label)
        else:
            direct()
        if addon == "inputstream.ffmpegdirect":
            # The playlist's own URL on the server's origin, its user agent in the URL's header
            # part.
            play_with_user_agent(kodi, channels, "Arena Sports", journal, PLAYLIST_USER_AGENT,
                                 figures)
        kodi.quit(figures, label)
        check_kodi_log(kodi.log_text(), token, label, figures, token_lines)

    # Disabling the add-on while its playlist read drips.
    check_kodi_log(check_stop_in_flight(procs, work, addon_dir, settings_file, display, figures),
                   token, "stop", figures, token_lines)

    leaks = sum(len(lines) for lines in token_lines.values())
    figures["kodi.log lines holding the token, all runs"] = leaks
    if leaks:
        for label, lines in token_lines.items():
            for line in lines[:3]:
                log(f"token in {label}'s log: " + line.replace(token, "<TOKEN>")[:200])
    check(leaks == 0 or not args.token_free_log,
          f"{leaks} lines of Kodi's logs hold the access token")
    return True


def play_direct(kodi, channels, figures, label):
    text = play_live(kodi, channels, DIRECT_CHANNEL, f"{label} direct {DIRECT_CHANNEL}", figures)
    check("/LiveTv/LiveStreamFiles/" in addon_stream_url_line(text),
          f"{DIRECT_CHANNEL} was not played as a direct stream")
    return text


def recording_with_breaks(base_url, token, user_id):
    """The demo's finished film with two commercial breaks (seconds)."""
    for item in server_get(base_url, token, f"/LiveTv/Recordings?UserId={user_id}")["Items"]:
        segments = server_get(base_url, token,
                              f"/MediaSegments/{item['Id']}?includeSegmentTypes=Commercial")
        breaks = [(s["StartTicks"] / 1e7, s["EndTicks"] / 1e7) for s in segments["Items"]]
        if len(breaks) == 2 and item.get("Status") != "InProgress":
            return {"title": item["Name"], "breaks": sorted(breaks)}
    raise Failure("the demo line-up has no finished recording with two commercial breaks")


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser.add_argument("--build", default=os.path.join(root, "build", "none"),
                        help="stand-in build with pvrhost and fake-jellyfin")
    parser.add_argument("--kodi-build", default=os.path.join(root, "build", "kodi"),
                        help="build of the add-on against the installed Kodi kit")
    parser.add_argument("--keep", action="store_true", help="keep the work folder")
    parser.add_argument("--token-free-log", action="store_true",
                        help="fail when a line of Kodi's log holds the access token")
    args = parser.parse_args()

    if not shutil.which("kodi.bin") and not os.path.exists("/usr/lib/x86_64-linux-gnu/kodi/kodi.bin"):
        log("SKIPPED: Kodi is not installed (scripts/setup.sh kodi installs it)")
        return SKIP
    os.environ["PATH"] += os.pathsep + "/usr/lib/x86_64-linux-gnu/kodi"
    for program in ("Xvfb", "ffmpeg"):
        if not shutil.which(program):
            log(f"SKIPPED: {program} is not installed (scripts/setup.sh kodi installs it)")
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
