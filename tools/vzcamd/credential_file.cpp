#include "vzcamd/credential_file.h"

#include <linux/posix_acl.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <vector>

namespace vzcamd {

namespace {

// The kernel's form of an access list: a version word, then entries of a
// tag, its rights and the user or group it names, all little-endian.
constexpr const char* ACCESS_LIST_NAME = "system.posix_acl_access";
constexpr uint32_t ACCESS_LIST_VERSION = 2;
constexpr size_t ACCESS_LIST_HEADER = 4;
constexpr size_t ACCESS_LIST_ENTRY = 8;

// The folder holding path, with every link resolved; empty when it cannot
// be found.
std::filesystem::path folderOf(const std::string& path) {
    std::error_code ec;
    std::filesystem::path folder = std::filesystem::path(path).parent_path();
    if (folder.empty()) folder = ".";
    std::filesystem::path resolved = std::filesystem::canonical(folder, ec);
    return ec ? std::filesystem::path() : resolved;
}

uint32_t littleEndian32(const unsigned char* bytes) {
    return uint32_t{bytes[0]} | uint32_t{bytes[1]} << 8 | uint32_t{bytes[2]} << 16 |
           uint32_t{bytes[3]} << 24;
}

uint16_t littleEndian16(const unsigned char* bytes) {
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

// The access list grants reading to the owner and to this process's user
// at most, and nothing to any group or to others.
bool accessListReadOnlyForUs(const std::string& path) {
    std::vector<unsigned char> list(4096);
    const ssize_t size = ::lgetxattr(path.c_str(), ACCESS_LIST_NAME, list.data(), list.size());
    // No list: the group bits are the group's own.
    if (size < 0) return false;
    const auto length = static_cast<size_t>(size);
    if (length < ACCESS_LIST_HEADER || (length - ACCESS_LIST_HEADER) % ACCESS_LIST_ENTRY != 0) {
        return false;
    }
    if (littleEndian32(list.data()) != ACCESS_LIST_VERSION) return false;
    for (size_t at = ACCESS_LIST_HEADER; at < length; at += ACCESS_LIST_ENTRY) {
        const uint16_t tag = littleEndian16(&list[at]);
        const uint16_t permissions = littleEndian16(&list[at + 2]);
        const uint32_t id = littleEndian32(&list[at + 4]);
        switch (tag) {
            case ACL_USER_OBJ:
            case ACL_MASK:
                if ((permissions & ACL_WRITE) != 0) return false;
                break;
            case ACL_USER:
                if (id != ::geteuid() || (permissions & ACL_WRITE) != 0) return false;
                break;
            case ACL_GROUP_OBJ:
            case ACL_GROUP:
            case ACL_OTHER:
                if (permissions != 0) return false;
                break;
            default:
                return false;
        }
    }
    return true;
}

}  // namespace

bool isServiceCredential(const std::string& path, const struct stat& info) {
    const char* credentials = std::getenv("CREDENTIALS_DIRECTORY");
    if (credentials == nullptr || credentials[0] == '\0') return false;
    std::error_code ec;
    const std::filesystem::path folder = std::filesystem::canonical(credentials, ec);
    if (ec || folder != folderOf(path)) return false;
    if (info.st_uid != 0 && info.st_uid != ::geteuid()) return false;
    if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IRWXO)) != 0) return false;
    if ((info.st_mode & S_IRWXG) == 0) return true;
    return accessListReadOnlyForUs(path);
}

}  // namespace vzcamd
