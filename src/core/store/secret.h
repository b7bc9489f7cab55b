#pragma once

#include <string>

namespace hinoteku {

// A password or key held in a string that is wiped when it goes out of
// scope, so that it is not left in freed memory for the rest of the run.
class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string text) : text_(std::move(text)) {}
  ~Secret() { wipe(); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  Secret& operator=(std::string text) {
    wipe();
    text_ = std::move(text);
    return *this;
  }

  const std::string& text() const { return text_; }
  void wipe();

 private:
  std::string text_;
};

// Overwrites the text's bytes, then empties it.
void wipeText(std::string& text);

// Turns core dumps off for the rest of the run, as ssh-agent does: a dump
// would hold the password, the page key and the entries in plain text.
// False when the system refused either step.
[[nodiscard]] bool keepSecretsOutOfCoreDumps();

}  // namespace hinoteku
