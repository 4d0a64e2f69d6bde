#!/usr/bin/python3
"""The wizard as a screen reader meets it: the program runs against the simulated speaker, its
accessibility tree is read over AT-SPI on every page and on a warning, and the switch is made
by the tree's own actions alone (as a screen reader's user would press the buttons).

Run inside a private session bus; it starts its own X server:
  dbus-run-session -- /usr/bin/python3 atspi_walk.py DORMANE FIRMWARE_DIR
"""
import os
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

WAIT = float(os.environ.get("ATSPI_WAIT", "20"))  # seconds for anything to appear

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL: " + what, flush=True)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


def nodes(node):
    """Every node below node that is on show, depth first."""
    for child in node:
        if child is None or not showing(child):
            continue
        yield child
        yield from nodes(child)


def wait_for(condition, what):
    end = time.monotonic() + WAIT
    while time.monotonic() < end:
        try:
            found = condition()
        except GLib.GError:
            # A node went away while the tree was read: the page is changing. Read it again.
            found = None
        if found:
            return found
        time.sleep(0.05)
    failures.append("never seen: " + what)
    print("FAIL: never seen: " + what, flush=True)
    return None


def application(process):
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is not None and app.get_process_id() == process.pid:
            return app
    return None


def windows(app):
    return [w for w in app if w is not None and showing(w)]


def find(app, role, name=None):
    for window in windows(app):
        for node in [window] + list(nodes(window)):
            if node.getRoleName() == role and (name is None or node.name == name):
                return node
    return None


def press(app, name):
    button = wait_for(lambda: find(app, "push button", name) or find(app, "radio button", name),
                      "the button " + name)
    if button is None:
        return
    action = button.queryAction()
    names = [action.getName(i) for i in range(action.nActions)]
    # A push button is pressed, an option toggled on.
    wanted = "Toggle" if button.getRoleName() == "radio button" else "Press"
    check(wanted in names, name + " offers " + wanted + ", not " + repr(names))
    action.doAction(names.index(wanted) if wanted in names else 0)


def heading(app):
    node = find(app, "heading")
    return node.name.strip() if node else None


# What a screen reader must find on every page and warning: every control on show named,
# texts as labels or headings, no picture on show.
NAMED = {"push button", "radio button", "label", "heading", "progress bar", "animation", "alert",
         "dialog"}


def check_tree(app, where):
    for window in windows(app):
        for node in [window] + list(nodes(window)):
            role = node.getRoleName()
            check(role != "image", where + ": a picture is shown to the screen reader")
            check(role != "filler", where + ": an unnamed filler")
            if role in NAMED:
                check(node.name != "", where + ": an unnamed " + role)


def start(program, scenario, home, base):
    env = dict(os.environ, QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1", QT_QPA_PLATFORM="xcb",
               XDG_DATA_HOME=home + "/data", XDG_STATE_HOME=home + "/state",
               XDG_CONFIG_HOME=home + "/config", TMPDIR=home)
    process = subprocess.Popen(
        [program, "--simulate=clock=virtual,eeprom-file=" + home + "/eeprom," + scenario,
         "--firmware-base-url", "file://" + base], env=env)
    app = wait_for(lambda: application(process), "the program on the accessibility bus")
    return process, app


def check_window_class(process):
    """Docks match a window to its desktop entry by the entry's StartupWMClass: the window's
    own class must be that name."""
    entry = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                         "org.dormane.dormane.desktop")
    wanted = None
    with open(entry) as f:
        for line in f:
            if line.startswith("StartupWMClass="):
                wanted = line.strip().split("=", 1)[1]
    check(wanted is not None, "the desktop entry names a StartupWMClass")
    if wanted is None:
        return
    found = subprocess.run(["xdotool", "search", "--all", "--pid", str(process.pid), "--class",
                            "^" + wanted + "$"], capture_output=True, text=True)
    check(found.stdout.strip() != "",
          "a window of the program has the class " + wanted + " (StartupWMClass)")


