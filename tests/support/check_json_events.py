#!/usr/bin/env python3
"""Checks the standard output of one kelvane-cli --json run.

Usage: check_json_events.py JSON_OUT STATUS [TEXT_OUT TEXT_ERR] [STEP SITE]
  Every line must be one JSON object with a known event; the last line, and
  only it, the result, whose status is STATUS (the process's). With TEXT_OUT
  and TEXT_ERR (the same run without --json; "-" to skip): the log events
  carry exactly the lines of TEXT_OUT and the box and notice events those of
  TEXT_ERR, in order.
  With STEP and SITE: the result names that failed step and site code
  ("-" for none), and a failed step comes with advice: the log's last
  line, the one that says what to do; a result of status 0 has none. Each
  progress event has remainingMs: null until the pace is known, then a
  number of milliseconds. Progress follows the device and only grows; each event
  comes after a report was taken, so its bytes are more than none and no
  more than the total; a full bar has written every byte. Prints what is
  wrong and exits 1.
"""
import sys

from json_lines import read_events

EVENTS = {"log", "progress", "elapsed", "box", "notice", "device", "result"}


def main(argv):
    path, status = argv[1], int(argv[2])
    text_out = argv[3] if len(argv) > 4 else "-"
    text_err = argv[4] if len(argv) > 4 else "-"
    expected_failure = argv[5:7] if len(argv) > 6 else None
    problems = []
    events = read_events(path, EVENTS, problems)
    results = [e for e in events if e["event"] == "result"]
    if len(results) != 1:
        problems.append(f"{len(results)} results, expected one")
    elif events[-1]["event"] != "result":
        problems.append("the result is not the last line")
    else:
        result = results[0]
        if result.get("status") != status:
            problems.append(f"result status {result.get('status')}, process {status}")
        if expected_failure:
            step, site = expected_failure
            got = (result.get("step", "-"), str(result.get("siteCode", "-")))
            if got[1] == "None":
                got = (got[0], "-")
            if got != (step, site):
                problems.append(f"result step and site code {got}, expected {(step, site)}")
            logged = [e["text"] for e in events if e["event"] == "log"]
            if step != "-" and (not logged or result.get("advice") != logged[-1]):
                problems.append(f"result advice {result.get('advice')!r}, expected the log's "
                                f"last line {logged[-1:]}")
        if status == 0 and "advice" in result:
            problems.append(f"advice {result['advice']!r} after a success")

    def lines_of(name):
        with open(name, encoding="utf-8") as stream:
            return stream.read().splitlines()

    if text_out != "-":
        logged = [e["text"] for e in events if e["event"] == "log"]
        if logged != lines_of(text_out):
            problems.append(f"log events {logged[-4:]} differ from the text run's log")
    if text_err != "-":
        said = [e["text"] for e in events if e["event"] in ("box", "notice")]
        if said != lines_of(text_err):
            problems.append(f"box and notice events {said} differ from the text run's")

    seen_device = False
    last = (-1, -1)
    for event in events:
        if event["event"] == "device":
            seen_device = True
        elif event["event"] == "progress":
            if not seen_device:
                problems.append("progress before the device")
            now = (event["position"], event["bytes"])
            if event["position"] == 0:
                last = (-1, -1)
            if now[0] <= last[0] or now[1] < last[1]:
                problems.append(f"progress went from {last} to {now}")
            if not 0 < event["bytes"] <= event["total"]:
                problems.append(f"progress at {now} with {event['bytes']} of {event['total']} bytes")
            left = event.get("remainingMs", "missing")
            if left is not None and (not isinstance(left, int) or left < 0):
                problems.append(f"progress at {now} with remainingMs {left!r}")
            if event["position"] == 1000 and event["bytes"] != event["total"]:
                problems.append(f"a full bar with {event['bytes']} of {event['total']} bytes")
            last = now

    for problem in problems:
        print(f"{path}: {problem}")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
