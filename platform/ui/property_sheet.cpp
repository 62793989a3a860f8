// The property sheet: a top-level window with pages on tabs along the
// bottom and OK in its title row, run modally by FvPropertySheet. Pages
// are dialogs created from their templates when first shown; they learn
// of activation and of OK through notifications and answer in the sheet's
// message result.
//
// Keys: F1 is OK; Ctrl-PgUp and Ctrl-PgDn switch tabs; Tab past the last
// control of a page reaches the tab strip, where Left and Right switch.
#include "ui_internal.h"

// Runs a tabbed sheet in its own message loop and answers 1 for OK, 0 when it is closed or the
// program quits, and -1 when it cannot start. FvPropertySheet copies the page records, selects the
// start page, then offers messages to SheetKey, to the page's dialog routine and last to dispatch.
// PageSelect changes pages with their consent, and SheetApply ends the loop through sheetDone. All
// of this state is global, so one sheet runs at a time, and SheetReset clears it before and after.
SheetState sheetState;

namespace {

// Must not grow or shrink while a sheet runs, because PageCreate passes each dialog the address of
// its record in here.
std::vector<FvSheetPage> pages;
bool sheetDone;
int32_t sheetAnswer;

// Sends a notification to a page; answers the message result it left.
int32_t PageNotify(FvWindow page, int32_t code) {
    // Cleared first, so that a page which sets no result counts as agreeing instead of repeating
    // the answer to an earlier notification.
    FvSetWindowLong(sheetState.sheet, FvDwlMsgResult, 0);
    FvNotifyHeader header{sheetState.sheet, 0, code};
    FvSendMessage(page, FvMsgNotify, 0, reinterpret_cast<intptr_t>(&header));
    return FvGetWindowLong(sheetState.sheet, FvDwlMsgResult);
}

FvWindow PageCreate(uint32_t index) {
    const FvSheetPage& page = pages[index];
    auto dialog = static_cast<const FvDialogTemplate*>(FvFindResource(page.instance, page.templateId, FvResourceDialog));
    if (dialog == nullptr) {
        return 0;
    }
    return FvCreateDialogIndirectParam(page.instance, dialog, sheetState.sheet, page.procedure,
                                       reinterpret_cast<intptr_t>(&pages[index]));
}

// The strip has no window of its own: focus on the sheet itself, or on nothing, counts as focus on
// the tabs.
bool FocusOnTabs() {
    Window* sheet = WindowGet(sheetState.sheet);
    return sheet->focus == 0 || sheet->focus == sheet->handle;
}

// Makes tab index current; false when a page refuses or cannot be made.
bool PageSelect(uint32_t index, bool keepTabFocus) {
    SheetTab& tab = sheetState.tabs[index];
    FvWindow old = sheetState.tabs[sheetState.current].page;
    // At the start the current index already equals the wanted one, but the page has no window
    // yet, so the index alone is not enough.
    if (index == sheetState.current && old != 0) {
        return true;
    }
    // The old page is asked before anything changes, so a refusal leaves it shown and current.
    if (old != 0 && PageNotify(old, FvNotifyKillActive) != 0) {
        return false;
    }
    // Must be read before the focus is set to the sheet below, after which the answer would no
    // longer tell where it was.
    bool tabsHadFocus = FocusOnTabs();
    if (tab.page == 0) {
        tab.page = PageCreate(index);
        if (tab.page == 0) {
            return false;
        }
    }
    if (PageNotify(tab.page, FvNotifySetActive) != 0) {
        return false;
    }
    if (old != 0 && old != tab.page) {
        FvShowWindow(old, FvShowHide);
    }
    sheetState.current = index;
    FvSetFocus(sheetState.sheet);
    FvShowWindow(tab.page, FvShowShow);
    if (keepTabFocus && tabsHadFocus) {
        // Set once more in case showing the page moved the focus off the tabs.
        FvSetFocus(sheetState.sheet);
    }
    return true;
}

void PageStep(int step) {
    uint32_t count = static_cast<uint32_t>(sheetState.tabs.size());
    // Adding the count lets a step back from the first tab wrap to the last: with 3 tabs, (0 + 3 -
    // 1) % 3 = 2.
    PageSelect((sheetState.current + count + step) % count, true);
}

// OK: every page made so far must accept the apply; the first that does
// not is shown and the sheet stays.
void SheetApply() {
    // Pages are asked in tab order, so those before a refusing page have already had the apply and
    // get it again at the next OK.
    for (uint32_t i = 0; i < sheetState.tabs.size(); i++) {
        FvWindow page = sheetState.tabs[i].page;
        if (page != 0 && PageNotify(page, FvNotifyApply) != 0) {
            PageSelect(i, false);
            return;
        }
    }
    sheetDone = true;
    sheetAnswer = 1;
}

std::vector<FvWindow> PageStops() {
    std::vector<FvWindow> stops;
    FvWindow page = sheetState.tabs[sheetState.current].page;
    for (FvWindow child : WindowChildren(page)) {
        Window* control = WindowGet(child);
        if (control->kind == WindowKind::Control && (control->style & FvStyleTabStop) != 0 && control->visible) {
            stops.push_back(child);
        }
    }
    return stops;
}

// The sheet's own keys, before the page's dialog-message routine.
bool SheetKey(uint32_t key) {
    switch (key) {
    case FvKeyF1:
        SheetApply();
        return true;
    case FvKeyPageDown | FvKeyCtrl:
        PageStep(1);
        return true;
    case FvKeyPageUp | FvKeyCtrl:
        PageStep(-1);
        return true;
    default:
        break;
    }
    std::vector<FvWindow> stops = PageStops();
    bool forward = key == FvKeyTab || key == FvKeyDown;
    bool backward = key == (FvKeyTab | FvKeyShift) || key == FvKeyUp;
    // On the tab strip every key is taken, even one that does nothing, so none goes on to the
    // page's dialog routine.
    if (FocusOnTabs()) {
        if (key == FvKeyLeft || key == FvKeyRight) {
            PageStep(key == FvKeyLeft ? -1 : 1);
        } else if ((forward || backward) && !stops.empty()) {
            FvSetFocus(forward ? stops.front() : stops.back());
        }
        return true;
    }
    FvWindow focus = FvGetFocus();
    // Moving past either end of the page goes to the tabs instead of wrapping: with stops A, B and
    // C, that is Tab on C or Shift-Tab on A. A page without stops goes there at once.
    if (stops.empty() || (forward && focus == stops.back()) || (backward && focus == stops.front())) {
        if (forward || backward) {
            FvSetFocus(sheetState.sheet);
            return true;
        }
    }
    return false;
}

void SheetClick(int32_t column, int32_t row) {
    Window* sheet = WindowGet(sheetState.sheet);
    // On 80 columns OK is drawn at 77 and 78, and clicks from 76 onwards count.
    if (row == 0 && column >= screen.columns - 4) {
        SheetApply();
        return;
    }
    if (row != ClientBottom(*sheet)) {
        return;
    }
    int32_t left = 1;
    for (uint32_t i = 0; i < sheetState.tabs.size(); i++) {
        // Repeats the sums of PaintTabs and must change with them: titles of 3 and 5 take columns
        // 1 to 5 and 7 to 13, and a click in the gap at 6 selects nothing.
        int32_t width = TextCells(sheetState.tabs[i].title) + 2;
        if (column >= left && column < left + width) {
            // The focus goes to the strip first, so that PageSelect finds it there and keeps it
            // there after the switch.
            FvSetFocus(sheetState.sheet);
            PageSelect(i, true);
            return;
        }
        left += width + 1;
    }
}

}  // namespace

