// How Windows resolves a path when it looks a file up, for the native side:
// the POSIX platform's checking runs follow it, and the builder refuses two
// entries that Windows would take for one file.
#pragma once

#include <string>

// `path` as Windows resolves it, so that two paths naming one file come out
// the same: slash and backslash as one `/`, runs of separators as one,
// letters of every script in one case (UTF-8; a byte that is no UTF-8 stays
// as it is), the dots and blanks at the end of each component
// dropped, and no separator at the end (but a lone `/`).  "D./X.txt " is
// "d/x.txt".
std::string FoldPathAsWindows(const std::string& path);
