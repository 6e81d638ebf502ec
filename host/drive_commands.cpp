// Drive commands on top of the client driver.
#include "drive_commands.h"

#include "client.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace {

// Stands for a whole directory. drive_ls compares its wildcard with this text to decide on the
// extra notes, so a "*" typed by the user brings them just as an empty pattern does.
constexpr char LIST_ALL[] = "*";
constexpr unsigned long long BYTES_PER_KIB = 1024;

const char* drive_label(uint8_t mode) {
    return mode == USB_MODE_SDCARD ? "SD card" : "USB drive";
}

std::string failure_text(const std::string& name, uint8_t result) {
    return name + ": " + client_result_text(result);
}

bool mount_drive(const drive_session& session, std::string* error) {
    uint8_t status = client_mount(session.bus, session.mode, nullptr);
    if (status != USB_INT_SUCCESS) {
        *error = std::string("cannot mount the ") + drive_label(session.mode) + ": " +
                 client_result_text(status);
        return false;
    }
    return true;
}

bool is_wildcard(const std::string& name) {
    return name.find_first_of("*?") != std::string::npos;
}

// True when the path names the root directory itself.
bool is_root(const std::string& path) {
    return client_split_path(path).empty();
}

std::string stamp_text(uint16_t date, uint16_t time) {
    fat_stamp stamp = client_decode_stamp(date, time);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d", stamp.year, stamp.month,
                  stamp.day, stamp.hour, stamp.minute, stamp.second);
    return text;
}

std::string date_text(uint16_t date) {
    fat_stamp stamp = client_decode_stamp(date, 0);
    char text[16];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", stamp.year, stamp.month, stamp.day);
    return text;
}

void print_entry(FILE* out, const client_entry& entry) {
    std::fprintf(out, "%-12s %s %10u %s\n", client_display_name(entry).c_str(),
                 client_attribute_text(entry.attributes).c_str(), entry.size,
                 stamp_text(entry.write_date, entry.write_time).c_str());
}

// Mounts the drive and opens the file a path names; false (with the reason)
// for anything but a file.
bool open_drive_file(const drive_session& session, const std::string& path, std::string* error) {
    if (!mount_drive(session, error)) {
        return false;
    }
    uint8_t status = client_open_path(session.bus, path);
    if (status != USB_INT_SUCCESS) {
        *error = failure_text(path, status);
        return false;
    }
    return true;
}

// Reads the open file to its end, a round at a time into `sink`, and closes
// it again: memory stays bounded whatever the file's size.
bool stream_drive_file(const drive_session& session, const std::string& path,
                       const std::function<bool(std::string_view)>& sink, std::string* error) {
    uint8_t status = client_read_each(session.bus, sink);
    client_close(session.bus, false);
    if (status != USB_INT_SUCCESS) {
        *error = failure_text(path, status);
        return false;
    }
    return true;
}

// Splits the path of an entry to be made into the directories it goes in
// and its own name; false when there is no name or it does not fit the 8.3
// form.
bool new_entry_path(const std::string& path, std::vector<std::string>* directories,
                    std::string* last) {
    *directories = client_split_path(path);
    if (directories->empty() || !client_name_fits(directories->back(), false)) {
        return false;
    }
    *last = directories->back();
    directories->pop_back();
    return true;
}

// Makes the directories current, one at a time from the root; the reason
// of a failure names `shown`.
bool enter_directories(const drive_session& session, const std::vector<std::string>& directories,
                       const std::string& shown, std::string* error) {
    uint8_t status = client_enter(session.bus, directories);
    if (status != ERR_OPEN_DIR) {
        *error = failure_text(shown, status);
        return false;
    }
    return true;
}

