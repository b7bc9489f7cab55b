#pragma once

namespace hinoteku {

class Database;

// The book's schema version, kept in PRAGMA user_version. Version 0 is a
// book with スケジュール and パラム alone, as every earlier program wrote
// it; those two tables keep their names, columns and meaning in every
// version, so that any program that reads them still can.
//
// Adding a migration is one function: write
//   void toVersionN(Database& db) { db.exec("CREATE ..."); }
// in migrations.cpp, append {N, toVersionN} to kMigrations, and add a test
// that opens a fixture of version N - 1 (tests/core/store/migration_test.cpp)
// and finds every row and setting kept. The open runs every migration the
// file lacks, in order, in one transaction, and sets the version last.
int schemaVersion(Database& db);

// The version this program writes: the last migration's.
int currentSchemaVersion();

// Brings the book up to currentSchemaVersion() in one transaction; does
// nothing for a book that is already there. Throws DbError, with nothing
// changed, when a step fails. Must not be called for a newer book.
void migrate(Database& db);

// Counts again the days whose count of rows is not known (another program
// replaced a row of them); when there is none, it costs one read. A failure
// leaves them unknown: they are then counted where they are read.
void recountUnknownDays(Database& db);

}  // namespace hinoteku
