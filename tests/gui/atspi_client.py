#!/usr/bin/python3
"""Reads and drives the real program over AT-SPI, as a screen reader does.

    atspi_client.py PROGRAM WORKDIR CASE

Runs inside a private D-Bus session (atspi_test.sh) on the X server in $DISPLAY. The program is
started in WORKDIR, which holds the file named for the case; keys go in through xdotool. Prints
one line per failed check and exits 1 if there was one; PRX472_ATSPI_TRACE=1 also prints every
event it hears.
"""
import os
import subprocess
import sys
import time

import gi

gi.require_version('Atspi', '2.0')
from gi.repository import Atspi, GLib  # noqa: E402

program, workdir, case = sys.argv[1:4]
# A call waits up to 20 s for its answer (the library's default is 0.8 s): a sanitized build
# on a busy machine can take longer than that to serve a range of a 40 MB cell.
Atspi.set_timeout(20000, 60000)
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)
        print('FAIL [%s]: %s' % (case, what), flush=True)
    return ok


def pump(seconds=0.0):
    end = time.monotonic() + seconds
    context = GLib.MainContext.default()
    while True:
        while context.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.01)


def wait_for(condition, seconds=20.0):
    end = time.monotonic() + seconds
    while time.monotonic() < end:
        pump()
        value = condition()
        if value:
            return value
        time.sleep(0.02)
    return None


class Events:
    """The events of the kinds asked for, in order, as (type, source, detail1, detail2, data)."""

    def __init__(self, *kinds):
        self.seen = []
        self.listener = Atspi.EventListener.new(self.on_event)
        for kind in kinds:
            self.listener.register(kind)

    def on_event(self, event):
        try:
            data = event.any_data
        except Exception:  # some events carry nothing the bindings can convert
            data = None
        self.seen.append((event.type, event.source, event.detail1, event.detail2, data))
        if os.environ.get('PRX472_ATSPI_TRACE'):
            print('  event', event.type, role_of(event.source), repr(event.source.get_name())[:30],
                  event.detail1, event.detail2, repr(data)[:40], flush=True)

    def clear(self):
        pump(0.2)
        self.seen = []

    def first(self, test, seconds=20.0):
        return wait_for(lambda: next((e for e in self.seen if test(e)), None), seconds)


def find(node, test, depth=0):
    """The first object under `node` that passes `test`; the cells of a table are not walked."""
    if test(node):
        return node
    if depth > 12 or node.get_role() == Atspi.Role.TABLE:
        return None
    for i in range(node.get_child_count()):
        child = node.get_child_at_index(i)
        if child is not None:
            found = find(child, test, depth + 1)
            if found is not None:
                return found
    return None


def application(pid):
    desktop = Atspi.get_desktop(0)
    for i in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(i)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def key(*names):
    for name in names:
        subprocess.run(['xdotool', 'key', '--delay', '40', name], check=True)


def role_of(obj):
    return obj.get_role_name() if obj is not None else None


def start(args):
    log = open(os.path.join(workdir, 'program.log'), 'w')
    proc = subprocess.Popen([program] + args, cwd=workdir, stdout=log, stderr=subprocess.STDOUT)
    app = wait_for(lambda: application(proc.pid), 30)
    if not check(app is not None, 'the program shows up on the accessibility bus'):
        proc.kill()
        sys.exit(1)
    started.append(app)
    return proc, app


def load(app, button_name, rows, cols, seconds=120):
    """Presses a load button through its action and waits for the grid to hold the file."""
    button = find(app, lambda o: o.get_role() == Atspi.Role.PUSH_BUTTON and o.get_name() == button_name)
    table = find(app, lambda o: o.get_role() == Atspi.Role.TABLE)
    check(button is not None, 'a push button named %r' % button_name)
    if not check(table is not None, 'the grid is a table'):
        return None
    Atspi.Action.do_action(button, 0)
    shape = wait_for(lambda: (Atspi.Table.get_n_rows(table), Atspi.Table.get_n_columns(table))
                     == (rows, cols), seconds)
    check(shape, 'after the load the table has %d rows and %d columns (it has %d and %d)'
          % (rows, cols, Atspi.Table.get_n_rows(table), Atspi.Table.get_n_columns(table)))
    return table


class TextOf:
    """The Text interface of an object, called as methods."""

    def __init__(self, obj):
        self.obj = obj

    def get_character_count(self):
        return Atspi.Text.get_character_count(self.obj)

    def get_caret_offset(self):
        return Atspi.Text.get_caret_offset(self.obj)

    def get_text(self, start, end):
        return Atspi.Text.get_text(self.obj, start, end)


def cell(table, row, col):
    return Atspi.Table.get_accessible_at(table, row, col)


def check_cells(table, expected):
    for (row, col), text in expected.items():
        c = cell(table, row, col)
        check(c is not None and role_of(c) == 'table cell',
              'cell (%d,%d) is a table cell (it is %s)' % (row, col, role_of(c)))
        if c is not None:
            name = c.get_name()
            check(name == text, 'cell (%d,%d) is named %r (it is named %r)'
                  % (row, col, text[:40], name[:40]))


