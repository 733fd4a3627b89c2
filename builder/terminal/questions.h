// Questions of a run asked on the terminal: a box's question (overwrite, and
// the like) answered by its buttons' letters, and the folder of the next disk
// of a spanned set.  Whether anybody is there to ask, and texts written as
// this system writes paths.
#pragma once

#include <optional>
#include <string>

namespace ondrix {

// Whether questions can be asked: standard input and standard error are
// terminals.
bool CanAskOnTerminal();

// A text of the extractor (a box's, an entry's name) with its paths as this
// system writes them: '\' becomes '/'.
std::string ForTerminal(const char* text);

// Asks `text` with the choices of the box style's buttons ("[y]es, [n]o,
// [c]ancel", ...) until one of them is given; at the end of the input the
// safe answer (SafeAnswer in builder/native_host.h).
int AskOnTerminal(const char* text, unsigned style);

// Shows a disk prompt's `text` and asks for the folder of the disk to insert.
// nullopt when the user gives an empty line (gives up) or the input ends.
std::optional<std::string> AskDiskFolder(const std::string& text);

}  // namespace ondrix