// Mounts the drive and opens the file or directory `name` names; `file`
// tells which it was. The root has no entry of its own, so the path that
// names it is refused before anything is sent, for `root_reason`.
bool open_entry(const drive_session& session, const std::string& name, const char* root_reason,
                std::string* path, bool* file, std::string* error) {
    *path = drive_chip_name(name);
    if (is_root(*path)) {
        *error = name + ": " + root_reason;
        return false;
    }
    if (!mount_drive(session, error)) {
        return false;
    }
    uint8_t status = client_open_path(session.bus, *path);
    if (status != USB_INT_SUCCESS && status != ERR_OPEN_DIR) {
        *error = failure_text(*path, status);
        return false;
    }
    *file = status == USB_INT_SUCCESS;
    return true;
}

// Reads the entry of the open file, which it then closes, or with no file
// open that of the current directory; the reason of a failure names `shown`.
bool read_entry(const drive_session& session, bool file, const std::string& shown,
                client_entry* entry, std::string* error) {
    uint8_t status = client_entry_read(session.bus, entry);
    if (file) {
        client_close(session.bus, false);
    }
    if (status != USB_INT_SUCCESS) {
        *error = failure_text(shown, status);
        return false;
    }
    return true;
}

// The host file `get` writes: the bytes go to a temporary file beside the
// target, which replaces it only once every byte is there, so a failed copy
// leaves an existing file as it was.
struct host_output {
    std::string target;
    std::string temporary;
    FILE* out = nullptr;
    int cause = 0;
};

bool open_host_output(host_output* output, std::string* error) {
    output->temporary = output->target + ".vantrel-XXXXXX";
    int fd = mkstemp(output->temporary.data());
    if (fd < 0 || (output->out = fdopen(fd, "wb")) == nullptr) {
        *error = output->target + ": " + std::strerror(errno);
        if (fd >= 0) {
            close(fd);
            unlink(output->temporary.c_str());
        }
        return false;
    }
    return true;
}

bool write_host_bytes(host_output* output, std::string_view bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), output->out) != bytes.size()) {
        output->cause = errno;
        return false;
    }
    return true;
}

// Closes the temporary file and moves it over the target when `keep`;
// removes it otherwise.
bool finish_host_output(host_output* output, bool keep, std::string* error) {
    bool closed = std::fclose(output->out) == 0;
    if (!closed && output->cause == 0) {
        output->cause = errno;
    }
    if (keep && closed && output->cause == 0 &&
        std::rename(output->temporary.c_str(), output->target.c_str()) == 0) {
        return true;
    }
    if (keep && output->cause == 0) {
        output->cause = errno;
    }
    unlink(output->temporary.c_str());
    if (output->cause != 0) {
        *error = output->target + ": " + std::strerror(output->cause);
    }
    return false;
}

} // namespace

std::string drive_chip_name(const std::string& name) {
    std::string upper = name;
    for (char& c : upper) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 'a' + 'A');
        }
    }
    return upper;
}

std::string drive_base_name(const std::string& path) {
    std::vector<std::string> components = client_split_path(path);
    return components.empty() ? std::string() : components.back();
}

bool drive_ls(const drive_session& session, const std::string& pattern, std::string* error) {
    std::string path = drive_chip_name(pattern.empty() ? std::string(LIST_ALL) : pattern);
    if (!mount_drive(session, error)) {
        return false;
    }
    std::vector<std::string> components = client_split_path(path);
    std::string wildcard = LIST_ALL;
    if (!components.empty() && is_wildcard(components.back())) {
        wildcard = components.back();
        components.pop_back();
        if (!client_name_fits(wildcard, true)) {
            *error = failure_text(pattern, CLIENT_BAD_NAME);
            return false;
        }
        if (!enter_directories(session, components, pattern, error)) {
            return false;
        }
    } else {
        uint8_t status = client_open_path(session.bus, path);
        if (status == USB_INT_SUCCESS) {
            // A file: its own entry.
            client_entry entry;
            if (!read_entry(session, true, pattern, &entry, error)) {
                return false;
            }
            print_entry(session.out, entry);
            return true;
        }
        if (status != ERR_OPEN_DIR) {
            *error = failure_text(pattern, status);
            return false;
        }
    }
    std::vector<client_entry> entries;
    uint8_t status = client_list(session.bus, wildcard, &entries);
    if (status != ERR_MISS_FILE) {
        *error = failure_text(pattern, status);
        return false;
    }
    std::stable_sort(entries.begin(), entries.end(),
                     [](const client_entry& a, const client_entry& b) {
                         return std::strcmp(a.name, b.name) < 0;
                     });
    for (const client_entry& entry : entries) {
        print_entry(session.out, entry);
    }
    return true;
}

