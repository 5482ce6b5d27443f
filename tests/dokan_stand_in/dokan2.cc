// A stand-in for Dokany 2.x's dokan2.dll, for tests only: it mounts
// nothing, but plays the library's part towards a file system. DokanMain
// calls the file system's callbacks as the library does when Explorer or
// `dir` looks at the drive: from several threads at once (one when
// SingleThread is set), with the flags and dispositions Windows passes, its
// own fill function for listings and a DOKAN_FILE_INFO per open; then it
// reports the volume unmounted. What came back is kept as text lines, read
// by the test through StandInRecord.
//
// Kept simple where the library is not: DokanMapKernelToUserCreateFileFlags
// and DokanNtStatusFromWin32 know only the values used here.
#define WIN32_NO_STATUS
#include <windows.h>
#undef WIN32_NO_STATUS
#include <ntstatus.h>
typedef LONG NTSTATUS;
#include <dokan.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

std::mutex recordMutex;
std::string record;

void note(const std::string& line) {
  std::lock_guard<std::mutex> lock(recordMutex);
  record += line + "\n";
}

std::string narrow(const wchar_t* text) {
  std::string out;
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return out;
  out.resize(static_cast<std::size_t>(size));
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  out.pop_back();
  return out;
}

std::string hex(unsigned long value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", value);
  return text;
}

// The listing of one FindFiles call, entry by entry.
struct Listing {
  std::string entries;
};

int DOKAN_CALLBACK fill(PWIN32_FIND_DATAW entry, PDOKAN_FILE_INFO info) {
  auto* listing = reinterpret_cast<Listing*>(info->ProcessingContext);
  listing->entries += " " + narrow(entry->cFileName) + "[" + std::to_string(entry->dwFileAttributes) +
                      "," + std::to_string(entry->nFileSizeLow) + "]";
  return 0;
}

// Opening as the I/O manager does for `dir` (a folder to list) or for
// reading a file's bytes.
NTSTATUS open(PDOKAN_OPERATIONS operations, PDOKAN_OPTIONS options, const wchar_t* path, bool folder,
              DOKAN_FILE_INFO& info) {
  info = DOKAN_FILE_INFO{};
  info.DokanOptions = options;
  info.ProcessId = ::GetCurrentProcessId();
  DOKAN_IO_SECURITY_CONTEXT security{};
  const ACCESS_MASK access = folder ? FILE_LIST_DIRECTORY | SYNCHRONIZE : FILE_GENERIC_READ;
  const ULONG createOptions = (folder ? FILE_DIRECTORY_FILE : FILE_NON_DIRECTORY_FILE) |
                              FILE_SYNCHRONOUS_IO_NONALERT;
  return operations->ZwCreateFile(path, &security, access, FILE_ATTRIBUTE_NORMAL,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, FILE_OPEN, createOptions, &info);
}

NTSTATUS create(PDOKAN_OPERATIONS operations, PDOKAN_OPTIONS options, const wchar_t* path,
                ACCESS_MASK access, ULONG disposition, ULONG createOptions, DOKAN_FILE_INFO& info) {
  info = DOKAN_FILE_INFO{};
  info.DokanOptions = options;
  info.ProcessId = ::GetCurrentProcessId();
  DOKAN_IO_SECURITY_CONTEXT security{};
  return operations->ZwCreateFile(path, &security, access, FILE_ATTRIBUTE_NORMAL,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, disposition, createOptions, &info);
}

void close(PDOKAN_OPERATIONS operations, const wchar_t* path, DOKAN_FILE_INFO& info) {
  operations->Cleanup(path, &info);
  operations->CloseFile(path, &info);
}

// Paths a test asks to have browsed after the example paths, set before
// the volume is served.
std::vector<std::wstring> alsoBrowsed;

