#!/usr/bin/python3
"""Stand-ins for the desktop services the program talks to, for its real-program tests.

  fake_desktop.py serve LOG          owns org.kde.StatusNotifierWatcher and
                                     org.freedesktop.Notifications on the session bus and appends
                                     one JSON line per event to LOG ("ready" first)
  fake_desktop.py tray               prints the registered tray item's properties as JSON
  fake_desktop.py activate BUTTON    clicks the tray item: left, middle or right
  fake_desktop.py window TITLE       prints the X window with that title as JSON (or null)
  fake_desktop.py geometry TITLE     prints {"x", "y", "width", "height"} of that window, its place
                                     on the screen, as JSON (or null)
  fake_desktop.py frame TITLE        prints {"x", "y", "width", "height"} of that window's frame,
                                     the window that a window manager made around it (the window
                                     itself without one), its borders included, as JSON (or null)
  fake_desktop.py close TITLE        sends WM_DELETE_WINDOW to that window
  fake_desktop.py close-id ID        sends WM_DELETE_WINDOW to the window with that X id (0x...)
  fake_desktop.py box ID             prints {"exists", "viewable", "focused"} of the window with
                                     that X id: whether it is still there, mapped and viewable,
                                     and whether it (or a window inside it) holds the input focus
  fake_desktop.py key ID KEYSYM [alt] sends a press and release of that key (X keysym name, such
                                     as Return), with Alt held when asked, to the window with
                                     that X id

Environment: FAKE_NOTIFY_MARKUP=1 makes the notification server announce "body-markup";
FAKE_NO_WATCHER=1 leaves the tray watcher out, FAKE_NO_NOTIFY=1 the notification server.
"""
import json
import os
import sys

WATCHER = "org.kde.StatusNotifierWatcher"
NOTIFY = "org.freedesktop.Notifications"
ITEM_INTERFACE = "org.kde.StatusNotifierItem"
WATCHER_XML = """<!DOCTYPE node PUBLIC "-//freedesktop//DTD D-BUS Object Introspection 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd">
<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
  <interface name="org.freedesktop.DBus.Properties">
    <method name="Get"><arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="GetAll"><arg type="s" direction="in"/><arg type="a{sv}" direction="out"/></method>
  </interface>
  <interface name="org.freedesktop.DBus.Introspectable">
    <method name="Introspect"><arg type="s" direction="out"/></method>
  </interface>
</node>
"""


