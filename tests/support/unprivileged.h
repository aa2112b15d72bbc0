// Runs a piece of a test as an ordinary user: file permissions mean nothing to root, so tests of
// refused access drop to the user nobody in a child process when they run as root.
#pragma once

#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>

namespace latentra::test {

inline constexpr int kCannotDropPrivileges = 77;
inline constexpr uid_t kNobody = 65534;

// Runs `body` in a child process as a user without privileges (nobody when the test runs as
// root, the test's own user otherwise) and returns its exit status: what `body` returned, or
// kCannotDropPrivileges when no such user can be had. With `otherUser`, the child must run as a
// user other than the test's own (for files the test made to be someone else's).
template <typename Body>
int RunUnprivileged(Body body, bool otherUser = false) {
    if (::geteuid() != 0 && otherUser) return kCannotDropPrivileges;
    const pid_t child = ::fork();
    if (child < 0) return kCannotDropPrivileges;
    if (child == 0) {
        if (::geteuid() == 0 &&
            (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)) {
            std::_Exit(kCannotDropPrivileges);
        }
        int result = 1;
        try {
            result = body();
        } catch (const std::exception&) {
            result = 2;
        }
        std::_Exit(result);
    }
    int status = 0;
    if (::waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
}

}  // namespace latentra::test