def focus_grid(table):
    Atspi.Component.grab_focus(table)
    return wait_for(lambda: table.get_state_set().contains(Atspi.StateType.FOCUSED), 10)


def focused_editor(events):
    got = events.first(lambda e: e[0].startswith('object:state-changed:focused') and e[2] == 1
                       and role_of(e[1]) in ('text', 'entry'), 10)
    return got[1] if got else None


def case_small():
    # name, city, n / Ada, London, 1 / אבגד, Haifa, 2 / Lin, Xi'an, 3
    proc, app = start(['cells.csv'])
    table = load(app, 'Load CSV with Lazarus Routine', 4, 3)
    if table is None:
        return proc
    check(table.get_role() == Atspi.Role.TABLE, 'the grid\'s role is table')
    check_cells(table, {(0, 0): 'name', (1, 1): 'London', (2, 0): 'אבגד', (3, 2): '3'})
    check(Atspi.Table.get_accessible_at(table, 4, 0) is None, 'no cell past the last row')
    # What is at a point over a cell is that cell.
    c = cell(table, 1, 1)
    ext = c.get_extents(Atspi.CoordType.SCREEN)
    at = Atspi.Component.get_accessible_at_point(table, ext.x + 3, ext.y + 3, Atspi.CoordType.SCREEN)
    check(at is not None and at.get_name() == 'London', 'the object at a point over cell (1,1) is that cell')

    events = Events('focus:', 'object:state-changed:focused', 'object:state-changed:selected',
                    'object:selection-changed', 'object:text-changed:insert',
                    'object:text-changed:delete', 'object:text-caret-moved',
                    'object:property-change:accessible-name')
    check(focus_grid(table), 'the grid takes the focus')
    focused = events.first(lambda e: e[0] == 'focus:' and role_of(e[1]) == 'table cell', 10)
    check(focused and focused[1].get_name() == 'name', 'focus on the grid is focus on its current cell (0,0)')
    # Each move of the current cell is a focus event on the cell it moved to.
    for keys, row, col, text in [(['Down'], 1, 0, 'Ada'), (['Right'], 1, 1, 'London'),
                                 (['ctrl+End'], 3, 2, '3'), (['ctrl+Home'], 0, 0, 'name'),
                                 (['Down', 'Down'], 2, 0, 'אבגד')]:
        events.clear()
        key(*keys)
        got = events.first(lambda e: e[0] == 'focus:' and role_of(e[1]) == 'table cell'
                           and e[1].get_name() == text, 10)
        check(got is not None, 'after %s a focus event names cell (%d,%d) %r' % ('+'.join(keys), row, col, text))
        if got:
            if 'TableCell' in got[1].get_interfaces():
                pos = Atspi.TableCell.get_position(got[1])
                check(tuple(pos)[-2:] == (row, col), 'the focused cell tells its place (%d,%d): %r' % (row, col, pos))
    # Shift+Right stretches the selection: the cell that joined it tells so, as in a table view,
    # and the table interface names the selected cells.
    events.clear()
    key('shift+Right')
    check(events.first(lambda e: e[0] == 'object:state-changed:selected' and e[2] == 1
                       and e[1].get_name() == 'Haifa', 10),
          'Shift+Right: cell (2,1) tells that it is selected')
    check(cell(table, 2, 1).get_state_set().contains(Atspi.StateType.SELECTED), 'Shift+Right: cell (2,1) is selected')
    check(cell(table, 2, 0).get_state_set().contains(Atspi.StateType.SELECTED), 'Shift+Right: cell (2,0) is selected')
    check(not cell(table, 1, 1).get_state_set().contains(Atspi.StateType.SELECTED), 'Shift+Right: cell (1,1) is not')
    check(Atspi.Table.get_n_selected_rows(table) == 0 and Atspi.Table.is_selected(table, 2, 1),
          'the table interface tells the selection')
    key('Left')  # back to one cell, (2,0)

    # F2 opens the edit box with the caret at the end of the cell's text.
    events.clear()
    key('F2')
    editor = focused_editor(events)
    if check(editor is not None, 'F2: the focus goes to an edit box of role text'):
        interfaces = editor.get_interfaces()
        text = TextOf(editor) if 'Text' in interfaces else None
        check(text is not None and 'EditableText' in interfaces,
              'the edit box has the Text and EditableText interfaces (%r)' % interfaces)
        if text is not None:
            check(text.get_character_count() == 4 and text.get_text(0, -1) == 'אבגד',
                  'the edit box holds the cell\'s text (%r)' % text.get_text(0, -1))
            check(text.get_caret_offset() == 4, 'the caret is at its end (%d)' % text.get_caret_offset())
            events.clear()
            key('x', 'y')
            wait_for(lambda: len([e for e in events.seen if e[0] == 'object:text-changed:insert']) >= 2, 10)
            inserted = [(e[2], e[4]) for e in events.seen if e[0] == 'object:text-changed:insert']
            check(inserted[:2] == [(4, 'x'), (5, 'y')], 'typing x, y: text-changed events at 4 and 5 (%r)' % inserted)
            check(events.first(lambda e: e[0] == 'object:text-caret-moved' and e[2] == 6, 10),
                  'typing: the caret moves to 6')
            check(text.get_text(0, -1) == 'אבגדxy', 'the edit box holds what was typed')
            events.clear()
            key('BackSpace')
            removed = events.first(lambda e: e[0] == 'object:text-changed:delete', 10)
            check(removed and (removed[2], removed[4]) == (5, 'y'), 'Backspace: a text-changed event removing y at 5')
            # The cell follows the box: its name is the new text, and the name change is told.
            check(events.first(lambda e: e[0] == 'object:property-change:accessible-name'
                               and role_of(e[1]) == 'table cell', 10),
                  'the cell under the box tells its new name')
            check(cell(table, 2, 0).get_name() == 'אבגדx', 'the cell is named by its edited text')
    events.clear()
    key('Return')
    check(events.first(lambda e: e[0] == 'focus:' and role_of(e[1]) == 'table cell'
                       and e[1].get_name() == 'Haifa', 10),
          'Return closes the box and the focus goes to the next cell')
    return proc


