// maildump: shows the e-mail database (email.dat and its index email.idx)
// on standard output, all messages or those to one user, in index order.
#pragma once

#include <cstddef>

// Longest recipient name that can be asked for; a longer answer is cut.
constexpr size_t MAIL_NAME_CHARS = 31;

// Asks whose mail to show (one line of standard input; an empty answer or
// the end of input means all mail) and shows it. Returns the exit status: 0
// when the mail was shown (or there was none), 1 when the database could not
// be opened or read or the index proved damaged (a line on standard error
// says which file and why).
// REQUIRES: the index library is not started.
int maildump_run();
