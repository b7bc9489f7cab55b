#pragma once

// What the fault-injection tests read back from a store: entries as the
// editor makes them, the stored rows by text, the integrity check, and a
// snapshot of every row to compare before and after a fault.

#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "entry/entry.h"
#include "store/database.h"
#include "support/files.h"
#include "support/testdb.h"

namespace hinoteku::reliability {

using test::kTestPassword;


using test::bytesOf;
using test::writeBytes;

bool holds(const std::string& haystack, const std::string& needle);


// An entry as the editor's own validation makes it: from 1 March 2024 10:00,
// over the given number of days, to 17:30 on the last.
EntryToSave validatedEntry(int days, const QString& text, const QString& notes = {});

// Stored rows by entry text, for the texts that begin with prefix.
std::map<std::string, int> rowsByText(Database& db, const std::string& prefix);

// What PRAGMA integrity_check says, its lines joined.
std::string integrityOf(Database& db);

// Every stored row of both tables and of the ID counter, to compare before and after.
std::vector<std::string> snapshot(Database& db);

std::int64_t pragmaNumber(Database& db, const std::string& pragma);

}  // namespace hinoteku::reliability
