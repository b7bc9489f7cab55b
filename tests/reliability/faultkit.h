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
#include "support/programhome.h"
#include "support/storeprobe.h"