// What one thread of the library sees of the example paths.
std::string browse(PDOKAN_OPERATIONS operations, PDOKAN_OPTIONS options) {
  static const wchar_t* const examples[] = {
      L"\\", L"\\artist", L"\\artist=Foo", L"\\artist=Foo\\genre", L"\\genre=Rock\\album",
      L"\\nosuchtag", L"\\a.mp3"};
  std::vector<const wchar_t*> paths(std::begin(examples), std::end(examples));
  for (const std::wstring& path : alsoBrowsed) paths.push_back(path.c_str());
  std::string seen;
  for (const wchar_t* path : paths) {
    DOKAN_FILE_INFO info;
    const NTSTATUS opened = open(operations, options, path, true, info);
    BY_HANDLE_FILE_INFORMATION about{};
    const NTSTATUS looked = operations->GetFileInformation(path, &about, &info);
    Listing listing;
    info.ProcessingContext = &listing;
    const NTSTATUS listed = operations->FindFiles(path, fill, &info);
    info.ProcessingContext = nullptr;
    seen += "list " + narrow(path) + " open " + hex(static_cast<unsigned long>(opened)) + " folder " +
            std::to_string(info.IsDirectory) + " info " + hex(static_cast<unsigned long>(looked)) +
            " attributes " + std::to_string(about.dwFileAttributes) + " find " +
            hex(static_cast<unsigned long>(listed)) + ":" + listing.entries + "\n";
    close(operations, path, info);
  }
  return seen;
}

// Reading, writing and renaming a listed file, as a program would.
void useAFile(PDOKAN_OPERATIONS operations, PDOKAN_OPTIONS options) {
  const wchar_t* path = L"\\a.mp3";
  DOKAN_FILE_INFO info;
  const NTSTATUS opened = open(operations, options, path, false, info);
  char buffer[16] = "untouched";
  DWORD count = 0;
  const NTSTATUS read = operations->ReadFile(path, buffer, sizeof buffer, &count, 0, &info);
  note("read open " + hex(static_cast<unsigned long>(opened)) + " folder " +
       std::to_string(info.IsDirectory) + " status " + hex(static_cast<unsigned long>(read)) +
       " count " + std::to_string(count) + " buffer " + buffer);
  count = 0;
  const NTSTATUS written = operations->WriteFile(path, "data", 4, &count, 0, &info);
  note("write status " + hex(static_cast<unsigned long>(written)) + " count " + std::to_string(count));
  const NTSTATUS moved = operations->MoveFile(path, L"\\b.mp3", FALSE, &info);
  note("move status " + hex(static_cast<unsigned long>(moved)));
  close(operations, path, info);
}

// Explorer's New Folder, a copy into the drive, opening a folder "if it
// exists, else making it", and Delete of a listed file and of a folder.
void change(PDOKAN_OPERATIONS operations, PDOKAN_OPTIONS options) {
  struct Attempt {
    const wchar_t* path;
    ACCESS_MASK access;
    ULONG disposition;
    ULONG createOptions;
  };
  const Attempt attempts[] = {
      {L"\\New folder", FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_CREATE, FILE_DIRECTORY_FILE},
      {L"\\a.mp3", FILE_GENERIC_WRITE, FILE_CREATE, FILE_NON_DIRECTORY_FILE},
      {L"\\copy.mp3", FILE_GENERIC_WRITE, FILE_OVERWRITE_IF, FILE_NON_DIRECTORY_FILE},
      {L"\\artist", FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_OPEN_IF, FILE_DIRECTORY_FILE},
      {L"\\New folder", FILE_LIST_DIRECTORY | SYNCHRONIZE, FILE_OPEN_IF, FILE_DIRECTORY_FILE},
      {L"\\a.mp3", DELETE | SYNCHRONIZE | FILE_READ_ATTRIBUTES, FILE_OPEN, 0},
      {L"\\a.mp3", FILE_GENERIC_READ, FILE_OPEN, FILE_DELETE_ON_CLOSE},
  };
  for (const Attempt& attempt : attempts) {
    DOKAN_FILE_INFO info;
    const NTSTATUS status = create(operations, options, attempt.path, attempt.access,
                                   attempt.disposition, attempt.createOptions, info);
    note("create " + narrow(attempt.path) + " disposition " + std::to_string(attempt.disposition) +
         " status " + hex(static_cast<unsigned long>(status)));
    if (status == STATUS_SUCCESS) close(operations, attempt.path, info);
  }
  // Asked on handles opened before, as the library asks when a deletion is
  // requested on them.
  DOKAN_FILE_INFO info;
  open(operations, options, L"\\a.mp3", false, info);
  note("delete file status " + hex(static_cast<unsigned long>(operations->DeleteFile(L"\\a.mp3", &info))));
  close(operations, L"\\a.mp3", info);
  open(operations, options, L"\\artist", true, info);
  note("delete folder status " +
       hex(static_cast<unsigned long>(operations->DeleteDirectory(L"\\artist", &info))));
  close(operations, L"\\artist", info);
}

}  // namespace