bool drive_cat(const drive_session& session, const std::string& name, std::string* error) {
    std::string path = drive_chip_name(name);
    if (!open_drive_file(session, path, error)) {
        return false;
    }
    return stream_drive_file(
        session, path,
        [&session](std::string_view bytes) {
            return std::fwrite(bytes.data(), 1, bytes.size(), session.out) == bytes.size();
        },
        error);
}

bool drive_get(const drive_session& session, const std::string& name, const std::string& host_file,
               std::string* error) {
    std::string path = drive_chip_name(name);
    if (!open_drive_file(session, path, error)) {
        return false;
    }
    host_output output;
    output.target = host_file.empty() ? drive_base_name(path) : host_file;
    if (!open_host_output(&output, error)) {
        client_close(session.bus, false);
        return false;
    }
    bool read = stream_drive_file(
        session, path,
        [&output](std::string_view bytes) { return write_host_bytes(&output, bytes); }, error);
    bool kept = finish_host_output(&output, read, error);
    return read && kept;
}

bool drive_put(const drive_session& session, const std::string& host_file, const std::string& name,
               std::string* error) {
    std::string path = drive_chip_name(name.empty() ? drive_base_name(host_file) : name);
    std::vector<std::string> directories;
    std::string last;
    if (!new_entry_path(path, &directories, &last)) {
        *error = failure_text(path.empty() ? host_file : path, CLIENT_BAD_NAME) +
                 (name.empty() ? "; give the drive's name after the host file" : "");
        return false;
    }
    // Refused before anything reaches the drive: a host file that cannot be
    // opened, or a directory, which opens but has no bytes to read.
    FILE* in = std::fopen(host_file.c_str(), "rb");
    struct stat status_of_file {};
    if (in == nullptr || fstat(fileno(in), &status_of_file) != 0 ||
        S_ISDIR(status_of_file.st_mode)) {
        int cause = in == nullptr ? errno : EISDIR;
        if (in != nullptr) {
            std::fclose(in);
        }
        *error = host_file + ": " + std::strerror(cause);
        return false;
    }
    if (!mount_drive(session, error) || !enter_directories(session, directories, path, error)) {
        std::fclose(in);
        return false;
    }
    uint8_t status = client_create(session.bus, last);
    if (status != USB_INT_SUCCESS) {
        std::fclose(in);
        *error = failure_text(path, status == ERR_MISS_FILE ? CMD_RET_ABORT : status);
        return false;
    }
    // A bounded buffer at a time, each the largest count one CMD_BYTE_WRITE
    // takes.
    std::string buffer(CLIENT_STREAM_LIMIT, '\0');
    int cause = 0;
    while (status == USB_INT_SUCCESS) {
        size_t got = std::fread(buffer.data(), 1, buffer.size(), in);
        if (got > 0) {
            status = client_write_all(session.bus, std::string_view(buffer.data(), got));
        }
        if (got < buffer.size()) {
            cause = std::ferror(in) ? errno : 0;
            break;
        }
    }
    std::fclose(in);
    uint8_t closed = client_close(session.bus, true);
    if (cause != 0) {
        *error = host_file + ": " + std::strerror(cause);
        return false;
    }
    if (status != USB_INT_SUCCESS || closed != USB_INT_SUCCESS) {
        *error = failure_text(path, status != USB_INT_SUCCESS ? status : closed);
        return false;
    }
    return true;
}

