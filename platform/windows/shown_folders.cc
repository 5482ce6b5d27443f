/*
 * Merges sorted listings into notices and keeps, under one mutex, the open-handle counts and the
 * listed folders. A listing passes through roomToList and then listed; a change passes through
 * toTell and then told, which stores the new names and drops folders no longer open. The lock is
 * released between the calls of each pair, so the second call checks the state again. namesKept_
 * must equal the sum of the names held in folders_, so whatever alters a folder's names adjusts it
 * too.
 */
#include "platform/windows/shown_folders.h"

#include <windows.h>

#include <algorithm>
#include <utility>

namespace kestro {
namespace {

// The library names one open's path in different letter cases from call to
// call (the first opener's, for every later open of the same file), and a
// folder may be asked for with a trailing backslash.
std::wstring keyOf(const std::wstring& path) {
  // The root keeps its single backslash; "\Music\" and "\MUSIC" both become "\MUSIC".
  std::wstring key = path;
  while (key.size() > 1 && key.back() == L'\\') key.pop_back();
  if (!key.empty()) ::CharUpperBuffW(key.data(), static_cast<DWORD>(key.size()));
  return key;
}

}  // namespace

void sortListedNames(ListedNames& names) {
  // Stable, so of two equal names the one given first survives the erase below, with its folder
  // flag.
  std::stable_sort(names.begin(), names.end(),
                   [](const ListedName& a, const ListedName& b) { return a.name < b.name; });
  // A name listed twice (two files of one name in different music folders)
  // is one entry to Explorer.
  names.erase(std::unique(names.begin(), names.end(),
                          [](const ListedName& a, const ListedName& b) { return a.name == b.name; }),
              names.end());
}

FolderNotices noticesBetween(const ListedNames& before, const ListedNames& after,
                             const std::set<std::wstring>& changedNames) {
  FolderNotices notices;
  auto old = before.begin();
  auto now = after.begin();
  // The smaller name is taken first: {a, b} before and {b, c} after give a deleted, c created, and
  // b updated only if it is in changedNames.
  while (old != before.end() || now != after.end()) {
    if (now == after.end() || (old != before.end() && old->name < now->name)) {
      notices.deleted.push_back(*old++);
    } else if (old == before.end() || now->name < old->name) {
      notices.created.push_back(*now++);
    } else {
      if (old->folder != now->folder) {
        notices.deleted.push_back(*old);
        notices.created.push_back(*now);
      } else if (changedNames.count(now->name) != 0) {
        notices.updated.push_back(now->name);
      }
      ++old;
      ++now;
    }
  }
  return notices;
}

void ShownFolders::opened(const std::wstring& path) {
  const std::wstring key = keyOf(path);
  std::lock_guard<std::mutex> lock(mutex_);
  ++openHandles_[key];
}

void ShownFolders::cleanedUp(const std::wstring& path) {
  const std::wstring key = keyOf(path);
  std::lock_guard<std::mutex> lock(mutex_);
  const auto open = openHandles_.find(key);
  // A path with no count is ignored, so the unsigned count cannot wrap below zero.
  if (open == openHandles_.end()) return;
  if (--open->second == 0) openHandles_.erase(open);
}

std::size_t ShownFolders::roomFor(const Folder* folder) const {
  // A folder's own names do not count against it: with a budget of 100 and 90 kept, 30 of them its
  // own, others keep 60 and it may have 40.
  const std::size_t keptByOthers = namesKept_ - (folder != nullptr ? namesOf(*folder) : 0);
  return keptByOthers < nameBudget_ ? nameBudget_ - keptByOthers : 0;
}

std::optional<std::size_t> ShownFolders::roomToList(const std::wstring& path) {
  const std::wstring key = keyOf(path);
  std::lock_guard<std::mutex> lock(mutex_);
  if (folders_.count(key) != 0) return std::nullopt;
  return roomFor(nullptr);
}

void ShownFolders::listed(const std::wstring& path, std::optional<ListedNames> names) {
  const std::wstring key = keyOf(path);
  std::lock_guard<std::mutex> lock(mutex_);
  // Listed at once by two callers: the first to finish is what both show.
  if (folders_.count(key) != 0) return;
  // Others may have taken the room meanwhile.
  if (names && names->size() > roomFor(nullptr)) names.reset();
  Folder& folder = folders_[key];
  folder.path = path;
  folder.names = std::move(names);
  namesKept_ += namesOf(folder);
}

std::vector<ShownFolders::Shown> ShownFolders::toTell() {
  std::lock_guard<std::mutex> lock(mutex_);
  std::vector<Shown> shown;
  shown.reserve(folders_.size() + 1);
  // A root not yet listed has no entry, so it goes out without names and with room 0.
  if (folders_.count(L"\\") == 0) shown.push_back({L"\\", std::nullopt, 0});
  for (const auto& [key, folder] : folders_) {
    shown.push_back({folder.path, folder.names, roomFor(&folder)});
  }
  return shown;
}

void ShownFolders::told(std::vector<Shown> told) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Shown& after : told) {
    const auto found = folders_.find(keyOf(after.path));
    if (found == folders_.end()) continue;
    Folder& folder = found->second;
    // Each room from toTell assumes the other folders stay as they are, so two may grow into the
    // same space; the fit is checked again, one folder at a time.
    if (after.names && after.names->size() > roomFor(&folder)) after.names.reset();
    namesKept_ -= namesOf(folder);
    folder.names = std::move(after.names);
    namesKept_ += namesOf(folder);
  }
  for (auto folder = folders_.begin(); folder != folders_.end();) {
    if (folder->first != L"\\" && openHandles_.count(folder->first) == 0) {
      // Subtracted before the erase, which destroys the names being counted.
      namesKept_ -= namesOf(folder->second);
      folder = folders_.erase(folder);
    } else {
      ++folder;
    }
  }
}

}  // namespace kestro
