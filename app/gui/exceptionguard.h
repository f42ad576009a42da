// The window's exception handler. Every handler of the window runs inside RunGuarded: a failure
// that leaves the handler is shown in an error box under the application's title, and the program
// goes on with the window as the failing step left it.
#pragma once

#include <QWidget>
#include <functional>
#include <string>

namespace mirvo {

class Exception;

// The text the error box shows for a failure's message: a full stop is appended when the last
// character sorts after "." ("File already exists" and "Why?" gain one; "Done.", "Stop!" and a text
// ending in a blank, such as "Cannot create file " for an empty name, do not).
std::string ErrorBoxText(std::string message);

// A failure's message with the operating system's reason appended (": Permission denied") when
// the failure carries one and its message does not name it yet.
std::string FailureMessage(const Exception& failure);

// Runs handler; shows any exception that leaves it in an error box over parent.
void RunGuarded(QWidget* parent, const std::function<void()>& handler) noexcept;

}  // namespace mirvo
