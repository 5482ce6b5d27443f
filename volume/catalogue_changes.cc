#include "volume/catalogue_changes.h"

#include <set>
#include <string>
#include <vector>

#include "platform/dokan.h"
#include "views/unique_file_names.h"

namespace kestro {

void showCatalogueChanges(const std::vector<ChangedFile>& changed, bool playable) {
  std::set<std::string> names;
  // Contents alone change no file's name, nor any namesake's.
  std::vector<ChangedFile> named;
  for (const ChangedFile& file : changed) {
    if (file.contentsOnly) continue;
    names.insert(file.name);
    named.push_back(file);
  }
  if (playable) {
    // A file's listed name may change with any file of the same name, which
    // may take or give up a longer part of its folder path: every name that
    // came or went is told.
    if (!named.empty()) {
      const std::vector<std::string> listed = updateFileNames(named);
      names.insert(listed.begin(), listed.end());
    }
    // A listed file is the file itself: its size and times go with its
    // contents, under the one name it is listed by. Should a namesake in
    // the same batch have moved it to another name, the name it had is
    // among those told above.
    for (const ChangedFile& file : changed) {
      if (file.contentsOnly) names.insert(uniqueFileName(file.key, file.folder, file.name));
    }
  }
  // Without --playable a listed file is a name only, which its contents do
  // not change.
  if (names.empty()) return;
  DokanNotifyCatalogueChanged(std::vector<std::string>(names.begin(), names.end()));
}

}  // namespace kestro
