#include "store/secret.h"

#include <openssl/crypto.h>

#include <sys/prctl.h>
#include <sys/resource.h>

namespace hinoteku {

void wipeText(std::string& text) {
  // The whole buffer, so that what a shorter text left behind goes too.
  if (text.capacity() > 0) OPENSSL_cleanse(text.data(), text.capacity());
  text.clear();
}

void Secret::wipe() { wipeText(text_); }

bool keepSecretsOutOfCoreDumps() {
  const rlimit none{0, 0};
  const bool limited = setrlimit(RLIMIT_CORE, &none) == 0;
  // Also keeps other processes of the same user from reading its memory
  // through ptrace or /proc.
  const bool hidden = prctl(PR_SET_DUMPABLE, 0, 0, 0, 0) == 0;
  return limited && hidden;
}

}  // namespace hinoteku