extern "C" {

VOID DOKANAPI DokanInit() { note("init"); }
VOID DOKANAPI DokanShutdown() { note("shutdown"); }

BOOL DOKANAPI DokanRemoveMountPoint(LPCWSTR) { return TRUE; }

VOID DOKANAPI DokanMapKernelToUserCreateFileFlags(ACCESS_MASK desiredAccess, ULONG fileAttributes,
                                                  ULONG createOptions, ULONG createDisposition,
                                                  ACCESS_MASK* outDesiredAccess,
                                                  DWORD* outFileAttributesAndFlags,
                                                  DWORD* outCreationDisposition) {
  if (outDesiredAccess != nullptr) {
    ACCESS_MASK access = desiredAccess;
    if ((desiredAccess & FILE_GENERIC_READ) == FILE_GENERIC_READ) access |= GENERIC_READ;
    if ((desiredAccess & FILE_GENERIC_WRITE) == FILE_GENERIC_WRITE) access |= GENERIC_WRITE;
    *outDesiredAccess = access;
  }
  if (outFileAttributesAndFlags != nullptr) {
    DWORD flags = fileAttributes;
    if ((createOptions & FILE_DELETE_ON_CLOSE) != 0) flags |= FILE_FLAG_DELETE_ON_CLOSE;
    if ((createOptions & FILE_OPEN_FOR_BACKUP_INTENT) != 0) flags |= FILE_FLAG_BACKUP_SEMANTICS;
    *outFileAttributesAndFlags = flags;
  }
  if (outCreationDisposition != nullptr) {
    switch (createDisposition) {
      case FILE_CREATE: *outCreationDisposition = CREATE_NEW; break;
      case FILE_OPEN: *outCreationDisposition = OPEN_EXISTING; break;
      case FILE_OPEN_IF: *outCreationDisposition = OPEN_ALWAYS; break;
      case FILE_OVERWRITE: *outCreationDisposition = TRUNCATE_EXISTING; break;
      default: *outCreationDisposition = CREATE_ALWAYS; break;
    }
  }
}

NTSTATUS DOKANAPI DokanNtStatusFromWin32(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS: return STATUS_SUCCESS;
    case ERROR_INVALID_FUNCTION: return STATUS_NOT_IMPLEMENTED;
    case ERROR_FILE_NOT_FOUND: return STATUS_OBJECT_NAME_NOT_FOUND;
    case ERROR_ACCESS_DENIED: return STATUS_ACCESS_DENIED;
    case ERROR_WRITE_PROTECT: return STATUS_MEDIA_WRITE_PROTECTED;
    default: return STATUS_UNSUCCESSFUL;
  }
}

}  // extern "C"

namespace {

// Set by the test: called on the serving thread just before unmounting,
// while Explorer shows some folders, after which the root is listed again.
void (*beforeUnmount)() = nullptr;

// Explorer lists a folder it shows, then keeps a handle on it open to
// watch it, until it shows another.
const wchar_t* const shownByExplorer[] = {L"\\", L"\\artist", L"\\album"};

// What the library does from mounting to unmounting.
void serve(PDOKAN_OPTIONS options, PDOKAN_OPERATIONS operations) {
  DOKAN_FILE_INFO volume{};
  volume.DokanOptions = options;
  if (operations->Mounted != nullptr) operations->Mounted(options->MountPoint, &volume);

  const int threads = options->SingleThread ? 1 : 4;
  std::vector<std::string> seen(static_cast<std::size_t>(threads));
  std::vector<std::thread> running;
  for (int i = 0; i < threads; ++i) {
    running.emplace_back([&, i] { seen[static_cast<std::size_t>(i)] = browse(operations, options); });
  }
  for (std::thread& thread : running) thread.join();
  {
    std::lock_guard<std::mutex> lock(recordMutex);
    record += seen[0];
  }
  bool agree = true;
  for (const std::string& other : seen) agree = agree && other == seen[0];
  note(std::to_string(threads) + " threads " + (agree ? "agree" : "disagree"));

  useAFile(operations, options);
  change(operations, options);
  if (beforeUnmount != nullptr) {
    DOKAN_FILE_INFO watching[std::size(shownByExplorer)];
    for (std::size_t i = 0; i < std::size(shownByExplorer); ++i) {
      open(operations, options, shownByExplorer[i], true, watching[i]);
      Listing listing;
      watching[i].ProcessingContext = &listing;
      operations->FindFiles(shownByExplorer[i], fill, &watching[i]);
      watching[i].ProcessingContext = nullptr;
    }
    beforeUnmount();
    for (std::size_t i = 0; i < std::size(shownByExplorer); ++i) {
      close(operations, shownByExplorer[i], watching[i]);
    }
    DOKAN_FILE_INFO info;
    open(operations, options, L"\\", true, info);
    Listing listing;
    info.ProcessingContext = &listing;
    operations->FindFiles(L"\\", fill, &info);
    info.ProcessingContext = nullptr;
    close(operations, L"\\", info);
    note("listed again \\:" + listing.entries);
  }
  if (operations->Unmounted != nullptr) operations->Unmounted(&volume);
  note("unmounted");
}

bool announce(PDOKAN_OPTIONS options) {
  note("main version " + std::to_string(options->Version) + " single " +
       std::to_string(options->SingleThread) + " options " + hex(options->Options) + " mount " +
       narrow(options->MountPoint));
  return options->Version == DOKAN_VERSION;
}

}  // namespace

