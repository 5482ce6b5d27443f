// The two ways Linux tells of changes in a folder tree, each a FolderWatch
// of its own so that tests can make either: inotify, a watch per folder, which
// any user may use up to fs.inotify.max_user_watches; and fanotify, one mark
// per file system, which needs CAP_SYS_ADMIN and Linux 5.9 or later.
// makeFolderWatch() chooses between them (platform/linux/folder_watch.cc).
#pragma once

#include <memory>
#include <string>

#include "platform/folder_watch.h"

namespace kestro {

// Never null; not available() when the system refuses an inotify instance.
std::unique_ptr<FolderWatch> makeInotifyFolderWatch();
// Never null; not available() when the system refuses a fanotify group that
// reports folders and names (no CAP_SYS_ADMIN, or a kernel before 5.9). A
// folder on a file system that cannot report them (some FUSE and overlay
// ones) fails in watch().
std::unique_ptr<FolderWatch> makeFanotifyFolderWatch();

// Whether the host path of `windowsPath` leads to a folder, links followed
// as the scan follows them: a link to a folder is a folder to the scan,
// which an event about the link does not say.
bool leadsToFolder(const std::string& windowsPath);

}  // namespace kestro