def serve(log_path):
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    log = open(log_path, "a", buffering=1)

    def record(kind, **fields):
        log.write(json.dumps({"kind": kind, **fields}) + "\n")

    class Watcher(dbus.service.Object):
        def __init__(self):
            self.items = []
            super().__init__(bus, "/StatusNotifierWatcher")

        @dbus.service.method(WATCHER, in_signature="s", sender_keyword="sender")
        def RegisterStatusNotifierItem(self, service, sender=None):
            # Qt passes its own bus name; a path alone means "on the sender's connection".
            name = service if not service.startswith("/") else sender
            self.items.append(name)
            record("tray-registered", service=name)
            self.StatusNotifierItemRegistered(name)

        @dbus.service.method(WATCHER, in_signature="s")
        def RegisterStatusNotifierHost(self, service):
            pass

        @dbus.service.signal(WATCHER, signature="s")
        def StatusNotifierItemRegistered(self, service):
            pass

        @dbus.service.signal(WATCHER, signature="s")
        def StatusNotifierItemUnregistered(self, service):
            pass

        @dbus.service.signal(WATCHER, signature="")
        def StatusNotifierHostRegistered(self):
            pass

        @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="ss", out_signature="v")
        def Get(self, interface, prop):
            return self.GetAll(interface)[prop]

        @dbus.service.method(dbus.PROPERTIES_IFACE, in_signature="s", out_signature="a{sv}")
        def GetAll(self, interface):
            return {
                "RegisteredStatusNotifierItems": dbus.Array(self.items, signature="s"),
                "IsStatusNotifierHostRegistered": dbus.Boolean(True),
                "ProtocolVersion": dbus.Int32(0),
            }

        @dbus.service.method("com.quorvelt.FakeDesktop", out_signature="as")
        def Items(self):
            return self.items

        # Qt reads the watcher's properties through its introspection data, which dbus-python
        # would write without them.
        @dbus.service.method(dbus.INTROSPECTABLE_IFACE, out_signature="s")
        def Introspect(self):
            return WATCHER_XML

    class Notifications(dbus.service.Object):
        def __init__(self):
            self.next_id = 1
            super().__init__(bus, "/org/freedesktop/Notifications")

        @dbus.service.method(NOTIFY, out_signature="as")
        def GetCapabilities(self):
            record("capabilities")
            caps = ["body", "actions"]
            if os.environ.get("FAKE_NOTIFY_MARKUP") == "1":
                caps.append("body-markup")
            return caps

        @dbus.service.method(NOTIFY, in_signature="susssasa{sv}i", out_signature="u")
        def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
            record("notification", app_name=str(app_name), summary=str(summary), body=str(body))
            self.next_id += 1
            return self.next_id - 1

        @dbus.service.method(NOTIFY, in_signature="u")
        def CloseNotification(self, notification_id):
            pass

        @dbus.service.method(NOTIFY, out_signature="ssss")
        def GetServerInformation(self):
            return ("fake-desktop", "quorvelt-tests", "1", "1.2")

    keep = []
    if os.environ.get("FAKE_NO_WATCHER") != "1":
        keep.append(dbus.service.BusName(WATCHER, bus))
        keep.append(Watcher())
    if os.environ.get("FAKE_NO_NOTIFY") != "1":
        keep.append(dbus.service.BusName(NOTIFY, bus))
        keep.append(Notifications())
    record("ready")
    GLib.MainLoop().run()


def tray_item():
    import dbus
    bus = dbus.SessionBus()
    watcher = bus.get_object(WATCHER, "/StatusNotifierWatcher")
    items = watcher.Items(dbus_interface="com.quorvelt.FakeDesktop")
    if not items:
        return None, None
    return bus, bus.get_object(items[-1], "/StatusNotifierItem")


def tray():
    bus, item = tray_item()
    if item is None:
        print("null")
        return
    props = item.GetAll(ITEM_INTERFACE, dbus_interface="org.freedesktop.DBus.Properties")
    tooltip = props.get("ToolTip")
    out = {
        "title": str(props.get("Title", "")),
        "status": str(props.get("Status", "")),
        "tooltip_title": str(tooltip[2]) if tooltip is not None else None,
        "tooltip_text": str(tooltip[3]) if tooltip is not None else None,
        "icon_sizes": [[int(p[0]), int(p[1])] for p in props.get("IconPixmap", [])],
    }
    print(json.dumps(out))


def activate(button):
    bus, item = tray_item()
    if item is None:
        sys.exit("no tray item")
    method = {"left": "Activate", "middle": "SecondaryActivate", "right": "ContextMenu"}[button]
    item.get_dbus_method(method, ITEM_INTERFACE)(10, 10)


def find_window(display, title):
    root = display.screen().root
    pending = [root]
    while pending:
        window = pending.pop()
        try:
            name = window.get_wm_name()
            if name == title or (isinstance(name, bytes) and name.decode("utf-8", "replace") == title):
                return window
            pending.extend(window.query_tree().children)
        except Exception:
            continue
    return None


def window(title):
    from Xlib import X, display as xdisplay
    display = xdisplay.Display()
    found = find_window(display, title)
    if found is None:
        print("null")
        return
    geometry = found.get_geometry()
    attributes = found.get_attributes()
    print(json.dumps({"width": geometry.width, "height": geometry.height,
                      "mapped": attributes.map_state == X.IsViewable}))


