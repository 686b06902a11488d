/*
 * Starts a program in a forked child and then reports whether it is still running and how it
 * ended. The constructor prepares the child in a fixed order: redirect output, add environment
 * variables, change folder, run the in_child hook, drop the user, then exec. Each failing step
 * ends the child with its own exit code. running reaps the child once and caches its status, which
 * wait_for_exit polls and the destructor uses before killing the child. When output is kept, it
 * goes to an in-memory file that output() reads back from the start.
 */
#include "support/child_process.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <grp.h>
#include <pwd.h>
#include <stdexcept>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

child_process::child_process(const std::string& program, const child_options& options) {
    std::vector<char*> argv;
    for (const std::string& argument : options.arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    // In memory: reachable whatever user the child runs as and whatever folder it is in.
    if (options.keep_output && (output_ = memfd_create("child-output", MFD_CLOEXEC)) < 0) {
        throw std::runtime_error("no file for the child's output");
    }
    pid_ = fork();
    if (pid_ < 0) throw std::runtime_error("fork failed");
    if (pid_ == 0) {
        // The exit codes 124, 126, 123, 125 and 127 each identify the setup step that failed.
        if (output_ >= 0 && (dup2(output_, STDOUT_FILENO) < 0 || dup2(output_, STDERR_FILENO) < 0)) _exit(124);
        for (const std::string& variable : options.environment) putenv(const_cast<char*>(variable.c_str()));
        if (!options.working_directory.empty() && chdir(options.working_directory.c_str()) != 0) _exit(126);
        if (options.in_child && !options.in_child()) _exit(123);
        if (options.run_as_user) {
            const passwd* user = getpwuid(*options.run_as_user);
            const gid_t group = user ? user->pw_gid : *options.run_as_user;
            // The group must change before the user: once the uid is dropped, setgid would no
            // longer be allowed. With no passwd entry, the uid is also used as the group.
            if (setgroups(0, nullptr) != 0 || setgid(group) != 0 || setuid(*options.run_as_user) != 0) _exit(125);
        }
        execv(program.c_str(), argv.data());
        _exit(127);
    }
}

child_process::~child_process() {
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (output_ >= 0) close(output_);
}

std::string child_process::output() const {
    std::string text;
    char buffer[4096];
    ssize_t got = 0;
    // pread reads from offset 0 without moving the offset shared with the child, so calling this
    // again returns everything written so far.
    for (off_t at = 0; output_ >= 0 && (got = pread(output_, buffer, sizeof buffer, at)) > 0; at += got) {
        text.append(buffer, static_cast<std::size_t>(got));
    }
    return text;
}

bool child_process::running() {
    // A child can be reaped only once, so once it has been reaped the cached status answers every
    // later call.
    if (status_) return false;
    int status = 0;
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done != pid_) return true;
    // A child ended by a signal is stored as the negative signal number, for example -9 for
    // SIGKILL.
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    return false;
}

std::optional<int> child_process::wait_for_exit(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Polls every 10 ms until the child has been reaped or the deadline passes.
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_;
}

uid_t unprivileged_user() {
    const passwd* nobody = getpwnam("nobody");
    // When no "nobody" entry exists, uid 65534 is returned instead.
    return nobody ? nobody->pw_uid : 65534;
}
