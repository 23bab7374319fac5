"""The line-up, guide, recordings and timers as the real Kodi shows them, against the server and
against what pvrhost reads from the add-on."""

import time

from kodi_support import check, iso_time, kodi_time, server_get, wait_for


def check_group(what, found, expected):
    """The channels of one group as Kodi lists them against those it should hold, in any
    order. Returns how many were compared."""
    found, expected = sorted(found), sorted(expected)
    check(found == expected, f"{what}: Kodi lists {found}, expected {expected}")
    return len(found)


def compare_lineup(kodi, pvrhost_json, base_url, token, user_id, server_channels, server_radio,
                   figures):
    """Channels, numbers, logos; the add-on's groups (the playlist's among them) with their
    members; the guide of a few channels. Returns Kodi's channels."""
    rpc = kodi.rpc
    channels = kodi.channels(count=len(server_channels),
                             properties=("channelnumber", "thumbnail", "uniqueid",
                                         "subchannelnumber"))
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

    # Radio stations in Kodi's radio section, and only there.
    radio_names = sorted(c["Name"] for c in server_radio)
    if radio_names:
        radio = kodi.channels(group="allradio", count=len(radio_names))
        check_group("the radio section", (c["label"] for c in radio), radio_names)
    figures["radio channels compared"] = len(radio_names)

    # Groups and their members: the add-on's, as our host reads them, against Kodi's.
    expected_groups = {g["groupName"] for g in pvrhost_json("groups")["groups"]
                       if not g.get("isRadio")}
    tv_uids = {c["uniqueid"] for c in channels}

    def kodi_groups():
        kodi.alive()
        found = rpc.call("PVR.GetChannelGroups", {"channeltype": "tv"})["channelgroups"]
        named = {g["label"]: g for g in found if g["label"] != "All channels"}
        return named if set(named) >= expected_groups else None

    groups = wait_for("Kodi's channel groups", kodi_groups, 60, interval=0.5)
    check(set(groups) == expected_groups,
          f"Kodi's groups {sorted(groups)}, the add-on's {sorted(expected_groups)}")
    members_compared = 0
    for name in sorted(expected_groups):
        # pvrhost lists a TV and a radio group of one name together; Kodi's TV group holds the
        # TV channels alone.
        expected = [m["channelUniqueId"] for m in pvrhost_json("members", name)["members"]
                    if m["channelUniqueId"] in tv_uids]
        found = rpc.call("PVR.GetChannels", {"channelgroupid": groups[name]["channelgroupid"],
                                             "properties": ["uniqueid"]}).get("channels", [])
        members_compared += check_group(f"group {name!r}", (c["uniqueid"] for c in found),
                                        expected)
    figures["groups compared"] = len(expected_groups)
    figures["group members compared"] = members_compared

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
            kodi.alive()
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
    return channels


def compare_recordings_and_timers(kodi, pvrhost_json, base_url, token, channels, figures):
    """Recordings and timers as Kodi shows them against our host's view and the server."""
    rpc, kodi_alive = kodi.rpc, kodi.alive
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
             lambda: broadcast["title"] in server_timer_names(), 90)

    def new_kodi_timer():
        kodi_alive()
        found = rpc.call("PVR.GetTimers", {"properties": ["title", "istimerrule"]})
        return next((t for t in found.get("timers", []) if t["title"] == broadcast["title"]
                     and not t["istimerrule"]), None)

    timer = wait_for("the new timer in Kodi", new_kodi_timer, 90, interval=0.5)
    rpc.call("PVR.DeleteTimer", {"timerid": timer["timerid"]})
    wait_for("the timer's deletion on the server",
             lambda: broadcast["title"] not in server_timer_names(), 90)
    figures["timer added and deleted"] = broadcast["title"]
