"""The JSON lines that kelvane-cli writes with --json, for the checks."""
import json


def read_events(path, known, problems):
    """Each line of the file as an object whose "event" is one of `known`;
    each line that is not is told in `problems` and left out."""
    events = []
    with open(path, "rb") as stream:
        for number, raw in enumerate(stream, 1):
            try:
                event = json.loads(raw.decode("utf-8"))
            except (UnicodeDecodeError, json.JSONDecodeError) as error:
                problems.append(f"line {number} is no JSON: {error}: {raw!r}")
                continue
            if not isinstance(event, dict) or event.get("event") not in known:
                problems.append(f"line {number} is no known event: {raw!r}")
                continue
            events.append(event)
    return events