bool drive_mkdir(const drive_session& session, const std::string& name, std::string* error) {
    std::string path = drive_chip_name(name);
    std::vector<std::string> directories;
    std::string last;
    if (!new_entry_path(path, &directories, &last)) {
        *error = failure_text(name, CLIENT_BAD_NAME);
        return false;
    }
    if (!mount_drive(session, error) || !enter_directories(session, directories, path, error)) {
        return false;
    }
    // The chip enters an existing directory instead of failing; tell the
    // user, as mkdir does.
    uint8_t status = client_open(session.bus, last);
    if (status == ERR_OPEN_DIR) {
        *error = path + ": the directory exists already";
        return false;
    }
    if (status == USB_INT_SUCCESS) {
        client_close(session.bus, false);
        *error = failure_text(path, ERR_FOUND_NAME);
        return false;
    }
    status = client_dir_create(session.bus, last);
    if (status != USB_INT_SUCCESS) {
        *error = failure_text(path, status);
        return false;
    }
    return true;
}

bool drive_rm(const drive_session& session, const std::string& name, std::string* error) {
    std::string path;
    bool file = false;
    if (!open_entry(session, name, "the root directory cannot be removed", &path, &file, error)) {
        return false;
    }
    // With no file open, the chip erases the current directory: the one just
    // entered.
    uint8_t status = client_erase(session.bus);
    if (status != USB_INT_SUCCESS) {
        *error = file ? failure_text(path, status)
                      : path + ": the directory is not empty or cannot be removed";
        return false;
    }
    return true;
}

bool drive_stat(const drive_session& session, const std::string& name, std::string* error) {
    std::string path;
    bool file = false;
    client_entry entry;
    if (!open_entry(session, name, "the root directory has no entry", &path, &file, error) ||
        !read_entry(session, file, path, &entry, error)) {
        return false;
    }
    FILE* out = session.out;
    std::fprintf(out, "name        %s (\"%s\")\n", client_display_name(entry).c_str(), entry.name);
    std::fprintf(out, "attributes  0x%02X %s\n", entry.attributes,
                 client_attribute_text(entry.attributes).c_str());
    std::fprintf(out, "reserved    0x%02X\n", entry.reserved);
    std::fprintf(out, "created     %s.%u\n",
                 stamp_text(entry.create_date, entry.create_time).c_str(), entry.create_tenths);
    std::fprintf(out, "accessed    %s\n", date_text(entry.access_date).c_str());
    std::fprintf(out, "written     %s\n", stamp_text(entry.write_date, entry.write_time).c_str());
    std::fprintf(out, "cluster     0x%04X%04X\n", entry.cluster_high, entry.cluster_low);
    std::fprintf(out, "size        %u\n", entry.size);
    std::fprintf(out, "bytes      ");
    for (size_t i = 0; i < FAT_ENTRY_SIZE; ++i) {
        std::fprintf(out, " %02X", entry.raw[i]);
    }
    std::fprintf(out, "\n");
    return true;
}

bool drive_df(const drive_session& session, std::string* error) {
    if (!mount_drive(session, error)) {
        return false;
    }
    client_disk_info info;
    uint8_t status = client_disk_query(session.bus, &info);
    if (status != USB_INT_SUCCESS) {
        *error = std::string(drive_label(session.mode)) + ": " + client_result_text(status);
        return false;
    }
    auto kib = [](uint32_t sectors) {
        return static_cast<unsigned long long>(sectors) * DISK_SECTOR_SIZE / BYTES_PER_KIB;
    };
    std::fprintf(session.out, "total  %10u sectors %12llu KiB\n", info.total_sectors,
                 kib(info.total_sectors));
    std::fprintf(session.out, "free   %10u sectors %12llu KiB\n", info.free_sectors,
                 kib(info.free_sectors));
    std::fprintf(session.out, "type   FAT%u\n", info.fat_type);
    return true;
}