extern "C" {

int DOKANAPI DokanMain(PDOKAN_OPTIONS options, PDOKAN_OPERATIONS operations) {
  if (!announce(options)) return DOKAN_VERSION_ERROR;
  serve(options, operations);
  return DOKAN_SUCCESS;
}

// Mounted at once; the volume is served on a thread of its own until its
// script is over, which is when it counts as closed.
int DOKANAPI DokanCreateFileSystem(PDOKAN_OPTIONS options, PDOKAN_OPERATIONS operations,
                                   DOKAN_HANDLE* instance) {
  if (!announce(options)) return DOKAN_VERSION_ERROR;
  *instance = new std::thread([options, operations] { serve(options, operations); });
  return DOKAN_SUCCESS;
}

DWORD DOKANAPI DokanWaitForFileSystemClosed(DOKAN_HANDLE instance, DWORD) {
  auto* serving = static_cast<std::thread*>(instance);
  if (serving->joinable()) serving->join();
  return WAIT_OBJECT_0;
}

VOID DOKANAPI DokanCloseHandle(DOKAN_HANDLE instance) {
  DokanWaitForFileSystemClosed(instance, INFINITE);
  delete static_cast<std::thread*>(instance);
}

BOOL DOKANAPI DokanNotifyCreate(DOKAN_HANDLE, LPCWSTR path, BOOL isDirectory) {
  note("notify create " + narrow(path) + (isDirectory ? " (folder)" : " (file)"));
  return TRUE;
}

BOOL DOKANAPI DokanNotifyDelete(DOKAN_HANDLE, LPCWSTR path, BOOL isDirectory) {
  note("notify delete " + narrow(path) + (isDirectory ? " (folder)" : " (file)"));
  return TRUE;
}

BOOL DOKANAPI DokanNotifyUpdate(DOKAN_HANDLE, LPCWSTR path) {
  note("notify update " + narrow(path));
  return TRUE;
}

__attribute__((visibility("default"))) void StandInBeforeUnmount(void (*hook)()) { beforeUnmount = hook; }

// For a test, before mounting: `path` is browsed by every thread after the
// example paths, as they are.
__attribute__((visibility("default"))) void StandInBrowseAlso(const wchar_t* path) {
  alsoBrowsed.push_back(path);
}

// For a test while the volume is mounted: everything noted so far, copied
// into `buffer` as far as `size` allows; returns its length.
__attribute__((visibility("default"))) std::size_t StandInCopyRecord(char* buffer, std::size_t size) {
  std::lock_guard<std::mutex> lock(recordMutex);
  if (size > 0) {
    const std::size_t copied = std::min(size - 1, record.size());
    std::memcpy(buffer, record.data(), copied);
    buffer[copied] = '\0';
  }
  return record.size();
}

// For the test: everything noted since the library was loaded.
__attribute__((visibility("default"))) const char* StandInRecord() { return record.c_str(); }

}  // extern "C"
