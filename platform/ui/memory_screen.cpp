// Test hooks: a screen in memory instead of the terminal, and a reset of
// the whole window layer between tests.
#include "text_utf8.h"
#include "ui_internal.h"

extern "C" {

// Fills the shared screen state with blank cells so that painted text can be read back without a
// terminal. Choose the size first: the reset reuses the stored columns and rows, and reading a row
// calls ScreenFlush before it copies the text out.
void FvUiUseMemoryScreen(int32_t columns, int32_t rows) {
    screen.memory = true;
    screen.columns = columns;
    screen.rows = rows;
    screen.cells.assign(static_cast<size_t>(columns * rows), Cell{u' ', 0});
    screen.dirty = true;
}

void FvUiReset(void) {
    WindowListReset();
    WindowRemoveAll();
    QueueReset();
    SheetReset();
    popup = PopupState{};
    screen.cells.assign(static_cast<size_t>(screen.columns * screen.rows), Cell{u' ', 0});
    screen.dirty = true;
}

int32_t FvUiScreenRow(int32_t row, char* room, int32_t roomSize) {
    ScreenFlush();
    if (room == nullptr || roomSize <= 0 || row < 0 || row >= screen.rows ||
        screen.cells.size() != static_cast<size_t>(screen.columns * screen.rows)) {
        return 0;
    }
    std::u16string text;
    for (int32_t column = 0; column < screen.columns; column++) {
        text += screen.cells[row * screen.columns + column].ch;
    }
    std::string utf8;
    TextToUtf8(text, &utf8);
    // One byte of the room is kept for the closing zero: 10 bytes of text in a room of 6 give a
    // length of 5.
    int32_t length = static_cast<int32_t>(utf8.size()) < roomSize - 1 ? static_cast<int32_t>(utf8.size()) : roomSize - 1;
    utf8.copy(room, static_cast<size_t>(length));
    room[length] = 0;
    return length;
}

}  // extern "C"
