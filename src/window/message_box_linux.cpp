// The warning box on X11: a small dialog of its own with the caption as its title, the
// text and an OK button. Blocks like the Windows one until the player dismisses it with
// Return, Escape, a click on OK or the window manager's close. Without a display there is
// nobody to tell, and it returns at once (the error line has already been written).
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <string_view>
#include <vector>

#include "gui_libraries.h"
#include "log.h"
#include "message_box.h"
#include "temporary_storage.h"
#include "types.h"

namespace {

constexpr int MARGIN = 16;
constexpr int BUTTON_WIDTH = 80;
constexpr int BUTTON_HEIGHT = 26;
constexpr size_t WRAP_COLUMNS = 64;

// Holds what draw and the event loop share; the lines are views into the text passed to
// show_message_box, so they are valid only during that call.
struct Box {
    Display *display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XFontStruct *font = nullptr;
    std::vector<std::string_view> lines;
    int width = 0;
    int height = 0;
    int line_height = 0;
    XRectangle button = {};
};

// Breaks at spaces so that no line is much longer than the wrap width; a word longer than
// that stays whole.
std::vector<std::string_view> wrap(std::string_view text) {
    // Each newline ends a paragraph, and each paragraph is cut into lines of its own. An empty
    // paragraph still pushes one empty line, so blank lines survive, while a final newline adds
    // none.
    std::vector<std::string_view> lines;
    while (!text.empty()) {
        size_t newline = text.find('\n');
        std::string_view paragraph = text.substr(0, newline);
        text = newline == std::string_view::npos ? std::string_view() : text.substr(newline + 1);
        do {
            size_t cut = paragraph.size();
            if (cut > WRAP_COLUMNS) {
                // The cut is the last space at or before column 64. If there is none, or only one
                // at position 0, the cut is the first space after it, and with no space at all the
                // paragraph stays whole. For example, 70 characters with a space at 60 give a line
                // of 60 and then one of 9.
                size_t space = paragraph.rfind(' ', WRAP_COLUMNS);
                cut = space == std::string_view::npos || space == 0 ? paragraph.find(' ') : space;
                if (cut == std::string_view::npos) cut = paragraph.size();
            }
            lines.push_back(paragraph.substr(0, cut));
            // Dropping cut + 1 also drops the space the cut fell on; the min keeps the last piece
            // from going past the end.
            paragraph.remove_prefix(std::min(cut + 1, paragraph.size()));
        } while (!paragraph.empty());
    }
    return lines;
}

int text_width(const Box &box, std::string_view text) {
    // With no font loaded, each character is taken as 6 pixels wide.
    return box.font ? XTextWidth(box.font, text.data(), (int)text.size()) : (int)text.size() * 6;
}

void draw(Box &box) {
    XSetForeground(box.display, box.gc, BlackPixel(box.display, DefaultScreen(box.display)));
    int ascent = box.font ? box.font->ascent : 10;
    for (size_t i = 0; i < box.lines.size(); i++) {
        std::string_view line = box.lines[i];
        // Line i's baseline is MARGIN plus the ascent plus i line heights, so the first line's top
        // sits at MARGIN.
        XDrawString(box.display, box.window, box.gc, MARGIN, MARGIN + ascent + (int)i * box.line_height, line.data(),
                    (int)line.size());
    }
    XDrawRectangle(box.display, box.window, box.gc, box.button.x, box.button.y, box.button.width, box.button.height);
    std::string_view ok = "OK";
    int ok_x = box.button.x + (box.button.width - text_width(box, ok)) / 2;
    // This centres the OK label vertically by its ascent. With the button 26 high and the fallback
    // ascent of 10, the baseline is at button.y + 17.
    int ok_y = box.button.y + (box.button.height + ascent) / 2 - 1;
    XDrawString(box.display, box.window, box.gc, ok_x, ok_y, ok.data(), (int)ok.size());
    // The flush sends the drawing to the server before the loop blocks in XNextEvent.
    XFlush(box.display);
}

bool inside(const XRectangle &r, int x, int y) {
    // The right and bottom edges are excluded.
    return x >= r.x && y >= r.y && x < r.x + r.width && y < r.y + r.height;
}

}  // namespace

// Xlib is not mapped at start; without it there is no box to show, as without a display.
Gui_Libraries prepare_message_box() { return load_gui_library("libX11.so.6"); }

