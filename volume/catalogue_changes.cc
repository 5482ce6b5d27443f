#include "volume/catalogue_changes.h"

#include <sqlite3.h>

#include <set>
#include <string>
#include <vector>

#include "catalogue/database_wrapper.h"
#include "platform/dokan.h"
#include "views/unique_file_names.h"

namespace kestro {

void showCatalogueChanges(const std::vector<ChangedFile>& changed, bool playable) {
  std::set<std::string> names;
  for (const ChangedFile& file : changed) {
    if (!file.contentsOnly) names.insert(file.name);
  }
  if (playable) {
    // A file's listed name may change with any file of the same name, which
    // may take or give up a longer part of its folder path: every file of a
    // changed name goes, under the name it had and the name it has.
    // One pass over the catalogue each time, whatever the number of names:
    // without an index on names, a look-up per name would cost a pass each.
    const auto addNamesakes = [&](const std::set<std::string>& wanted) {
      Statement files(catalogueConnection(), "SELECT key,path,filename FROM files");
      std::vector<std::string> listed;
      while (files.step() == SQLITE_ROW) {
        const std::string name(files.columnTextView(2).value_or(""));
        if (wanted.count(name) == 0) continue;
        listed.push_back(
            uniqueFileName(files.columnInt64(0), std::string(files.columnTextView(1).value_or("")), name));
      }
      names.insert(listed.begin(), listed.end());
    };
    const std::set<std::string> changedNames = names;
    // A listed file is the file itself: its size and times go with its
    // contents, under the one name it is listed by.
    for (const ChangedFile& file : changed) names.insert(uniqueFileName(file.key, file.folder, file.name));
    // Contents alone change no file's name.
    if (!changedNames.empty()) {
      addNamesakes(changedNames);
      indexFileNames();
      addNamesakes(changedNames);
    }
  }
  // Without --playable a listed file is a name only, which its contents do
  // not change.
  if (names.empty()) return;
  DokanNotifyCatalogueChanged(std::vector<std::string>(names.begin(), names.end()));
}

}  // namespace kestro
