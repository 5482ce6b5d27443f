#include "volume/catalogue_changes.h"

#include <sqlite3.h>

#include <set>
#include <string>

#include "catalogue/database_wrapper.h"
#include "platform/dokan.h"
#include "views/unique_file_names.h"

namespace kestro {

void showCatalogueChanges(const std::vector<ChangedFile>& changed, bool playable) {
  std::set<std::string> names;
  for (const ChangedFile& file : changed) names.insert(file.name);
  if (playable) {
    // A file's listed name may change with any file of the same name, which
    // may take or give up a longer part of its folder path: every file of a
    // changed name goes, under the name it had and the name it has.
    Statement sameName(catalogueConnection(), "SELECT key,path FROM files WHERE filename=?");
    const auto addNamesakes = [&](const std::string& name) {
      sameName.bindText(1, name);
      while (sameName.step() == SQLITE_ROW) {
        names.insert(uniqueFileName(sameName.columnInt64(0),
                                    std::string(sameName.columnTextView(1).value_or("")), name));
      }
      sameName.reset();
    };
    const std::set<std::string> changedNames = names;
    for (const ChangedFile& file : changed) names.insert(uniqueFileName(file.key, file.folder, file.name));
    for (const std::string& name : changedNames) addNamesakes(name);
    indexFileNames();
    for (const std::string& name : changedNames) addNamesakes(name);
  }
  DokanNotifyCatalogueChanged(std::vector<std::string>(names.begin(), names.end()));
}

}  // namespace kestro
