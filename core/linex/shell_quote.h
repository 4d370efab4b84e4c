// Quoting for the rare value that must go into a shell command line.
//
// Outside text (package names, paths, user names, passwords, proxy values)
// never goes into a command line as it stands: either run the program from an
// argument vector with RunProgram (core/linex/run_program.h), or quote each
// value with ShellQuote so that the shell sees it as exactly one word and
// nothing in it can start another command, a redirection or an expansion.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace LinuxEx {

// POSIX single-quote quoting: the value between single quotes, each single
// quote inside written as '\'' (close, escaped quote, reopen). The empty
// value gives ''. The result is one shell word whose value is exactly
// `value`, whatever bytes it holds.
std::string ShellQuote(std::string_view value);

// Each word quoted with ShellQuote, joined by single spaces.
std::string ShellQuoteJoin(const std::vector<std::string>& words);

}  // namespace LinuxEx
