// The errno a FUSE caller sees for each Windows error a callback answers with.
#include <gtest/gtest.h>

#include <cerrno>
#include <utility>

#include "platform/dokan.h"
#include "platform/linux/dokan_errors.h"

namespace kestro {
namespace {

TEST(DokanErrorsTest, NegativeResultsMapToErrnos) {
  const std::pair<int, int> cases[] = {
      {0, 0},           {-1, EPERM},       {-kErrorFileNotFound, ENOENT},
      {-kErrorAccessDenied, EACCES},       {-kErrorWriteProtect, EROFS},
      {-kErrorDirNotEmpty, ENOTEMPTY},     {-kErrorAlreadyExists, EEXIST},
      {-kErrorDiskFull, ENOSPC},           {-12345, EIO},
  };
  for (const auto& [result, error] : cases) {
    EXPECT_EQ(errnoOfDokanResult(result), error) << "result " << result;
  }
}

}  // namespace
}  // namespace kestro
