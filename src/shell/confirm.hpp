#pragma once
// How a question the page asks with confirm() is put to the user in the window.

#include <string>
#include <string_view>

namespace shell {

struct ConfirmButton {
    std::string label;  // the confirming button's text
    bool destructive;   // the question throws something away: the button is drawn as a warning
};

// The confirming button for a question: its own verb when it starts with one that throws
// something away ("Delete db and all its data?" gives "Delete"), else "Continue".
ConfirmButton confirmButton(std::string_view question);

}  // namespace shell
