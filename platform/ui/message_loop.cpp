// The thread's message queue and the calls that fill and drain it. Keys
// and clicks from the terminal become posted messages: keys go to the
// focus, clicks to the window under the cell.
#include <deque>

#include "ui_internal.h"

namespace {

std::deque<FvMessage> queue;
bool quitPending;
int32_t quitCode;
bool inputGone;  // the terminal went away; the windows were asked to close

FvWindow HitTest(FvWindow handle, int32_t column, int32_t row) {
    std::vector<FvWindow> children = WindowChildren(handle);
    for (auto child = children.rbegin(); child != children.rend(); ++child) {
        if (WindowGet(*child)->visible) {
            FvWindow hit = HitTest(*child, column, row);
            if (hit != 0) {
                return hit;
            }
        }
    }
    Window* window = WindowGet(handle);
    int32_t x, y;
    WindowOrigin(*window, &x, &y);
    int32_t width = window->kind == WindowKind::Control ? ControlCells(*window) : window->width;
    int32_t height = window->kind == WindowKind::MenuBar ? 1 : window->height;
    if (column >= x && column < x + width && row >= y && row < y + height) {
        return handle;
    }
    return 0;
}

}  // namespace

void QueuePost(const FvMessage& message) {
    queue.push_back(message);
}

void QueueReset() {
    queue.clear();
    quitPending = false;
    quitCode = 0;
    inputGone = false;
}

FvWindow WindowAt(int32_t column, int32_t row) {
    FvWindow top = ForegroundGet();
    if (top == 0) {
        return 0;
    }
    FvWindow hit = HitTest(top, column, row);
    return hit != 0 ? hit : top;
}

// Input is addressed when it is taken from the queue, so that a key typed
// ahead goes to where the focus is by then.
void InputKey(uint32_t key) {
    QueuePost(FvMessage{0, FvMsgKeyDown, key, 0});
}

void InputClick(int32_t column, int32_t row) {
    intptr_t cell = (static_cast<intptr_t>(row) << 16) | (column & 0xFFFF);
    QueuePost(FvMessage{0, FvMsgMouseDown, 0, cell});
}

extern "C" {

int FvPostMessage(FvWindow window, uint32_t message, uintptr_t first, intptr_t second) {
    if (window != 0 && WindowGet(window) == nullptr) {
        return 0;
    }
    QueuePost(FvMessage{window, message, first, second});
    return 1;
}

void FvPostQuitMessage(int32_t exitCode) {
    quitPending = true;
    quitCode = exitCode;
}

int FvGetMessage(FvMessage* message, FvWindow window, uint32_t first, uint32_t last) {
    if (message == nullptr || window != 0 || first != 0 || last != 0) {
        return -1;
    }
    for (;;) {
        if (!queue.empty()) {
            *message = queue.front();
            queue.pop_front();
            if (message->window == 0 && message->message == FvMsgKeyDown) {
                message->window = FvGetFocus();
            } else if (message->window == 0 && message->message == FvMsgMouseDown) {
                message->window = WindowAt(static_cast<int32_t>(message->second & 0xFFFF),
                                           static_cast<int32_t>(message->second >> 16));
            }
            return 1;
        }
        if (quitPending) {
            quitPending = false;
            *message = FvMessage{0, FvMsgQuit, static_cast<uintptr_t>(quitCode), 0};
            return 0;
        }
        ScreenFlush();
        if (!inputGone) {
            if (TerminalWait(WindowListRequestFd())) {
                continue;
            }
            // No more input will come: close the windows so that their
            // programs end in order.
            inputGone = true;
            for (FvWindow top : WindowTopLevels()) {
                QueuePost(FvMessage{top, FvMsgClose, 0, 0});
            }
            continue;
        }
        *message = FvMessage{0, FvMsgQuit, 0, 0};
        return 0;
    }
}

int FvTranslateMessage(const FvMessage* message) {
    (void)message;
    return 0;  // keys arrive as keys; there are no separate character messages
}

int32_t FvDispatchMessage(const FvMessage* message) {
    if (message == nullptr || message->window == 0) {
        return 0;
    }
    return FvSendMessage(message->window, message->message, message->first, message->second);
}

void FvUiPostKey(uint32_t key) {
    InputKey(key);
}

void FvUiPostClick(int32_t column, int32_t row) {
    InputClick(column, row);
}

}  // extern "C"
