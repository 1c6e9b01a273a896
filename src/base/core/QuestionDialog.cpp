/*
 * Asks a two-button question in a window drawn with plain Xlib and blocks until it is answered.
 * ask converts the texts, openDialog loads the font, lays out and maps the window, waitForAnswer
 * runs the event loop, and closeDialog frees what was opened. They share one DialogState, whose
 * lines and labels must be filled in before openDialog measures them. Answers travel as a button
 * index, 0 or 1, with -1 for no decision yet; ask turns 0 into true and 1 into false.
 */
#include "base/core/QuestionDialog.h"

#include "base/util/Utf8.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

namespace {

constexpr int DialogMargin = 16;
constexpr int DialogButtonWidth = 88;
constexpr int DialogButtonHeight = 26;
constexpr int DialogButtonGap = 12;

// The core fonts draw Latin-1: every other character becomes '?'.
std::string toLatin1(const std::string& utf8) {
    std::string text;
    for (std::size_t at = 0; at < utf8.size();) {
        // At least one byte is consumed per round, so the loop advances even where the sequence
        // length comes back as 0.
        const std::size_t length = std::max<std::size_t>(1, utf8SequenceLength(&utf8[at]));
        const auto lead = static_cast<unsigned char>(utf8[at]);
        if (length == 1 && lead < 0x80) {
            text += static_cast<char>(lead);
        } else if (length == 2 && at + 1 < utf8.size() && (lead == 0xC2 || lead == 0xC3)) {
            // Lead bytes C2 and C3 cover U+0080 to U+00FF, the upper half of Latin-1. Example: C3
            // A9 gives (0x03 << 6) | 0x29 = 0xE9.
            text += static_cast<char>(((lead & 0x1F) << 6) | (utf8[at + 1] & 0x3F));
        } else {
            text += '?';
        }
        at += length;
    }
    return text;
}

// Empty lines in the middle are kept, but a final line break adds none: "a\n\nb\n" gives "a", ""
// and "b".
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1)
        lines.push_back(text.substr(start, end - start));
    if (start < text.size()) lines.push_back(text.substr(start));
    return lines;
}

// Everything one shown dialog holds on the display.
struct DialogState {
    // Null and 0 mark what has not been opened yet; closeDialog relies on that after a partial
    // openDialog.
    Display* display = nullptr;
    Window window = 0;
    GC gc = nullptr;
    XFontStruct* font = nullptr;
    Atom deleteWindow = 0;
    std::vector<std::string> lines;
    std::string labels[2];
    XRectangle buttons[2]{};
    int width = 0;
    int lineHeight = 0;
    // Index of the button that Return and space choose; the first one has the focus at the start.
    int focused = 0;
};

int textWidth(const DialogState& dialog, const std::string& text) {
    return XTextWidth(dialog.font, text.c_str(), static_cast<int>(text.size()));
}

void layOut(DialogState& dialog) {
    dialog.lineHeight = dialog.font->ascent + dialog.font->descent + 2;
    // Both buttons and their gap set the least width: 2 * 88 + 12 = 188, or 220 with the margins.
    int widest = 2 * DialogButtonWidth + DialogButtonGap;
    for (const std::string& line : dialog.lines)
        widest = std::max(widest, textWidth(dialog, line));
    dialog.width = widest + 2 * DialogMargin;
    const int buttonTop =
        DialogMargin + static_cast<int>(dialog.lines.size()) * dialog.lineHeight + DialogMargin;
    // The pair is aligned to the right margin. At the least width of 220 the buttons start at 16
    // and 116.
    int left = dialog.width - DialogMargin - 2 * DialogButtonWidth - DialogButtonGap;
    for (XRectangle& button : dialog.buttons) {
        button = {static_cast<short>(left), static_cast<short>(buttonTop),
                  static_cast<unsigned short>(DialogButtonWidth),
                  static_cast<unsigned short>(DialogButtonHeight)};
        left += DialogButtonWidth + DialogButtonGap;
    }
}

// Valid after layOut, since it builds on the button position. Two lines of height 15 put the
// buttons at 16 + 30 + 16 = 62, which makes the height 62 + 26 + 16 = 104.
int dialogHeight(const DialogState& dialog) {
    return dialog.buttons[0].y + DialogButtonHeight + DialogMargin;
}

