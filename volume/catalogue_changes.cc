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
    // A file's name may change with files of the same name: the one with
    // the lowest key keeps it plain. So the names go both as they were and
    // as they are, and where a file that had the plain name changed, so do
    // those of the other files of that name, one of which takes it.
    std::set<std::string> plainNamesLeft;
    for (const ChangedFile& file : changed) {
      const std::string listed = uniqueFileName(file.key, file.name);
      names.insert(listed);
      if (listed == file.name) plainNamesLeft.insert(file.name);
    }
    indexFileNames();
    for (const ChangedFile& file : changed) names.insert(uniqueFileName(file.key, file.name));
    Statement sameName(catalogueConnection(), "SELECT key FROM files WHERE filename=?");
    for (const std::string& name : plainNamesLeft) {
      sameName.bindText(1, name);
      while (sameName.step() == SQLITE_ROW) names.insert(uniqueFileName(sameName.columnInt64(0), name));
      sameName.reset();
    }
  }
  DokanNotifyCatalogueChanged(std::vector<std::string>(names.begin(), names.end()));
}

}  // namespace kestro
