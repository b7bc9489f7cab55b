#pragma once

#include <string>

namespace hinoteku {

// Why a call to the system failed, for an errno value, in words a person
// reads (Japanese) and without a closing 。, as it goes in parentheses after
// the file's name: "ディスクの空きがありません" for ENOSPC. The window and
// the command line both use it.
std::string systemReason(int error);

}  // namespace hinoteku
