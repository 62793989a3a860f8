// The terminal under the window layer, through ncursesw: set up on first
// use, the screen's cells drawn on it, keys and clicks read from it as
// posted messages, a resize told to the top-level windows as a setting
// change. In memory mode (tests) nothing of this runs.
#include <curses.h>
#include <poll.h>
#include <unistd.h>
#include <wchar.h>

#include <cerrno>
#include <clocale>
#include <cstdlib>

#include "ui_internal.h"

Screen screen{false, false, false, true, true, 40, 20, {}};

namespace {

SCREEN* terminal;
int ctrlPageUp;    // key codes of Ctrl-PgUp and Ctrl-PgDn
int ctrlPageDown;

// Terminals send Ctrl-PgUp and Ctrl-PgDn as xterm's modified keys; teach
// ncurses them when the terminal description does not.
int KeyDefine(const char* sequence, int fallback) {
    int code = key_defined(sequence);
    if (code > 0) {
        return code;
    }
    define_key(sequence, fallback);
    return fallback;
}

void KeyPost(int status, wint_t key) {
    if (status == OK) {
        switch (key) {
        case L'\t':
            InputKey(FvKeyTab);
            return;
        case L' ':
            InputKey(FvKeySpace);
            return;
        case L'\r':
        case L'\n':
            InputKey(FvKeyEnter);
            return;
        case 27:
            InputKey(FvKeyEscape);
            return;
        default:
            return;  // no control takes typed text
        }
    }
    int code = static_cast<int>(key);
    if (code == ctrlPageUp) {
        InputKey(FvKeyPageUp | FvKeyCtrl);
        return;
    }
    if (code == ctrlPageDown) {
        InputKey(FvKeyPageDown | FvKeyCtrl);
        return;
    }
    switch (code) {
    case KEY_BTAB:
        InputKey(FvKeyTab | FvKeyShift);
        return;
    case KEY_UP:
        InputKey(FvKeyUp);
        return;
    case KEY_DOWN:
        InputKey(FvKeyDown);
        return;
    case KEY_LEFT:
        InputKey(FvKeyLeft);
        return;
    case KEY_RIGHT:
        InputKey(FvKeyRight);
        return;
    case KEY_ENTER:
        InputKey(FvKeyEnter);
        return;
    case KEY_PPAGE:
        InputKey(FvKeyPageUp);
        return;
    case KEY_NPAGE:
        InputKey(FvKeyPageDown);
        return;
    default:
        break;
    }
    if (code == KEY_F(1)) {
        InputKey(FvKeyF1);
    } else if (code == KEY_F(2)) {
        InputKey(FvKeyF2);
    } else if (code == KEY_MOUSE) {
        MEVENT event;
        if (getmouse(&event) == OK && (event.bstate & (BUTTON1_PRESSED | BUTTON1_CLICKED)) != 0) {
            InputClick(event.x, event.y);
        }
    } else if (code == KEY_RESIZE) {
        getmaxyx(stdscr, screen.rows, screen.columns);
        screen.full = true;
        ScreenInvalidate();
        for (FvWindow top : WindowTopLevels()) {
            FvPostMessage(top, FvMsgSettingChange, 0, 0);
        }
    }
}

// The frame lines of pop-up menus as the terminal's own line drawing, for
// a locale that cannot show them as characters.
const cchar_t* LineDrawing(char16_t ch) {
    switch (ch) {
    case u'─':
        return WACS_HLINE;
    case u'│':
        return WACS_VLINE;
    case u'┌':
        return WACS_ULCORNER;
    case u'┐':
        return WACS_URCORNER;
    case u'└':
        return WACS_LLCORNER;
    case u'┘':
        return WACS_LRCORNER;
    default:
        return nullptr;
    }
}

// Answers how many keys it read.
int KeysRead() {
    int count = 0;
    for (;;) {
        wint_t key;
        int status = wget_wch(stdscr, &key);
        if (status == ERR) {
            return count;
        }
        KeyPost(status, key);
        count++;
    }
}

}  // namespace

void ScreenEnsure() {
    if (screen.memory || screen.started || screen.failed) {
        return;
    }
    // Wide-character curses draws "®" and the box lines only in the
    // user's (UTF-8) locale.
    setlocale(LC_ALL, "");
    terminal = newterm(nullptr, stdout, stdin);
    if (terminal == nullptr) {
        screen.failed = true;
        return;
    }
    screen.started = true;
    atexit(TerminalEnd);
    cbreak();
    noecho();
    nonl();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    set_escdelay(25);
    curs_set(0);
    mousemask(BUTTON1_PRESSED | BUTTON1_CLICKED, nullptr);
    mouseinterval(0);
    ctrlPageUp = KeyDefine("\033[5;5~", KEY_MAX + 1);
    ctrlPageDown = KeyDefine("\033[6;5~", KEY_MAX + 2);
    getmaxyx(stdscr, screen.rows, screen.columns);
    screen.full = true;
    screen.dirty = true;
}

void ScreenInvalidate() {
    screen.dirty = true;
}

void ScreenFlush() {
    ScreenEnsure();
    if (!screen.dirty) {
        return;
    }
    screen.dirty = false;
    PaintAll();
    if (!screen.started || screen.cells.size() != static_cast<size_t>(screen.columns * screen.rows)) {
        return;
    }
    if (screen.full) {
        clearok(stdscr, TRUE);
        screen.full = false;
    }
    for (int32_t row = 0; row < screen.rows; row++) {
        for (int32_t column = 0; column < screen.columns; column++) {
            const Cell& cell = screen.cells[row * screen.columns + column];
            wchar_t text[2] = {static_cast<wchar_t>(cell.ch), 0};
            attr_t attributes = ((cell.attributes & CellReverse) != 0 ? A_REVERSE : 0) |
                                ((cell.attributes & CellBold) != 0 ? A_BOLD : 0);
            if (wcwidth(text[0]) != 1) {
                // Outside a UTF-8 locale: lines from the terminal's own
                // set, any other character the locale lacks as '?'.
                const cchar_t* line = LineDrawing(cell.ch);
                if (line != nullptr) {
                    attr_set(attributes, 0, nullptr);
                    mvadd_wch(row, column, line);
                    attr_set(A_NORMAL, 0, nullptr);
                    continue;
                }
                text[0] = L'?';
            }
            cchar_t drawn;
            setcchar(&drawn, text, attributes, 0, nullptr);
            mvadd_wch(row, column, &drawn);
        }
    }
    refresh();
}

bool TerminalWait(int requestFd) {
    ScreenEnsure();
    if (!screen.started) {
        return false;
    }
    pollfd fds[2] = {{0, POLLIN, 0}, {requestFd, POLLIN, 0}};
    int count = poll(fds, requestFd >= 0 ? 2 : 1, -1);
    if (count < 0) {
        if (errno == EINTR) {
            KeysRead();  // a resize arrives as a key after the signal
            return true;
        }
        return false;
    }
    if (requestFd >= 0 && (fds[1].revents & POLLIN) != 0) {
        WindowListReceive();
    }
    if ((fds[0].revents & POLLIN) != 0) {
        // Readable with nothing to read and hung up, or at the end of an
        // input that is not a terminal: no more keys will come.
        return KeysRead() > 0 || ((fds[0].revents & POLLHUP) == 0 && isatty(0) == 1);
    }
    return (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) == 0;
}

void TerminalEnd() {
    if (screen.started) {
        endwin();
        delscreen(terminal);
        terminal = nullptr;
        screen.started = false;
    }
}
