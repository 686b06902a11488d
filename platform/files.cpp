#include "platform/files.h"
#include "platform/lasting_state.h"

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform/errors.h"
#include "platform/working_copy.h"

namespace {

using namespace error_number;

struct open_file {
    int descriptor = -1;
    bool readable = false;
    bool writable = false;
    std::string name;  // as the system took it, for a write that replaces the file whole
    bool staged = false;  // a view of the staged file's content, whose writes make working copies
};

// The file that a staged_file serves from working copies (see files.h). Whatever stood under its
// name is looked at once, at the first open, without following a symbolic link, and only its
// descriptors are used from then on.
struct staged_state {
    explicit staged_state(std::string name_) : name(std::move(name_)) {}
    ~staged_state() {
        discard_working_copy(entry, latest);
        if (earlier >= 0) close(earlier);
    }
    staged_state(const staged_state&) = delete;
    staged_state& operator=(const staged_state&) = delete;

    std::string name;  // as the system takes it
    bool looked_at = false;
    folder_entry entry;
    int earlier = -1;  // the regular file that stood under the name; -1 for none or a link
    new_file_rights rights;
    bool readable = true;  // the rights the program has to the earlier file, or to a new one
    bool writable = true;
    int32_t refused_write = 0;  // what every write gives: a link where the folder takes no new file
    bool in_memory = false;     // the folder takes no new file: copies in memory, published in place
    working_copy latest;        // the last copy written; none before the first write
};

// The numbered open files. The converter thread opens, reads, writes and closes them; the
// shutdown's close_all_files runs on the housekeeping thread once the converter has stopped.
// The lock makes that hand-over safe; nobody holds it while waiting for anything but a file.
struct file_table {
    std::mutex lock;
    // Guarded by lock; written by the converter thread, and by close_all_files at shutdown.
    std::map<int32_t, open_file> files;
    std::unique_ptr<staged_state> staged;  // under lock too
};

// The process's one table of open files.
file_table& open_files() { return lasting_state<file_table>(); }

// The name as the system takes it: its bytes up to a first zero byte.
std::string system_name(const string_descriptor& name) {
    const size_t zero = name.bytes.find('\0');
    return zero == std::string::npos ? name.bytes : name.bytes.substr(0, zero);
}

// The mode bits of `name` (following links), or 0 when it cannot be looked at.
mode_t entry_type(const string_descriptor& name) {
    struct stat status {};
    if (stat(system_name(name).c_str(), &status) != 0) return 0;
    return status.st_mode & S_IFMT;
}

// The run-time error for an open that the system refused with `code`.
int32_t open_error(int code) {
    switch (code) {
        case ENOENT:
        case ENOTDIR:
            return path_not_found;
        case EACCES:
        case EPERM:
        case EROFS:
        case ETXTBSY:
        case EISDIR:
            return permission_denied;
        case ENXIO:
        case ENODEV:
        case ENOMEDIUM:
            return device_unavailable;
        default:
            return file_not_found;
    }
}

// 70 for a read or write that the system refused for lack of rights, else 75.
int32_t transfer_error(int code) {
    return code == EACCES || code == EPERM ? permission_denied : path_file_access_error;
}

// Opens `name` in `folder` for reading and writing, else reading only, else writing only, with
// `flags` besides; the errno of the last attempt when all three fail.
int open_for_access(int folder, const char* name, int flags, open_file& file) {
    struct attempt {
        int access;
        bool readable;
        bool writable;
    };
    static constexpr attempt attempts[] = {
        {O_RDWR, true, true}, {O_RDONLY, true, false}, {O_WRONLY, false, true}};
    int code = 0;
    for (const attempt& next : attempts) {
        // O_NONBLOCK: a FIFO opened for one direction only must not wait for the other end.
        // Regular files do not notice it.
        const int descriptor = openat(folder, name, next.access | flags | O_CLOEXEC | O_NONBLOCK, 0666);
        if (descriptor >= 0) {
            file = {descriptor, next.readable, next.writable, name};
            return 0;
        }
        code = errno;
        // A folder, or a link not to be followed, is refused as a whole: no weaker access differs.
        if (code == EISDIR || code == ELOOP) break;
    }
    return code;
}

// Opens `name`, never truncating it and creating it empty when missing if `creation` allows;
// the error number when it cannot be opened at all.
int32_t open_binary(const std::string& name, file_creation creation, open_file& file) {
    const bool create = creation == file_creation::create_when_missing;
    const int code = open_for_access(AT_FDCWD, name.c_str(), create ? O_CREAT : 0, file);
    if (code == 0) return 0;
    // Without creation, a name that leads nowhere (a dangling link included) is a missing file.
    return code == ENOENT && !create ? file_not_found : open_error(code);
}

// A file that must exist is there to be read whole: one that holds nothing, as an earlier
// open with creation may have left it, counts as missing (53), and anything but a regular file
// is refused as a folder is (70), so that a device or a FIFO never stands in for it. The
// error number, else 0.
int32_t existing_file_error(int descriptor) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) return permission_denied;
    return status.st_size == 0 ? file_not_found : 0;
}

