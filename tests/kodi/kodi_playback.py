"""Playback in the real Kodi: live channels (direct and transcoded), a finished recording with
seeks and commercial breaks, catchup through inputstream.ffmpegdirect, the input-stream setting."""

import json
import os
import socket
import time

from kodi_support import (MEDIA_CODEC, MEDIA_HEIGHT, MEDIA_WIDTH, Failure, check, kodi_time, log,
                          seconds_of, wait_for)

# Lines of Kodi's log that mean the stream could not be played at all.
OPEN_FAILURES = ("OpenInputStream - error opening", "Error creating demuxer",
                 "could not find codec parameters")
PLAYER_PROPERTIES = ["currentvideostream", "time", "totaltime", "speed", "canseek", "percentage"]


class LogWatch:
    """What Kodi logged since a mark."""

    def __init__(self, kodi):
        self.kodi = kodi
        self.offset = os.path.getsize(kodi.log_path)

    def text(self):
        with open(self.kodi.log_path, "rb") as source:
            source.seek(self.offset)
            return source.read().decode("utf-8", errors="replace")


def journal_lines(path):
    with open(path, encoding="utf-8") as source:
        return [json.loads(line) for line in source if line.strip()]


def channel_id(channels, name):
    found = [c["channelid"] for c in channels if c["label"] == name]
    check(found, f"Kodi lists no channel {name!r}")
    return found[0]


def player_properties(kodi, playerid):
    return kodi.rpc.call("Player.GetProperties", {"playerid": playerid,
                                                  "properties": PLAYER_PROPERTIES})


def start_playing(kodi, item, what, timeout=90):
    """Opens the item and waits until Kodi shows a video stream; fails early on an open error."""
    watch = LogWatch(kodi)
    opened = time.monotonic()
    try:
        kodi.rpc.call("Player.Open", {"item": item}, timeout=timeout)
    except (TimeoutError, socket.timeout):
        # Kodi answers Player.Open once its dialogs are closed: name a question left open.
        if "Window Init (DialogConfirm.xml)" in watch.text():
            raise Failure(f"{what}: Kodi asks the user a question instead of playing")
        raise Failure(f"{what}: Kodi did not answer Player.Open within {timeout} s")
    log(f"{what}: Player.Open answered after {time.monotonic() - opened:.1f} s")

    def playing():
        kodi.alive()
        for failure in OPEN_FAILURES:
            if failure in watch.text():
                raise Failure(f"{what}: Kodi could not play it ({failure!r} in its log)")
        video = [p for p in kodi.rpc.call("Player.GetActivePlayers") if p["type"] == "video"]
        if not video:
            return None
        properties = player_properties(kodi, video[0]["playerid"])
        stream = properties.get("currentvideostream") or {}
        return (video[0]["playerid"], properties) if stream.get("codec") else None

    playerid, properties = wait_for(f"{what} playing in Kodi", playing, timeout, interval=0.5)
    return playerid, properties, watch


def check_video_and_time(kodi, playerid, properties, what, figures):
    stream = properties["currentvideostream"]
    check((stream["codec"], stream["width"], stream["height"]) ==
          (MEDIA_CODEC, MEDIA_WIDTH, MEDIA_HEIGHT),
          f"{what}: Kodi plays {stream['codec']} {stream['width']}x{stream['height']}, "
          f"the media is {MEDIA_CODEC} {MEDIA_WIDTH}x{MEDIA_HEIGHT}")
    begin = seconds_of(properties["time"])
    started = time.monotonic()
    wait_for(f"{what}: playback time advancing",
             lambda: seconds_of(player_properties(kodi, playerid)["time"]) >= begin + 2.0, 60,
             interval=0.5)
    figures[f"{what}: 2 s of playback took (s)"] = round(time.monotonic() - started, 1)


def stop_playing(kodi, playerid):
    kodi.rpc.call("Player.Stop", {"playerid": playerid})
    wait_for("Kodi to stop playing",
             lambda: kodi.alive() and not kodi.rpc.call("Player.GetActivePlayers"), 30,
             interval=0.5)


def play_live(kodi, channels, name, what, figures):
    """Plays a channel: the right video stream, the time advancing. Returns the log it made."""
    playerid, properties, watch = start_playing(kodi, {"channelid": channel_id(channels, name)},
                                                what)
    check_video_and_time(kodi, playerid, properties, what, figures)
    stop_playing(kodi, playerid)
    return watch.text()


def addon_stream_url_line(log_text):
    lines = [line for line in log_text.splitlines()
             if "GetChannelStreamProperties - Stream URL:" in line]
    check(lines, "the add-on logged no stream URL")
    return lines[-1]


def play_live_channels(kodi, channels, figures, direct_name, transcoded_name, label):
    """A direct-stream channel and a transcoded (HLS) channel."""
    text = play_live(kodi, channels, direct_name, f"{label} direct {direct_name}", figures)
    check("/LiveTv/LiveStreamFiles/" in addon_stream_url_line(text),
          f"{direct_name} was not played as a direct stream")
    text = play_live(kodi, channels, transcoded_name, f"{label} transcoded {transcoded_name}",
                     figures)
    check(".m3u8" in addon_stream_url_line(text), f"{transcoded_name} was not played by HLS")
    return text


