#pragma once

// What the fault-injection tests share, from the compiled support files.

#include <sqlcipher/sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "store/database.h"
#include "store/schedule.h"
#include "support/children.h"
#include "support/figures.h"
#include "support/program.h"
#include "support/storeprobe.h"

namespace hinoteku::reliability {

using test::missingTools;
using test::ProgramHome;
using test::ProgramRun;

}  // namespace hinoteku::reliability
