#!/usr/bin/python3
"""Types into the X display named by DISPLAY as a keyboard does, through the XTEST extension (the
server makes real key events, which reach the program through Qt like a user's keys).

Reads one command a line on stdin and answers one JSON line on stdout:
  focus TITLE   gives the input focus to the largest mapped window with that title
  key CHAR      presses and releases the key of that character (Shift held where the keymap
                needs it); answers {"sent": epoch ms just before the press}
  keysym NAME   the same for an X keysym name (BackSpace, Return)
"""
import json
import sys
import time

from Xlib import X, XK, display as xdisplay
from Xlib.ext import xtest

NAMES = {" ": "space", ":": "colon", ".": "period", "-": "minus", "_": "underscore", "/": "slash"}


def find(display, title):
    best = None
    pending = [display.screen().root]
    while pending:
        window = pending.pop()
        try:
            name = window.get_wm_name()
            if isinstance(name, bytes):
                name = name.decode("utf-8", "replace")
            if name == title and window.get_attributes().map_state == X.IsViewable:
                geometry = window.get_geometry()
                if best is None or geometry.width * geometry.height > best[0]:
                    best = (geometry.width * geometry.height, window)
            pending.extend(window.query_tree().children)
        except Exception:
            continue
    return best[1] if best else None


def press(display, keysym):
    code = display.keysym_to_keycode(keysym)
    if code == 0:
        raise ValueError("no key for keysym %d" % keysym)
    shift = display.keycode_to_keysym(code, 0) != keysym
    shift_code = display.keysym_to_keycode(XK.XK_Shift_L)
    sent = time.time() * 1000
    if shift:
        xtest.fake_input(display, X.KeyPress, shift_code)
    xtest.fake_input(display, X.KeyPress, code)
    xtest.fake_input(display, X.KeyRelease, code)
    if shift:
        xtest.fake_input(display, X.KeyRelease, shift_code)
    display.sync()
    return sent


def main():
    display = xdisplay.Display()
    for line in sys.stdin:
        command, _, argument = line.rstrip("\n").partition(" ")
        try:
            if command == "focus":
                window = find(display, argument)
                if window is None:
                    raise ValueError("no mapped window titled " + argument)
                window.raise_window()
                window.set_input_focus(X.RevertToParent, X.CurrentTime)
                display.sync()
                answer = {"ok": True}
            elif command == "key":
                keysym = XK.string_to_keysym(NAMES.get(argument, argument))
                answer = {"sent": press(display, keysym)}
            elif command == "keysym":
                answer = {"sent": press(display, XK.string_to_keysym(argument))}
            else:
                raise ValueError("unknown command " + command)
        except Exception as error:  # the caller reads the error as an answer
            answer = {"error": str(error)}
        sys.stdout.write(json.dumps(answer) + "\n")
        sys.stdout.flush()


if __name__ == "__main__":
    main()