def seek_and_read(kodi, playerid, value, expected, what, tolerance=5.0):
    kodi.rpc.call("Player.Seek", {"playerid": playerid, "value": value})

    def settled():
        position = seconds_of(player_properties(kodi, playerid)["time"])
        return position if expected - tolerance <= position <= expected + 3 * tolerance else None

    return wait_for(f"{what}: the position after the seek near {expected:.0f} s", settled, 60,
                    interval=0.5)


def play_recording(kodi, recordings_with_breaks, title, figures):
    """A finished recording: plays, seeks to 50 % and to a time; with the commercial-break
    settings on, both breaks reach Kodi and a seek into the first lands after it."""
    found = kodi.rpc.call("PVR.GetRecordings", {"properties": ["title"]}).get("recordings", [])
    recording = next((r for r in found if r["title"] == title), None)
    check(recording, f"Kodi lists no recording {title!r}")
    playerid, properties, watch = start_playing(kodi, {"recordingid": recording["recordingid"]},
                                                f"recording {title}")
    check_video_and_time(kodi, playerid, properties, f"recording {title}", figures)
    total = seconds_of(player_properties(kodi, playerid)["totaltime"])
    check(total > 600, f"recording {title}: Kodi's total time is {total} s")
    check(player_properties(kodi, playerid)["canseek"], f"recording {title}: not seekable")

    half = seek_and_read(kodi, playerid, {"percentage": 50}, total / 2, "seek to 50 %")
    figures["recording: position after seek to 50 % (s)"] = round(half, 1)
    # A time between the two breaks.
    breaks = recordings_with_breaks
    target = (breaks[0][1] + breaks[1][0]) / 2
    hours, rest = divmod(int(target), 3600)
    at = seek_and_read(kodi, playerid, {"time": {"hours": hours, "minutes": rest // 60,
                                                 "seconds": rest % 60, "milliseconds": 0}},
                       target, "seek to a time")
    figures["recording: position after seek to a time (s)"] = round(at, 1)

    # Kodi logs each break it was given: "Added break [hh:mm:ss.mmm - hh:mm:ss.mmm]".
    def clock(seconds):
        return time.strftime("%H:%M:%S", time.gmtime(seconds))

    text = watch.text()
    for start, end in breaks:
        check(f"Added break [{clock(start)}" in text and f" - {clock(end)}" in text,
              f"Kodi's log does not show the commercial break {clock(start)} - {clock(end)}")
    figures["recording: commercial breaks in Kodi's log"] = len(breaks)

    # Into the first break: Kodi skips to its end.
    start, end = breaks[0]
    into = start + 30
    hours, rest = divmod(int(into), 3600)
    kodi.rpc.call("Player.Seek", {"playerid": playerid,
                                  "value": {"time": {"hours": hours, "minutes": rest // 60,
                                                     "seconds": rest % 60, "milliseconds": 0}}})
    landed = wait_for("the seek into a commercial break to land after it",
                      lambda: (lambda p: p if p >= end else None)(
                          seconds_of(player_properties(kodi, playerid)["time"])), 60,
                      interval=0.5)
    figures["recording: seek into a break landed at (s)"] = round(landed, 1)
    check(landed < end + 60, f"the seek into the break landed at {landed} s, far past its end")
    stop_playing(kodi, playerid)


def play_catchup(kodi, channels, name, figures):
    """A past programme of a catchup channel of the playlist, through inputstream.ffmpegdirect."""
    now = time.time()
    chid = channel_id(channels, name)

    def past_broadcast():
        kodi.alive()
        found = kodi.rpc.call("PVR.GetBroadcasts", {"channelid": chid,
                                                    "properties": ["title", "starttime",
                                                                   "endtime"]})
        past = [b for b in found.get("broadcasts", []) if "broadcastid" in b
                and now - 20 * 3600 < kodi_time(b["starttime"]) and kodi_time(b["endtime"]) < now]
        return past[-1] if past else None

    broadcast = wait_for(f"a past programme of {name} in Kodi's guide", past_broadcast, 60,
                         interval=1)
    what = f"catchup of {broadcast['title']!r} on {name}"
    playerid, properties, watch = start_playing(kodi, {"broadcastid": broadcast["broadcastid"]},
                                                what)
    check_video_and_time(kodi, playerid, properties, what, figures)
    text = watch.text()
    check("EPG catchup for" in text, f"{what}: the add-on did not prepare a catchup stream")
    check("inputstream.ffmpegdirect" in text, f"{what}: not played by inputstream.ffmpegdirect")
    stop_playing(kodi, playerid)


def play_with_user_agent(kodi, channels, name, journal, user_agent, figures):
    """A playlist channel plays its own URL with the playlist's user agent."""
    playerid, properties, _ = start_playing(kodi, {"channelid": channel_id(channels, name)},
                                            f"playlist channel {name}")
    stop_playing(kodi, playerid)
    agents = {line["userAgent"] for line in journal_lines(journal)
              if line["path"].startswith("/live/") and line["path"].endswith(".ts")}
    check(user_agent in agents, f"{name}: the provider saw the user agents {sorted(agents)}")
    figures[f"playlist channel {name}: user agent"] = user_agent


def uses_input_stream(log_text, addon_id):
    return f"AddOnLog: {addon_id}" in log_text or f"{addon_id}:" in log_text