// The open file `file_number` of `table`, or nullptr after raising 52.
open_file* find_open(file_table& table, int32_t file_number) {
    const auto found = table.files.find(file_number);
    if (found != table.files.end()) return &found->second;
    raise_error(bad_file_name_or_number);
    return nullptr;
}

// Reads `length` bytes to `into`, zeros past the end; errno of a failed read, else 0.
int read_fully(int descriptor, char* into, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t got = read(descriptor, into + done, length - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        done += static_cast<size_t>(got);
    }
    std::fill(into + done, into + length, '\0');
    return 0;
}

// Writes all `length` bytes; the run-time error of a refused or short write, else 0.
int32_t write_fully(int descriptor, const char* from, size_t length) {
    size_t done = 0;
    while (done < length) {
        const ssize_t put = write(descriptor, from + done, length - done);
        if (put < 0 && errno == EINTR) continue;
        if (put < 0) return transfer_error(errno);
        if (put == 0) return path_file_access_error;
        done += static_cast<size_t>(put);
    }
    return 0;
}

// Ends a regular file at the current position, so that nothing of an older, longer content
// stays; other kinds of file have no end to cut. The run-time error when that fails, else 0.
int32_t end_file_here(int descriptor) {
    struct stat status {};
    if (fstat(descriptor, &status) != 0) return path_file_access_error;
    if (!S_ISREG(status.st_mode)) return 0;
    const off_t position = lseek(descriptor, 0, SEEK_CUR);
    if (position < 0 || ftruncate(descriptor, position) != 0) return transfer_error(errno);
    return 0;
}

// Writes `length` bytes in place at the current position and ends the file after them.
int32_t write_in_place(int descriptor, const char* from, size_t length) {
    const int32_t error = write_fully(descriptor, from, length);
    return error != 0 ? error : end_file_here(descriptor);
}

// True when `name` is a symbolic link itself.
bool is_link(const std::string& name) {
    struct stat status {};
    return lstat(name.c_str(), &status) == 0 && S_ISLNK(status.st_mode);
}

// The content of `file` := the `length` bytes at `from`, by a working copy in its folder with the
// old file's owner and permission bits, published over the name; `file` then reads and writes
// the new file. Whatever fails leaves the old file as it was and gives its error. Only when the
// folder refuses the new file or the rename, nothing: the caller then writes in place, as it
// can into a file open for writing; but a symbolic link is never written through, and for one
// the refusal is the error.
std::optional<int32_t> replace_whole(open_file& file, const char* from, size_t length) {
    struct stat old {};
    if (fstat(file.descriptor, &old) != 0) return path_file_access_error;
    folder_entry entry;
    working_copy fresh;
    int code = open_folder_entry(file.name, entry);
    if (code == 0) code = make_working_copy(entry, {true, old}, fresh);
    if (code == 0) {
        if (const int32_t error = write_fully(fresh.descriptor, from, length)) {
            discard_working_copy(entry, fresh);
            return error;
        }
        code = publish_working_copy(entry, fresh);
        if (code == 0) {
            close(file.descriptor);
            file.descriptor = fresh.descriptor;
            return 0;
        }
    }
    discard_working_copy(entry, fresh);
    if (!folder_refuses(code) || is_link(file.name)) return transfer_error(code);
    return std::nullopt;
}

