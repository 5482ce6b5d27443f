#include "volume/catalogue_changes.h"

#include <set>
#include <string>
#include <vector>

#include "platform/dokan.h"
#include "views/unique_file_names.h"

namespace kestro {

void showCatalogueChanges(const std::vector<ChangedFile>& changed, bool playable) {
  std::set<std::string> names;
  for (const ChangedFile& file : changed) names.insert(file.name);
  if (playable) {
    // A file's listed name may change with any file of the same name, which
    // may take or give up a longer part of its folder path: every name that
    // came or went is told.
    const std::vector<std::string> listed = updateFileNames(changed);
    names.insert(listed.begin(), listed.end());
  }
  DokanNotifyCatalogueChanged(std::vector<std::string>(names.begin(), names.end()));
}

}  // namespace kestro
