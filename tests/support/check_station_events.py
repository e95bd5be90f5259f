#!/usr/bin/env python3
"""Checks the standard output of one kelvane-cli station --json run.

Usage: check_station_events.py JSON_OUT STATUS RECORD
  Every line must be one JSON object with a known event; the last line, and
  only it, the result, whose status is STATUS (the process's) and whose
  counts are those of the record's outcomes. Every event of a device's turn
  carries its device: each turn's events begin with `started` and end with
  `record`, whose fields are the record file's line (RECORD, in the same
  order); in between, the log, progress and device events of that device
  alone, its progress only growing (the station's notices of a device may
  come outside its turns). Prints what is wrong and exits 1.
"""
import json
import sys

from json_lines import read_events

TURN_EVENTS = {"log", "progress", "elapsed", "box", "notice", "device"}
EVENTS = TURN_EVENTS | {"started", "record", "result"}
WELL = {"updated", "skipped"}


def main(argv):
    path, status, record_path = argv[1], int(argv[2]), argv[3]
    problems = []
    events = read_events(path, EVENTS, problems)
    with open(record_path, encoding="utf-8") as stream:
        record = [json.loads(line) for line in stream]

    results = [e for e in events if e["event"] == "result"]
    if len(results) != 1 or events[-1]["event"] != "result":
        problems.append(f"{len(results)} results, not one at the end")
    else:
        result = results[0]
        outcomes = [line["outcome"] for line in record]
        expected = {
            "status": status,
            "updated": outcomes.count("updated"),
            "skipped": outcomes.count("skipped"),
            "failed": sum(1 for o in outcomes if o not in WELL),
        }
        got = {key: result.get(key) for key in expected}
        if got != expected:
            problems.append(f"result {result}, expected {expected}")
        if "device" in result:
            problems.append("the result is tagged with a device")

    recorded = []
    turns = {}  # device: progress so far, while its turn lasts
    for event in events:
        kind, device = event["event"], event.get("device")
        if kind == "started":
            if device in turns:
                problems.append(f"{device} started twice at once")
            turns[device] = -1
        elif kind == "record":
            if device not in turns:
                problems.append(f"a record of {device}, which had not started")
            turns.pop(device, None)
            recorded.append({k: v for k, v in event.items() if k not in ("event", "device")})
        elif kind in TURN_EVENTS and device is not None:
            if device not in turns and kind != "notice":
                problems.append(f"a {kind} event of {device} outside its turn")
            elif kind == "progress":
                if event["position"] < turns[device]:
                    problems.append(f"{device}'s progress went back: {event}")
                turns[device] = event["position"]
            elif kind == "device" and event["location"] and event["location"] != device:
                problems.append(f"{device}'s session opened {event['location']}")
    if turns:
        problems.append(f"turns without a record: {sorted(turns)}")
    if recorded != record:
        problems.append(f"the record events {recorded} differ from the record {record}")

    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
