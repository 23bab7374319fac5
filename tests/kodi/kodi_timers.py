"""Recording actions in the real Kodi against the same actions through pvrhost: an instant
recording (PVR.Record on a channel) and a series rule from a guide entry (PVR.AddTimer with
timerrule), compared by the request bodies the simulated server received."""

import json
import time
import urllib.request

from kodi_playback import channel_id, journal_lines
from kodi_support import Failure, check, kodi_time, log, server_get, wait_for

TIMER_PROPERTIES = ["title", "starttime", "endtime", "istimerrule", "channelid", "startmargin",
                    "endmargin", "weekdays", "preventduplicateepisodes", "startanytime", "state"]


def posted(journal, path, after):
    """The bodies POSTed to path since the journal's line `after`."""
    return [json.loads(line["body"]) for line in journal_lines(journal)[after:]
            if line["method"] == "POST" and line["path"] == path]


def journal_length(journal):
    return len(journal_lines(journal))


def body_differences(kodi_body, host_body):
    keys = sorted(set(kodi_body) | set(host_body))
    return [f"{key}: Kodi {kodi_body.get(key)!r}, pvrhost {host_body.get(key)!r}" for key in keys
            if kodi_body.get(key) != host_body.get(key)]


def listed_on_server(base_url, token, kind):
    """What the server lists (cancelled timers left out)."""
    return [item for item in server_get(base_url, token, f"/LiveTv/{kind}")["Items"]
            if item.get("Status") != "Cancelled"]


def delete_item(base_url, token, kind, item_id):
    request = urllib.request.Request(
        f"{base_url}/LiveTv/{kind}/{item_id}", method="DELETE",
        headers={"Authorization": f'MediaBrowser Client="kodi-e2e", Device="test", '
                                  f'DeviceId="kodi-e2e", Version="1", Token="{token}"'})
    urllib.request.urlopen(request, timeout=60).close()


def host_broadcast_uid(pvrhost_json, channel_uid, start):
    guide = pvrhost_json("epg", str(channel_uid), "--start", str(start - 60), "--end",
                         str(start + 60))
    for entry in guide["entries"]:
        if entry["startTime"] == start:
            return entry["uniqueBroadcastId"]
    raise Failure(f"pvrhost shows no guide entry at {start} on channel {channel_uid}")


def compare_record_actions(kodi, channels, pvrhost_json, journal, base_url, token, figures,
                           record_channel, rule_channel):
    rpc = kodi.rpc
    uids = {c["channelid"]: c["uniqueid"] for c in channels}

    # The record button on a channel: Kodi records the programme on air.
    mark = journal_length(journal)
    chid = channel_id(channels, record_channel)
    rpc.call("PVR.Record", {"record": True, "channel": chid})
    kodi_body = wait_for("the instant recording's request on the server",
                         lambda: (posted(journal, "/LiveTv/Timers", mark) or [None])[-1], 90)

    def kodi_timer(rule):
        found = rpc.call("PVR.GetTimers", {"properties": TIMER_PROPERTIES}).get("timers", [])
        return next((t for t in found if t["channelid"] == chid and t["istimerrule"] == rule
                     and t["title"] == kodi_body.get("Name", t["title"])), None)

    timer = wait_for("the instant recording in Kodi", lambda: kodi_timer(False), 90, interval=0.5)
    start = kodi_time(timer["starttime"])
    # Kodi's timer goes, so that pvrhost can make the same one.
    for item in listed_on_server(base_url, token, "Timers"):
        if (item.get("Name"), item.get("ChannelId")) == (kodi_body.get("Name"),
                                                         kodi_body.get("ChannelId")):
            delete_item(base_url, token, "Timers", item["Id"])
    broadcast = host_broadcast_uid(pvrhost_json, uids[chid], start)
    mark = journal_length(journal)
    pvrhost_json("add-timer", "--type", "1", "--channel", str(uids[chid]), "--epg",
                 str(broadcast), "--before", str(timer["startmargin"]), "--after",
                 str(timer["endmargin"]))
    host_body = (posted(journal, "/LiveTv/Timers", mark) or [None])[-1]
    check(host_body, "pvrhost's timer request did not reach the server")
    differences = body_differences(kodi_body, host_body)
    check(not differences, "instant recording: Kodi's and pvrhost's requests differ:\n  "
          + "\n  ".join(differences))
    figures["instant recording: request fields compared"] = len(kodi_body)

    # A series rule from a guide entry a few hours ahead.
    rule_chid = channel_id(channels, rule_channel)
    now = time.time()
    found = rpc.call("PVR.GetBroadcasts", {"channelid": rule_chid,
                                           "properties": ["title", "starttime", "hastimer"]})
    broadcast = next((b for b in found.get("broadcasts", []) if "broadcastid" in b
                      and kodi_time(b["starttime"]) > now + 3 * 3600 and not b.get("hastimer")),
                     None)
    check(broadcast, f"no future programme on {rule_channel} to make a series rule from")
    mark = journal_length(journal)
    rpc.call("PVR.AddTimer", {"broadcastid": broadcast["broadcastid"], "timerrule": True})
    kodi_body = wait_for("the series rule's request on the server",
                         lambda: (posted(journal, "/LiveTv/SeriesTimers", mark) or [None])[-1], 90)

    def kodi_rule():
        found = rpc.call("PVR.GetTimers", {"properties": TIMER_PROPERTIES}).get("timers", [])
        # The demo's own rule may carry the same title on another channel.
        return next((t for t in found if t["istimerrule"] and t["title"] == broadcast["title"]
                     and t["channelid"] == rule_chid), None)

    rule = wait_for("the series rule in Kodi", kodi_rule, 90, interval=0.5)
    for item in listed_on_server(base_url, token, "SeriesTimers"):
        if item.get("Name") == kodi_body.get("Name"):
            delete_item(base_url, token, "SeriesTimers", item["Id"])
    start = kodi_time(broadcast["starttime"])
    uid = host_broadcast_uid(pvrhost_json, uids[rule_chid], start)
    # The series-rule type has no margins: the server's defaults apply.
    arguments = ["add-timer", "--type", "3", "--channel", str(uids[rule_chid]), "--epg", str(uid)]
    weekdays = rule.get("weekdays") or []
    if weekdays:
        arguments += ["--weekdays", ",".join(day[:3].capitalize() for day in weekdays)]
    if rule.get("preventduplicateepisodes"):
        arguments.append("--new-only")
    mark = journal_length(journal)
    pvrhost_json(*arguments)
    host_body = (posted(journal, "/LiveTv/SeriesTimers", mark) or [None])[-1]
    check(host_body, "pvrhost's series rule request did not reach the server")
    differences = body_differences(kodi_body, host_body)
    if differences:
        log("series rule: Kodi " + json.dumps(kodi_body) + "\n pvrhost " + json.dumps(host_body))
    check(not differences, "series rule: Kodi's and pvrhost's requests differ:\n  "
          + "\n  ".join(differences))
    figures["series rule: request fields compared"] = len(kodi_body)