void draw(const DialogState& dialog) {
    Display* const display = dialog.display;
    const int screen = DefaultScreen(display);
    // The whole window is painted white first, which also wipes the focus frame from the button
    // that has lost the focus.
    XSetForeground(display, dialog.gc, WhitePixel(display, screen));
    XFillRectangle(display, dialog.window, dialog.gc, 0, 0, static_cast<unsigned>(dialog.width),
                   static_cast<unsigned>(dialogHeight(dialog)));
    XSetForeground(display, dialog.gc, BlackPixel(display, screen));
    // XDrawString takes the baseline rather than the top of the text, hence the added ascent.
    int baseline = DialogMargin + dialog.font->ascent;
    for (const std::string& line : dialog.lines) {
        XDrawString(display, dialog.window, dialog.gc, DialogMargin, baseline, line.c_str(),
                    static_cast<int>(line.size()));
        baseline += dialog.lineHeight;
    }
    for (int i = 0; i < 2; ++i) {
        const XRectangle& button = dialog.buttons[i];
        XDrawRectangle(display, dialog.window, dialog.gc, button.x, button.y, button.width,
                       button.height);
        // The focused button has a second frame inside the first.
        if (i == dialog.focused)
            XDrawRectangle(display, dialog.window, dialog.gc, button.x + 2, button.y + 2,
                           button.width - 4u, button.height - 4u);
        const std::string& label = dialog.labels[i];
        // Centres the label both ways. With ascent 11 and descent 2 the baseline lies (26 + 11 -
        // 2) / 2 = 17 below the button's top, leaving 6 pixels above the text and 7 below.
        XDrawString(display, dialog.window, dialog.gc,
                    button.x + (button.width - textWidth(dialog, label)) / 2,
                    button.y + (button.height + dialog.font->ascent - dialog.font->descent) / 2,
                    label.c_str(), static_cast<int>(label.size()));
    }
    XFlush(display);
}

// May fail with the display already open, so the caller runs closeDialog whatever the result.
bool openDialog(DialogState& dialog, const std::string& caption) {
    dialog.display = XOpenDisplay(nullptr);
    if (dialog.display == nullptr) return false;
    Display* const display = dialog.display;
    dialog.font = XLoadQueryFont(display, "fixed");
    if (dialog.font == nullptr) return false;
    layOut(dialog);
    const int screen = DefaultScreen(display);
    const int height = dialogHeight(dialog);
    // A dialog larger than the screen starts at 0, so its top left corner stays visible.
    const int x = std::max(0, (DisplayWidth(display, screen) - dialog.width) / 2);
    const int y = std::max(0, (DisplayHeight(display, screen) - height) / 2);
    dialog.window = XCreateSimpleWindow(display, RootWindow(display, screen), x, y,
                                        static_cast<unsigned>(dialog.width),
                                        static_cast<unsigned>(height), 1,
                                        BlackPixel(display, screen), WhitePixel(display, screen));
    // The title is set twice: in Latin-1 as the classic window name, and as unchanged UTF-8 for
    // window managers that read _NET_WM_NAME.
    XStoreName(display, dialog.window, toLatin1(caption).c_str());
    XChangeProperty(display, dialog.window, XInternAtom(display, "_NET_WM_NAME", False),
                    XInternAtom(display, "UTF8_STRING", False), 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(caption.c_str()),
                    static_cast<int>(caption.size()));
    // A fixed size: the window manager offers no resizing.
    XSizeHints hints{};
    hints.flags = PPosition | PMinSize | PMaxSize;
    hints.x = x;
    hints.y = y;
    hints.min_width = hints.max_width = dialog.width;
    hints.min_height = hints.max_height = height;
    XSetWMNormalHints(display, dialog.window, &hints);
    // With this protocol announced, closing the window arrives as a ClientMessage. Without it the
    // window manager may cut the display connection, which ends the program.
    dialog.deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);
    XSetWMProtocols(display, dialog.window, &dialog.deleteWindow, 1);
    // Events are selected before the window is mapped; otherwise the first MapNotify and Expose
    // could be missed, and with them the focus and the first drawing.
    XSelectInput(display, dialog.window,
                 ExposureMask | KeyPressMask | ButtonPressMask | StructureNotifyMask);
    dialog.gc = XCreateGC(display, dialog.window, 0, nullptr);
    XSetFont(display, dialog.gc, dialog.font->fid);
    XMapRaised(display, dialog.window);
    return true;
}