def switch(program, base):
    """A whole switch to "Enable" on a speaker running 8.03."""
    with tempfile.TemporaryDirectory() as home:
        process, app = start(program, "fw=0803", home, base)
        if app is None:
            process.kill()
            return
        wait_for(lambda: heading(app) == "Welcome to the Dormane", "the start page")
        check(find(app, "push button", "Close") is not None, "the close button is named Close")
        check_window_class(process)
        check_tree(app, "start page")
        press(app, "Start")
        wait_for(lambda: heading(app) == "Before proceeding, please make sure the following:",
                 "the prerequisites page")
        check_tree(app, "prerequisites page")
        press(app, "Next")
        wait_for(lambda: heading(app) == "Select auto-standby mode", "the mode page")
        check_tree(app, "mode page")
        enable = find(app, "radio button", "Enable Auto-Standby")
        disable = find(app, "radio button", "Disable Auto-Standby")
        check(enable is not None and disable is not None, "the options are radio buttons")
        if enable and disable:
            checked = pyatspi.STATE_CHECKED
            check(disable.getState().contains(checked), "8.03: Disable is checked")
            check(not enable.getState().contains(checked), "8.03: Enable is not checked")
            check(enable.description == "Speaker will go to standby when it is idle for 20 min",
                  "Enable is described by its text")
            press(app, "Enable Auto-Standby")
            wait_for(lambda: enable.getState().contains(checked), "Enable checked")
            check(not disable.getState().contains(checked), "Disable no longer checked")
        press(app, "Next")
        # The burn runs on the virtual clock: the progress page may be gone at once.
        bar = find(app, "progress bar")
        if bar is not None:
            check(bar.name.endswith("%"), "the progress bar is named by its percentage")
        wait_for(lambda: heading(app) == "One more step\u2026",
                 "the power-cycle page")
        check_tree(app, "power-cycle page")
        press(app, "Next")
        wait_for(lambda: heading(app) == "Auto-Standby has been enabled.", "the finish page")
        check_tree(app, "finish page")
        press(app, "Finish")
        try:
            check(process.wait(WAIT) == 0, "Finish ends the program with 0")
        except subprocess.TimeoutExpired:
            check(False, "Finish ends the program")
            process.kill()


def warning(program, base):
    """No speaker: warning 101 is an alert named by its title, described by its message."""
    with tempfile.TemporaryDirectory() as home:
        process, app = start(program, "absent", home, base)
        if app is None:
            process.kill()
            return
        wait_for(lambda: heading(app) == "Welcome to the Dormane", "the start page")
        press(app, "Start")
        press(app, "Next")
        alert = wait_for(lambda: find(app, "alert"), "warning 101 as an alert")
        if alert is not None:
            check(alert.name != "", "the alert is named by its title")
            check(alert.description != "", "the alert is described by its message")
            check_tree(app, "warning 101")
            press(app, "Back")
            wait_for(lambda: heading(app) == "Before proceeding, please make sure the following:",
                     "Back leads to the prerequisites page")
        press(app, "Close")
        try:
            process.wait(WAIT)
        except subprocess.TimeoutExpired:
            check(False, "Close ends the program")
            process.kill()


def x_server():
    """A private X server on a display number it picks itself."""
    read, write = os.pipe()
    server = subprocess.Popen(["Xvfb", "-displayfd", str(write), "-screen", "0", "1280x800x24",
                               "-nolisten", "tcp"], pass_fds=(write,),
                              stderr=subprocess.DEVNULL)
    os.close(write)
    with os.fdopen(read) as pipe:
        display = pipe.readline().strip()
    if not display:
        server.kill()
        sys.exit("Xvfb did not start")
    os.environ["DISPLAY"] = ":" + display
    return server


def main():
    program, base = sys.argv[1], os.path.abspath(sys.argv[2])
    server = x_server()
    try:
        switch(program, base)
        warning(program, base)
    finally:
        server.terminate()
        server.wait()
    if failures:
        print("%d failures: %s" % (len(failures), sorted(set(failures))))
        return 1
    print("all pages and the warning read as expected")
    return 0


if __name__ == "__main__":
    sys.exit(main())