void SheetReset() {
    sheetState = SheetState{};
    pages.clear();
    sheetDone = false;
    sheetAnswer = 0;
}

int32_t SheetProc(FvWindow window, uint32_t message, uintptr_t first, intptr_t second) {
    switch (message) {
    case FvMsgClose:
        // Only marks the end; FvPropertySheet destroys the window after its loop, so callers still
        // running keep a valid sheet.
        sheetDone = true;  // closed without OK, as when the terminal goes
        sheetAnswer = 0;
        return 0;
    case FvMsgKeyDown:
        return SheetKey(static_cast<uint32_t>(first)) ? 1 : 0;
    case FvMsgMouseDown:
        SheetClick(static_cast<int32_t>(second & 0xFFFF), static_cast<int32_t>(second >> 16));
        return 1;
    case FvMsgActivate:
    case FvMsgSettingChange:
        screen.full = true;
        ScreenInvalidate();
        return 0;
    default:
        (void)window;
        return 0;
    }
}

extern "C" int32_t FvPropertySheet(const FvSheetHeader* header) {
    if (header == nullptr || header->size != sizeof(FvSheetHeader) || sheetState.sheet != 0 ||
        (header->flags & FvSheetPageRecords) == 0 || header->pages == nullptr || header->pageCount == 0 ||
        header->startPage >= header->pageCount) {
        return -1;
    }
    FvSheetCallback callback = (header->flags & FvSheetUseCallback) != 0 ? header->callback : nullptr;
    if (callback != nullptr) {
        callback(0, FvSheetVersion, 0);  // every version is drawn alike here
    }
    SheetReset();
    pages.assign(header->pages, header->pages + header->pageCount);
    // Titles are settled for all pages now, because the strip shows tabs whose dialogs are not
    // made yet. A title in the record wins over the template's caption.
    for (const FvSheetPage& page : pages) {
        std::u16string title;
        auto dialog = static_cast<const FvDialogTemplate*>(FvFindResource(page.instance, page.templateId, FvResourceDialog));
        if (page.title != nullptr) {
            title = page.title;
        } else if (dialog != nullptr && dialog->caption != nullptr) {
            title = dialog->caption;
        }
        sheetState.tabs.push_back(SheetTab{title, 0});
    }
    Window* sheet = WindowAdd(WindowKind::Sheet, 0);
    sheet->title = header->caption != nullptr ? header->caption : u"";
    sheet->instance = header->instance;
    sheet->visible = true;
    // Must be set before PageSelect, which uses this handle as the parent of new pages and for
    // their notifications.
    sheetState.sheet = sheet->handle;
    sheetState.current = header->startPage;
    WindowListAdd(*sheet);
    ForegroundSet(sheetState.sheet);
    if (!PageSelect(header->startPage, false)) {
        FvDestroyWindow(sheetState.sheet);
        SheetReset();
        return -1;
    }
    if (callback != nullptr) {
        callback(sheetState.sheet, FvSheetInitialised, 0);
    }
    while (!sheetDone) {
        FvMessage message;
        if (FvGetMessage(&message, 0, 0, 0) == 0) {
            // Passes the quit on to the loop outside; sheetAnswer is still 0, so the sheet counts
            // as closed without OK.
            FvPostQuitMessage(static_cast<int32_t>(message.first));
            break;
        }
        if (message.message == FvMsgKeyDown && WindowIsAncestor(sheetState.sheet, message.window) &&
            SheetKey(static_cast<uint32_t>(message.first))) {
            continue;
        }
        // Looked up on each pass, since an earlier message may have switched tabs.
        FvWindow page = sheetState.tabs[sheetState.current].page;
        if (page != 0 && FvIsDialogMessage(page, &message)) {
            continue;
        }
        FvTranslateMessage(&message);
        FvDispatchMessage(&message);
    }
    // Saved first, because SheetReset sets the answer back to 0.
    int32_t answer = sheetAnswer;
    FvDestroyWindow(sheetState.sheet);
    SheetReset();
    return answer;
}