// True when the next write of `descriptor` starts at the first byte of a regular file, so that
// it gives the file a whole new content.
bool writes_whole_file(int descriptor) {
    struct stat status {};
    return fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) && lseek(descriptor, 0, SEEK_CUR) == 0;
}

// Looks at what stands under the staged name, once: a regular file is opened without following
// a link and kept for its content, rights and owner; a link or nothing gives way to a new file;
// anything else is refused as a folder is (70). Then whether the folder takes new files: where
// it does not, copies live in memory and the earlier file is written in place when published,
// a link cannot be replaced (every write gives 70), and a missing file cannot be made (70 here).
int32_t look_at_staged_entry(staged_state& staged) {
    if (const int code = open_folder_entry(staged.name, staged.entry)) return open_error(code);
    const char* leaf = staged.entry.leaf.c_str();
    struct stat status {};
    bool is_link = false;
    if (fstatat(staged.entry.folder, leaf, &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT) return open_error(errno);
    } else if (S_ISLNK(status.st_mode)) {
        is_link = true;
    } else if (!S_ISREG(status.st_mode)) {
        return permission_denied;
    } else {
        // Decided on what was opened: the entry may have changed since the look.
        open_file earlier;
        const int code = open_for_access(staged.entry.folder, leaf, O_NOFOLLOW | O_NOCTTY, earlier);
        is_link = code == ELOOP;
        if (code != 0 && code != ELOOP && code != ENOENT) return open_error(code);
        if (code == 0) {
            staged.earlier = earlier.descriptor;
            if (fstat(staged.earlier, &status) != 0 || !S_ISREG(status.st_mode)) return permission_denied;
            staged.rights = {true, status};
            staged.readable = earlier.readable;
            staged.writable = earlier.writable;
        }
    }
    working_copy trial;
    const int code = make_working_copy(staged.entry, staged.rights, trial);
    discard_working_copy(staged.entry, trial);
    if (!folder_refuses(code)) return 0;  // other failures come again, and are said, at the write
    if (staged.earlier < 0 && !is_link) return open_error(code);
    staged.in_memory = true;
    if (is_link) staged.refused_write = transfer_error(code);
    return 0;
}

// `file` := a view of the staged file's current content, from its first byte, with the rights
// of the earlier file; the error number when there is none to be had.
int32_t open_staged(std::unique_ptr<staged_state>& staging, open_file& file) {
    if (!staging->looked_at) {
        // A look that failed is forgotten whole, so that the next open looks again.
        if (const int32_t error = look_at_staged_entry(*staging)) {
            staging = std::make_unique<staged_state>(staging->name);
            return error;
        }
        staging->looked_at = true;
    }
    const staged_state& staged = *staging;
    const int content = staged.latest.descriptor >= 0 ? staged.latest.descriptor : staged.earlier;
    working_copy view;
    if (content >= 0) view.descriptor = fcntl(content, F_DUPFD_CLOEXEC, 0);
    else if (make_memory_copy(view) != 0) view.descriptor = -1;  // a new file: empty
    if (view.descriptor < 0) return open_error(errno);
    lseek(view.descriptor, 0, SEEK_SET);
    file = {view.descriptor, staged.readable, staged.writable, staged.name, true};
    return 0;
}

