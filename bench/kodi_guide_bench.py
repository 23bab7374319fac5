#!/usr/bin/env python3
"""Cold start of the add-on in the real Kodi on a large line-up (a benchmark, not a test).

The simulated server serves 1,000 channels with 3 days of guide. For each run, a fresh Kodi
home gets the add-on with a stored log-in; the clock starts when the add-on is enabled. Figures:
- channels: until Kodi lists every channel, against one raw fetch of the channel list;
- guide: until the first, middle and last channel's guide is complete in Kodi (the server's
  programmes in Kodi's guide window), against fetching the very programme requests the add-on
  made, back to back with the same token (and again with JSON parsing);
- Kodi's peak resident size (VmHWM);
- from Kodi's debug log, where the guide pass goes: the add-on's time inside its answers to
  Kodi's questions (and how much of it waited for the guide fetched ahead) against Kodi's own
  time between the questions, and when Kodi asked first after the line-up load.
It prints the ratio of the whole guide in Kodi to its raw fetch. Needs the 'none' and 'kodi'
builds, Kodi, Xvfb and nothing else; everything it starts is stopped by process id.

  bench/kodi_guide_bench.py [--channels 1000] [--days 3] [--runs 3] [--keep]
"""

import argparse
import datetime
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))),
                                "tests", "kodi"))

from kodi_support import (ADDON_ID, Failure, Kodi, Processes, RpcError, check,  # noqa: E402
                          iso_time, log, server_get, stored_settings, wait_for)

# Kodi 20's guide window by default: one day back, three days ahead.
PAST_DAYS, FUTURE_DAYS = 1, 3


def auth_header(token):
    return {"Authorization": f'MediaBrowser Client="kodi-bench", Device="bench", '
                             f'DeviceId="kodi-bench", Version="1", Token="{token}"'}


def replay(base_url, token, requests, parse):
    """The add-on's programme requests again, back to back: seconds taken, bytes."""
    started = time.monotonic()
    total = 0
    for entry in requests:
        url = base_url + entry["path"] + ("?" + entry["query"] if entry["query"] else "")
        body = entry["body"].encode() if entry["method"] == "POST" else None
        headers = dict(auth_header(token))
        if body:
            headers["Content-Type"] = "application/json"
        request = urllib.request.Request(url, data=body, method=entry["method"], headers=headers)
        with urllib.request.urlopen(request, timeout=60) as answer:
            data = answer.read()
        total += len(data)
        if parse:
            json.loads(data)
    return time.monotonic() - started, total


def expected_counts(base_url, token, user_id, channel_ids, now):
    counts = {}
    for channel_id in channel_ids:
        items = server_get(base_url, token, f"/LiveTv/Programs?UserId={user_id}"
                                            f"&ChannelIds={channel_id}")["Items"]
        counts[channel_id] = sum(1 for p in items
                                 if iso_time(p["EndDate"]) > now - PAST_DAYS * 86400
                                 and iso_time(p["StartDate"]) < now + FUTURE_DAYS * 86400)
    return counts


LOG_TIME = re.compile(r"^(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}) ")
PREFETCHED = re.compile(r"Loaded \d+ EPG entries for channel -?\d+ \(prefetched; (\d+) us, "
                        r"(\d+) us of it waiting, (\d+) us in Kodi's transfer\)")
OWN_REQUEST = re.compile(r"Loaded \d+ EPG entries for channel -?\d+$")


