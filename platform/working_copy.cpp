#include "platform/working_copy.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>

namespace {

// A hidden name for a new entry, unique to this process and call.
std::string fresh_hidden_name() {
    static std::atomic<unsigned> calls{0};
    return ".morvane-" + std::to_string(getpid()) + "-" + std::to_string(calls++);
}

// Runs `make` with fresh hidden names until one is not taken already (by anyone); its errno.
template <typename Make>
int under_fresh_hidden_name(std::string& hidden, Make make) {
    for (int tries = 0; tries < 100; ++tries) {
        hidden = fresh_hidden_name();
        if (make(hidden) == 0) return 0;
        if (errno != EEXIST) break;
    }
    const int code = errno;
    hidden.clear();
    return code;
}

// Gives `copy` the owner and permission bits of `rights`; errno, else 0.
int take_rights(int copy, const new_file_rights& rights) {
    if (!rights.like_earlier) return 0;
    // Root replacing another user's file keeps that user the owner; anyone else stays the owner.
    [[maybe_unused]] const int owned = fchown(copy, rights.earlier.st_uid, rights.earlier.st_gid);
    // Not cut by the umask. Without the owner's write bit the open descriptor still writes.
    return fchmod(copy, rights.earlier.st_mode & 0777) == 0 ? 0 : errno;
}

// Gives the unnamed `copy` a hidden name in the folder: by its descriptor where the system lets
// us, else through /proc; errno when neither can (no /proc mounted, say).
int link_unnamed(const folder_entry& entry, working_copy& copy) {
    return under_fresh_hidden_name(copy.hidden, [&](const std::string& hidden) {
        if (linkat(copy.descriptor, "", entry.folder, hidden.c_str(), AT_EMPTY_PATH) == 0) return 0;
        const std::string unnamed = "/proc/self/fd/" + std::to_string(copy.descriptor);
        return linkat(AT_FDCWD, unnamed.c_str(), entry.folder, hidden.c_str(), AT_SYMLINK_FOLLOW);
    });
}

// Replaces the unnamed `copy` by a copy of it under a hidden name, with its owner and rights.
int copy_under_hidden_name(const folder_entry& entry, working_copy& copy) {
    struct stat status {};
    if (fstat(copy.descriptor, &status) != 0) return errno;
    working_copy named;
    int code = under_fresh_hidden_name(named.hidden, [&](const std::string& hidden) {
        named.descriptor = openat(entry.folder, hidden.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0600);
        return named.descriptor >= 0 ? 0 : -1;
    });
    if (code == 0) code = take_rights(named.descriptor, {true, status});
    if (code == 0 && lseek(copy.descriptor, 0, SEEK_SET) != 0) code = errno;
    if (code == 0) code = copy_bytes(copy.descriptor, named.descriptor, uint64_t(status.st_size));
    if (code != 0) {
        discard_working_copy(entry, named);
        return code;
    }
    discard_working_copy(entry, copy);
    copy = named;
    return 0;
}

}  // namespace

folder_entry::~folder_entry() {
    if (folder >= 0) close(folder);
}

int open_folder_entry(const std::string& name, folder_entry& entry) {
    const size_t slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    entry.leaf = slash == std::string::npos ? name : name.substr(slash + 1);
    entry.folder = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return entry.folder >= 0 ? 0 : errno;
}

int make_working_copy(const folder_entry& entry, const new_file_rights& rights, working_copy& copy) {
    // Private while it is written; a first file takes 0666 less the umask, as a plain create does.
    const mode_t mode = rights.like_earlier ? 0600 : 0666;
    copy.descriptor = openat(entry.folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
    if (copy.descriptor < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        const int code = under_fresh_hidden_name(copy.hidden, [&](const std::string& hidden) {
            copy.descriptor = openat(entry.folder, hidden.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, mode);
            return copy.descriptor >= 0 ? 0 : -1;
        });
        if (code != 0) return code;
    }
    if (copy.descriptor < 0) return errno;
    const int code = take_rights(copy.descriptor, rights);
    if (code != 0) discard_working_copy(entry, copy);
    return code;
}

int make_memory_copy(working_copy& copy) {
    copy.descriptor = memfd_create("morvane-working-copy", MFD_CLOEXEC);
    return copy.descriptor >= 0 ? 0 : errno;
}

int publish_working_copy(const folder_entry& entry, working_copy& copy) {
    int code = 0;
    if (copy.hidden.empty() && link_unnamed(entry, copy) != 0) code = copy_under_hidden_name(entry, copy);
    // The data reach the disk before the name points at them, so that even a crash leaves the
    // earlier file or the new one whole.
    if (code == 0 && fsync(copy.descriptor) != 0) code = errno;
    if (code == 0 && renameat(entry.folder, copy.hidden.c_str(), entry.folder, entry.leaf.c_str()) != 0) code = errno;
    if (code != 0) return code;
    copy.hidden.clear();
    return 0;
}

void discard_working_copy(const folder_entry& entry, working_copy& copy) {
    if (!copy.hidden.empty()) unlinkat(entry.folder, copy.hidden.c_str(), 0);
    if (copy.descriptor >= 0) close(copy.descriptor);
    copy = {};
}

int copy_bytes(int from, int to, uint64_t count) {
    while (count > 0) {
        const ssize_t sent = sendfile(to, from, nullptr, count);
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0) return errno;
        if (sent == 0) return EIO;  // the source ended early
        count -= uint64_t(sent);
    }
    return 0;
}

bool folder_refuses(int code) { return code == EACCES || code == EPERM || code == EROFS; }
