"""What the session bus's StatusNotifierWatcher holds: the items registered
with it and, for the first, its tooltip and how many of its icon's pixels
are the badge's red. Prints one JSON object. Run with Debian's python3."""
import json
import sys

import dbus

WATCHER = "org.kde.StatusNotifierWatcher"
ITEM = "org.kde.StatusNotifierItem"

bus = dbus.SessionBus()
out = {"watcher": False, "items": [], "tooltip": "", "red": 0, "icon": 0}
if WATCHER in bus.list_names():
    out["watcher"] = True
    props = dbus.Interface(bus.get_object(WATCHER, "/StatusNotifierWatcher"),
                           "org.freedesktop.DBus.Properties")
    items = [str(i) for i in props.Get(WATCHER, "RegisteredStatusNotifierItems")]
    out["items"] = items
    if items:
        service, _, path = items[0].partition("/")
        item = dbus.Interface(bus.get_object(service, "/" + path),
                              "org.freedesktop.DBus.Properties")
        tip = item.Get(ITEM, "ToolTip")
        out["tooltip"] = str(tip[2]) + "\n" + str(tip[3])
        pixmaps = item.Get(ITEM, "IconPixmap")
        if pixmaps:
            width, height, data = max(pixmaps, key=lambda p: int(p[0]))
            out["icon"] = int(width)
            raw = bytes(data)
            # ARGB32 in network byte order.
            for i in range(0, len(raw) - 3, 4):
                a, r, g, b = raw[i], raw[i + 1], raw[i + 2], raw[i + 3]
                if a > 200 and r > 180 and g < 60 and b < 60:
                    out["red"] += 1
json.dump(out, sys.stdout)