// Writes the `length` bytes at `from` at the position of the view `file` into a new working
// copy that takes the place of the staged file's content; on failure the content stays as it was.
int32_t write_staged(staged_state& staged, open_file& file, const char* from, size_t length) {
    if (staged.refused_write != 0) return staged.refused_write;
    working_copy fresh;
    const int code = staged.in_memory ? make_memory_copy(fresh) : make_working_copy(staged.entry, staged.rights, fresh);
    if (code != 0) return transfer_error(code);
    // What stands before the position stays: copied from the view, read from its first byte.
    const off_t position = lseek(file.descriptor, 0, SEEK_CUR);
    int32_t error = position < 0 ? path_file_access_error : 0;
    if (error == 0 && position > 0) {
        const int copied = lseek(file.descriptor, 0, SEEK_SET) == 0 ? copy_bytes(file.descriptor, fresh.descriptor, uint64_t(position)) : errno;
        if (copied != 0) error = transfer_error(copied);
    }
    if (error == 0) error = write_fully(fresh.descriptor, from, length);
    if (error != 0) {
        discard_working_copy(staged.entry, fresh);
        return error;
    }
    discard_working_copy(staged.entry, staged.latest);
    staged.latest = fresh;
    close(file.descriptor);
    file.descriptor = fcntl(fresh.descriptor, F_DUPFD_CLOEXEC, 0);
    return file.descriptor >= 0 ? 0 : path_file_access_error;
}

// `target`'s whole content := `source`'s, written in place and flushed to the disk.
int32_t write_into(int target, int source) {
    struct stat status {};
    if (fstat(source, &status) != 0 || lseek(source, 0, SEEK_SET) != 0 || lseek(target, 0, SEEK_SET) != 0) {
        return path_file_access_error;
    }
    int code = copy_bytes(source, target, uint64_t(status.st_size));
    if (code == 0 && ftruncate(target, status.st_size) != 0) code = errno;
    if (code == 0 && fsync(target) != 0) code = errno;
    return code == 0 ? 0 : transfer_error(code);
}

// Puts the last working copy under the staged name. Where the folder takes no new file, or
// refuses to let this one replace the earlier file (a folder with the sticky bit and another
// user's file), the earlier file is written in place, as a lone write would be.
int32_t publish_staged(staged_state& staged) {
    if (staged.in_memory) return write_into(staged.earlier, staged.latest.descriptor);
    const int code = publish_working_copy(staged.entry, staged.latest);
    if (code == 0) return 0;
    if (folder_refuses(code) && staged.earlier >= 0) return write_into(staged.earlier, staged.latest.descriptor);
    return transfer_error(code);
}

// Ends the staging: its copies go unless published, and open views of it become plain files.
void end_staging(file_table& table) {
    table.staged.reset();
    for (auto& [number, file] : table.files) file.staged = false;
}

}  // namespace

int32_t file_exists(const string_descriptor& name) {
    if (error_is_pending()) return 0;
    const mode_t type = entry_type(name);
    return type != 0 && type != S_IFDIR ? -1 : 0;
}

int32_t directory_exists(const string_descriptor& name) {
    if (error_is_pending()) return 0;
    return entry_type(name) == S_IFDIR ? -1 : 0;
}

void open_file_by_mode_letter(const string_descriptor& mode, int32_t file_number,
                              const string_descriptor& name, file_creation creation) {
    if (error_is_pending()) return;
    // Only the binary mode exists here; the letters of the other modes are refused like any
    // unknown letter rather than opened in a way their users would not expect.
    if (mode.bytes.empty() || (mode.bytes[0] & ~0x20) != 'B') {
        raise_error(bad_file_mode);
        return;
    }
    if (file_number < 1) {
        raise_error(bad_file_name_or_number);
        return;
    }
    file_table& table = open_files();
    std::lock_guard hold(table.lock);
    if (table.files.contains(file_number)) {
        raise_error(file_already_open);
        return;
    }
    open_file file;
    const std::string system = system_name(name);
    const bool staged = table.staged && table.staged->name == system;
    int32_t error = staged ? open_staged(table.staged, file) : open_binary(system, creation, file);
    if (error == 0 && !staged && creation == file_creation::must_exist) {
        error = existing_file_error(file.descriptor);
        if (error != 0) close(file.descriptor);
    }
    if (error != 0) {
        raise_error(error);
        return;
    }
    table.files.emplace(file_number, std::move(file));
}

int64_t file_length(int32_t file_number) {
    file_table& table = open_files();
    std::lock_guard hold(table.lock);
    const open_file* file = find_open(table, file_number);
    if (file == nullptr) return 0;
    struct stat status {};
    if (fstat(file->descriptor, &status) != 0) {
        raise_error(bad_file_mode);
        return 0;
    }
    return static_cast<int64_t>(status.st_size);
}

