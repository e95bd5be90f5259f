#!/usr/bin/env python3
"""What a configuration document and the image made from it hold, for the
end-to-end tests: the tests' own reading of the document, so that what they
expect does not come from the programs they test. One value a line, in this
order (checks.sh's configured_device reads them):

Usage: configured_device.py CONFIG.xml [IMAGE]
  device_name     the <deviceName>
  device_ids      vvvv:pppp, as the updater and kelvane-sim print them
  title           the window's title: "NAME Updater VVERSION"
  timeout_ms      the <timeout>, retry_count the <retryCount>
  data_base       the first section's device address, where its data reports begin
  factory_version the virtual device's factory version (01.0A in every
                  section's version field) as the log shows it
  image_version   with IMAGE: the image's version (each section's verLen bytes
                  at its verAddr) as the log shows it; without, empty
"""
import sys
import xml.etree.ElementTree as ElementTree


def number(text):
    return int(text, 16) if text.startswith("0x") else int(text)


def version_text(fields):
    return ".".join("%02X" % byte for field in fields for byte in field)


def main(arguments):
    root = ElementTree.parse(arguments[0]).getroot()
    sections = root.findall("./bin/section")
    lengths = [int(section.get("verLen")) for section in sections]
    facts = {
        "device_name": root.findtext("deviceName"),
        "device_ids": "%04x:%04x" % (number(root.findtext("vid")), number(root.findtext("pid"))),
        "title": "%s Updater V%s" % (root.findtext("deviceName"), root.get("version")),
        "timeout_ms": int(root.findtext("debug/timeout")),
        "retry_count": int(root.findtext("debug/retryCount")),
        "data_base": number(sections[0].get("mcuStartAddr")),
        "factory_version": version_text(([0x01, 0x0A] + [0] * length)[:length] for length in lengths),
    }
    facts["image_version"] = ""
    if len(arguments) > 1:
        with open(arguments[1], "rb") as file:
            image = file.read()
        facts["image_version"] = version_text(
            image[number(s.get("verAddr")):number(s.get("verAddr")) + length]
            for s, length in zip(sections, lengths))
    for value in facts.values():
        print(value)


if __name__ == "__main__":
    main(sys.argv[1:])