def geometry(title):
    from Xlib import display as xdisplay
    display = xdisplay.Display()
    found = find_window(display, title)
    if found is None:
        print("null")
        return
    shape = found.get_geometry()
    place = found.translate_coords(display.screen().root, 0, 0)
    print(json.dumps({"x": -place.x, "y": -place.y, "width": shape.width, "height": shape.height}))


def frame(title):
    from Xlib import display as xdisplay
    display = xdisplay.Display()
    root = display.screen().root
    found = find_window(display, title)
    if found is None:
        print("null")
        return
    while True:
        parent = found.query_tree().parent
        if parent is None or parent.id == root.id:
            break
        found = parent
    shape = found.get_geometry()
    border = shape.border_width
    print(json.dumps({"x": shape.x, "y": shape.y, "width": shape.width + 2 * border,
                      "height": shape.height + 2 * border}))


def close(title):
    from Xlib import display as xdisplay
    display = xdisplay.Display()
    found = find_window(display, title)
    if found is None:
        sys.exit("no window titled " + title)
    send_delete(display, found)


def close_id(window_id):
    from Xlib import display as xdisplay
    display = xdisplay.Display()
    send_delete(display, display.create_resource_object("window", int(window_id, 16)))


def box(window_id):
    from Xlib import X, error, display as xdisplay
    display = xdisplay.Display()
    target = display.create_resource_object("window", int(window_id, 16))
    try:
        viewable = target.get_attributes().map_state == X.IsViewable
    except error.BadWindow:
        print(json.dumps({"exists": False, "viewable": False, "focused": False}))
        return
    focus = display.get_input_focus().focus
    focused = False
    # The focus may sit on a window inside the box; walk up to the root.
    while isinstance(focus, type(target)) and focus.id != display.screen().root.id:
        if focus.id == target.id:
            focused = True
            break
        try:
            focus = focus.query_tree().parent
        except error.BadWindow:
            break
    print(json.dumps({"exists": True, "viewable": viewable, "focused": focused}))


def settle(display):
    # A round trip, so that the server has carried out every request sent before it. Flushed
    # only, requests still unread when this process exits and its connection closes may be
    # dropped: on a loaded machine one key of two, or the close, never reached the program.
    display.sync()


def send_delete(display, found):
    from Xlib import X, protocol
    protocols = display.intern_atom("WM_PROTOCOLS")
    delete = display.intern_atom("WM_DELETE_WINDOW")
    event = protocol.event.ClientMessage(window=found, client_type=protocols,
                                         data=(32, [delete, X.CurrentTime, 0, 0, 0]))
    found.send_event(event, event_mask=X.NoEventMask)
    settle(display)


def key(window_id, keysym_name, modifier=None):
    from Xlib import X, XK, display as xdisplay, protocol
    display = xdisplay.Display()
    target = display.create_resource_object("window", int(window_id, 16))
    keysym = XK.string_to_keysym(keysym_name)
    if keysym == 0:
        sys.exit("no keysym " + keysym_name)
    code = display.keysym_to_keycode(keysym)
    root = display.screen().root
    state = {None: 0, "alt": X.Mod1Mask}[modifier]
    for kind, mask in ((protocol.event.KeyPress, X.KeyPressMask), (protocol.event.KeyRelease, X.KeyReleaseMask)):
        event = kind(time=X.CurrentTime, root=root, window=target, same_screen=1, child=X.NONE,
                     root_x=0, root_y=0, event_x=0, event_y=0, state=state, detail=code)
        target.send_event(event, event_mask=mask, propagate=True)
    settle(display)


if __name__ == "__main__":
    command, *rest = sys.argv[1:]
    {"serve": serve, "tray": tray, "activate": activate, "window": window, "geometry": geometry,
     "frame": frame, "close": close,
     "close-id": close_id, "box": box, "key": key}[command](*rest)
