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

void keepSecretsOutOfCoreDumps() {
  const rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  // Also keeps other processes of the same user from reading its memory
  // through ptrace or /proc.
  prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

}  // namespace hinoteku
