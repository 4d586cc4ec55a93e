// Commands run through the shell: quoting, and a run with its output caught
// in files of a test folder (the exit code and both streams, as a user sees
// them).
#pragma once

#include <string>

#ifndef _WIN32
#include <sys/wait.h>

#include <cstdlib>
#endif

#include "support/temp_dir.h"

namespace testing_support {

// `s` as one word of the shell, whatever it holds.
inline std::string Quote(const std::string& s) {
    std::string q = "'";
    for (char c : s) {
        if (c == '\'')
            q += "'\\''";
        else
            q += c;
    }
    return q + "'";
}

#ifndef _WIN32
struct Outcome {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs `command` with its standard output and error in out.txt and err.txt
// of `d`; a command killed by a signal has the code -1.
inline Outcome RunCaught(const std::string& command, const TempDir& d) {
    const std::string cmd = command + " >" + Quote(d.file("out.txt")) + " 2>" + Quote(d.file("err.txt"));
    const int status = std::system(cmd.c_str());
    Outcome o;
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    o.out = d.read("out.txt");
    o.err = d.read("err.txt");
    return o;
}
#endif

} // namespace testing_support