void show_message_box(String caption, String text) {
    Gui_Libraries libraries = prepare_message_box();
    if (!libraries.success) {
        log_error("Could not load %: %; the warning is not shown", libraries.failed_library, libraries.error);
        return;
    }
    XInitThreads();
    Box box;
    box.display = XOpenDisplay(nullptr);
    // Without a display the box is not shown and nothing is logged here.
    if (!box.display) return;
    Display *display = box.display;
    int screen = DefaultScreen(display);

    box.font = XLoadQueryFont(display, "fixed");
    // Without the font, 14 pixels per line is assumed, matching the fallback ascent of 10.
    box.line_height = box.font ? box.font->ascent + box.font->descent + 2 : 14;
    box.lines = wrap(text.view());
    int widest = 0;
    for (std::string_view line : box.lines) widest = std::max(widest, text_width(box, line));
    // The box is at least 240 pixels wide inside its margins. Its height is the lines plus three
    // margins (top, above the button, bottom) plus the button.
    box.width = std::max(widest, 240) + 2 * MARGIN;
    box.height = (int)box.lines.size() * box.line_height + 3 * MARGIN + BUTTON_HEIGHT;
    // The button is centred horizontally with one margin below it. XRectangle's fields are short,
    // hence the casts.
    box.button = {(short)((box.width - BUTTON_WIDTH) / 2), (short)(box.height - MARGIN - BUTTON_HEIGHT),
                  (unsigned short)BUTTON_WIDTH, (unsigned short)BUTTON_HEIGHT};

    int x = (DisplayWidth(display, screen) - box.width) / 2;
    int y = (DisplayHeight(display, screen) - box.height) / 2;
    box.window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y, (unsigned)box.width,
                                     (unsigned)box.height, 1, BlackPixel(display, screen), WhitePixel(display, screen));

    // XStoreName needs a NUL-terminated title. _NET_WM_NAME gets the caption's UTF-8 bytes by
    // count, for window managers that read titles as UTF-8.
    const char *title = temp_c_string(caption);
    XStoreName(display, box.window, title);
    Atom utf8 = XInternAtom(display, "UTF8_STRING", False);
    XChangeProperty(display, box.window, XInternAtom(display, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    (const unsigned char *)caption.data, (int)caption.count);
    Atom dialog = XInternAtom(display, "_NET_WM_WINDOW_TYPE_DIALOG", False);
    XChangeProperty(display, box.window, XInternAtom(display, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                    PropModeReplace, (const unsigned char *)&dialog, 1);
    XClassHint class_hint = {(char *)"korvane-message", (char *)"Korvane"};
    XSetClassHint(display, box.window, &class_hint);
    // Registering WM_DELETE_WINDOW makes the window manager's close arrive as a ClientMessage
    // handled in the loop.
    Atom delete_window = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, box.window, &delete_window, 1);

    // StructureNotifyMask is what delivers the DestroyNotify case below.
    XSelectInput(display, box.window, ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask);
    box.gc = XCreateGC(display, box.window, 0, nullptr);
    if (box.font) XSetFont(display, box.gc, box.font->fid);
    XMapRaised(display, box.window);

    bool open = true;
    while (open) {
        XEvent event;
        XNextEvent(display, &event);
        switch (event.type) {
        case Expose:
            // A count of 0 marks the last Expose of a series, so the box is redrawn once per
            // series.
            if (event.xexpose.count == 0) draw(box);
            break;
        case KeyPress: {
            // Index 0 gives the unshifted keysym, so the modifiers held do not matter.
            KeySym key = XLookupKeysym(&event.xkey, 0);
            if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space) open = false;
            break;
        }
        case ButtonPress:
            if (event.xbutton.button == Button1 && inside(box.button, event.xbutton.x, event.xbutton.y)) open = false;
            break;
        case ClientMessage:
            if ((Atom)event.xclient.data.l[0] == delete_window) open = false;
            break;
        case DestroyNotify:
            open = false;
            // Clearing the window keeps the cleanup from destroying a window that is already gone.
            box.window = 0;
            break;
        }
    }

    if (box.window) XDestroyWindow(display, box.window);
    XFreeGC(display, box.gc);
    if (box.font) XFreeFont(display, box.font);
    XCloseDisplay(display);
}