def guide_breakdown(log_path):
    """Kodi's guide pass from its debug log: the add-on's time inside its answers (how much of
    it waited for the prefetch, how much went to Kodi's own transfer callbacks) against Kodi's
    own time between its questions."""
    def seconds(line):
        return datetime.datetime.strptime(LOG_TIME.match(line).group(1),
                                          "%Y-%m-%d %H:%M:%S.%f").timestamp()
    lineup = first = last = None
    inside = waiting = transfer = 0.0
    answers = own = 0
    with open(log_path, encoding="utf-8", errors="replace") as source:
        for line in source:
            line = line.rstrip("\n")
            if not LOG_TIME.match(line):
                continue
            if lineup is None and "channels from Jellyfin" in line and "Loaded" in line:
                lineup = seconds(line)
            found = PREFETCHED.search(line)
            if found:
                answers += 1
                spent = int(found.group(1)) / 1e6
                inside += spent
                waiting += int(found.group(2)) / 1e6
                transfer += int(found.group(3)) / 1e6
                if first is None:
                    first = seconds(line) - spent
                last = seconds(line)
            elif OWN_REQUEST.search(line):
                own += 1
                last = seconds(line)
    if first is None or lineup is None:
        return {}
    return {"kodi's first guide question after the line-up load (s)": first - lineup,
            "guide pass, first question to last answer (s)": last - first,
            "inside the add-on's answers (s)": inside,
            "  of it waiting for the prefetch (s)": waiting,
            "  of it in Kodi's transfer callbacks (s)": transfer,
            "kodi between its questions (s)": (last - first) - inside,
            "add-on's own share, inside less transfer (s)": inside - transfer,
            "kodi's share, between questions and transfers (s)": (last - first) - inside + transfer,
            "answers from the prefetch": answers, "answers by own request": own}


def peak_rss_mib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024.0
    return 0.0