// Frees in reverse order of dependence: the display goes last because the other calls need the
// connection.
void closeDialog(DialogState& dialog) {
    if (dialog.display == nullptr) return;
    if (dialog.gc != nullptr) XFreeGC(dialog.display, dialog.gc);
    if (dialog.window != 0) XDestroyWindow(dialog.display, dialog.window);
    if (dialog.font != nullptr) XFreeFont(dialog.display, dialog.font);
    XCloseDisplay(dialog.display);
}

// The answer a key gives: 0 or 1 for a button, -1 for none (the focus may have moved).
int answerOfKey(DialogState& dialog, XKeyEvent& event) {
    char typed[8] = {};
    KeySym key = NoSymbol;
    XLookupString(&event, typed, sizeof(typed), &key, nullptr);
    switch (key) {
    case XK_Return:
    case XK_KP_Enter:
    case XK_space:
        return dialog.focused;
    case XK_Escape:
        // Escape counts as the second button, just as closing the window does.
        return 1;
    case XK_Tab:
    case XK_Left:
    case XK_Right:
        // With two buttons, Tab and both arrows simply switch: 0 becomes 1 and 1 becomes 0.
        dialog.focused = 1 - dialog.focused;
        draw(dialog);
        return -1;
    default:
        break;
    }
    // A button's first letter works as its shortcut in either case, such as y for "Yes". Keys
    // without text leave typed[0] at 0, which matches nothing; if both labels begin alike, the
    // first button wins.
    const int letter = std::tolower(static_cast<unsigned char>(typed[0]));
    for (int i = 0; i < 2; ++i)
        if (letter != 0 &&
            letter == std::tolower(static_cast<unsigned char>(dialog.labels[i][0])))
            return i;
    return -1;
}

// The right and bottom edges are exclusive: a button at x 16 with width 88 takes 16 to 103. Mouse
// buttons other than the first give -1.
int answerOfClick(const DialogState& dialog, const XButtonEvent& event) {
    for (int i = 0; i < 2; ++i) {
        const XRectangle& button = dialog.buttons[i];
        if (event.button == Button1 && event.x >= button.x && event.x < button.x + button.width &&
            event.y >= button.y && event.y < button.y + button.height)
            return i;
    }
    return -1;
}

// A failed request (such as a focus the window manager refused) does not end the program,
// as Xlib's own handler would.
int ignoreDialogError(Display*, XErrorEvent*) {
    return 0;
}

int waitForAnswer(DialogState& dialog) {
    for (;;) {
        XEvent event;
        XNextEvent(dialog.display, &event);
        int answer = -1;
        switch (event.type) {
        case MapNotify:
            // Keys reach the question at once, also without a window manager.
            XSetInputFocus(dialog.display, dialog.window, RevertToParent, CurrentTime);
            break;
        case Expose:
            // count tells how many Expose events are still to follow, so a burst is drawn once, at
            // its last event.
            if (event.xexpose.count == 0) draw(dialog);
            break;
        case KeyPress:
            answer = answerOfKey(dialog, event.xkey);
            break;
        case ButtonPress:
            answer = answerOfClick(dialog, event.xbutton);
            break;
        case ClientMessage:
            // The first data item names the protocol, which tells a close request from other
            // client messages.
            if (static_cast<Atom>(event.xclient.data.l[0]) == dialog.deleteWindow) answer = 1;
            break;
        default:
            break;
        }
        if (answer >= 0) return answer;
    }
}

} // namespace

QuestionDialog::QuestionDialog(std::string caption, std::string text, std::string firstButton,
                               std::string secondButton)
    : caption(std::move(caption)), text(std::move(text)),
      buttons{std::move(firstButton), std::move(secondButton)} {}

std::optional<bool> QuestionDialog::ask() const {
    // Xlib keeps one error handler for the whole process, so the previous one is put back at the
    // end. That happens after closeDialog, because XCloseDisplay still waits for outstanding
    // errors.
    const XErrorHandler previousHandler = XSetErrorHandler(ignoreDialogError);
    DialogState dialog;
    for (const std::string& line : splitLines(text))
        dialog.lines.push_back(toLatin1(line));
    dialog.labels[0] = toLatin1(buttons[0]);
    dialog.labels[1] = toLatin1(buttons[1]);
    std::optional<bool> answer;
    // The answer stays empty when no dialog could be opened, which lets the caller tell "not
    // asked" from the second button.
    if (openDialog(dialog, caption)) answer = waitForAnswer(dialog) == 0;
    closeDialog(dialog);
    XSetErrorHandler(previousHandler);
    return answer;
}