def case_huge(rows):
    proc, app = start(['huge.csv'])
    table = load(app, 'Load CSV with Lazarus Routine', rows, 1, 600)
    if table is None:
        return proc
    check_cells(table, {(0, 0): 'first', (1, 0): 'x', (rows - 1, 0): 'last'})
    events = Events('focus:')
    check(focus_grid(table), 'the grid takes the focus')
    events.clear()
    key('ctrl+End')
    check(events.first(lambda e: e[0] == 'focus:' and role_of(e[1]) == 'table cell'
                       and e[1].get_name() == 'last', 20),
          'Ctrl+End: a focus event names the last cell')
    return proc


def case_long(size):
    proc, app = start(['long.csv'])
    table = load(app, 'Load CSV with Lazarus Routine', 1, 2, 120)
    if table is None:
        return proc
    name = cell(table, 0, 0).get_name()
    check(name == 'a' * 999 + 'b', 'a 40 MB cell is named by its first 1,000 characters (%d)' % len(name))
    check(cell(table, 0, 1).get_name() == 'end', 'the cell after it is readable')
    events = Events('object:state-changed:focused', 'object:text-changed:insert', 'object:text-caret-moved')
    check(focus_grid(table), 'the grid takes the focus')
    events.clear()
    key('F2')
    editor = focused_editor(events)
    if check(editor is not None, 'F2 on the long cell: the focus goes to an edit box'):
        text = TextOf(editor)
        check(text.get_character_count() == size, 'the box counts %d characters (%d)' % (size, text.get_character_count()))
        check(text.get_caret_offset() == size, 'the caret is at the end')
        check(text.get_text(995, 1003) == 'aaaabccc', 'a range from the middle of its start')
        check(text.get_text(size - 3, size) == 'ccc', 'a range at its end')
        check(len(text.get_text(0, -1)) == 1 << 20, 'asking for all of it gives its first 1 MiB')
        events.clear()
        key('z')
        got = events.first(lambda e: e[0] == 'object:text-changed:insert', 10)
        check(got and (got[2], got[4]) == (size, 'z'), 'typing z at the end: a text-changed event at %d (%r)'
              % (size, got[2:] if got else None))
        check(text.get_text(size - 2, size + 1) == 'ccz', 'the box holds what was typed')
    return proc


started = []
proc = None
try:
    if case == 'small':
        proc = case_small()
    elif case == 'huge':
        proc = case_huge(int(sys.argv[4]))
    elif case == 'long':
        proc = case_long(int(sys.argv[4]))
    else:
        sys.exit('unknown case ' + case)
finally:
    if proc is not None:
        # Ended by its Quit button, as a user ends it: its exit status then also tells of a
        # fault found on the way out (the sanitizer build checks for leaks there).
        quit_button = find(started[0], lambda o: o.get_role() == Atspi.Role.PUSH_BUTTON
                           and o.get_name() == 'buQuit') if started else None
        if quit_button is not None:
            Atspi.Action.do_action(quit_button, 0)
        try:
            status = proc.wait(60)
            check(status == 0, 'the program ends with status 0 after Quit (%d)' % status)
        except subprocess.TimeoutExpired:
            check(False, 'the program ends after Quit')
            proc.kill()
            proc.wait()
        if failures:
            with open(os.path.join(workdir, 'program.log')) as log:
                print(log.read()[-4000:], flush=True)
print('%s: %s' % (case, 'FAILED' if failures else 'PASS'), flush=True)
sys.exit(1 if failures else 0)