def one_run(args, procs, work, run, base_url, token, user_id, settings_file, display,
            server_channels, journal):
    kodi = Kodi(procs, work, f"home-{run}", args.addon_dir, settings_file, display,
                debug_log=not args.default_log)
    figures = {}
    started_kodi = time.monotonic()
    kodi.start(figures, "bench", enable=False)
    log(f"run {run}: Kodi answers after {time.monotonic() - started_kodi:.1f} s")
    with open(journal) as source:
        journal_start = sum(1 for _ in source)
    now = time.time()
    enabled = time.monotonic()
    kodi.rpc.call("Addons.SetAddonEnabled", {"addonid": ADDON_ID, "enabled": True})
    def all_channels():
        # TV and radio: radio stations are TV channels until the add-on reports radio.
        kodi.alive()
        found = kodi.rpc.call("PVR.GetChannels", {"channelgroupid": "alltv"}).get("channels", [])
        try:
            found += kodi.rpc.call("PVR.GetChannels",
                                   {"channelgroupid": "allradio"}).get("channels", [])
        except RpcError:
            pass  # no radio channels at all
        return found if len(found) >= len(server_channels) else None

    channels = wait_for("Kodi's channel list", all_channels, args.timeout, interval=0.1)
    channels_seconds = time.monotonic() - enabled

    # First, middle and last channel in Kodi's order; Kodi fills the guide channel by channel.
    by_name = {c["Name"]: c["Id"] for c in server_channels}
    probes = [channels[0], channels[len(channels) // 2], channels[-1]]
    expected = expected_counts(base_url, token, user_id,
                               [by_name[c["label"]] for c in probes], now)
    done = {}

    def guide_complete():
        kodi.alive()
        for channel in probes:
            if channel["channelid"] in done:
                continue
            found = kodi.rpc.call("PVR.GetBroadcasts", {"channelid": channel["channelid"],
                                                        "properties": ["starttime"]})
            if len(found.get("broadcasts", [])) >= expected[by_name[channel["label"]]]:
                done[channel["channelid"]] = time.monotonic() - enabled
        return len(done) == len(probes)

    wait_for("the whole guide in Kodi", guide_complete, args.timeout, interval=0.2)
    guide_seconds = max(done.values())
    rss = peak_rss_mib(kodi.process.pid)
    kodi.quit(figures, "bench")

    with open(journal) as source:
        lines = [json.loads(line) for line in list(source)[journal_start:]]
    # The add-on's requests only: this script's own questions go by urllib.
    lines = [line for line in lines if not line["userAgent"].startswith("Python-urllib")]
    programme_requests = [line for line in lines if line["path"].lower() == "/livetv/programs"]
    channel_requests = [line for line in lines if line["path"].lower() == "/livetv/channels"]
    check(programme_requests, "the add-on made no programme request")
    raw_seconds, raw_bytes = replay(base_url, token, programme_requests, parse=False)
    parsed_seconds, _ = replay(base_url, token, programme_requests, parse=True)
    channels_raw, _ = replay(base_url, token, channel_requests[-1:], parse=True)
    breakdown = guide_breakdown(kodi.log_path)
    return {"channels (s)": channels_seconds, "channels raw fetch (s)": channels_raw,
            "guide first (s)": done[probes[0]["channelid"]],
            "guide middle (s)": done[probes[1]["channelid"]],
            "guide last / whole (s)": guide_seconds,
            "guide raw fetch (s)": raw_seconds, "guide raw fetch + JSON (s)": parsed_seconds,
            "programme requests": len(programme_requests), "programme bytes": raw_bytes,
            "kodi peak RSS (MiB)": rss, "ratio guide / raw fetch": guide_seconds / raw_seconds,
            **breakdown}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
    parser.add_argument("--build", default=os.path.join(root, "build", "none"))
    parser.add_argument("--kodi-build", default=os.path.join(root, "build", "kodi"))
    parser.add_argument("--channels", type=int, default=1000)
    parser.add_argument("--days", type=int, default=3)
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--timeout", type=float, default=300,
                        help="longest wait for the guide, seconds")
    parser.add_argument("--keep", action="store_true")
    parser.add_argument("--default-log", action="store_true",
                        help="Kodi's default log level (no breakdown of the guide pass)")
    args = parser.parse_args()
    args.addon_dir = os.path.join(args.kodi_build, "addons", ADDON_ID)
    os.environ["PATH"] += os.pathsep + "/usr/lib/x86_64-linux-gnu/kodi"
    for program in ("kodi.bin", "Xvfb"):
        if not shutil.which(program):
            print(f"kodi-guide-bench: {program} is not installed", file=sys.stderr)
            return 2

    procs = Processes()
    work = tempfile.mkdtemp(prefix="zelto-kodi-bench-")
    results = []
    try:
        journal = os.path.join(work, "journal.jsonl")
        server = procs.start("fake-jellyfin", [
            os.path.join(args.build, "testing", "fake-jellyfin"), "--channels",
            str(args.channels), "--days", str(args.days), "--user", "bench:bench-pass:admin",
            "--journal", journal], stdout=subprocess.PIPE, text=True)
        base_url = server.stdout.readline().strip()
        profile = os.path.join(work, "pvrhost-profile")
        subprocess.run([os.path.join(args.build, "host", "pvrhost"), "--profile", profile,
                        "--addon", os.path.join(args.build, "addons", ADDON_ID),
                        "--set", f"jellyfinServerAddress={base_url}", "--answer", "2",
                        "--answer", "bench", "--answer", "bench-pass", "login"],
                       check=True, capture_output=True, timeout=120)
        settings_file = os.path.join(profile, "settings.xml")
        settings = stored_settings(settings_file)
        token, user_id = settings["jellyfinAccessToken"], settings["jellyfinUserId"]
        server_channels = server_get(base_url, token,
                                     f"/LiveTv/Channels?UserId={user_id}")["Items"]
        read_fd, write_fd = os.pipe()
        procs.start("Xvfb", ["Xvfb", "-displayfd", str(write_fd), "-screen", "0",
                             "1280x720x24", "-nolisten", "tcp", "-noreset"],
                    pass_fds=(write_fd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_fd)
        with os.fdopen(read_fd) as display_pipe:
            display = display_pipe.readline().strip()
        for run in range(1, args.runs + 1):
            result = one_run(args, procs, work, run, base_url, token, user_id, settings_file,
                             display, server_channels, journal)
            results.append(result)
            log(f"run {run}: " + ", ".join(f"{k} {v:.2f}" if isinstance(v, float) else f"{k} {v}"
                                           for k, v in result.items()))
    except Failure as failure:
        log(f"FAILED: {failure}")
        return 1
    finally:
        procs.stop_all()
        if args.keep:
            log(f"kept {work}")
        else:
            shutil.rmtree(work, ignore_errors=True)
    print(f"kodi guide bench: {args.channels} channels, {args.days} days, "
          f"{len(results)} runs (medians)")
    for key in results[0]:
        values = [r[key] for r in results if key in r]
        median = statistics.median(values)
        print(f"  {key}: {median:.2f}" if isinstance(median, float) else f"  {key}: {median}")
    print(f"ratio: {statistics.median(r['ratio guide / raw fetch'] for r in results):.1f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
