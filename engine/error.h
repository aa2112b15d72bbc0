// Errors that reach the user. The message is the exact text the window shows in its
// message box and the command line prints; nothing else is added to it.
#pragma once

#include <stdexcept>
#include <string>

namespace latentra {

class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A field's text that is not a number, or a division by zero in the geometry formulas.
class ConversionError : public Error {
public:
    using Error::Error;
};

}  // namespace latentra
