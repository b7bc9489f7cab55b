#include "platform/systemerror.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>

namespace hinoteku {
namespace {

bool hasLatinLetter(const std::string& text) {
  for (const char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  }
  return false;
}

TEST(SystemReason, EveryFailureOfAFileIsToldInJapanese) {
  // What open, read, write, rename and fsync give for files a person names.
  for (const int error : {ENOENT, ENOTDIR, EISDIR, EACCES, EPERM, EROFS, ENOSPC, EDQUOT, EFBIG,
                          EEXIST, ENAMETOOLONG, ELOOP, EMFILE, ENFILE, ENOMEM, EIO, EBUSY, ETXTBSY,
                          ENXIO, ENODEV, EPIPE, EAGAIN, EINVAL, EXDEV, ESTALE, 0, 9999}) {
    const std::string reason = systemReason(error);
    EXPECT_FALSE(reason.empty()) << error;
    EXPECT_FALSE(hasLatinLetter(reason)) << error << ": " << reason;
    // It goes inside parentheses, which end the sentence.
    EXPECT_FALSE(reason.ends_with("。")) << error << ": " << reason;
  }
  EXPECT_EQ(systemReason(ENOSPC), "ディスクの空きがありません");
  EXPECT_NE(systemReason(9999).find("9999"), std::string::npos);
}

}  // namespace
}  // namespace hinoteku
