#pragma once

#include <optional>
#include <string>

// A small question window of the program's own on the X display, for a game that is not
// started from a terminal: the caption as its title, the text, and two buttons. It is
// answered with a click on a button, with a button's first letter typed (Y or N, R or C),
// with Return or Space on the button that has the focus (Tab and the arrow keys move it; the
// first button has it at first), or with Escape or the window's close button, which choose
// the second. Used while SDL has no window yet or none at all, so it holds its own
// connection to the display.
class QuestionDialog {
public:
    QuestionDialog(std::string caption, std::string text, std::string firstButton,
                   std::string secondButton);

    // True for the first button; nullopt when no display can be opened.
    std::optional<bool> ask() const;

private:
    std::string caption;
    std::string text;
    std::string buttons[2];
};
