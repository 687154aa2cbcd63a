/*
 * Takes the question's leading run of ASCII letters and matches it, case included, against a fixed
 * list of verbs.
 */
#include "shell/confirm.hpp"

namespace shell {

ConfirmButton confirmButton(std::string_view question) {
    size_t n = 0;
    while (n < question.size() && ((question[n] >= 'A' && question[n] <= 'Z') || (question[n] >= 'a' && question[n] <= 'z'))) ++n;
    std::string_view first = question.substr(0, n);
    // The space must follow directly, so "Deleted rows?" gives "Continue".
    for (std::string_view verb : {"Delete", "Remove", "Discard", "Overwrite", "Replace", "Revoke", "Reset", "Erase"})
        if (first == verb && n < question.size() && question[n] == ' ') return {std::string(verb), true};
    return {"Continue", false};
}

}  // namespace shell