void get_string_from_file(int32_t file_number, string_descriptor& variable) {
    if (error_is_pending()) return;
    file_table& table = open_files();
    std::lock_guard hold(table.lock);
    const open_file* file = find_open(table, file_number);
    if (file == nullptr) return;
    if (!file->readable) {
        raise_error(path_file_access_error);
        return;
    }
    if (const int code = read_fully(file->descriptor, variable.bytes.data(), variable.bytes.size())) {
        raise_error(transfer_error(code));
    }
}

byte_block& make_byte_block(const char* data, int32_t length, byte_block& block) {
    block.data = data;
    block.length = length < 0 ? 0 : length;
    return block;
}

void put_bytes_to_file(int32_t file_number, const byte_block& block) {
    if (error_is_pending()) return;
    file_table& table = open_files();
    std::lock_guard hold(table.lock);
    open_file* file = find_open(table, file_number);
    if (file == nullptr) return;
    if (!file->writable) {
        raise_error(path_file_access_error);
        return;
    }
    // A block made by hand may carry a negative length; it writes nothing, as make_byte_block's would.
    const size_t length = block.length > 0 ? static_cast<size_t>(block.length) : 0;
    std::optional<int32_t> error;
    if (file->staged) error = write_staged(*table.staged, *file, block.data, length);
    else if (writes_whole_file(file->descriptor)) error = replace_whole(*file, block.data, length);
    if (!error) error = write_in_place(file->descriptor, block.data, length);
    if (*error != 0) raise_error(*error);
}

void close_file(int32_t file_number) {
    if (error_is_pending()) return;
    file_table& table = open_files();
    std::lock_guard hold(table.lock);
    const auto found = table.files.find(file_number);
    if (found == table.files.end()) return;
    close(found->second.descriptor);
    table.files.erase(found);
}

void close_all_files() {
    file_table& table = open_files();
    std::lock_guard hold(table.lock);
    // Working copies go at every end, even with an error pending: they are nobody's files.
    end_staging(table);
    if (error_is_pending()) return;
    for (const auto& [number, file] : table.files) close(file.descriptor);
    table.files.clear();
}

staged_file::staged_file(const string_descriptor& name) {
    file_table& table = open_files();
    std::lock_guard hold(table.lock);
    end_staging(table);
    table.staged = std::make_unique<staged_state>(system_name(name));
}

staged_file::~staged_file() {
    file_table& table = open_files();
    std::lock_guard hold(table.lock);
    end_staging(table);
}

void staged_file::publish() {
    if (error_is_pending()) return;
    file_table& table = open_files();
    std::lock_guard hold(table.lock);
    if (!table.staged) return;
    const int32_t error = table.staged->latest.descriptor >= 0 ? publish_staged(*table.staged) : 0;
    end_staging(table);
    if (error != 0) raise_error(error);
}

void change_to_executable_folder() {
    std::vector<char> path(65536);
    const ssize_t length = readlink("/proc/self/exe", path.data(), path.size());
    if (length <= 0 || static_cast<size_t>(length) >= path.size()) return;
    const std::string executable(path.data(), static_cast<size_t>(length));
    const size_t cut = executable.rfind('/');
    if (cut == std::string::npos) return;
    // An executable in the root folder keeps the "/" that names it.
    const std::string folder = cut == 0 ? "/" : executable.substr(0, cut);
    // A failure leaves the current directory as it was.
    [[maybe_unused]] const int changed = chdir(folder.c_str());
}

folder_lock::folder_lock(const std::string& folder, std::chrono::milliseconds patience) {
    descriptor_ = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor_ < 0) return;
    const auto give_up = std::chrono::steady_clock::now() + patience;
    while (flock(descriptor_, LOCK_EX | LOCK_NB) != 0) {
        // Another holder past our patience, or a folder that takes no lock: go on without it.
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= give_up) {
            close(descriptor_);
            descriptor_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

folder_lock::~folder_lock() {
    // Closing the only descriptor of the lock releases it.
    if (descriptor_ >= 0) close(descriptor_);
}
