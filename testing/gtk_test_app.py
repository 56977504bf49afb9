#!/usr/bin/python3
# A small GTK3 window that agents' tests drive: a menu bar (whose "Add amount" adds a label to the window, and
# whose "Recalculate" keeps the app busy for two seconds once its menu has closed, then counts up a total), a
# button that counts its presses, an entry, a spin button and labels.
# Every change is printed on standard output, one line each, so a test can see what reached the app.
# Arguments: the window title, the program name (which becomes the window's WM_CLASS), and optionally "keys":
# then the window takes every key pressed in it before any widget does, and prints it as GTK reads it:
# "key <keysym name>", followed by " <modifiers>" (ctrl, shift, alt, super joined by "+") when any were held;
# or "entry": then the entry has the keyboard focus from the start.
import sys
import time

import gi

gi.require_version("Gtk", "3.0")
gi.require_version("Gdk", "3.0")
from gi.repository import Gdk, GLib, Gtk  # noqa: E402

MODIFIER_NAMES = [
    (Gdk.ModifierType.CONTROL_MASK, "ctrl"),
    (Gdk.ModifierType.SHIFT_MASK, "shift"),
    (Gdk.ModifierType.MOD1_MASK, "alt"),
    (Gdk.ModifierType.MOD4_MASK, "super"),
]


def print_key(_window, event):
    held = "+".join(name for mask, name in MODIFIER_NAMES if event.state & mask)
    print("key %s%s" % (Gdk.keyval_name(event.keyval), " " + held if held else ""), flush=True)
    return True


def main():
    title = sys.argv[1] if len(sys.argv) > 1 else "Agent Test Window"
    GLib.set_prgname(sys.argv[2] if len(sys.argv) > 2 else "agent-test-app")
    window = Gtk.Window(title=title)
    window.set_default_size(360, 200)
    window.move(100, 100)
    box = Gtk.Box(orientation=Gtk.Orientation.VERTICAL, spacing=6)
    window.add(box)

    label = Gtk.Label(label="Pressed 0 times")
    button = Gtk.Button(label="Press me")
    presses = [0]

    def pressed(_button):
        presses[0] += 1
        label.set_text("Pressed %d times" % presses[0])
        print("pressed %d" % presses[0], flush=True)

    button.connect("clicked", pressed)
    entry = Gtk.Entry()
    entry.get_accessible().set_name("Message")
    entry.connect("changed", lambda e: print("entry %s" % e.get_text(), flush=True))
    spin = Gtk.SpinButton.new_with_range(0, 100, 1)
    spin.get_accessible().set_name("Count")
    spin.connect("value-changed", lambda s: print("spin %g" % s.get_value(), flush=True))
    menu_bar = Gtk.MenuBar()
    file_item = Gtk.MenuItem(label="File")
    file_menu = Gtk.Menu()
    greet = Gtk.MenuItem(label="Greet")
    greet.connect("activate", lambda _item: print("greeted", flush=True))
    file_menu.append(greet)
    rows = [0]

    def add_row(_item):
        rows[0] += 1
        row = Gtk.Label(label="Amount %d" % rows[0])
        box.pack_start(row, False, False, 0)
        row.show()
        print("added %d" % rows[0], flush=True)

    add = Gtk.MenuItem(label="Add amount")
    add.connect("activate", add_row)
    file_menu.append(add)
    total = Gtk.Label(label="Total 0")
    recalculations = [0]

    def recalculate():
        time.sleep(2)
        recalculations[0] += 1
        total.set_text("Total %d" % recalculations[0])
        print("recalculated", flush=True)
        return False

    recalculate_item = Gtk.MenuItem(label="Recalculate")
    recalculate_item.connect("activate", lambda _item: GLib.timeout_add(0, recalculate))
    file_menu.append(recalculate_item)
    file_item.set_submenu(file_menu)
    menu_bar.append(file_item)
    box.pack_start(menu_bar, False, False, 0)
    box.pack_start(label, False, False, 0)
    box.pack_start(button, False, False, 0)
    box.pack_start(entry, False, False, 0)
    box.pack_start(spin, False, False, 0)
    box.pack_start(total, False, False, 0)

    if len(sys.argv) > 3 and sys.argv[3] == "keys":
        window.connect("key-press-event", print_key)
    window.connect("destroy", Gtk.main_quit)
    window.show_all()
    if len(sys.argv) > 3 and sys.argv[3] == "entry":
        entry.grab_focus()
    GLib.idle_add(lambda: print("ready", flush=True) and False)
    Gtk.main()


main()
