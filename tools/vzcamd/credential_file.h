// A secret that systemd hands the service (LoadCredential=): a copy in the
// service's credentials folder, $CREDENTIALS_DIRECTORY, that only the
// service's user may read.
#pragma once

#include <sys/stat.h>

#include <string>

namespace vzcamd {

// True when path names a file directly inside $CREDENTIALS_DIRECTORY, owned
// by root or by this process's user, that nobody may write and that no user
// but this process's may read. systemd writes such a file 0400 and, where
// the file system takes access lists, owned by root with an entry that lets
// the service's user read it; stat then shows the list's mask as group bits.
// Those bits are not taken for a group's right when the list grants none.
bool isServiceCredential(const std::string& path, const struct stat& info);

}  // namespace vzcamd
